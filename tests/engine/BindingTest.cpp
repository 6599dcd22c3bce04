// Binding a chip-driver plug-in, the family preparations, the call wrappers, the
// command bytes across resets and reconnections, and the driver's messages.
#include <dlfcn.h>

#include "EngineFixture.h"
#include "ProjectTestAccess.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Folders.h"
#include "kova/platform/Loader.h"

namespace kova::test {
namespace {

// Both a failed Init and a later call to a missing export report this text. The tests compare
// whole message lists, so one line too many fails as well as one too few.
const std::u16string kLoadFailed = u"Error: Failed to load chip library!";

// Each test starts with one emulated programmer and an engine with no chip bound, and calls Init
// itself. What reached the driver is then asked of the driver through its TestDriver_ exports.
class Binding : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        loadBench(OneProgrammerBench());
        makeEngine();
        // messages() hands out what has been queued and empties the queue. Taking the
        // construction's lines here lets a test compare only what its own calls reported.
        messages();
    }
    // The test driver's own view, through a second handle of the same library.
    platform::DynamicLibrary driver(const char* name = "kvtest_chipdrv") const
    {
        // Opening a library the process already has gives the same loaded instance, so this handle
        // sees the static state that the engine's calls changed.
        return platform::DynamicLibrary::openPath(chipDll() / (std::string(name) + ".so"));
    }
    // The argument is a key in the driver's own tally, not always an export's name: one test asks
    // for "ChipErase with reset bytes". The temporary handle lives until the call has returned.
    int calls(const char* function) const
    {
        return driver().function<int (*)(const char*)>("TestDriver_CallCount")(function);
    }
    // Whether the process still has the library loaded at all.
    bool loaded(const char* name) const
    {
        // RTLD_NOLOAD loads nothing and gives a handle only if the library is already present.
        // That handle still counts as a reference, so it must be closed, or the check itself would
        // keep the library in memory.
        void* handle = dlopen((chipDll() / (std::string(name) + ".so")).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);
        return handle != nullptr;
    }
};

TEST_F(Binding, HandsTheDriverTheContextTheRecordsAndTheCallback)
{
    memory::memory_id chip = TestChip();
    // Set before Init, because Init works out the context's vppCode from the chip record: 12 here
    // becomes code 1.
    chip.VppSupport = 12;
    ASSERT_TRUE(engine_->Init(chip, 0));
    const auto& ctx = engine_->get_context();
    EXPECT_EQ(ctx.runtime.OperationRange, CProject::CAddressRange(0, chip.ChipSizeInByte));
    EXPECT_EQ(ctx.power.vppCode, 1) << "12 V";
    EXPECT_EQ(ctx.chip.ledArg1, 0u);
    EXPECT_EQ(ctx.chip.ledArg2, 1u);
    EXPECT_TRUE(engine_->IsChipLibraryBound());
    auto lib = driver();
    // Addresses are compared, not contents: the driver must work on the engine's own context and
    // chip record, so that a change on either side is seen by the other.
    EXPECT_EQ(lib.function<Context::CKovaContext* (*)()>("TestDriver_Context")(), &engine_->get_context());
    EXPECT_EQ(lib.function<memory::memory_id* (*)()>("TestDriver_Chip")(), &engine_->getChipId(0));
    EXPECT_EQ(platform::PathFromText(engine_->get_context().chipDllPath[0]), chipDll() / "kvtest_chipdrv.so");

    // The callback it got queues its lines.
    EXPECT_TRUE(engine_->ChipStartofOperation(0));
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Test driver: start of operation"});
    EXPECT_EQ(engine_->get_context().serialFlash.ApplyUnProtectBlock, engine_->get_context().chip.ApplyUnProtectBlock);
}

// One chip family with its mode flags. A null call name skips that check, so a case can demand a
// call, forbid one, or do both.
struct FamilyCase {
    const char16_t* family;
    bool wpMode = false;
    bool xipMode = false;
    const char* expectedCall = nullptr;  // the export the preparation calls
    const char* unexpectedCall = nullptr;
};

// GoogleTest finds this function by its name and parameter type and uses it to describe a failing
// case. Narrowing each char16_t to char is enough because the family names are plain ASCII.
void PrintTo(const FamilyCase& c, std::ostream* os)
{
    for (const char16_t* p = c.family; *p; ++p) *os << char(*p);
    *os << (c.wpMode ? " WP" : "") << (c.xipMode ? " XIP" : "");
}

