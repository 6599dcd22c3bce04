// Engine construction with and without a programmer, the engine counter, the
// preferences profile and the accessors.
#include "EngineFixture.h"
#include "KovaPreference.h"
#include "ProgrammerLibraries.h"
#include "ProjectTestAccess.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Instance.h"
#include "kova/platform/TextCodec.h"
#include "kova/testsupport/DiskFull.h"

namespace kova::test {
namespace {

using Construction = EngineFixture;

// Searches the recorded transfers for the standalone control request with value 1; the same
// request with another value does not count.
bool sawStandaloneExit(emu::Programmer& p)
{
    for (const auto& e : p.trace())
        if (e.kind == emu::TraceEntry::Kind::Control && e.request == wire::kStandalone && e.value == 1) return true;
    return false;
}

TEST_F(Construction, ConnectsToTheProgrammerAndReadsItsBoard)
{
    loadBench(OneProgrammerBench("Zell"));
    CProject& engine = makeEngine(Context::STARTUP_APPLI_TQ_2);

    EXPECT_TRUE(CUSB_IsOpen(false));
    const auto& board = engine.get_context().board[0];
    EXPECT_TRUE(board.Is_Zell);
    EXPECT_EQ(engine.getProgrammerType(), u"Zell");
    EXPECT_EQ(ProjectTestAccess::getFirmwareVersion(engine), u"7.2.8");
    // The target is checked on both sides: the engine's record could be right although the
    // selection never reached the programmer.
    EXPECT_EQ(engine.get_context().targetFlash[0], Context::STARTUP_APPLI_TQ_2);
    EXPECT_EQ(programmer().target(), Context::STARTUP_APPLI_TQ_2);
    EXPECT_TRUE(sawStandaloneExit(programmer()));
    EXPECT_FALSE(ProjectTestAccess::isConnected(engine)) << "nothing sets it: the views keep their own";
    EXPECT_FALSE(engine.firmwareUpdated());
    EXPECT_FALSE(engine.get_context().runtime.isBusy());
}

TEST_F(Construction, AVarnIsNeverAskedToLeaveStandalone)
{
    loadBench(OneProgrammerBench("Varn"));
    CProject& engine = makeEngine();
    EXPECT_TRUE(engine.get_context().board[0].Is_Varn);
    EXPECT_FALSE(sawStandaloneExit(programmer()));
}

TEST_F(Construction, CompletesWithoutAProgrammer)
{
    // A bench text without a [programmer] section loads as a bench with no devices, so the engine
    // finds nothing to open.
    loadBench("time_scale = 0\n");
    CProject& engine = makeEngine();
    EXPECT_FALSE(CUSB_IsOpen(false));
    EXPECT_EQ(engine.WorkerCount(), 0);

    EXPECT_FALSE(engine.Init(TestChip(), 0));
    EXPECT_EQ(engine.getAllChipIdentifyingTrials(), u"USB not working");
    EXPECT_FALSE(engine.IsChipLibraryBound());

    EXPECT_EQ(engine.is_single_operationOnGoning(), 2) << "a button nobody answers for is no release";

    // The result is set to false first so that the last check can tell a refused Run from one that
    // had already reset the result to success.
    engine.get_context().runtime.setResult(false);
    EXPECT_FALSE(engine.Run(CProject::BLANKCHECK_WHOLE_CHIP)) << "no programmer, no worker";
    EXPECT_FALSE(engine.get_context().runtime.isBusy());
    EXPECT_FALSE(engine.get_context().runtime.getResult()) << "the last result stays";
}

// The counterpart of the test above: on the same empty bench, demo mode lets Init load the driver
// without a USB connection.
TEST_F(Construction, DemoModeBindsWithoutAProgrammer)
{
    loadBench("time_scale = 0\n");
    CProject& engine = makeEngine();
    engine.get_context().is_DemoMode = true;
    EXPECT_TRUE(engine.Init(TestChip(), 0));
    EXPECT_TRUE(engine.IsChipLibraryBound());
}

TEST_F(Construction, LogsItsLifeCycleAndTheChipBinding)
{
    loadBench(OneProgrammerBench());
    LogCapture log(root_ / "user");
    CProject& engine = makeEngine();
    // Both flags are set before Init, which logs them and copies ApplyUnProtectBlock into the
    // serial flash settings. Setting them later would leave the log lines below with other values.
    engine.get_context().chip.ApplyUnProtectBlock = true;
    engine.get_context().power.Misc_ApplyManualSelectVcc = false;
    ASSERT_TRUE(engine.Init(TestChip(), 0));
    EXPECT_TRUE(engine.get_context().serialFlash.ApplyUnProtectBlock);
    engine.CheckSDCard();
    ProjectTestAccess::is_memoryChipChangedAfterLastDetection(engine, 0);
    // The engine is destroyed while the log is still captured, because the destructor's lines and
    // the closing of USB are part of the expected sequence.
    engine_.reset();

    EXPECT_TRUE(log.inOrder({
        "Enter CProject::CProject(USER_GROUP user_group, Context::STARTUP_MODE target_flash) ",
        "CUSB_IsOpen(false)==true",
        "Exit CProject::CProject(USER_GROUP user_group, Context::STARTUP_MODE target_flash) ",
        "CProject::Init(cmd=false),customId.TypeNeme=W25Q128JV,USBIndex=0",
        "CProject::InitLED(cmd=false,Index=0)",
        "CProject::setTargetFlash(mode,Index=0)",
        "CProject::CreateChipInstance()",
        "\t\tDllPath=kvtest_chipdrv",
        "Load library finished!",
        "m_context.chip.ApplyUnProtectBlock=true",
        "CProject::CheckSDCard(USBIndex=0)",
        "CProject::is_memoryChipChangedAfterLastDetection(Index=0)",
        "\t\tCProject::~CProject()",
        "\t\tdo CUSB_CloseUSB()",
    }));
    // The new chip's supply is chosen before its driver binds with the supply on.
    EXPECT_TRUE(log.inOrder({"m_context.power.Misc_ApplyManualSelectVcc=false", "CProject::CreateChipInstance()"}));
}

TEST_F(Construction, EveryLivingEngineIsCounted)
{
    loadBench(OneProgrammerBench());
    CProject& first = makeEngine();
    EXPECT_EQ(platform::CountLiveEngines(), 1);
    EXPECT_EQ(first.is_single_operationOnGoning(), Context::CBoardContext::RELEASED);
    {
        // A local object, so that its destructor takes it out of the count at the closing brace.
        // While it lives, the first engine reports 2 instead of RELEASED although its own button
        // has not changed.
        CProject second(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
        EXPECT_EQ(platform::CountLiveEngines(), 2);
        EXPECT_EQ(first.is_single_operationOnGoning(), 2) << "another engine counts as busy";
    }
    EXPECT_EQ(platform::CountLiveEngines(), 1);
}

TEST_F(Construction, WorksOnTheSecondProfileAndSavesItBack)
{
    loadBench(OneProgrammerBench());
    {
        // Read before the engine exists, to learn the name of the profile at index 1, the one an
        // engine works on. The size check guards that index.
        CKovaPreference seeded;
        ASSERT_GE(seeded.profiles.size(), 2u);
        CProject& engine = makeEngine();
        EXPECT_EQ(engine.get_context().profileName, seeded.profiles[1].profileName);
        engine.get_context().Prog_CustomizedAddrFrom = 0x1234;
        // Destroying the engine is what writes the profile back. The preferences are then read
        // afresh, so the value must have come through the file.
        engine_.reset();
    }
    CKovaPreference reloaded;
    ASSERT_GE(reloaded.profiles.size(), 2u);
    EXPECT_EQ(reloaded.profiles[1].Prog_CustomizedAddrFrom, 0x1234u);
    EXPECT_EQ(makeEngine().get_context().Prog_CustomizedAddrFrom, 0x1234u);
}

// A save that fails at the engine's end (the disk full) keeps the file as it was and
// tells the user, with the reason, before the program goes on or ends.
TEST_F(Construction, APreferencesSaveThatFailsTellsTheUserWhy)
{
    loadBench(OneProgrammerBench());
    CProject& engine = makeEngine();
    const fs::path file = root_ / "user" / "Kovatron" / CKovaPreference::kPreferenceFileName;
    // Taken after the engine is made, so the file exists and its exact contents can be compared
    // after the failed save.
    const std::string before = ReadFile(file);
    engine.get_context().Prog_CustomizedAddrFrom = 0x4321;
    {
        // Half the present size lets a write begin but not finish: a file of 4000 bytes would stop
        // at 2000. This tests a save broken off midway, not one that never starts.
        const ScopedFileSizeLimit full(before.size() / 2);
        engine_.reset();  // the workers joined first: no other thread writes a file
    }
    EXPECT_EQ(ReadFile(file), before);
    // The failed save must also clear away its temporary file, or each failure would leave another
    // one in the user's folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    ASSERT_EQ(prompt_.texts().size(), 1u);
    const std::u16string told = prompt_.texts()[0];
    // rfind with position 0 tests only the start of the text, so a result of 0 means that the
    // message begins with this warning and the file's full path.
    EXPECT_EQ(told.rfind(u"Warning: The settings were not saved in " + file.u16string() + u": ", 0), 0u)
        << platform::Utf16ToUtf8(told);
    // The system's own text for exceeding a file size limit, which shows that the real cause is
    // passed on to the user.
    EXPECT_NE(told.find(u"File too large"), std::u16string::npos) << platform::Utf16ToUtf8(told);
    EXPECT_NE(makeEngine().get_context().Prog_CustomizedAddrFrom, 0x4321u);
}

TEST_F(Construction, FirmwareVersionTests)
{
    struct Case {
        const char* firmware;
        bool above500;
        bool above701;
    };
    // Both comparisons are strict: 5.0.0 is not above 5.0.0 and 7.0.1 is not above 7.0.1, while
    // the next patch number is. Each limit is tested on itself and one step above.
    for (Case c : {Case{"5.0.0", false, false}, Case{"5.0.1", true, false}, Case{"5.1.0", true, false},
                   Case{"7.0.1", true, false}, Case{"7.0.2", true, true}}) {
        loadBench(OneProgrammerBench("Zell", std::string("firmware = ") + c.firmware + "\n"));
        CProject& engine = makeEngine();
        EXPECT_EQ(ProjectTestAccess::isBoardVersionGreaterThan_5_0_0(engine), c.above500) << c.firmware;
        EXPECT_EQ(ProjectTestAccess::isZell_isBoardVersionGreaterThan_7_0_1(engine), c.above701) << c.firmware;
        // The engine goes before the next round loads another bench, so that no engine is left
        // connected to a programmer that is being replaced.
        engine_.reset();
    }
    // 9.0.0 would pass on the number alone, so the false result can only come from the model.
    loadBench(OneProgrammerBench("Varn", "firmware = 9.0.0\n"));
    EXPECT_FALSE(ProjectTestAccess::isZell_isBoardVersionGreaterThan_7_0_1(makeEngine())) << "only a Zell";
}

TEST_F(Construction, ImageFileTexts)
{
    loadBench(OneProgrammerBench());
    CProject& engine = makeEngine();
    auto& file = engine.get_context().file;
    // The file name is cut at a backslash here and at a slash further down, so paths in either
    // style give the bare name.
    file.CurrentFileInBuffer = u"C:\\images\\boot.bin";
    file.checksum = 0xAB12;
    engine.setFileBuffer(std::vector<uint8_t>(0x20, 0xFF));
    EXPECT_EQ(engine.getImageFileInfo(0), u"boot.bin");
    // The same checksum has two forms: index 1 gives eight upper-case digits with leading zeros,
    // index 5 a 0x prefix, lower case and no padding.
    EXPECT_EQ(engine.getImageFileInfo(1), u"0000AB12");
    EXPECT_EQ(engine.getImageFileInfo(2), u"0x20 Bytes");
    EXPECT_EQ(engine.getImageFileInfo(3), u"Not Available");
    EXPECT_EQ(engine.getImageFileInfo(5), u"0xab12");
    EXPECT_EQ(engine.getImageFileInfo(6), u"C:\\images\\boot.bin");
    file.CurrentFileInBuffer = u"/home/user/app.hex";
    EXPECT_EQ(engine.getImageFileInfo(0), u"app.hex");
    // For a NAND chip index 5 no longer reads file.checksum, which still holds 0xAB12 at this
    // point.
    engine.get_context().is_NandChip = true;
    EXPECT_EQ(engine.getImageFileInfo(5), u"0x0") << "no NAND image loaded";
}

TEST_F(Construction, SDCardIsAskedOnlyOfAZell)
{
    // Neither bench has a card. The Zell reports that as false, while the Quor gives true because
    // the check does not apply to it; true therefore does not prove that a card is present.
    loadBench(OneProgrammerBench("Zell", "sd_card = no\n"));
    EXPECT_FALSE(makeEngine().CheckSDCard());
    engine_.reset();
    loadBench(OneProgrammerBench("Quor", "sd_card = no\n"));
    EXPECT_TRUE(makeEngine().CheckSDCard());
}

}  // namespace
}  // namespace kova::test
