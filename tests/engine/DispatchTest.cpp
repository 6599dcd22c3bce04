// Operation dispatch as the user interface sees it: busy and result over time,
// refusals, the firmware update, unplugging mid-operation, destruction while a
// worker runs, and the start button.
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "ProgrammerLibraries.h"
#include "ProjectTestAccess.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Loader.h"

namespace kova::test {
namespace {

const std::u16string kUsbLost = u"Error: USB communication failed.";

class Dispatch : public EngineFixture {
protected:
    void start(const std::string& benchExtra = {})
    {
        loadBench(OneProgrammerBench("Zell", benchExtra));
        makeEngine();
        ASSERT_TRUE(engine_->Init(TestChip(), 0));
        writeFirmware();
        messages();
    }
    // Four bulk packets, under a name beyond the ANSI range (handed over unchanged).
    void writeFirmware()
    {
        const fs::path file = work("firmware-\u20AC.bin");
        std::ofstream(file, std::ios::binary) << std::string(0x10000, '\x5A');
        engine_->setFirmwareFile(file.u16string());
    }
    Context::CRuntimeContext& runtime() { return engine_->get_context().runtime; }
    // The supply changes (selector, code) from entry `from` of the history on.
    std::vector<std::pair<unsigned, uint16_t>> supplyChanges(size_t from)
    {
        std::vector<std::pair<unsigned, uint16_t>> changes;
        auto history = programmer().supplyHistory();
        for (size_t i = from; i < history.size(); ++i) changes.emplace_back(history[i].supply, history[i].code);
        return changes;
    }
    // The test driver's switch for the result of Chip_StartofOperation.
    void driverStarts(bool ok)
    {
        auto lib = platform::DynamicLibrary::openPath(chipDll() / "kvtest_chipdrv.so");
        lib.function<void (*)(bool)>("TestDriver_SetStartOfOperationResult")(ok);
    }
};

struct Sample {
    bool busy;
    bool result;
    bool operator==(const Sample&) const = default;
};

TEST_F(Dispatch, BusyFromRunUntilTheResultIsFinal)
{
    start();
    GatePrompt gate;
    ScopedUserPrompt scope(&gate);
    runtime().setResult(false);

    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    EXPECT_TRUE(runtime().isBusy()) << "busy before the worker has begun";

    // A GUI timer's view: every change of (busy, result) until busy clears.
    std::vector<Sample> timeline;
    std::atomic<bool> sampling{false};
    std::thread poller([&] {
        const bool ended = WaitUntil([&] {
            Sample s{runtime().isBusy(), runtime().getResult()};
            if (timeline.empty() || !(timeline.back() == s)) timeline.push_back(s);
            sampling = true;
            return !s.busy;
        });
        EXPECT_TRUE(ended) << "the engine stayed busy";
    });
    gate.waitUntilShown();
    EXPECT_TRUE(runtime().isBusy()) << "busy while the operation holds its message box";
    EXPECT_TRUE(WaitUntil([&] { return sampling.load(); })) << "the poller never sampled";
    gate.open();
    poller.join();

    ASSERT_FALSE(timeline.empty());
    EXPECT_TRUE(timeline.front().busy);
    EXPECT_EQ(timeline.back(), (Sample{false, true})) << "the result is final when busy clears";
    for (size_t i = 0; i + 1 < timeline.size(); ++i) EXPECT_TRUE(timeline[i].busy);
}

TEST_F(Dispatch, FirmwareUpdateTimeIncludesTheOpenMessageBox)
{
    start();
    GatePrompt gate;
    ScopedUserPrompt scope(&gate);
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    gate.waitUntilShown();
    const double transfer = runtime().elapsedSeconds;
    platform::VirtualTimeScope::Advance(std::chrono::seconds(5));  // the user reads the box
    gate.open();
    waitIdle();  // no virtual time passes here
    EXPECT_NEAR(runtime().elapsedSeconds - transfer, 5.0, 0.001);
}

TEST_F(Dispatch, RefusesEverythingWhileAnOperationRuns)
{
    start();
    GatePrompt gate;
    ScopedUserPrompt scope(&gate);
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    gate.waitUntilShown();
    messages();

    EXPECT_FALSE(engine_->Run(CProject::BLANKCHECK_WHOLE_CHIP));
    EXPECT_FALSE(engine_->StartWorkers(1, [](int) { FAIL() << "must not run"; }));
    EXPECT_FALSE(engine_->Init(TestChip(u"1.8V"), 0)) << "no rebinding under a running worker";
    EXPECT_EQ(messages(), (std::vector<std::u16string>{kAnotherOperation, kAnotherOperation, kAnotherOperation}));
    programmer().pressButton();
    EXPECT_EQ(engine_->is_single_operationOnGoning(), 2) << "busy, whatever the button";
    programmer().releaseButton();

    gate.open();
    waitIdle();
    EXPECT_TRUE(runtime().getResult()) << "the running operation was left alone";
    EXPECT_EQ(gate.shown().size(), 1u);
}

TEST_F(Dispatch, SuccessfulFirmwareUpdateRefusesEveryLaterOperation)
{
    start();
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    waitIdle();
    EXPECT_TRUE(runtime().getResult());
    EXPECT_TRUE(engine_->firmwareUpdated());
    EXPECT_EQ(prompt_.texts(),
              std::vector<std::u16string>{u"Update completed, Please Re-Start this application to apply changes."});
    auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Update firmware..."));
    EXPECT_TRUE(contains(lines, u"Operation completed. "));

    EXPECT_FALSE(engine_->Run(CProject::BLANKCHECK_WHOLE_CHIP));
    EXPECT_FALSE(engine_->Run(CProject::UPDATE_FIRMWARE));
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Error: Please replug USB after firmware updated.",
                                                       u"Error: Please replug USB after firmware updated."}));
}