class FamilyPreparation : public Binding, public testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyPreparation, CallsTheFamilysExports)
{
    const FamilyCase& c = GetParam();
    memory::memory_id chip = TestChip(u"3.3V", c.family);
    chip.MXIC_WPmode = c.wpMode;
    chip.Micron_XIPmode = c.xipMode;
    ASSERT_TRUE(engine_->Init(chip, 0));
    if (c.expectedCall) {
        EXPECT_EQ(calls(c.expectedCall), 1);
    }
    if (c.unexpectedCall) {
        EXPECT_EQ(calls(c.unexpectedCall), 0);
    }
}

// The second case differs from the first only in letter case, with the WP flag still set, and must
// not make the call: the family name is matched case-sensitively. The plain families show that the
// flagged steps stay out when neither name nor flag asks for them.
INSTANTIATE_TEST_SUITE_P(
    Families, FamilyPreparation,
    testing::Values(FamilyCase{u"MX25Lxxx_Large", true, false, "Chip_PrependWPModeInfo"},
                    FamilyCase{u"mx25lxxx_large", true, false, nullptr, "Chip_PrependWPModeInfo"},
                    FamilyCase{u"MX25Lxxx", false, false, nullptr, "Chip_PrependWPModeInfo"},
                    FamilyCase{u"N25Qxxx_Large_2Die", false, true, "Chip_ExitXIPmode"},
                    FamilyCase{u"N25Qxxx_Large", false, false, nullptr, "Chip_ExitXIPmode"},
                    FamilyCase{u"AT45DBxxxD", false, false, "Chip_PrependPageModeInfo"},
                    FamilyCase{u"W25Qxx", false, false, nullptr, "Chip_GetChipSizeInBytes"}));

TEST_F(Binding, DataFlashSizesComeFromTheDriver)
{
    ASSERT_TRUE(engine_->Init(TestChip(u"3.3V", u"AT45DBxxxE"), 0));
    // 0x420000 is 8192 pages of 528 bytes. Both the chip record and the engine's own at45 values
    // must take the driver's answer, as later code may read either.
    EXPECT_EQ(engine_->getChipId(0).ChipSizeInByte, 0x420000u);
    EXPECT_EQ(engine_->getChipId(0).PageSizeInByte, 528u);
    EXPECT_EQ(engine_->at45ChipSize(), 0x420000u);
    EXPECT_EQ(engine_->at45PageSize(), 528u);

    ASSERT_TRUE(engine_->Init(TestChip(u"3.3V", u"S79FLxxx"), 0));
    EXPECT_EQ(engine_->getChipId(0).PageSizeInByte, 528u);
    // The size from the test chip's record, 16 MiB, must survive: this family takes over the page
    // size and leaves the rest.
    EXPECT_EQ(engine_->getChipId(0).ChipSizeInByte, 0x1000000u) << "only the page size";
}

TEST_F(Binding, OtherFamilyPreparations)
{
    ASSERT_TRUE(engine_->Init(TestChip(u"3.3V", u"MX25VxxxF"), 0));
    EXPECT_TRUE(engine_->get_context().power.Misc_ApplyVpp);

    ASSERT_TRUE(engine_->Init(TestChip(u"3.3V", u"MCF"), 0));
    EXPECT_TRUE(contains(messages(),
                         u"Warning: For more details on VuRodu, please open the VuRodu User Manual on the Help."));

    // The S25FL branch asks the identification (which reports when it cannot).
    engine_->Init(TestChip(u"3.3V", u"S25FLxxxA"), 0);
    EXPECT_EQ(engine_->getChipId(0).EraseUnitInByte, 0u) << "not identified as the 256 KiB-sector part";
}

