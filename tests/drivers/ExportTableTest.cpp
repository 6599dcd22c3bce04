// Every plain serial-flash plug-in, opened with the platform loader: the exports
// it has and has not, and the command bytes its family writes when it is bound.
#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "kova/VersionResource.h"

namespace kova::test {
namespace {

using Table = Context::CSerialFlashCmdTable;

// The template's bytes: RDSR 05, WRSR 01, chip erase C7, modes 1 / 2, block erase D8.
void Template(Table& t)
{
    t.RDSR = 0x05;
    t.WRSR = 0x01;
    t.chipErase = 0xC7;
    t.modeWrite = 1;
    t.modeRead = 2;
    t.blockErase = 0xD8;
}

// One row per plug-in, used by both parameterised tests below. The two flags are compared in both
// directions, so a false flag fails a plug-in that does export the function.
struct Library {
    const char* name;
    const char* className;  // the family class its log names
    bool exit;
    bool blankCheck;
    // The command table after binding, from a context that holds 0x11 in every byte.
    void (*bytes)(Table&);
};

// Each row's function runs on a table already filled with 0x11, so a field it does not set is
// expected to be left alone by the plug-in. The empty function of chipdrv_ts25lxx therefore
// expects binding to write nothing at all, and chipdrv_ice65 expects a single changed field. Rows
// that start with Template must make their own settings after it, or Template would overwrite
// them.
const Library kExportedLibraries[] = {
    {"chipdrv_mx25l2026", "CMX25L2026", true, true,
     [](Table& t) {
         Template(t);
         t.WREN = 0x06;
         t.WriteCom = 0x02;
     }},
    {"chipdrv_pm25wxxx", "CPM25Wxxx", true, true, Template},
    {"chipdrv_fm25qxx", "CFM25Qxx", true, true, Template},
    {"chipdrv_a25lxxx", "CA25Lxxx", true, true, Template},
    {"chipdrv_w25bxx", "CW25Bxx", true, true,
     [](Table& t) {
         Template(t);
         // 0x11 is the fill value, not a command: it takes back the template's D8, so the row
         // expects binding to leave blockErase untouched.
         t.blockErase = 0x11;
     }},
    {"chipdrv_at25fsxxx", "CAT25FSxxx", true, true,
     [](Table& t) {
         Template(t);
         t.modeWrite = 5;
         t.modeRead = 1;
     }},
    {"chipdrv_fm25fxx", "CFM25Fxx", true, false, Template},
    {"chipdrv_brenmoor", "CBrenmoore", true, true,
     [](Table& t) {
         Template(t);
         t.modeWrite = 8;
     }},
    {"chipdrv_mx25lxxx_pp32", "CMX25Lxxx_PP32", true, true,
     [](Table& t) {
         Template(t);
         t.WREN = 0x06;
         t.modeWrite = 0x0A;
         t.WriteCom = 0xFF;
         t.ReadCom = 0xFF;
     }},
    {"chipdrv_s33", "CxxxS33x", true, true, Template},
    {"chipdrv_at25fxxx", "CAT25Fxxx", true, true,
     [](Table& t) {
         Template(t);
         t.chipErase = 0x62;
         t.modeWrite = 5;
         t.modeRead = 1;
         t.ReadCom = 0x03;
         t.blockErase = 0x52;
     }},
    {"chipdrv_atxpxxx", "CATXPxxx", true, true,
     [](Table& t) {
         Template(t);
         t.ReadCom = 0x0B;
         t.WriteCom = 0x02;
     }},
    {"chipdrv_ts25lxx_0a", "CTS25Lxxx_0A", true, true, Template},
    {"chipdrv_ts25lxx", "CTS25Lxxx", true, true, [](Table&) {}},
    {"chipdrv_m45pexx", "CM45PExx", false, true,
     [](Table& t) {
         // Template comes first and two of its bytes are then replaced: WRSR goes from 01 to 00
         // and chipErase from C7 to D8.
         Template(t);
         t.WRSR = 0x00;
         t.chipErase = 0xD8;
     }},
    {"chipdrv_le25fwxxx", "CLE25FWxxx", true, true, Template},
    {"chipdrv_mcf", "CMCF", true, true,
     [](Table& t) {
         Template(t);
         t.ReadCom = 0x03;
     }},
    {"chipdrv_ice65", "CiCE65", true, true, [](Table& t) { t.modeWrite = 7; }},
};

// Required of each library in the table, with no exception per row. An export that some family
// lacks needs a flag in Library instead, as Chip_Exit and Chip_RangeBlankCheck have.
const char* const kCommonExports[] = {
    "Chip_getClassName", "Chip_StartofOperation", "Chip_EndofOperation", "Chip_beforeRead", "Chip_afterRead",
    "Chip_RangeRead",    "Chip_RangeVerify",      "Chip_ChipErase",      "Chip_RangeProgram", "Chip_BatchErase",
    "Chip_ReadSR",       "Chip_ReadSR2",          "Chip_WriteSR",        "Chip_WriteSR2",
};

// Family exports of other libraries and the ones the hosts only look for.
const char* const kOtherExports[] = {
    "Chip_PrependWPModeInfo", "Chip_EnableUnprotectWPMode", "Chip_IsIndividualWPMode", "Chip_GetChipSizeInBytes",
    "Chip_GetPageSizeInBytes", "Chip_PrependPageModeInfo", "Chip_ValidateAddr",      "Chip_GetEnableQuadCmd",
    "Chip_SetEnableQuadCmd",  "Chip_ExitXIPmode",          "Chip_DisableOctalIO",     "Chip_GetSpareAreaSizeInBytes",
    "Chip_ScanBadBlock",
};

Table FilledTable()
{
    // Filled through its raw bytes, so a field added to the table later is covered without a
    // change here. This relies on the table staying plain data, with no pointers or owning
    // members.
    Table t;
    auto* bytes = reinterpret_cast<uint8_t*>(&t);
    std::fill(bytes, bytes + sizeof t, uint8_t(0x11));
    return t;
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it a
// row would be printed as a dump of its bytes.
void PrintTo(const Library& lib, std::ostream* os) { *os << lib.name; }

class ExportTable : public ::testing::TestWithParam<Library> {
protected:
    // GoogleTest calls this after the test body has returned, so the body's local library handle
    // is already destroyed by then.
    void TearDown() override { ParkChiplinkRegistration(); }
};

TEST_P(ExportTable, HasItsExportsAndNoOthers)
{
    const Library& lib = GetParam();
    // Widens the name one char at a time, which is correct only while the plug-in names are plain
    // ASCII.
    auto library = platform::DynamicLibrary::open(ChipDllFolder(), std::u16string(lib.name, lib.name + strlen(lib.name)));
    ASSERT_TRUE(library.isLoaded()) << lib.name;
    for (const char* name : kCommonExports) EXPECT_NE(library.symbol(name), nullptr) << lib.name << " " << name;
    // Comparing the two booleans checks presence and absence in one line: a missing export and an
    // unexpected one both fail.
    EXPECT_EQ(library.symbol("Chip_Exit") != nullptr, lib.exit) << lib.name;
    EXPECT_EQ(library.symbol("Chip_RangeBlankCheck") != nullptr, lib.blankCheck) << lib.name;
    for (const char* name : kOtherExports) EXPECT_EQ(library.symbol(name), nullptr) << lib.name << " " << name;
    auto version = library.function<KovaModuleVersionResourceFn>(KOVA_VERSION_RESOURCE_SYMBOL);
    ASSERT_NE(version, nullptr) << lib.name;
    EXPECT_EQ(version()->fixedInfo.dwSignature, 0xFEEF04BDu);
}

TEST_P(ExportTable, BindingWritesTheFamilyCommandBytesAndLogsTheClass)
{
    const Library& lib = GetParam();
    // Declared before the library is opened, so that the log lines of opening and binding are both
    // captured.
    LogCapture log;
    auto library = platform::DynamicLibrary::open(ChipDllFolder(), std::u16string(lib.name, lib.name + strlen(lib.name)));
    auto getClassName = library.function<chip::Chip_getClassName_t>("Chip_getClassName");
    ASSERT_NE(getClassName, nullptr);
    auto context = std::make_unique<CKovaContext>();
    // The fill has to come before the bind, since the bytes that survive it are what show which
    // fields the plug-in left alone.
    context->serialFlash.SerialFlashCmdTable = FilledTable();
    // The same made-up record serves every row, so a difference between rows comes from the
    // plug-in and not from the chip.
    memory_id chip = ChipRecord(u"PART", u"Class", u"", 0x123456, 0x10000);
    EXPECT_NE(getClassName(context.get(), &chip, CollectMessage, 0), 0u);
    // The expectation starts from the same fill as the context, so the comparison covers untouched
    // fields as well as written ones.
    Table expected = FilledTable();
    lib.bytes(expected);
    EXPECT_EQ(context->serialFlash.SerialFlashCmdTable, expected) << lib.name;
    const std::string enter = std::string("Enter ") + lib.className + "::" + lib.className;
    // Exactly one line: a family object constructed twice during one bind would fail here too.
    EXPECT_EQ(log.count(enter), 1u) << log.text();

    // A null context binds nothing.
    EXPECT_EQ(getClassName(nullptr, &chip, CollectMessage, 0), 0u);
}

// The plug-in name becomes the last part of the test name. GoogleTest needs these names to be
// unique and made of letters, digits and underscores, so a library can have only one row.
INSTANTIATE_TEST_SUITE_P(Plain, ExportTable, ::testing::ValuesIn(kExportedLibraries),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace kova::test
