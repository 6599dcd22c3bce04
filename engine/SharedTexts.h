// The lines of the bodies both programs share that the production program words
// its own way: a site's result lines name the site with a blank after its number
// (the site's name goes in front: "P1- Programming OK."), and its ranges close with
// ")" (their end is exclusive). One table, chosen by the engine's mode.
#pragma once
#include <cstdint>

namespace kova::engine {

enum class SharedText : uint8_t {
    ProgrammingOk,
    ProgrammingFailed,
    VerifyOk,
    VerifyFailed,
    AteRegion,         // %1$#x, %2$#x: the range
    ImageReadingFrom,  // %1$#x, %2$#x: a NAND image's range as verified
    RangeReadingFrom,  // %1$#x, %2$#x: the range a read reads
    FinishedReading,
    OperationCompleted,  // %1%: seconds
    VuRoduBinding,       // %1$#x: the microcontroller's config register (the sites' text only)
    BlankChecking,
    ChipIsBlank,
    ChipIsNotBlank,
    ErasingWholeChip,
    WholeChipErased,
    WholeChipEraseFailed,
};

// The text (a boost.format string where it takes values) for the main program or
// the production program's sites.
const char* SharedTextFor(SharedText text, bool sites);

}  // namespace kova::engine