TEST_F(Binding, AMissingExportUnbindsTheDriverUntilTheNextChip)
{
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    // Shows that the library is present beforehand, so the failure below comes from the missing
    // export and not from a failed load.
    ASSERT_TRUE(loaded("kvtest_chipdrv"));

    {
        LogCapture log(root_ / "user");
        EXPECT_FALSE(engine_->ChipDisableOctalIO(0)) << "the test driver has no Chip_DisableOctalIO";
        EXPECT_TRUE(log.inOrder({"\t\tchip library kvtest_chipdrv.so has no export Chip_DisableOctalIO"}));
    }
    EXPECT_EQ(messages(), std::vector<std::u16string>{kLoadFailed});
    EXPECT_FALSE(engine_->IsChipLibraryBound());

    // Every later call reports the same, exports the library had included.
    EXPECT_FALSE(engine_->ChipStartofOperation(0));
    // After the unbinding each wrapper returns its failure value, false or 0, and queues one
    // message: three calls, three lines.
    EXPECT_FALSE(engine_->RangeBlankCheck({0, 0x1000}, 0));
    EXPECT_EQ(engine_->NandGetChipSizeInBytes(), 0);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{kLoadFailed, kLoadFailed, kLoadFailed}));

    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    EXPECT_TRUE(engine_->ChipStartofOperation(0));
}

// A missing blank check is the exception to the rule of the test above: it is only logged, with no
// message to the user and no unbinding.
TEST_F(Binding, ADriverWithoutABlankCheckFailsItQuietlyAndStaysBound)
{
    ASSERT_TRUE(engine_->Init(TestChip(u"3.3V", u"W25Qxx", u"kvtest_chipdrv_noblank"), 0));
    {
        LogCapture log(root_ / "user");
        EXPECT_FALSE(engine_->RangeBlankCheck({0, 0x1000}, 0));
        EXPECT_TRUE(log.inOrder({"!DoBlankCheck, return false"}));
    }
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(engine_->IsChipLibraryBound());
    EXPECT_TRUE(engine_->ChipStartofOperation(0)) << "the other exports still serve";
}

TEST_F(Binding, RefusesLibrariesItCannotBind)
{
    // In turn: a library without the class name export, one that does not exist, names that carry
    // a path with either kind of slash, and an empty name. A driver name must be a bare name
    // inside the driver folder.
    const std::u16string names[] = {u"kvtest_chipdrv_noclass", u"no_such_driver", u"../ChipDll/kvtest_chipdrv",
                                    u"sub/kvtest_chipdrv", u"sub\\kvtest_chipdrv", u""};
    for (const std::u16string& name : names) {
        EXPECT_FALSE(engine_->Init(TestChip(u"3.3V", u"W25Qxx", name), 0));
        EXPECT_EQ(messages(), std::vector<std::u16string>{kLoadFailed});
        EXPECT_FALSE(engine_->IsChipLibraryBound());
        // A refused library must leave no path behind, or the context would name a driver that is
        // not bound.
        EXPECT_TRUE(engine_->get_context().chipDllPath[0].empty());
    }
    EXPECT_FALSE(loaded("kvtest_chipdrv_noclass")) << "freed when Chip_getClassName is missing";
    // A library name with an extension is the same library.
    EXPECT_TRUE(engine_->Init(TestChip(u"3.3V", u"W25Qxx", u"kvtest_chipdrv.dll"), 0));
}

TEST_F(Binding, TheDriversCommandBytesSurviveEveryReset)
{
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    // table is a reference, so it shows each later reset, while family is a copy of the bytes as
    // the driver first set them.
    auto& table = engine_->get_context().serialFlash.SerialFlashCmdTable;
    const Context::CSerialFlashCmdTable family = table;
    EXPECT_EQ(family.ReadCom, 0x0C);

    // A reset gives the family's bytes with the single-I/O row of its class.
    const Context::CSerialFlashCmdTable reset = AfterBusReset(family, engine_->getChipId(0));

    table.ReadCom = 0x03;  // as an I/O row of an operation would leave it
    ProjectTestAccess::SetProgramReadCom(*engine_, 0, 0);
    EXPECT_EQ(table, reset);

    // The table is spoiled again before each operation, so every one of them has to do the reset
    // itself and cannot profit from the one before.
    table.ReadCom = 0x03;
    EXPECT_TRUE(engine_->ChipErase(0));
    EXPECT_EQ(calls("ChipErase with reset bytes"), 1) << "the erase sees a reset table";
    EXPECT_EQ(programmer().ioMode(), 0);

    table.ReadCom = 0x03;
    std::vector<uint32_t> sectors{0, 0x1000};
    EXPECT_TRUE(ProjectTestAccess::BatchErase(*engine_, sectors, 0));
    EXPECT_EQ(table, reset);
}