// The file is sent only when it still starts with the header that was checked (a
// file replaced between the check and the send is not).
TEST_F(Dispatch, AFirmwareFileNoLongerHoldingItsCheckedHeaderIsNotSent)
{
    start();
    const fs::path file = work("firmware-\u20AC.bin");
    std::vector<uint8_t> header(72, 0x5A);
    header[40] = 0x00;
    engine_->setFirmwareFile(file.u16string(), header);
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    waitIdle();
    EXPECT_FALSE(runtime().getResult());
    EXPECT_FALSE(engine_->firmwareUpdated());
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Update failed"});
    EXPECT_TRUE(programmer().receivedFirmware().empty());

    header[40] = 0x5A;  // the file's own first bytes
    engine_->setFirmwareFile(file.u16string(), header);
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    waitIdle();
    EXPECT_TRUE(runtime().getResult());
    EXPECT_EQ(programmer().receivedFirmware(), std::vector<uint8_t>(0x10000, 0x5A));
}

TEST_F(Dispatch, FailedFirmwareUpdateLeavesOperationsPossible)
{
    start("firmware_update = fail\n");
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    waitIdle();
    EXPECT_FALSE(runtime().getResult());
    EXPECT_FALSE(engine_->firmwareUpdated());
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Update failed"});
    EXPECT_TRUE(contains(messages(), u"Operation failed. "));

    engine_->setFirmwareFile(work("missing.bin").u16string());
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE)) << "not refused after a failure";
    waitIdle();
    EXPECT_FALSE(runtime().getResult());
}

TEST_F(Dispatch, UnplugDuringFirmwareUpdateEndsItCleanly)
{
    start();
    programmer().unplugAtBulkPacket(2);
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    waitIdle();
    EXPECT_FALSE(runtime().getResult());
    EXPECT_FALSE(engine_->firmwareUpdated());
    EXPECT_FALSE(programmer().isPlugged());
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"Update failed"});
    EXPECT_TRUE(contains(messages(), kUsbLost));

    programmer().plug();
    makeEngine();
    EXPECT_TRUE(CUSB_IsOpen(false));
    EXPECT_TRUE(engine_->Init(TestChip(), 0));
}

TEST_F(Dispatch, UnplugDuringAChipOperationEndsItCleanly)
{
    start();
    // Vcc goes on, then the programmer is pulled at the next request.
    programmer().unplugAtControlRequest(2);
    ASSERT_TRUE(engine_->Run(CProject::ERASE_WHOLE_CHIP));
    waitIdle();
    EXPECT_FALSE(runtime().getResult());
    EXPECT_TRUE(contains(messages(), kUsbLost));
    EXPECT_FALSE(programmer().isPlugged());
    EXPECT_EQ(programmer().vccCode(), 0);
    EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), 0) << "the engine switched off as well";

    // The program replaces the engine when the programmer comes back.
    programmer().plug();
    makeEngine();
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    ASSERT_TRUE(engine_->Run(CProject::ERASE_WHOLE_CHIP));
    waitIdle();
    EXPECT_TRUE(programmer().isPlugged());
}

