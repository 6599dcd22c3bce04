// The bus set-up rules: I/O code selection, and laying a class's command-table row
// (from the chip-class table) over the command bytes.
#include <array>
#include <string_view>

#include "BusSetup.h"
#include "ChipClasses.h"
#include "kova/platform/TextCodec.h"

namespace kova::engine {

namespace {

bool contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

// ---------------------------------------------------------------------------
// I/O code selection

struct Chip {
    // Both members refer to strings of the caller, so a Chip must not outlive the ChooseIoCode
    // call that builds it.
    const IoMethod& method;
    const std::u16string& typeName;
    bool readIs(std::u16string_view name) const { return method.read == name; }
    bool widthsHave(std::u16string_view what) const { return contains(method.widths, what); }
    // "SPQD & QW": the read method is `read` and the widths list `width`.
    bool is(std::u16string_view read, std::u16string_view width) const { return readIs(read) && widthsHave(width); }
    bool isMx66() const { return contains(typeName, u"MX66"); }
    bool isMt35() const { return contains(typeName, u"MT35"); }
};

// Octal only for a part the type name tells (the production program's rule).
uint16_t OctalByName(const Chip& c) { return c.isMx66() ? kIoOctalMx66 : c.isMt35() ? kIoOctalMt35 : kIoSingle; }

// Picks the code from both halves of the I/O method: the read method must fit and the widths must
// list the width. For "SPQD_DWQW", request 2 gives kIoDual and request 4 gives kIoQuad; with no
// match the answer falls back to kIoSingle.
uint16_t ProgrammingCode(int32_t requested, const Chip& c, IoRules rules)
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
        // Holds as long as kIoOctalMx66 is not below kIoOctalMt35 and both are above 4; the case
        // labels guarantee only that the values differ.
        const bool octal = requested >= kIoOctalMt35;
        if (c.is(u"SPDD", u"DW") || c.is(u"DPDD", u"DW")) return kIoDual;
        if (c.is(u"SPQD", u"QW")) return kIoQuad;
        if (c.is(u"QPQD", u"QW")) return kIoQuad4;
        // A quad request on an octal-reading part that also lists QW gets kIoQuad4, for SPOD and
        // OPOD alike.
        if (!octal) return c.is(u"SPOD", u"QW") || c.is(u"OPOD", u"QW") ? kIoQuad4 : kIoSingle;
        // The dual and quad matches above come first under both rule sets; the rules part here.
        // For "OPOD_OW" and a type name with neither MX66 nor MT35, Site gives kIoSingle while
        // Desk goes on to kIoOctalMx66.
        if (rules == IoRules::Site) return c.widthsHave(u"OW") ? OctalByName(c) : uint16_t(kIoSingle);
        if (c.is(u"SPOD", u"OW")) return c.isMx66() ? kIoOctalMx66 : c.isMt35() ? kIoOctalMt35 : kIoSingle;
        // Reached by read methods other than SPOD: here an unnamed part counts as MX66, whereas
        // the SPOD line above sends it to single I/O.
        if (c.widthsHave(u"OW")) return c.isMt35() ? kIoOctalMt35 : kIoOctalMx66;
        return kIoSingle;
    }
    default:
        return kIoSingle;
    }
}

// Decides by the read method alone; the widths half is not consulted, unlike in ProgrammingCode.
// The two can differ for one chip: "SPOD_QW" at request 4 reads with kIoQuad but programs with
// kIoQuad4.
uint16_t ReadingCode(int32_t requested, const Chip& c, bool forceSingleIO, IoRules rules)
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
        // Stands before the dual and quad tests, so a forced SPDD or SPQD part also reads at
        // single I/O. Requests 1 to 4 do not look at the flag.
        if (forceSingleIO) return kIoSingle;
        if (c.readIs(u"SPDD") || c.readIs(u"DPDD")) return kIoDual;
        if (c.readIs(u"SPQD")) return kIoQuad;
        if (c.readIs(u"QPQD")) return kIoQuad4;
        if (rules == IoRules::Site)
            return c.readIs(u"SPOD") || c.readIs(u"OPOD") ? OctalByName(c) : uint16_t(kIoSingle);
        if (c.readIs(u"SPOD")) return c.isMx66() ? kIoOctalMx66 : c.isMt35() ? kIoOctalMt35 : kIoSingle;
        if (c.readIs(u"OPOD")) return c.isMt35() ? kIoOctalMt35 : kIoOctalMx66;
        return kIoSingle;
    default:
        return kIoSingle;
    }
}

// ---------------------------------------------------------------------------
// Command-table rows (the chip-class table holds them)

// The single-I/O row of classes without one of their own: it only fills bytes the
// family's driver left at the context defaults, so a family with its own read or
// program opcodes keeps them.
constexpr CommandRow kDefaultSingle = [] {
    CommandRow row = Row(0x01, 0x02, 0x02, 0x0B);
    row.fillsDefaultsOnly = true;
    return row;
}();

enum class Group { Single, Dual, Quad, Octal, None };

// A code outside these groups becomes None, for which RowFor returns an empty row and
// ApplyCommandRow leaves the table alone.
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