TEST_F(Binding, ADriverSeesTheNewEngineAfterAReconnection)
{
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    // With this handle open the library is not unloaded between the engines, so its static context
    // pointer outlives the first engine. Binding again must replace it, or the driver would use a
    // destroyed context.
    auto lib = driver();  // keeps the library loaded across the engines
    auto context = lib.function<Context::CKovaContext* (*)()>("TestDriver_Context");

    makeEngine();
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    EXPECT_EQ(context(), &engine_->get_context());
    EXPECT_EQ(engine_->get_context().serialFlash.SerialFlashCmdTable.ReadCom, 0x0C);
    EXPECT_TRUE(engine_->ChipStartofOperation(0));
    EXPECT_EQ(messages().back(), u"Test driver: start of operation");
}

TEST_F(Binding, RangeReadMovesTheReadStoreOut)
{
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    std::vector<uint8_t> data;
    // The end of a range is exclusive: 0x100 to 0x110 gives 0x10 bytes. The test driver fills in
    // the low byte of each address, so address 0x100 reads as 0x00 and 0x10F as 0x0F.
    EXPECT_TRUE(ProjectTestAccess::RangeRead(*engine_, {0x100, 0x110}, data, 0));
    ASSERT_EQ(data.size(), 0x10u);
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[0xF], 0x0F);
    EXPECT_EQ(engine_->get_context().chip.file_read_buff_ptr[0], 0u) << "the store is given back once copied";

    // A failed read still hands over what the store holds; the caller looks at the result.
    driver().function<void (*)(bool)>("TestDriver_SetRangeReadResult")(false);
    EXPECT_FALSE(ProjectTestAccess::RangeRead(*engine_, {0x20, 0x24}, data, 0));
    EXPECT_EQ(data, (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23}));

    // Reads straight into a file leave the caller's bytes alone.
    engine_->get_context().is_EditSaveChipMem = true;
    EXPECT_FALSE(ProjectTestAccess::RangeRead(*engine_, {0, 8}, data, 0));
    EXPECT_EQ(data.size(), 4u);

    // An empty or inverted range reads nothing.
    engine_->get_context().is_EditSaveChipMem = false;
    // Unlike the read into a file, a refused range clears the caller's vector: the four earlier
    // bytes are gone.
    EXPECT_FALSE(ProjectTestAccess::RangeRead(*engine_, {0x10, 0x8}, data, 0));
    EXPECT_TRUE(data.empty());
}

TEST_F(Binding, EveryReadRunsBetweenTheDriversBeforeAndAfterRead)
{
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    auto steps = [this] {
        char out[64];
        driver().function<void (*)(char*, size_t)>("TestDriver_TakeReadSteps")(out, sizeof out);
        return std::string(out);
    };
    // Taking the steps also clears them, so this call drops whatever Init recorded. In the strings
    // below b stands for before, r for the range read and a for after.
    steps();
    std::vector<uint8_t> data;
    EXPECT_TRUE(ProjectTestAccess::RangeRead(*engine_, {0, 0x10}, data, 0));
    EXPECT_EQ(steps(), "bra");

    // A chip that did not get into its read mode is not read, and is taken back.
    driver().function<void (*)(bool)>("TestDriver_SetBeforeReadResult")(false);
    EXPECT_FALSE(ProjectTestAccess::RangeRead(*engine_, {0, 0x10}, data, 0));
    driver().function<void (*)(bool)>("TestDriver_SetBeforeReadResult")(true);
    EXPECT_EQ(steps(), "ba");
}

TEST_F(Binding, ReportMessageIsQuietDuringABackgroundEditorRead)
{
    auto& ctx = engine_->get_context();
    // With is_EditRead alone both the message and the status text are held back;
    // is_EditShowMessages lifts that for both.
    ctx.is_EditRead = true;
    engine_->ReportMessage(u"quiet");
    EXPECT_TRUE(messages().empty());
    EXPECT_NE(engine_->getStatus(), u"quiet");

    ctx.is_EditShowMessages = true;
    engine_->ReportMessage(u"shown");
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"shown"});
    EXPECT_EQ(engine_->getStatus(), u"shown");

    ctx.is_EditRead = false;
    // A line break splits one report into two messages. The space before the break is kept, so the
    // first still ends in a blank.
    engine_->ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % 1.5);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Operation completed. ", u"1.5 seconds elapsed."}));
}

}  // namespace
}  // namespace kova::test
