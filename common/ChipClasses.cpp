// The chip-class table. Rows are kept in the order of their names ignoring case;
// a new family adds its row (and, when the database holds it, the database's spelling).
#include "ChipClasses.h"

#include <algorithm>

#include "kova/platform/TextCodec.h"

namespace kova {

namespace {

using P = FamilyPreparation;
// Short for "leave this byte" in the rows below. Row() also puts it in the last two places when
// they are not given, so Row(_, _, 0x02, 0xBB) sets WriteCom and ReadCom and leaves both modes,
// AddrLen and ReadDummyLen as they are.
constexpr int16_t _ = CommandRow::kKeep;
// A width without a row of its own. Its bytes are zeros, not kKeep, so `present` has to be tested
// before they are used: applied as a row, they would overwrite all six values with 0.
constexpr CommandRow kNo{};
// The octal rows of the two octal families.
constexpr CommandRow kMx66 = Row(0x81, 0x81, 0x12, 0xEE, 0x04, 0x08);
// Shared by the three MT35X classes, so a change here reaches the single-die, 2Die and 4Die rows
// alike. Both octal rows fill all six bytes and keep none: here modes 0x82, WriteCom 0x84, ReadCom
// 0x7C, a 4-byte address and ReadDummyLen 8.
constexpr CommandRow kMt35 = Row(0x82, 0x82, 0x84, 0x7C, 0x04, 0x08);

// name, single, dual, quad, octal row, family preparation, traits
constexpr ChipClass kClasses[] = {
    {u"25xFxx", Row(0x03, 0x01, 0x02, 0x03), kNo, kNo, kNo},
    {u"25xFxxA", Row(0x03, 0x01, 0x02, 0x03), kNo, kNo, kNo},
    {u"25xFxxB", Row(0x04, 0x01, 0x02, 0x03), kNo, kNo, kNo},
    {u"25xFxxC", kNo, kNo, kNo, kNo},
    {u"26VFxxC", kNo, kNo, kNo, kNo},
    {u"A25LQxxx", kNo, kNo, kNo, kNo},
    {u"A25Lxxx", kNo, kNo, kNo, kNo},
    {u"ACE25Qxxx", kNo, kNo, kNo, kNo},
    {u"AT25FSxxx", kNo, kNo, kNo, kNo},
    {u"AT25Fxxx", kNo, kNo, kNo, kNo},
    {u"AT45DBxxxB", kNo, kNo, kNo, kNo, P::DataFlashPages, kDataFlash},
    {u"AT45DBxxxD", kNo, kNo, kNo, kNo, P::DataFlashPages, kDataFlash | kRefreshVccAfterChipErase | kBinaryPageSwitch},
    {u"AT45DBxxxE", kNo, kNo, kNo, kNo, P::DataFlashPages, kDataFlash},
    {u"ATXPxxx", kNo, kNo, kNo, kNo},
    {u"Brenmoor", kNo, kNo, kNo, kNo},
    {u"EN25QHxx_Large", Row(0x09, 0x04, 0x02, 0x0B), Row(_, _, 0x02, 0xBB), Row(_, 0x09, 0x02, 0xEB, 0x04, 0x02), kNo},
    {u"FM25Fxx", kNo, kNo, kNo, kNo},
    {u"FM25Qxx", kNo, kNo, kNo, kNo},
    {u"GD5F1GQ4xCx", Row(0x01, 0x01, 0x02, 0x0B), Row(_, _, 0x02, 0xBB, _, 0x05), Row(_, 0x09, 0x32, 0x6B), kNo,
     P::NandSpareSize},
    {u"GT25Qxxx", kNo, kNo, kNo, kNo},
    {u"iCE65", kNo, kNo, kNo, kNo, P::None, kNoIdCommand},
    {u"LE25FWxxx", kNo, kNo, kNo, kNo},
    {u"M25Pxx", Row(0x01, 0x02, 0x02, 0x0B), kNo, Row(_, 0x09, 0x32, 0x6B, 0x03, 0x04), kNo},
    {u"M25Pxx_Large", Row(0x09, 0x04, 0x12, 0x0C), kNo, kNo, kNo},
    {u"M45PExx", kNo, kNo, kNo, kNo},
    {u"MCF", kNo, kNo, kNo, kNo, P::VuRoduHint, kNoIdCommand},
    {u"MT29F", kNo, kNo, kNo, kNo},
    {u"MT35X_Large", Row(0x0C, 0x05, 0x02, 0x0B), kNo, Row(_, 0x09, 0x38, 0xEB, 0x04, 0x05), kMt35, P::None,
     kDriverSetsIoMode},
    {u"MT35X_Large_2Die", Row(0x0C, 0x04, 0x02, 0x0B), kNo, Row(_, 0x09, 0x38, 0xEB, 0x04, 0x05), kMt35, P::None,
     kDriverSetsIoMode},
    {u"MT35X_Large_4Die", Row(0x0C, 0x04, 0x02, 0x0B), kNo, Row(_, 0x09, 0x38, 0xEB, 0x04, 0x05), kMt35, P::None,
     kDriverSetsIoMode},
    {u"MX25L2026", kNo, kNo, kNo, kNo},
    {u"MX25Lxxx", Row(0x01, 0x02, 0x02, 0x0B), kNo, Row(_, 0x09, 0x38, 0xEB, 0x03, 0x04), kNo, P::None,
     kWpModeAtBinding | kWpModeAtProgram | kSettleBeforeChipStep | kRefreshVccAfterRangeErase | kRefreshVccAfterChipErase},
    {u"MX25Lxxx_Large", Row(0x09, 0x04, 0x02, 0x0C), Row(_, _, 0x02, 0x3C, 0x04, 0x04),
     Row(_, 0x09, 0x38, 0xEB, 0x04, 0x04), kNo, P::None, kWpModeAtBinding | kWpModeAtProgram | kSettleBeforeChipStep | kRefreshVccAfterRangeErase | kIoModeBeforeErase},
    {u"MX25Lxxx_PP32", Row(0x0A, 0x02, 0xFF, 0xFF), kNo, kNo, kNo, P::None, kWpModeAtBinding | kWpModeAtProgram | kSettleBeforeChipStep},
    {u"MX25Rxxx", kNo, kNo, kNo, kNo, P::None, kWpModeAtProgram | kSettleBeforeChipStep | kRefreshVccAfterRangeErase | kRefreshVccAfterChipErase},
    {u"MX25VxxxF", kNo, kNo, kNo, kNo, P::ApplyVpp, kWpModeAtProgram | kRefreshVccAfterRangeErase},
    {u"MX66UM_Octal", Row(0x09, 0x04, 0x12, 0x0C), kNo, kNo, kMx66, P::None, kDriverSetsIoMode | kSettleBeforeChipStep | kRefreshVccAfterRangeErase},
    {u"N25Qxxx_Large", Row(0x0C, 0x01, 0x02, 0x03), Row(_, _, 0xD2, 0x3B, 0x03, 0x05),
     Row(_, 0x09, 0x38, 0xEB, 0x03, 0x05), kNo, P::None, kExitXipAtBinding},
    {u"N25Qxxx_Large_2Die", Row(0x0C, 0x01, 0x02, 0x03), Row(_, _, 0xA2, 0x3B), Row(_, 0x09, 0x32, 0x6B, 0x03, 0x04),
     kNo, P::None, kExitXipAtBinding},
    {u"N25Qxxx_Large_4Die", Row(0x0C, 0x01, 0x02, 0x03), Row(_, _, 0xA2, 0x3B), Row(_, 0x09, 0x38, 0xEB, 0x03, 0x05),
     kNo, P::None, kExitXipAtBinding},
    {u"N25Qxxx_Large_Skylane", Row(0x0C, 0x05, 0x02, 0x0B), Row(_, _, 0xA2, 0x3B), Row(_, 0x09, 0x38, 0xEB, 0x03, 0x05),
     kNo, P::None, kExitXipAtBinding},
    {u"NM25Lxxx_Large", kNo, kNo, kNo, kNo},
    {u"P25Qxx", kNo, kNo, Row(_, 0x09, 0x32, 0x6B, 0x03, 0x04), kNo},
    {u"PM25LVxxx", Row(_, 0x01, 0x02, 0x03, 0x03, 0x04), Row(_, 0x02, 0x02, 0x0B, 0x03, 0x04), Row(_, 0x01, 0x32, 0x6B),
     kNo},
    {u"PM25Wxxx", kNo, kNo, kNo, kNo},
    {u"S25FLxxx", Row(0x01, 0x01, 0x02, 0x03), kNo, Row(_, 0x09, 0x02, 0xEB, 0x03, 0x03), kNo, P::S25FL128Sectors},
    {u"S25FLxxxA", kNo, kNo, kNo, kNo, P::S25FL128Sectors},
    {u"S25FLxxxK", Row(0x01, 0x02, 0x02, 0x0B), kNo, Row(_, 0x09, 0x02, 0xEB, 0x03, 0x03), kNo, P::S25FL128Sectors},
    {u"S25FLxxxL_Large", Row(0x09, 0x04, 0x02, 0x0C), kNo, kNo, kNo, P::S25FL128Sectors},
    {u"S25FLxxxS", Row(0x01, 0x01, 0x02, 0x03), kNo, kNo, kNo, P::S25FL128Sectors},
    {u"S25FLxxx_Large", Row(0x01, 0x01, 0x02, 0x03), Row(_, _, 0x12, 0x3C), Row(_, 0x09, 0x34, 0x6C, 0x04, 0x04), kNo,
     P::S25FL128Sectors},
    {u"S25FSxxxS_Large", Row(0x09, 0x04, 0x12, 0x0C), kNo, Row(_, 0x09, 0x12, 0xEB, 0x04, 0x05), kNo},
    {u"S25Hxxx_Large", Row(0x09, 0x04, 0x02, 0x0B), kNo, kNo, kNo},
    {u"S33", kNo, kNo, kNo, kNo},
    {u"S70FLxxx", kNo, kNo, kNo, kNo, P::S25FL128Sectors},
    {u"S70FLxxx_Large", kNo, kNo, Row(_, 0x09, 0x34, 0x6C, 0x04, 0x04), kNo, P::S25FL128Sectors},
    {u"S70FSxxx_Large", Row(0x0D, 0x04, 0x12, 0x0C), Row(_, _, 0x12, 0x3C), Row(_, 0x09, 0x34, 0x6C, 0x04, 0x04), kNo},
    {u"S79FLxxx", kNo, kNo, kNo, kNo, P::DriverPageSize},
    {u"TS25Lxxx", kNo, kNo, kNo, kNo},
    {u"TS25Lxxx_0A", kNo, kNo, kNo, kNo, P::None, kProjectFlag0100},
    {u"Universal", kNo, kNo, kNo, kNo},
    {u"W25Bxx", kNo, kNo, kNo, kNo},
    {u"W25M02GV", Row(0x01, 0x01, 0x02, 0x0B), kNo, kNo, kNo},
    {u"W25Mxx", Row(0x01, 0x02, 0x02, 0x0B), Row(0x01, 0x02, 0x02, 0xBB), Row(_, 0x09, 0x32, 0x6B, 0x03, 0x04), kNo},
    {u"W25Mxx_Large", Row(0x0B, 0x04, 0x12, 0x0C), Row(0x0B, 0x05, 0x12, 0x3C), Row(_, 0x09, 0x34, 0xEB, 0x04, 0x04),
     kNo},
    {u"W25N512GWxIN", kNo, kNo, kNo, kNo, P::None, kTwoPlaneProjectByte},
    {u"W25Nxxx", kNo, kNo, Row(_, 0x02, 0x32, 0x6B), kNo},
    {u"W25Pxx", Row(0x01, 0x01, 0x02, 0x03), Row(0x01, 0x02, 0x02, 0xBB), Row(_, 0x09, 0x32, 0x6B, 0x03, 0x04), kNo},
    {u"W25Pxx_Large", Row(0x09, 0x04, 0x02, 0x0B), Row(0x09, 0x04, 0x02, 0x3C), Row(_, 0x09, 0x32, 0x6B, 0x04, 0x04),
     kNo},
    {u"W25Pxx_Large_2Die", Row(0x09, 0x04, 0x02, 0x0B), Row(0x09, 0x04, 0x02, 0x3C),
     Row(_, 0x09, 0x34, 0x6B, 0x04, 0x04), kNo},
    {u"W25QxxA", Row(0x01, 0x02, 0x02, 0x0B), kNo, Row(_, 0x09, 0x32, 0x6B, 0x03, 0x04), kNo},
    {u"W25Qxx_Large", Row(0x09, 0x04, 0x02, 0x0B), Row(_, _, 0x02, 0x3C), Row(_, 0x09, 0x32, 0x6C, 0x04, 0x04), kNo},
    {u"WinbondNormal", kNo, kNo, kNo, kNo},
};

// Each row stands in for its class's whole row of that width, so it repeats the values that do not
// change. For a W25Q256JV of class W25Pxx_Large the single row goes from WriteCom 0x02 and ReadCom
// 0x0B to 0x12 and 0x0C, while both modes stay 0x09 and 0x04. No TypeContains text is part of
// another. TypeHasAnyOf lists its letters in both cases, and OnVarn leaves the text empty because
// it depends on the programmer, not on the type name.
constexpr TypeNameRow kTypeNameRows[] = {
    {u"MT35X_Large", TypeNameRow::Width::Single, TypeNameRow::When::OnVarn, u"", Row(0x0C, 0x01, 0x02, 0x03)},
    {u"W25Pxx_Large", TypeNameRow::Width::Single, TypeNameRow::When::TypeContains, u"W25R256JV",
     Row(0x09, 0x04, 0x12, 0x0C)},
    {u"W25Pxx_Large", TypeNameRow::Width::Single, TypeNameRow::When::TypeContains, u"W25Q256JV",
     Row(0x09, 0x04, 0x12, 0x0C)},
    {u"W25Pxx_Large", TypeNameRow::Width::Single, TypeNameRow::When::TypeContains, u"W25R259JV",
     Row(0x09, 0x04, 0x12, 0x0C)},
    {u"25xFxx", TypeNameRow::Width::Single, TypeNameRow::When::TypeHasAnyOf, u"BbWw", Row(0x04, 0x01, 0x02, 0x03)},
    {u"W25Pxx_Large", TypeNameRow::Width::Quad, TypeNameRow::When::TypeContains, u"W25Q512JV-IM",
     Row(_, 0x09, 0x34, 0x6B, 0x04, 0x04)},
};

// What ChipClassOf falls back to: no command row present, no preparation, no traits. It stays
// outside kClasses so that neither a look-up by name nor AllChipClasses ever yields it as a class.
constexpr ChipClass kDefaultClass{u"", kNo, kNo, kNo, kNo};

}  // namespace

// A view of the constant table itself, not a copy: the span and pointers to its rows stay valid
// for the whole run.
std::span<const ChipClass> AllChipClasses() { return kClasses; }
// Hands out the conditions untested: whoever applies a row has to match className, `when` and
// `text` first.
std::span<const TypeNameRow> AllTypeNameRows() { return kTypeNameRows; }

// Scans the table from the top and returns the first match, as a pointer into the constant table
// that the caller must not free. Because whole names are compared, "W25Pxx" does not find
// W25Pxx_Large. The scan does not rely on the order of the rows, but two names that differ only in
// case would hide the later row.
const ChipClass* FindChipClass(std::u16string_view name)
{
    if (name.empty()) return nullptr;
    const auto found = std::find_if(std::begin(kClasses), std::end(kClasses),
                                    [&](const ChipClass& c) { return platform::EqualsNoCase(c.name, name); });
    // The end test comes first because the end iterator must not be dereferenced; `&*` then turns
    // the iterator into a plain pointer to the row.
    return found == std::end(kClasses) ? nullptr : &*found;
}

// Wraps FindChipClass so that callers need no null check. The view keeps a pointer to a constant
// row and a flag, not the name, so the text passed in may be a temporary.
ChipClassView ChipClassOf(std::u16string_view name)
{
    const ChipClass* row = FindChipClass(name);
    // An unknown or empty class has no spelling to match, so the flag is false; the default row
    // has no traits or preparation that it could hold back.
    if (!row) return {&kDefaultClass, false};
    // The row was found ignoring case, while this comparison is case-sensitive. "at45dbxxxd" thus
    // gets the row of AT45DBxxxD with exactSpelling false: has(kDataFlash) is false, preparation()
    // is None, and IsDataFlashClass says no. Command rows, driverSetsIoMode() and noIdCommand() do
    // not look at the flag, so they work in either spelling.
    return {row, row->name == name};
}

}  // namespace kova
