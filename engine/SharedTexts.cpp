/*
 * Keeps two wordings of each shared line in one constant table and finds a line by its key, with a
 * flag choosing the wording. Rows are matched by key and not by position, so their order is free,
 * but a new SharedText value needs a row of its own or its lookup gives an empty string. The
 * returned pointers are to string literals, so callers never free them.
 */
#include "SharedTexts.h"

namespace kova::engine {

namespace {

struct Wording {
    SharedText text;
    const char* desk;
    const char* sites;
};

// Both wordings of a row take the same values, except VuRoduBinding: its desk text has no
// placeholder, and boost.format by default throws when fed a value too many.
constexpr Wording kWordings[] = {
    {SharedText::ProgrammingOk, "Programming OK.", " Programming OK."},
    {SharedText::ProgrammingFailed, "Error: Programming Failed.", " Error: Programming Failed."},
    {SharedText::VerifyOk, "Verify OK. \n", " Verify OK."},
    {SharedText::VerifyFailed, "Error: Verify Failed. \n", " Error: Verify Failed."},
    {SharedText::AteRegion, "ATE Region: [%1$#x, %2$#x]", "ATE Region: [%1$#x, %2$#x)"},
    {SharedText::ImageReadingFrom, "Reading From Address [%1$#x, %2$#x] ...",
     "Reading From Address [%1$#x, %2$#x) ..."},
    {SharedText::RangeReadingFrom, "Reading From Address [%1$#x, %2$#x] ...",
     " Reading From Address [%1$#x, %2$#x) ..."},
    {SharedText::FinishedReading, "Finished reading from memory.", " Finished reading from memory."},
    {SharedText::OperationCompleted, "Operation completed. \n%1% seconds elapsed.",
     " Operation completed. \n%1% seconds elapsed."},
    {SharedText::VuRoduBinding, "Warning: For more details on VuRodu, please open the VuRodu User Manual on the Help.",
     "Warning: the config register needs to be set properly before any program/erase.\ncurrently, CR = %1$#x\nGo "
     "to Config -> Freescale to change it if necessary."},
    {SharedText::BlankChecking, "Blank Checking ...", " Blank Checking ..."},
    {SharedText::ChipIsBlank, "The chip is blank", " The chip is blank"},
    {SharedText::ChipIsNotBlank, "Warning: The chip is NOT blank", " Warning: The chip is NOT blank"},
    {SharedText::ErasingWholeChip, "Erasing a whole chip ...", " Erasing a whole chip ..."},
    {SharedText::WholeChipErased, "A whole chip erased", " A whole chip erased OK"},
    {SharedText::WholeChipEraseFailed, "Error: Failed to erase a whole chip", " Error: Failed to erase a whole chip"},
};

}  // namespace

const char* SharedTextFor(SharedText text, bool sites)
{
    for (const Wording& w : kWordings)
        if (w.text == text) return sites ? w.sites : w.desk;
    // A key without a row gives an empty string, not null, so the result can still be used as a
    // format string.
    return "";
}

}  // namespace kova::engine