// The row of the type-name table that applies to this chip and width, if any.
const CommandRow* TypeNameRowFor(const ChipClass& family, TypeNameRow::Width width, const CommandRowContext& chip,
                                 const CommandRowTable& rows)
{
    // The first row that applies wins, so the table's order matters when several rows fit one
    // chip.
    for (const TypeNameRow& r : rows.typeNameRows) {
        if (r.width != width || !platform::EqualsNoCase(r.className, family.name)) continue;
        // TypeContains needs the whole text in the type name, while the last kind is met by one
        // character out of it: with text "AB", the name "X1B" fails the first and passes the
        // second. Type names are compared with regard to case, class names without.
        const bool applies = r.when == TypeNameRow::When::OnVarn         ? chip.isVarn
                             : r.when == TypeNameRow::When::TypeContains ? contains(chip.typeName, r.text)
                                                                         : chip.typeName.find_first_of(r.text) !=
                                                                               std::u16string::npos;
        if (applies) return &r.row;
    }
    return nullptr;
}

const ChipClass* FindIn(const CommandRowTable& rows, std::u16string_view name)
{
    // A chip without a class must find no family, even if a table held a class with an empty name.
    if (name.empty()) return nullptr;
    for (const ChipClass& c : rows.classes)
        if (platform::EqualsNoCase(c.name, name)) return &c;
    return nullptr;
}

// Single I/O always yields a row, at worst the default one; the wider groups yield an empty row
// for an unknown family. Type-name rows are looked up for the single and quad groups.
CommandRow RowFor(Group group, const CommandRowContext& chip, const CommandRowTable& rows)
{
    const ChipClass* family = FindIn(rows, chip.chipClass);
    switch (group) {
    case Group::Single: {
        // A family without a single row of its own gets the default row at once, so its type-name
        // rows for single width are not looked at.
        if (!family || !family->single.present) return kDefaultSingle;
        const CommandRow* special = TypeNameRowFor(*family, TypeNameRow::Width::Single, chip, rows);
        return special ? *special : family->single;
    }
    case Group::Dual:
        return family ? family->dual : CommandRow{};
    case Group::Quad: {
        if (!family) return {};
        // Looked up even when the family has no quad row, so a type-name row can supply one by
        // itself.
        const CommandRow* special = TypeNameRowFor(*family, TypeNameRow::Width::Quad, chip, rows);
        return special ? *special : family->quad;
    }
    case Group::Octal:
        return family ? family->octal : CommandRow{};
    default:
        return {};
    }
}

}  // namespace

// For "SPQD_QW_X" the separators are at 4 and 7, so the parts are "SPQD" and, from 5 with length 7
// - 4 - 1 = 2, "QW"; the rest is dropped. Without a second separator the length comes out huge and
// substr stops at the end of the text.
std::optional<IoMethod> ParseIoMethod(const std::u16string& programIOMethod)
{
    const size_t first = programIOMethod.find(u'_');
    if (first == std::u16string::npos) return std::nullopt;
    const size_t second = programIOMethod.find(u'_', first + 1);
    return IoMethod{programIOMethod.substr(0, first), programIOMethod.substr(first + 1, second - first - 1)};
}

uint16_t ChooseIoCode(bool programming, int32_t requested, const IoMethod& method, const std::u16string& typeName,
                      bool forceSingleIO, IoRules rules)
{
    const Chip chip{method, typeName};
    return programming ? ProgrammingCode(requested, chip, rules) : ReadingCode(requested, chip, forceSingleIO, rules);
}

const CommandRowTable& DeskCommandRows()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const CommandRowTable rows{AllChipClasses(), AllTypeNameRows()};
    return rows;
}

void ApplyCommandRow(Context::CSerialFlashCmdTable& table, uint16_t ioCode, const CommandRowContext& chip,
                     const CommandRowTable& rows)
{
    const CommandRow row = RowFor(GroupOf(ioCode), chip, rows);
    if (!row.present) return;
    // An untouched table serves as the measure of which bytes a driver has changed.
    static const Context::CSerialFlashCmdTable defaults;
    // The order must match that of row.bytes, since one index walks both, and the row must not
    // hold more bytes than there are fields here.
    uint8_t Context::CSerialFlashCmdTable::*fields[] = {
        &Context::CSerialFlashCmdTable::modeWrite, &Context::CSerialFlashCmdTable::modeRead,
        &Context::CSerialFlashCmdTable::WriteCom,  &Context::CSerialFlashCmdTable::ReadCom,
        &Context::CSerialFlashCmdTable::AddrLen,   &Context::CSerialFlashCmdTable::ReadDummyLen};
    for (size_t i = 0; i < row.bytes.size(); ++i) {
        if (row.bytes[i] == CommandRow::kKeep) continue;
        // A byte equal to its default counts as untouched, even if the driver wrote that very
        // value.
        if (row.fillsDefaultsOnly && table.*fields[i] != defaults.*fields[i]) continue;
        table.*fields[i] = static_cast<uint8_t>(row.bytes[i]);
    }
}

}  // namespace kova::engine
