// Operation dispatch as the user interface sees it: busy and result over time,
// refusals, the firmware update, unplugging mid-operation, destruction while a
// worker runs, and the start button.
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "ProgrammerLibraries.h"

namespace kova::test {
namespace {

const std::u16string kAnotherOperation = u"Error: Another read or write operation is running. Aborted.";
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
    void waitIdle()
    {
        while (runtime().isBusy()) platform::DelayMs(1);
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
        for (;;) {
            Sample s{runtime().isBusy(), runtime().getResult()};
            if (timeline.empty() || !(timeline.back() == s)) timeline.push_back(s);
            sampling = true;
            if (!s.busy) return;
            std::this_thread::yield();
        }
    });
    gate.waitUntilShown();
    EXPECT_TRUE(runtime().isBusy()) << "busy while the operation holds its message box";
    while (!sampling) std::this_thread::yield();
    gate.open();
    poller.join();

    ASSERT_FALSE(timeline.empty());
    EXPECT_TRUE(timeline.front().busy);
    EXPECT_EQ(timeline.back(), (Sample{false, true})) << "the result is final when busy clears";
    for (size_t i = 0; i + 1 < timeline.size(); ++i) EXPECT_TRUE(timeline[i].busy);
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
    EXPECT_TRUE(engine_->m_firmwareUpdated);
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

TEST_F(Dispatch, FailedFirmwareUpdateLeavesOperationsPossible)
{
    start("firmware_update = fail\n");
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    waitIdle();
    EXPECT_FALSE(runtime().getResult());
    EXPECT_FALSE(engine_->m_firmwareUpdated);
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
    EXPECT_FALSE(engine_->m_firmwareUpdated);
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
    EXPECT_EQ(g_appliedVccCode, 0) << "the engine switched off as well";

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

TEST_F(Dispatch, DestroyingTheEngineWaitsForItsWorker)
{
    start();
    GatePrompt gate;
    ScopedUserPrompt scope(&gate);
    ASSERT_TRUE(engine_->Run(CProject::UPDATE_FIRMWARE));
    gate.waitUntilShown();

    CProject* engine = engine_.get();
    std::thread destroyer([this] { engine_.reset(); });
    while (!engine->isStopRequested()) std::this_thread::yield();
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
    EXPECT_FALSE(engine_->CompleteOperation(0, false, started));
    EXPECT_FALSE(runtime().getResult());
    EXPECT_DOUBLE_EQ(runtime().elapsedSeconds, 1.5);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Operation completed. ", u"1.5 seconds elapsed."}));
    EXPECT_EQ(engine_->m_finishedCount, 1);
    EXPECT_EQ(programmer().leds().state, 2u);

    // Inside a batch sequence the sequence completes the run, not its steps.
    g_inBatchSequence[0] = 1;
    EXPECT_TRUE(engine_->CompleteOperation(0, true, started));
    g_inBatchSequence[0] = 0;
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
}

}  // namespace
}  // namespace kova::test
