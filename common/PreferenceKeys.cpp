/*
 * Builds the table that ties each attribute name of a profile to a context member, with one
 * function to load it from text and one to save it as text. Small factories make entries for
 * hexadecimal numbers, flags and texts, and the supply voltage has an entry of its own because it
 * touches two members. Loading and saving walk the same table, so a setting added here takes part
 * in both. The value parsers and formatters at the end define the syntax the factories rely on.
 */
#include "PreferenceKeys.h"

#include <cstdio>
#include <type_traits>

#include "HexText.h"
#include "WideXmlText.h"
#include "kova/platform/TextCodec.h"

namespace kova::prefs {

namespace {

using Context::CKovaContext;

// `member` is a generic lambda giving the member of a (const or not) context.
template <class Member>
PreferenceKey hexKey(std::string_view name, Member member)
{
    // Both functions capture the same accessor by value, so the entry stays usable after this call
    // returns. A missing attribute stores 0 and does not leave the earlier number in place.
    // Storing converts to the member's own type: 0x1ff put into an unsigned one-byte member
    // becomes 0xff, and the next save writes "0xff".
    return {name,
            [member](CKovaContext& c, const std::string* value) {
                auto& field = member(c);
                // One-byte members keep the low byte.
                field = static_cast<std::remove_reference_t<decltype(field)>>(value ? ParseHexValue(*value) : 0);
            },
            [member](const CKovaContext& c) { return HexValueText(uint32_t(member(c))); }};
}

template <class Member>
PreferenceKey boolKey(std::string_view name, Member member)
{
    // The null test comes first, so a missing attribute gives false without being dereferenced.
    // Any text other than "true" also gives false: "1" loads as false, and a later save replaces
    // it with "false".
    return {name, [member](CKovaContext& c, const std::string* value) { member(c) = value && ParseBoolValue(*value); },
            [member](const CKovaContext& c) { return std::string(member(c) ? "true" : "false"); }};
}

template <class Member>
PreferenceKey textKey(std::string_view name, Member member)
{
    // The member is UTF-16 while the parser works on 8-bit text, so loading and saving convert in
    // opposite directions. A missing attribute and an empty one both load as an empty string and
    // cannot be told apart afterwards.
    return {name,
            [member](CKovaContext& c, const std::string* value) {
                member(c) = value ? xmltext::ParserTextToUnits(*value) : std::u16string();
            },
            [member](const CKovaContext& c) { return xmltext::UnitsToParserText(member(c)); }};
}

// Misc_Vcc loads into both supply members and saves the current one.
PreferenceKey vccKey()
{
    return {"Misc_Vcc",
            [](CKovaContext& c, const std::string* value) {
                // The parsed number is unsigned and the member signed. Saving casts back to
                // unsigned, so the bits 0xffffffff, held as -1, are written as "0xffffffff" and
                // not as a negative number.
                c.power.Misc_Vcc = int32_t(value ? ParseHexValue(*value) : 0);
                // Both members start out equal after a load. Since a save reads currentVcc alone,
                // a change made just to Misc_Vcc would not reach the file.
                c.power.currentVcc = c.power.Misc_Vcc;
            },
            [](const CKovaContext& c) { return HexValueText(uint32_t(c.power.currentVcc)); }};
}

// Yields an accessor that works on both kinds of context: with a const one, auto deduces const and
// the result is a read-only reference. The "-> auto&" matters, because without it the lambda would
// return a copy and a load could not change the context. The expression is pasted after "c.", so
// it may be a nested member or an array element.
#define KOVA_MEMBER(expression) [](auto& c) -> auto& { return c.expression; }

// The names are the file's spelling and have to stay as they are, odd ones such as
// Batch_EngbleWithoutErase included: after a rename, existing files would look as if the attribute
// were missing and the setting would load as 0, false or empty. Some names differ from their
// member, as Misc_SPIClock does from chip.SPIClock. Misc_ApplyIsolationFree and Misc_IsolationFree
// are two separate settings.
std::vector<PreferenceKey> makeKeys()
{
    // Each entry holds its name as a view, not a copy, so names must be string literals or other
    // text that lives as long as the table. The region keys count from 1 and the arrays from 0:
    // Batch_RegionAddrFrom1 is element 0 and Batch_RegionAddrFrom5 is element 4.
    std::vector<PreferenceKey> keys = {
        textKey("CurrentFileInBuffer", KOVA_MEMBER(file.CurrentFileInBuffer)),
        textKey("CurrentFileInBufferFormat", KOVA_MEMBER(file.CurrentFileInBufferFormat)),
        textKey("LastLoadedFile", KOVA_MEMBER(file.LastLoadedFile)),
        textKey("LastLoadedFileFormat", KOVA_MEMBER(file.LastLoadedFileFormat)),
        hexKey("Prog_PaddingCharacterWhenProgrammingWholeChip", KOVA_MEMBER(Prog_PaddingCharacterWhenProgrammingWholeChip)),
        hexKey("Prog_CustomizedAddrFrom", KOVA_MEMBER(Prog_CustomizedAddrFrom)),
        hexKey("Prog_CustomizedDataLength", KOVA_MEMBER(Prog_CustomizedDataLength)),
        boolKey("Prog_PartialProgram", KOVA_MEMBER(Prog_PartialProgram)),
        hexKey("Prog_CustomizedAddrEnd", KOVA_MEMBER(Prog_CustomizedAddrEnd)),
        boolKey("Prog_PartialProgramEndAddr", KOVA_MEMBER(Prog_PartialProgramEndAddr)),
        hexKey("Batch_SelectedOption", KOVA_MEMBER(Batch_SelectedOption)),
        boolKey("Batch_VerifyAfterCompletion", KOVA_MEMBER(Batch_VerifyAfterCompletion)),
        boolKey("Batch_VerifyOnlyForPrj", KOVA_MEMBER(Batch_VerifyOnlyForPrj)),
        boolKey("Batch_IdentifyBeforeOperation", KOVA_MEMBER(Batch_IdentifyBeforeOperation)),
        boolKey("Batch_SendSpecificData", KOVA_MEMBER(Batch_SendSpecificData)),
        boolKey("Batch_EnableSetPageSize", KOVA_MEMBER(Batch_EnableSetPageSize)),
        textKey("Batch_SpecificFile", KOVA_MEMBER(Batch_SpecificFile)),
        textKey("SaveSpecificFilePath", KOVA_MEMBER(SaveSpecificFilePath)),
        boolKey("Batch_EnableVuRodu", KOVA_MEMBER(Batch_EnableVuRodu)),
        hexKey("VuRoduDIVValue", KOVA_MEMBER(VuRoduDIVValue)),
        boolKey("Batch_ReloadFile", KOVA_MEMBER(Batch_ReloadFile)),
        boolKey("Batch_PartialProgram", KOVA_MEMBER(Batch_PartialProgram)),
        hexKey("Batch_PaddingCharacterWhenDownloadWithBlankCheck", KOVA_MEMBER(Batch_PaddingCharacterWhenDownloadWithBlankCheck)),
        hexKey("Batch_PaddingCharacterWhenDownloadWithNoBlankCheck", KOVA_MEMBER(Batch_PaddingCharacterWhenDownloadWithNoBlankCheck)),
        hexKey("Batch_CustomizedAddrFrom", KOVA_MEMBER(Batch_CustomizedAddrFrom)),
        hexKey("Batch_ProductionOption", KOVA_MEMBER(Batch_ProductionOption)),
        hexKey("Batch_CustomizedAddrEnd", KOVA_MEMBER(Batch_CustomizedAddrEnd)),
        boolKey("Batch_ProgramToEnd", KOVA_MEMBER(Batch_ProgramToEnd)),
        hexKey("Batch_CustomizedDataLength", KOVA_MEMBER(Batch_CustomizedDataLength)),
        hexKey("Read_CustomizedAddrFrom", KOVA_MEMBER(Read_CustomizedAddrFrom)),
        hexKey("Read_CustomizedDataLength", KOVA_MEMBER(Read_CustomizedDataLength)),
        hexKey("Batch_RegionAddrFrom1", KOVA_MEMBER(Batch_RegionAddrFrom[0])),
        hexKey("Batch_RegionAddrFrom2", KOVA_MEMBER(Batch_RegionAddrFrom[1])),
        hexKey("Batch_RegionAddrFrom3", KOVA_MEMBER(Batch_RegionAddrFrom[2])),
        hexKey("Batch_RegionAddrFrom4", KOVA_MEMBER(Batch_RegionAddrFrom[3])),
        hexKey("Batch_RegionAddrFrom5", KOVA_MEMBER(Batch_RegionAddrFrom[4])),
        hexKey("Batch_RegionAddrEnd1", KOVA_MEMBER(Batch_RegionAddrEnd[0])),
        hexKey("Batch_RegionAddrEnd2", KOVA_MEMBER(Batch_RegionAddrEnd[1])),
        hexKey("Batch_RegionAddrEnd3", KOVA_MEMBER(Batch_RegionAddrEnd[2])),
        hexKey("Batch_RegionAddrEnd4", KOVA_MEMBER(Batch_RegionAddrEnd[3])),
        hexKey("Batch_RegionAddrEnd5", KOVA_MEMBER(Batch_RegionAddrEnd[4])),
        hexKey("Batch_RegionOption", KOVA_MEMBER(Batch_RegionOption)),
        boolKey("Batch_RegionProgram", KOVA_MEMBER(Batch_RegionProgram)),
        boolKey("Batch_EnableRegionErase", KOVA_MEMBER(Batch_EnableRegionErase)),
        boolKey("BatchNand_InternalECC", KOVA_MEMBER(BatchNand_InternalECC)),
        boolKey("BatchNand_ForceErase", KOVA_MEMBER(BatchNand_ForceErase)),
        boolKey("BatchNand_Erase", KOVA_MEMBER(BatchNand_Erase)),
        boolKey("BatchNand_IdentifyBeforeOperation", KOVA_MEMBER(BatchNand_IdentifyBeforeOperation)),
        boolKey("BatchNand_VerifyAfterCompletion", KOVA_MEMBER(BatchNand_VerifyAfterCompletion)),
        hexKey("BatchNand_SelectedOption", KOVA_MEMBER(BatchNand_SelectedOption)),
        hexKey("BatchNand_ProductionOption", KOVA_MEMBER(BatchNand_ProductionOption)),
        hexKey("InvokeFrom", KOVA_MEMBER(runtime.InvokeFrom)),
        textKey("SavedPaths", KOVA_MEMBER(SavedPaths)),
        boolKey("Misc_ApplyVpp", KOVA_MEMBER(power.Misc_ApplyVpp)),
        boolKey("Misc_ApplyAdjVcc", KOVA_MEMBER(power.Misc_ApplyAdjVcc)),
        boolKey("Misc_ApplyIsolationFree", KOVA_MEMBER(power.Misc_ApplyIsolationFree)),
        boolKey("Misc_ApplyManualSelectVcc", KOVA_MEMBER(power.Misc_ApplyManualSelectVcc)),
        vccKey(),
        hexKey("MCF_CR", KOVA_MEMBER(chip.MCF_CR)),
        hexKey("Misc_SPIClock", KOVA_MEMBER(chip.SPIClock)),
        boolKey("ChipSetting_EnableWP", KOVA_MEMBER(chip.Enable_WP)),
        boolKey("ChipSetting_TranslateAddr", KOVA_MEMBER(chip.ChipSetting_TranslateAddr)),
        boolKey("ApplyUnProtectBlock", KOVA_MEMBER(chip.ApplyUnProtectBlock)),
        boolKey("TruncateToFit", KOVA_MEMBER(file.TruncateToFit)),
        hexKey("LockStartFrom", KOVA_MEMBER(LockStartFrom)),
        hexKey("LockLength", KOVA_MEMBER(LockLength)),
        boolKey("EnableIcon_Blank", KOVA_MEMBER(EnableIcon_Blank)),
        boolKey("EnableIcon_Erase", KOVA_MEMBER(EnableIcon_Erase)),
        boolKey("EnableIcon_Program", KOVA_MEMBER(EnableIcon_Program)),
        boolKey("EnableIcon_Verify", KOVA_MEMBER(EnableIcon_Verify)),
        boolKey("EnableIcon_Batch", KOVA_MEMBER(EnableIcon_Batch)),
        hexKey("Program_IOMode", KOVA_MEMBER(chip.Program_IOMode)),
        boolKey("Misc_IsolationFree", KOVA_MEMBER(Misc_IsolationFree)),
        boolKey("Batch_EnableUpdateMemory2", KOVA_MEMBER(Batch_EnableUpdateMemory2)),
        textKey("LastSecondFile", KOVA_MEMBER(LastSecondFile)),
        textKey("SecondFiles", KOVA_MEMBER(SecondFiles)),
        textKey("ChipTypeName", KOVA_MEMBER(chip.ChipTypeName)),
        hexKey("ChipJedecID", KOVA_MEMBER(chip.ChipJedecID)),
        textKey("CurProductName", KOVA_MEMBER(CurProductName)),
        boolKey("Batch_EngbleWithoutErase", KOVA_MEMBER(Batch_EngbleWithoutErase)),
        boolKey("HasRegister2", KOVA_MEMBER(chip.HasRegister2)),
    };
    return keys;
}

#undef KOVA_MEMBER

}  // namespace

const std::vector<PreferenceKey>& PreferenceKeys()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The language guarantees that simultaneous first calls still build it once.
    static const std::vector<PreferenceKey> keys = makeKeys();
    return keys;
}

uint32_t ParseHexValue(const std::string& text)
{
    // ParseHexText takes 16-bit text, so every byte is widened to one unit. Hexadecimal digits are
    // ASCII, which makes a real decoding step unnecessary.
    return ParseHexText(std::u16string(text.begin(), text.end()));
}

std::string HexValueText(uint32_t value)
{
    // Zero is written without the prefix, so it needs a case of its own; 31 gives "0x1f". The
    // longest result, "0xffffffff", takes 11 characters with its terminator and fits the buffer.
    if (value == 0) return "0";
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", unsigned(value));
    return text;
}

bool ParseBoolValue(const std::string& text)
{
    // Letter case is ignored, so "True" and "TRUE" count as true, although a save writes lower
    // case.
    return platform::EqualsNoCase(text, "true");
}

}  // namespace kova::prefs