TEST_F(Dispatch, EveryOperationEndsWithSupplyOffAndTheBusReset)
{
    start();
    auto& table = engine_->get_context().serialFlash.SerialFlashCmdTable;
    const Context::CSerialFlashCmdTable reset = AfterBusReset(table, engine_->getChipId(0));
    for (auto op : {CProject::BLANKCHECK_WHOLE_CHIP, CProject::PROGRAM_CHIP, CProject::ERASE_WHOLE_CHIP,
                    CProject::READ_WHOLE_CHIP, CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION, CProject::VERIFY,
                    CProject::AUTO}) {
        table.ReadCom = 0x6B;
        Dev_SetIOMode(4, 0);
        ASSERT_TRUE(engine_->Run(op)) << op;
        waitIdle();
        EXPECT_EQ(programmer().vccCode(), 0) << op;
        EXPECT_EQ(programmer().ioMode(), 0) << op;
        EXPECT_EQ(table, reset) << op;
    }
}

// The worker ends before the operation body when the chip does not answer its ID
// or the driver cannot start; the supply goes off and the bus is reset all the same.
TEST_F(Dispatch, AFailedPreparationEndsTheOperationBeforeItsBody)
{
    struct Case {
        const char* name;
        bool chipInSocket;
        bool driverStarts;
        const char* logLine;
    };
    const Case cases[] = {
        {"no chip answers", false, true, "CProject::threadRun()-  !IdentifyChipBeforeOperation(Index)==false"},
        {"the driver cannot start", true, false, "CProject::threadRun()-  !threadStartOfOperation()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        LogCapture log(root_ / "user");
        loadBench(c.chipInSocket ? OneProgrammerBench() : "time_scale = 0\n[programmer]\nmodel = Zell\n");
        makeEngine();
        ASSERT_TRUE(engine_->Init(TestChip(), 0));
        driverStarts(c.driverStarts);
        Dev_SetIOMode(4, 0);
        messages();

        ASSERT_TRUE(engine_->Run(CProject::ERASE_WHOLE_CHIP));
        waitIdle();
        driverStarts(true);
        EXPECT_FALSE(runtime().getResult());
        EXPECT_FALSE(contains(messages(), u"Erasing a whole chip ...")) << "no body ran";
        EXPECT_TRUE(log.inOrder({c.logLine, "end thread run"}));
        EXPECT_EQ(programmer().vccCode(), 0);
        EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), 0);
        EXPECT_EQ(programmer().ioMode(), 0);
    }
}

TEST_F(Dispatch, TheBatchOperationHoldsVppOnlyWhenAsked)
{
    start();
    auto& power = engine_->get_context().power;
    const uint16_t vcc = static_cast<uint16_t>(power.Misc_Vcc);
    power.vppCode = 50;

    power.Misc_ApplyVpp = false;
    size_t seen = programmer().supplyHistory().size();
    ASSERT_TRUE(engine_->Run(CProject::AUTO));
    waitIdle();
    using Changes = std::vector<std::pair<unsigned, uint16_t>>;
    EXPECT_EQ(supplyChanges(seen), (Changes{{wire::kSetVcc, vcc}, {wire::kSetVcc, 0}}));
    EXPECT_EQ(engine_->programmer(0).appliedVpp.load(), power::kNoVpp);
    auto lines = messages();
    EXPECT_FALSE(contains(lines, u"VPP is turned  On"));
    EXPECT_FALSE(contains(lines, u"VPP is turned Off"));

    power.Misc_ApplyVpp = true;
    seen = programmer().supplyHistory().size();
    ASSERT_TRUE(engine_->Run(CProject::AUTO));
    waitIdle();
    EXPECT_EQ(supplyChanges(seen),
              (Changes{{wire::kSetVcc, vcc}, {wire::kSetVpp, 50}, {wire::kSetVpp, 0}, {wire::kSetVcc, 0}}))
        << "Vpp only while Vcc is on";
    EXPECT_EQ(engine_->programmer(0).appliedVpp.load(), 0);
    lines = messages();
    EXPECT_TRUE(contains(lines, u"VPP is turned  On"));
    EXPECT_TRUE(contains(lines, u"VPP is turned Off"));
}

