// The bus set-up rules: I/O code selection and the command-table rows per family.
#include <array>
#include <string_view>

#include "BusSetup.h"
#include "kova/platform/TextCodec.h"

namespace kova::engine {

namespace {

bool contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

// ---------------------------------------------------------------------------
// I/O code selection

struct Chip {
    const IoMethod& method;
    const std::u16string& typeName;
    bool readIs(std::u16string_view name) const { return method.read == name; }
    bool widthsHave(std::u16string_view what) const { return contains(method.widths, what); }
    // "SPQD & QW": the read method is `read` and the widths list `width`.
    bool is(std::u16string_view read, std::u16string_view width) const { return readIs(read) && widthsHave(width); }
    bool isMx66() const { return contains(typeName, u"MX66"); }
    bool isMt35() const { return contains(typeName, u"MT35"); }
};

uint16_t ProgrammingCode(int32_t requested, const Chip& c)
{
    switch (requested) {
    case 1:
    case 2:
        return (c.readIs(u"SPDD") || c.readIs(u"SPQD") || c.readIs(u"DPDD") || c.readIs(u"QPQD")) && c.widthsHave(u"DW")
                   ? kIoDual
                   : kIoSingle;
    case 3:
    case 4:
    case kIoOctalMt35:
    case kIoOctalMx66: {
        const bool octal = requested >= kIoOctalMt35;
        if (c.is(u"SPDD", u"DW") || c.is(u"DPDD", u"DW")) return kIoDual;
        if (c.is(u"SPQD", u"QW")) return kIoQuad;
        if (c.is(u"QPQD", u"QW")) return kIoQuad4;
        if (!octal) return c.is(u"SPOD", u"QW") || c.is(u"OPOD", u"QW") ? kIoQuad4 : kIoSingle;
        if (c.is(u"SPOD", u"OW")) return c.isMx66() ? kIoOctalMx66 : c.isMt35() ? kIoOctalMt35 : kIoSingle;
        if (c.widthsHave(u"OW")) return c.isMt35() ? kIoOctalMt35 : kIoOctalMx66;
        return kIoSingle;
    }
    default:
        return kIoSingle;
    }
}

uint16_t ReadingCode(int32_t requested, const Chip& c, bool forceSingleIO)
{
    switch (requested) {
    case 1:
    case 2:
        return c.readIs(u"SPDD") || c.readIs(u"SPQD") || c.readIs(u"DPDD") || c.readIs(u"QPQD") ? kIoDual : kIoSingle;
    case 3:
    case 4:
        if (c.readIs(u"SPDD") || c.readIs(u"DPDD")) return kIoDual;
        if (c.readIs(u"SPQD") || c.readIs(u"SPOD")) return kIoQuad;
        if (c.readIs(u"QPQD") || c.readIs(u"OPOD")) return kIoQuad4;
        return kIoSingle;
    case kIoOctalMt35:
    case kIoOctalMx66:
        if (forceSingleIO) return kIoSingle;
        if (c.readIs(u"SPDD") || c.readIs(u"DPDD")) return kIoDual;
        if (c.readIs(u"SPQD")) return kIoQuad;
        if (c.readIs(u"QPQD")) return kIoQuad4;
        if (c.readIs(u"SPOD")) return c.isMx66() ? kIoOctalMx66 : c.isMt35() ? kIoOctalMt35 : kIoSingle;
        if (c.readIs(u"OPOD")) return c.isMt35() ? kIoOctalMt35 : kIoOctalMx66;
        return kIoSingle;
    default:
        return kIoSingle;
    }
}

// ---------------------------------------------------------------------------
// Command-table rows

constexpr int16_t _ = -1;  // the byte stays as it is

// modeWrite, modeRead, WriteCom, ReadCom, AddrLen, ReadDummyLen.
struct Row {
    bool present = false;
    std::array<int16_t, 6> bytes{};
    // The fallback row of families without a single-I/O row of their own: it only
    // fills bytes the family's driver left at the context defaults, so a family
    // with its own read or program opcodes keeps them.
    bool fillsDefaultsOnly = false;
};
constexpr Row R(int16_t modeWrite, int16_t modeRead, int16_t writeCom, int16_t readCom, int16_t addrLen = _,
                int16_t dummyLen = _)
{
    return {true, {modeWrite, modeRead, writeCom, readCom, addrLen, dummyLen}};
}
constexpr Row kNone{};
constexpr Row kDefaultSingle = [] {
    Row row = R(0x01, 0x02, 0x02, 0x0B);
    row.fillsDefaultsOnly = true;
    return row;
}();

struct FamilyRows {
    std::u16string_view family;
    Row single, dual, quad;  // single kNone: the default row
};

// Rows that depend on the type name as well are completed in RowFor.
constexpr FamilyRows kFamilies[] = {
    {u"S25FLxxx", R(0x01, 0x01, 0x02, 0x03), kNone, R(_, 0x09, 0x02, 0xEB, 0x03, 0x03)},
    {u"S25FLxxxS", R(0x01, 0x01, 0x02, 0x03), kNone, kNone},
    {u"S25FLxxxK", R(0x01, 0x02, 0x02, 0x0B), kNone, R(_, 0x09, 0x02, 0xEB, 0x03, 0x03)},
    {u"S25FLxxx_Large", R(0x01, 0x01, 0x02, 0x03), R(_, _, 0x12, 0x3C), R(_, 0x09, 0x34, 0x6C, 0x04, 0x04)},
    {u"S25FLxxxL_Large", R(0x09, 0x04, 0x02, 0x0C), kNone, kNone},
    {u"S25FSxxxS_Large", R(0x09, 0x04, 0x12, 0x0C), kNone, R(_, 0x09, 0x12, 0xEB, 0x04, 0x05)},
    {u"S25Hxxx_Large", R(0x09, 0x04, 0x02, 0x0B), kNone, kNone},
    {u"S70FSxxx_Large", R(0x0D, 0x04, 0x12, 0x0C), R(_, _, 0x12, 0x3C), R(_, 0x09, 0x34, 0x6C, 0x04, 0x04)},
    {u"S70FLxxx_Large", kNone, kNone, R(_, 0x09, 0x34, 0x6C, 0x04, 0x04)},
    {u"M25Pxx", R(0x01, 0x02, 0x02, 0x0B), kNone, R(_, 0x09, 0x32, 0x6B, 0x03, 0x04)},
    {u"M25Pxx_Large", R(0x09, 0x04, 0x12, 0x0C), kNone, kNone},
    {u"N25Qxxx_Large", R(0x0C, 0x01, 0x02, 0x03), R(_, _, 0xD2, 0x3B, 0x03, 0x05), R(_, 0x09, 0x38, 0xEB, 0x03, 0x05)},
    {u"N25Qxxx_Large_2die", R(0x0C, 0x01, 0x02, 0x03), R(_, _, 0xA2, 0x3C), R(_, 0x09, 0x32, 0x6B, 0x03, 0x04)},
    {u"N25Qxxx_Large_4die", R(0x0C, 0x01, 0x02, 0x03), R(_, _, 0xA2, 0x3C), R(_, 0x09, 0x38, 0xEB, 0x04, 0x05)},
    {u"N25Qxxx_Large_Skylane", R(0x0C, 0x05, 0x02, 0x0B), R(_, _, 0xA2, 0x3C), R(_, 0x09, 0x38, 0xEB, 0x04, 0x05)},
    {u"MT35X_Large", R(0x0C, 0x05, 0x02, 0x0B), kNone, R(_, 0x09, 0x38, 0xEB, 0x04, 0x05)},
    {u"MT35X_Large_2die", R(0x0C, 0x04, 0x02, 0x0B), kNone, R(_, 0x09, 0x38, 0xEB, 0x04, 0x05)},
    {u"MT35X_Large_4die", R(0x0C, 0x04, 0x02, 0x0B), kNone, R(_, 0x09, 0x38, 0xEB, 0x04, 0x05)},
    {u"W25Pxx", R(0x01, 0x01, 0x02, 0x03), R(0x01, 0x02, 0x02, 0xBB), R(_, 0x09, 0x32, 0x6B, 0x03, 0x04)},
    {u"W25Pxx_Large", R(0x09, 0x04, 0x02, 0x0B), R(0x09, 0x04, 0x02, 0x3C), R(_, 0x09, 0x32, 0x6B, 0x04, 0x04)},
    {u"W25Pxx_Large_2Die", R(0x09, 0x04, 0x02, 0x0B), R(0x09, 0x04, 0x02, 0x3C), R(_, 0x09, 0x34, 0x6B, 0x04, 0x04)},
    {u"W25Mxx", R(0x01, 0x02, 0x02, 0x0B), R(0x01, 0x02, 0x02, 0xBB), R(_, 0x09, 0x32, 0x6B, 0x03, 0x04)},
    {u"W25Mxx_Large", R(0x0B, 0x04, 0x12, 0x0C), R(0x0B, 0x05, 0x12, 0x3C), R(_, 0x09, 0x34, 0xEB, 0x04, 0x04)},
    {u"W25QxxA", R(0x01, 0x02, 0x02, 0x0B), kNone, R(_, 0x09, 0x32, 0x6B, 0x03, 0x04)},
    {u"W25Qxx_Large", R(0x09, 0x04, 0x02, 0x0B), R(_, _, 0x02, 0x3C), R(_, 0x09, 0x32, 0x6C, 0x04, 0x04)},
    {u"W25M02GV", R(0x01, 0x01, 0x02, 0x0B), kNone, kNone},
    {u"W25Nxxx", kNone, kNone, R(_, 0x02, 0x32, 0x6B)},
    {u"GD5F1GQ4xCx", R(0x01, 0x01, 0x02, 0x0B), R(_, _, 0x02, 0xBB, _, 0x05), R(_, 0x09, 0x32, 0x6B)},
    {u"EN25QHxx_Large", R(0x09, 0x04, 0x02, 0x0B), R(_, _, 0x02, 0xBB), R(_, 0x09, 0x02, 0xEB, 0x04, 0x02)},
    {u"MX25Lxxx", R(0x01, 0x02, 0x02, 0x0B), kNone, R(_, 0x09, 0x38, 0xEB, 0x03, 0x04)},
    {u"MX25Lxxx_Large", R(0x09, 0x04, 0x02, 0x0C), R(_, _, 0x02, 0x3C, 0x04, 0x04), R(_, 0x09, 0x38, 0xEB, 0x04, 0x04)},
    {u"MX25Lxxx_PP32", R(0x0A, 0x02, 0xFF, 0xFF), kNone, kNone},
    {u"MX66UM_Octal", R(0x09, 0x04, 0x12, 0x0C), kNone, kNone},
    {u"PM25LVxxx", R(_, 0x01, 0x02, 0x03, 0x03, 0x04), R(_, 0x02, 0x02, 0x0B, 0x03, 0x04), R(_, 0x01, 0x32, 0x6B)},
    {u"P25Qxx", kNone, kNone, R(_, 0x09, 0x32, 0x6B, 0x03, 0x04)},
    {u"25xFxxA", R(0x03, 0x01, 0x02, 0x03), kNone, kNone},
    {u"25xFxxB", R(0x04, 0x01, 0x02, 0x03), kNone, kNone},
    {u"25xFxx", R(0x03, 0x01, 0x02, 0x03), kNone, kNone},
};

constexpr Row kMx66Octal = R(0x81, 0x81, 0x12, 0xEE, 0x04, 0x08);
constexpr Row kMt35Octal = R(0x82, 0x82, 0x84, 0x7C, 0x04, 0x08);

enum class Group { Single, Dual, Quad, Octal, None };

Group GroupOf(uint16_t ioCode)
{
    switch (ioCode) {
    case kIoSingle: return Group::Single;
    case kIoDual: case kIoDual2: return Group::Dual;
    case kIoQuad: case kIoQuad4: return Group::Quad;
    case kIoOctalMt35: case kIoOctalMx66: return Group::Octal;
    default: return Group::None;
    }
}

bool Is(const CommandRowContext& chip, std::u16string_view family)
{
    return platform::EqualsNoCase(chip.chipClass, family);
}

const FamilyRows* FamilyOf(const CommandRowContext& chip)
{
    for (const FamilyRows& rows : kFamilies)
        if (Is(chip, rows.family)) return &rows;
    return nullptr;
}

Row OctalRow(const CommandRowContext& chip)
{
    if (Is(chip, u"MX66UM_Octal")) return kMx66Octal;
    for (auto family : {u"MT35X_Large", u"MT35X_Large_2die", u"MT35X_Large_4die"})
        if (Is(chip, family)) return kMt35Octal;
    return kNone;
}

Row RowFor(Group group, const CommandRowContext& chip)
{
    if (group == Group::Octal) return OctalRow(chip);
    const FamilyRows* family = FamilyOf(chip);
    const std::u16string& type = chip.typeName;
    switch (group) {
    case Group::Single: {
        if (!family || !family->single.present) return kDefaultSingle;
        if (Is(chip, u"MT35X_Large") && chip.isVarn) return R(0x0C, 0x01, 0x02, 0x03);
        if (Is(chip, u"W25Pxx_Large") &&
            (contains(type, u"W25R256JV") || contains(type, u"W25Q256JV") || contains(type, u"W25R259JV")))
            return R(0x09, 0x04, 0x12, 0x0C);
        if (Is(chip, u"25xFxx") && type.find_first_of(u"BbWw") != std::u16string::npos) return R(0x04, 0x01, 0x02, 0x03);
        return family->single;
    }
    case Group::Dual:
        return family ? family->dual : kNone;
    case Group::Quad: {
        if (!family) return kNone;
        Row row = family->quad;
        if (Is(chip, u"W25Pxx_Large") && contains(type, u"W25Q512JV-IM")) row.bytes[2] = 0x34;
        return row;
    }
    default:
        return kNone;
    }
}

}  // namespace

std::optional<IoMethod> ParseIoMethod(const std::u16string& programIOMethod)
{
    const size_t first = programIOMethod.find(u'_');
    if (first == std::u16string::npos) return std::nullopt;
    const size_t second = programIOMethod.find(u'_', first + 1);
    return IoMethod{programIOMethod.substr(0, first), programIOMethod.substr(first + 1, second - first - 1)};
}

uint16_t ChooseIoCode(bool programming, int32_t requested, const IoMethod& method, const std::u16string& typeName,
                      bool forceSingleIO)
{
    const Chip chip{method, typeName};
    return programming ? ProgrammingCode(requested, chip) : ReadingCode(requested, chip, forceSingleIO);
}

void ApplyCommandRow(Context::CSerialFlashCmdTable& table, uint16_t ioCode, const CommandRowContext& chip)
{
    const Row row = RowFor(GroupOf(ioCode), chip);
    if (!row.present) return;
    static const Context::CSerialFlashCmdTable defaults;
    uint8_t Context::CSerialFlashCmdTable::*fields[] = {
        &Context::CSerialFlashCmdTable::modeWrite, &Context::CSerialFlashCmdTable::modeRead,
        &Context::CSerialFlashCmdTable::WriteCom,  &Context::CSerialFlashCmdTable::ReadCom,
        &Context::CSerialFlashCmdTable::AddrLen,   &Context::CSerialFlashCmdTable::ReadDummyLen};
    for (size_t i = 0; i < row.bytes.size(); ++i) {
        if (row.bytes[i] == _) continue;
        if (row.fillsDefaultsOnly && table.*fields[i] != defaults.*fields[i]) continue;
        table.*fields[i] = static_cast<uint8_t>(row.bytes[i]);
    }
}

}  // namespace kova::engine