TEST_F(Dispatch, LogsTheOperationFrame)
{
    LogCapture log(root_ / "user");
    start();
    ASSERT_TRUE(engine_->Run(CProject::ERASE_WHOLE_CHIP));
    waitIdle();
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    waitIdle();
    // The firmware path is logged with every character cut to its low byte.
    const std::string loggedPath = work("firmware-").string() + "\xAC.bin";
    EXPECT_TRUE(log.inOrder({
        "CProject::setFirmwareFile(fname=" + loggedPath + ")",
        "CProject::Run(type)",
        "CProject::threadRun((opType, Index=0x0)",
        "CProject::is_memoryChipChangedAfterLastDetection(Index=0)",
        "CProject::ChipStartofOperation(Index=0)",
        "boStartofOperation=true",
        "CProject::threadRun( opType=ERASE_WHOLE_CHIP,Index=0)",
        "end thread run",
        "CProject::Run(type)",
        "CProject::threadRun((opType, Index=0x0)",
        "CProject::threadRun( opType=UPDATE_FIRMWARE,Index=0)",
        "CProject::UpdateFirmware(Index=0)",
        "\t\tUpdate firmware...",
        "end thread run",
    }));
}

TEST_F(Dispatch, DestroyingTheEngineWaitsForItsWorker)
{
    start();
    GatePrompt gate;
    ScopedUserPrompt scope(&gate);
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    gate.waitUntilShown();

    CProject* engine = engine_.get();
    std::thread destroyer([this] { engine_.reset(); });
    EXPECT_TRUE(WaitUntil([engine] { return ProjectTestAccess::isStopRequested(*engine); }))
        << "the engine's end never asked its worker to stop";
    gate.open();  // the worker finishes on the engine that is being destroyed
    destroyer.join();
    EXPECT_EQ(engine_, nullptr);
    EXPECT_EQ(gate.shown().size(), 1u);
}

TEST_F(Dispatch, OnlyTheFirstOfSeveralProgrammersIsServed)
{
    loadBench("time_scale = 0\n[programmer]\nmodel = Zell\n" + kSocketChip + "[programmer]\nmodel = Zell\n" +
              kSocketChip);
    makeEngine();
    EXPECT_EQ(engine_->WorkerCount(), 1);
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    ASSERT_TRUE(engine_->Run(CProject::ERASE_WHOLE_CHIP));
    waitIdle();
    EXPECT_FALSE(programmer(0).supplyHistory().empty());
    EXPECT_TRUE(programmer(1).supplyHistory().empty());
}

TEST_F(Dispatch, CompletionStepsOfAnOperationBody)
{
    start();
    const uint64_t started = platform::TickCountMs();
    platform::DelayMs(1500);
    EXPECT_FALSE(ProjectTestAccess::CompleteOperation(*engine_, 0, false, started));
    EXPECT_FALSE(runtime().getResult());
    EXPECT_DOUBLE_EQ(runtime().elapsedSeconds, 1.5);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Operation completed. ", u"1.5 seconds elapsed."}));
    EXPECT_EQ(engine_->finishedCount(), 1);
    EXPECT_EQ(programmer().leds().state, 2u);

    // Inside a batch sequence the sequence completes the run, not its steps.
    engine_->programmer(0).inBatch = true;
    EXPECT_TRUE(ProjectTestAccess::CompleteOperation(*engine_, 0, true, started));
    engine_->programmer(0).inBatch = false;
    EXPECT_FALSE(runtime().getResult());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(programmer().leds().state, 2u);
}

TEST_F(Dispatch, StartButtonPressAndRelease)
{
    start();
    EXPECT_EQ(engine_->is_single_operationOnGoning(), Context::CBoardContext::RELEASED);
    programmer().pressButton();
    EXPECT_EQ(engine_->is_single_operationOnGoning(), Context::CBoardContext::PRESSED);
    programmer().releaseButton();
    EXPECT_EQ(engine_->is_single_operationOnGoning(), Context::CBoardContext::RELEASED);
    // Pressed, then pulled: the unread button is no release, so nothing starts.
    programmer().pressButton();
    EXPECT_EQ(engine_->is_single_operationOnGoning(), Context::CBoardContext::PRESSED);
    programmer().unplug();
    EXPECT_EQ(engine_->is_single_operationOnGoning(), 2);
}

}  // namespace
}  // namespace kova::test
