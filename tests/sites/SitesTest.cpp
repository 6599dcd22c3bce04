// The production engine on several programmers: Auto on every site at once with
// mixed chips, faults that fail one site alone, completion and the run's result,
// single-site runs beside each other, binding per programmer with shared
// libraries, and the firmware table.
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "EditorServicesImpl.h"
#include "ProjectTestAccess.h"
#include "SitesFixture.h"
#include "kova/emu/Bench.h"
#include "kova/emu/ChipModels.h"
#include "kova/engine/production/SiteTable.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Instance.h"
#include "kova/platform/Loader.h"
#include "kova/platform/TextCodec.h"
#include "kova/testsupport/ChildProcess.h"
#include "kova/testsupport/RandomBytes.h"
#include "production/FirmwareCheck.h"

namespace kova::test {
namespace {

using engine::Operation;
using engine::Site;
namespace production = engine::production;

std::optional<memory::memory_id> FindChip(const std::u16string& typeName) { return FindDatabaseChip(typeName); }

class Sites : public SitesFixture {};

TEST_F(Sites, AutoOnEightProgrammersWritesTheImageIntoEveryChip)
{
    start(kMixed);
    std::vector<engine::EngineEvent> finished;
    std::mutex mutex;
    engine_->setEventHandler([&](const engine::EngineEvent& e) {
        std::lock_guard lock(mutex);
        if (e.kind == engine::EngineEvent::Kind::SiteFinished) finished.push_back(e);
    });
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(8))));
    engine_->setEventHandler(nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(holdsImage(i)) << "programmer " << i;
        EXPECT_EQ(resultCode(i), production::kResultPass) << i;
        EXPECT_FALSE(engine_->programmer(i).busy.load());
        EXPECT_EQ(engine_->programmerRow(i).state, engine::SiteState::Ok);
        EXPECT_EQ(engine_->programmer(i).appliedVcc.load(), 0) << "Vcc off after the site";
    }
    EXPECT_EQ(finished.size(), 8u) << "one SiteFinished per site";
    EXPECT_EQ(ProjectTestAccess::libraries(*engine_).openCount(), 1) << "the eight programmers share one library";
    const auto lines = messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) { return l.starts_with(u"P8-"); }))
        << "a site's messages carry its name";
}

// Each case fails one site in its own way; the other sites are done in full and
// the run's result is their AND.
struct SiteFault {
    const char* name;
    int site;
    uint8_t resultCode;
};

class SiteFaults : public Sites, public ::testing::WithParamInterface<SiteFault> {};

TEST_P(SiteFaults, FailOneSiteAlone)
{
    const SiteFault fault = GetParam();
    std::vector<SiteSpec> specs = kEightChipMix;
    if (std::string(fault.name) == "EmptySocket") specs[size_t(fault.site)].chip.clear();
    startMix(specs);
    emu::Programmer& p = emu::Emulator::instance().programmer(size_t(fault.site));
    if (std::string(fault.name) == "StuckBits")
        p.withChip(0, [](emu::MemoryChip* chip) { chip->faults().flipOnRead(0x100, 0x10, 0); });
    if (std::string(fault.name) == "Unplugged") p.unplugAtBulkPacket(2);

    EXPECT_FALSE(finish(engine_->RunSites(Operation::Auto, AllSites(8))));
    for (int i = 0; i < 8; ++i) {
        if (i == fault.site) continue;
        EXPECT_TRUE(holdsImage(i)) << "programmer " << i;
        EXPECT_EQ(resultCode(i), production::kResultPass) << i;
    }
    EXPECT_EQ(resultCode(fault.site), fault.resultCode);
    EXPECT_EQ(engine_->programmerRow(fault.site).state, engine::SiteState::Error);
    EXPECT_FALSE(engine_->programmer(fault.site).busy.load());
}

INSTANTIATE_TEST_SUITE_P(Faults, SiteFaults,
                         ::testing::Values(SiteFault{"StuckBits", 2, production::kResultVerifyFailed},
                                           SiteFault{"EmptySocket", 3, production::kResultIdentifyFailed},
                                           SiteFault{"Unplugged", 5, production::kResultProgramFailed}),
                         [](const auto& param) { return std::string(param.param.name); });

// The opcodes of the chip-select frames each programmer's chip saw since the last
// clear.
std::set<uint8_t> FrameOpcodes(int programmer)
{
    std::set<uint8_t> opcodes;
    for (const emu::TraceEntry& e : emu::Emulator::instance().programmer(size_t(programmer)).trace())
        if (e.kind == emu::TraceEntry::Kind::ChipFrame && e.headLength > 0) opcodes.insert(e.opcode());
    return opcodes;
}

void ClearTraces(int count)
{
    for (int i = 0; i < count; ++i) emu::Emulator::instance().programmer(size_t(i)).clearTrace();
}

// Sites of different chip families and sizes at once (a 1 MiB DataFlash with
// 264-byte pages and an SPI NAND beside 16 to 64 MiB serial flash), each through
// its own driver, with its own range and geometry and, where the chip has them,
// its quad or octal transfers: their steps drift apart, and each transfer keeps its
// own family's opcodes. Each site alone first gives the opcodes its family uses;
// all at once no site may send one its family never does.
TEST_F(Sites, MixedFamiliesAtOnceKeepEachTransfersOwnOpcodes)
{
    const int count = int(kEightChipMix.size());
    startMix(kEightChipMix);

    // Twice alone: on a blank chip, and on one that holds the image (a NAND batch
    // erases only then).
    std::vector<std::set<uint8_t>> alone(static_cast<size_t>(count));
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < count; ++i) {
            ClearTraces(count);
            ASSERT_TRUE(finish(engine_->RunSite(Operation::Auto, {i, i}))) << "programmer " << i;
            alone[size_t(i)].merge(FrameOpcodes(i));
        }
    ClearTraces(count);
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(count))));
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(holdsImage(i)) << "programmer " << i;
        EXPECT_EQ(resultCode(i), production::kResultPass) << i;
        for (uint8_t opcode : FrameOpcodes(i))
            EXPECT_TRUE(alone[size_t(i)].contains(opcode))
                << "programmer " << i << " sent 0x" << std::hex << int(opcode) << ", which its family never does";
    }
    // The drivers' command tables stayed each programmer's own.
    EXPECT_FALSE(ctx().bus(7).SerialFlashCmdTable == ctx().bus(2).SerialFlashCmdTable) << "MT35X and S25FL";
    EXPECT_EQ(engine_->at45PageSize(3), 264u) << "the DataFlash's own page mode, not programmer 0's chip's";
}

// The settings pages' services of one programmer send its chip its own family's
// status read, not the opcode of programmer 0's chip.
TEST_F(Sites, EditorServicesOfAProgrammerUseItsOwnCommandTable)
{
    start({{u"W25Q128JV-IQ"}, {u"AT45DB081D"}});
    engine::ProjectEditorServices services(*engine_, 1);
    services.setTargetVcc();
    ClearTraces(2);
    uint8_t status = 0;
    EXPECT_TRUE(services.readStatusRegister(false, status));
    services.setTargetVccOff();
    EXPECT_EQ(FrameOpcodes(1), std::set<uint8_t>{0xD7}) << "the DataFlash status read";
    EXPECT_TRUE(FrameOpcodes(0).empty()) << "programmer 0 was left alone";
}

// An image larger than one site's chip: that site follows the rule of a single
// programmer (refused unless the image is cut to fit, then the part that fits),
// while the site whose chip takes it whole is done in full.
TEST_F(Sites, ASiteWhoseChipIsSmallerThanTheImageFollowsItsOwnChip)
{
    struct Case {
        bool truncateToFit;
        uint8_t smallSiteResult;
    };
    for (const Case c : {Case{false, production::kResultProgramFailed}, Case{true, production::kResultPass}}) {
        start({{u"W25Q128JV-IQ"}, {u"MX25L8005"}});
        const uint32_t smallChip = engine_->getChipId(1).ChipSizeInByte;
        const std::vector<uint8_t> image = Pattern(smallChip + 0x10000, 3);
        ASSERT_TRUE(load(image));
        ctx().file.TruncateToFit = c.truncateToFit;
        EXPECT_EQ(finish(engine_->RunSites(Operation::Auto, AllSites(2))), c.truncateToFit);
        EXPECT_TRUE(holds(0, image)) << c.truncateToFit;
        EXPECT_EQ(resultCode(0), production::kResultPass);
        EXPECT_EQ(resultCode(1), c.smallSiteResult) << c.truncateToFit;
        if (c.truncateToFit) {
            EXPECT_TRUE(holds(1, std::vector<uint8_t>(image.begin(), image.begin() + smallChip)));
        }
    }
}

// Beside serial-flash chips an SPI NAND is served on the first site that holds
// one, as a run of NAND chips serves its first site: a second NAND site is left
// out of the run, untouched.
TEST_F(Sites, BesideSerialFlashTheFirstNandSiteIsServed)
{
    startMix({{u"W25Q128JV-IQ", emu::ProgrammerModel::Quor},
              {u"W25N01GVxxIG", emu::ProgrammerModel::Quor},
              {u"W25N01GVxxIG", emu::ProgrammerModel::Quor}});
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(3))));
    EXPECT_TRUE(holdsImage(0));
    EXPECT_TRUE(holdsImage(1));
    EXPECT_EQ(resultCode(1), production::kResultPass);
    EXPECT_FALSE(holdsImage(2));
    EXPECT_EQ(engine_->programmerRow(2).state, engine::SiteState::Idle);
    EXPECT_EQ(engine_->finishedCount(), 2);
}

TEST_F(Sites, ThreeSitesEndTheRunOnlyWhenTheLastHasFinished)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    std::mutex mutex;
    std::vector<int> finishedBeforeIdle;
    std::atomic<bool> idleSeen{false};
    engine_->setEventHandler([&](const engine::EngineEvent& e) {
        if (e.kind == engine::EngineEvent::Kind::OperationFinished) idleSeen = true;
        if (e.kind == engine::EngineEvent::Kind::SiteFinished) {
            EXPECT_FALSE(idleSeen.load()) << "a site finished after the run ended";
            std::lock_guard lock(mutex);
            finishedBeforeIdle.push_back(e.programmer);
        }
    });
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(3))));
    EXPECT_TRUE(WaitUntil([&] { return idleSeen.load(); })) << "the run's end never came";
    engine_->setEventHandler(nullptr);
    EXPECT_EQ(finishedBeforeIdle.size(), 3u);
    EXPECT_EQ(engine_->finishedCount(), 3);
}

// The end of a run may reach its handler late. A run started the moment the
// engine looks idle must still start only after that end has gone out, and every
// event names its own run, so a late end is never taken for the next run's. The
// hook holds the first end back until the next start has returned (for at most a
// moment): a start that slipped in before the end would return while it is held.
TEST_F(Sites, ALateEndOfRunIsNeverTakenForTheNextRunsEnd)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<engine::EngineEvent::Kind, uint64_t>> events;
    bool nextStartReturned = false;
    engine_->setEventHandler([&](const engine::EngineEvent& e) {
        std::lock_guard lock(mutex);
        events.emplace_back(e.kind, e.runId);
    });
    std::atomic<int> ends{0};
    ProjectTestAccess::setEndOfRunHook(*engine_, [&](uint64_t) {
        if (ends++ != 0) return;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return nextStartReturned; });
    });

    ASSERT_TRUE(engine_->RunSites(Operation::Auto, AllSites(2)));
    const uint64_t first = engine_->lastRunId();
    waitIdle();
    const bool started = engine_->RunSite(Operation::Auto, {1, 1});
    const uint64_t second = engine_->lastRunId();
    size_t endsWhenStarted = 0;
    {
        std::lock_guard lock(mutex);
        nextStartReturned = true;
        endsWhenStarted = size_t(std::count_if(events.begin(), events.end(), [](const auto& e) {
            return e.first == engine::EngineEvent::Kind::OperationFinished;
        }));
    }
    changed.notify_all();
    EXPECT_TRUE(finish(started));
    ProjectTestAccess::setEndOfRunHook(*engine_, nullptr);
    engine_->setEventHandler(nullptr);

    EXPECT_EQ(endsWhenStarted, 1u) << "the first run's end went out before the next run started";
    EXPECT_NE(first, second);
    std::vector<uint64_t> endIds;
    for (const auto& [kind, runId] : events) {
        if (kind == engine::EngineEvent::Kind::OperationFinished)
            endIds.push_back(runId);
        else
            EXPECT_TRUE(runId == first || runId == second) << "a site event names its run";
    }
    EXPECT_EQ(endIds, (std::vector<uint64_t>{first, second}));
    const auto secondSites = std::count_if(events.begin(), events.end(), [&](const auto& e) {
        return e.first == engine::EngineEvent::Kind::SiteFinished && e.second == second;
    });
    EXPECT_EQ(secondSites, 1) << "the second run's one site";
}

TEST_F(Sites, RefusesBadSiteListsAndBusyProgrammers)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    EXPECT_FALSE(engine_->RunSites(Operation::Auto, {}));
    EXPECT_FALSE(engine_->RunSites(Operation::Auto, {{0, 0}, {1, 3}})) << "programmer 3 is not connected";
    EXPECT_FALSE(engine_->RunSites(Operation::Auto, {{0, 0}, {1, 128}}));
    EXPECT_FALSE(engine_->RunSites(Operation::Auto, {{0, 1}, {1, 1}})) << "one programmer twice";
    EXPECT_FALSE(engine_->RunSite(Operation::Auto, {0, -1}));
    EXPECT_FALSE(engine_->RunSites(Operation::Blink, AllSites(3))) << "a blink is for one site";
    EXPECT_FALSE(ctx().runtime.isBusy()) << "nothing was claimed";

    // Two releases of one start button in one tick: the first start claims the
    // programmer before it returns, the second is refused.
    const bool first = engine_->RunSite(Operation::Auto, {1, 1});
    const bool second = engine_->RunSite(Operation::Auto, {1, 1});
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(finish(first));
    EXPECT_TRUE(holdsImage(1));
}

TEST_F(Sites, ABlinkBesideARunKeepsItsOwnFlagAndLeavesTheRunAlone)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    ASSERT_TRUE(engine_->RunSites(Operation::Auto, AllSites(3)));
    EXPECT_TRUE(engine_->RunSite(Operation::Blink, {3, 3}));
    EXPECT_TRUE(finish(true));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(holdsImage(i)) << i;
        EXPECT_EQ(resultCode(i), production::kResultPass);
    }
    EXPECT_EQ(engine_->finishedCount(), 4) << "three sites and the blink, none counted twice";
    EXPECT_TRUE(emu::Emulator::instance().programmer(3).isBlinking());
    EXPECT_FALSE(engine_->programmer(3).busy.load());
}

// A blink ends as its blink left the LEDs: no pass is shown on a socket whose chip
// the blink never touched.
TEST_F(Sites, ABlinkEndsWithTheLedsItsBlinkLeft)
{
    start({{u"W25Q128JV-IQ"}});
    emu::Programmer& board = emu::Emulator::instance().programmer(0);
    board.clearTrace();
    EXPECT_TRUE(finish(engine_->RunSite(Operation::Blink, {0, 0})));
    std::vector<uint8_t> ledRequests;
    for (const emu::TraceEntry& entry : board.trace())
        if (entry.kind == emu::TraceEntry::Kind::Control &&
            (entry.request == wire::kSetLeds || entry.request == wire::kBlink))
            ledRequests.push_back(entry.request);
    EXPECT_EQ(ledRequests, std::vector<uint8_t>{wire::kBlink});
    EXPECT_TRUE(board.isBlinking());
    EXPECT_NE(board.leds().state, 3u) << "pass";
}

TEST_F(Sites, SingleSiteRunsOnTwoProgrammersRunSideBySide)
{
    start({{u"W25Q128JV-IQ"}, {u"MX25L8005"}});
    const bool a = engine_->RunSite(Operation::Auto, {0, 0});
    const bool b = engine_->RunSite(Operation::Auto, {1, 1});
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(engine_->RunSites(Operation::Auto, AllSites(2))) << "refused while sites run";
    EXPECT_TRUE(finish(true));
    EXPECT_TRUE(holdsImage(0));
    EXPECT_TRUE(holdsImage(1));
}

TEST_F(Sites, SeveralSiteAutoSetsTheFillByteOfTheRun)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    ctx().Batch_SelectedOption = 0;  // an option without a fill of its own
    ctx().Prog_PaddingCharacterWhenProgrammingWholeChip = 0xA5;
    ctx().runtime.paddingCharacter = 0x00;  // left by an earlier run
    finish(engine_->RunSites(Operation::Auto, AllSites(2)));
    EXPECT_EQ(ctx().runtime.paddingCharacter, 0xA5);
}

// The production batch writes the whole image whatever the main program's batch
// page keeps (its keep option and lock range): every site's verify, in the batch
// and after it, checks the lock range too, and a byte changed there fails that site
// alone.
TEST_F(Sites, TheProductionBatchWritesAndVerifiesTheLockRangeToo)
{
    constexpr int kSites = 3;
    constexpr uint32_t kChip = 0x400000, kLockStart = 0x200000, kLockLength = 0x10000;
    start(std::vector<SiteSpec>(kSites, SiteSpec{u"W25Q32JV-IQ"}));
    image_ = RandomBytes(kChip, 7);
    ASSERT_TRUE(load(image_));
    for (int i = 0; i < kSites; ++i) preload(i, RandomBytes(kChip, 8 + i));
    ctx().Batch_SelectedOption = 4;  // the main program's batch would keep the range
    ctx().LockStartFrom = kLockStart;
    ctx().LockLength = kLockLength;

    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(kSites))));
    for (int i = 0; i < kSites; ++i) EXPECT_TRUE(holdsImage(i)) << "programmer " << i;
    emu::Emulator::instance().programmer(1).withChip(
        0, [&](emu::MemoryChip* chip) { chip->content()[kLockStart + kLockLength / 2] ^= 0x01; });
    EXPECT_FALSE(finish(engine_->RunSites(Operation::Verify, AllSites(kSites))));
    EXPECT_EQ(resultCode(0), production::kResultPass);
    EXPECT_EQ(resultCode(1), production::kResultVerifyFailed);
    EXPECT_EQ(resultCode(2), production::kResultPass);
}

// ---- binding per programmer

class SiteBinding : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        std::string bench = "time_scale = 0\n";
        for (int i = 0; i < 8; ++i) bench += "[programmer]\nmodel = Zell\nfirmware = 7.2.8\n" + kSocketChip;
        loadBench(bench);
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET,
                                             engine::EngineMode::Production);
    }
};

TEST_F(SiteBinding, OneLibraryServesEveryProgrammerEachWithItsOwnRecord)
{
    ASSERT_TRUE(engine_->Init(TestChip(), 5));
    EXPECT_EQ(ProjectTestAccess::libraries(*engine_).openCount(), 1);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(engine_->Init(TestChip(), i)) << i;
    EXPECT_EQ(ProjectTestAccess::libraries(*engine_).openCount(), 1) << "loaded once for all eight";
    auto lib = platform::DynamicLibrary::openPath(chipDll() / "kvtest_chipdrv.so");
    auto chipOf = lib.function<memory::memory_id* (*)(int)>("TestDriver_ChipOfSite");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(chipOf(i), &engine_->getChipId(i)) << "programmer " << i;

    // A programmer whose driver lost an export lets only its own binding go.
    engine_->programmer(2).library.free();
    EXPECT_FALSE(engine_->IsChipLibraryBound(2));
    EXPECT_TRUE(engine_->IsChipLibraryBound(3));
    EXPECT_TRUE(engine_->ChipStartofOperation(3));
}

TEST_F(SiteBinding, AFailedBindingLeavesTheSupplyOffAndBadNamesGetTheMissingLibraryMessage)
{
    for (const std::u16string name : {u"kvtest_chipdrv_noclass", u"../ChipDll/kvtest_chipdrv", u"..",
                                      u"/tmp/kvtest_chipdrv"}) {
        EXPECT_FALSE(engine_->Init(TestChip(u"3.3V", u"W25Qxx", name), 4)) << platform::Utf16ToUtf8(name);
        EXPECT_EQ(engine_->programmer(4).appliedVcc.load(), 0) << platform::Utf16ToUtf8(name);
        EXPECT_EQ(emu::Emulator::instance().programmer(4).vccCode(), 0u);
        EXPECT_FALSE(engine_->IsChipLibraryBound(4));
    }
    EXPECT_TRUE(contains(messages(), u"Error: Failed to load chip library!"));
    EXPECT_THROW(engine_->programmer(128), std::out_of_range);
}

// The engines of all processes count: while another process holds an engine no
// start button may start, and a process killed without clean-up stops counting.
TEST_F(SiteBinding, AnEngineOfAnotherProcessHoldsTheStartButtonsUntilItIsKilled)
{
    const int released = engine_->is_single_operationOnGoning(5);
    EXPECT_NE(released, 2);
    ChildProcess other([] {
        new platform::EngineCounterEntry;  // held until the process ends
        return 0;
    });
    for (int i : {0, 5, 7}) EXPECT_EQ(engine_->is_single_operationOnGoning(i), 2) << i;
    other.kill();
    EXPECT_EQ(engine_->is_single_operationOnGoning(5), released);
}

TEST_F(SiteBinding, ProductionModeServesEveryConnectedProgrammer)
{
    EXPECT_EQ(engine_->WorkerCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(engine_->get_context().targetFlash[size_t(i)], Context::STARTUP_APPLI_TQ_1);
    engine_.reset();
    engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_SOCKET);
    EXPECT_EQ(engine_->WorkerCount(), 1) << "the main program serves one";
}

TEST_F(SiteBinding, TheProductionBenchOffersEightProgrammersOfEveryModel)
{
    // The programs resolve a bench's chip types through the chip database.
    emu::SetChipResolver(FindChip);
    struct Reset {
        ~Reset() { emu::SetChipResolver(nullptr); }
    } reset;
    emu::BenchError error;
    const auto bench = emu::LoadBenchFile(bin_ / ".." / "share" / "kovatron" / "benches" / "production-8.ini", &error);
    ASSERT_TRUE(bench) << error.describe();
    ASSERT_EQ(bench->programmers.size(), 8u);
    const std::vector<std::pair<emu::ProgrammerModel, uint32_t>> expected = {
        {emu::ProgrammerModel::Quor, 0x101},    {emu::ProgrammerModel::ZellPlus, 0x102},
        {emu::ProgrammerModel::Varn, 0x103},    {emu::ProgrammerModel::Varn, 0x104},
        {emu::ProgrammerModel::Zell, 600123},   {emu::ProgrammerModel::Zell, 512},
        {emu::ProgrammerModel::Zell, 100001},   {emu::ProgrammerModel::Zell, 0xFFFFFF}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bench->programmers[i].model, expected[i].first) << i;
        EXPECT_EQ(bench->programmers[i].serial, expected[i].second) << i;
        ASSERT_EQ(bench->programmers[i].chips.size(), 1u) << i;
    }
    EXPECT_EQ(bench->programmers[2].firmware, "3.9.2");
    EXPECT_EQ(bench->programmers[3].firmware, "5.3.0");
    EXPECT_EQ(bench->programmers[0].chips[0].record.ICType, u"SPI_NAND") << "on the Quor, the model that serves it";
}

TEST_F(Sites, NandSizesComeFromTheProgrammerTheChipWasBoundTo)
{
    const memory::memory_id nand = DatabaseChip(u"W25N01GVxxIG");
    emu::Bench bench;
    bench.timeScale = 0;
    for (int i = 0; i < 3; ++i) bench.programmers.push_back(emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Quor, 1));
    bench.programmers[2].chips.push_back({0, nand, emu::DefaultChipModel(nand), {}, {}, 0});
    emu::BenchError error;
    ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();
    engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                         engine::EngineMode::Production);
    ASSERT_TRUE(engine_->Init(nand, 2));
    messages();
    engine_->applyWorkingGeometry(nand, 2);
    EXPECT_EQ(engine_->chipSize(), nand.ChipSizeInByte) << "the driver's raw size";
    EXPECT_GT(engine_->pageSize(), nand.PageSizeInByte) << "the page with its spare area";
    EXPECT_FALSE(contains(messages(), u"Error: Failed to load chip library!")) << "programmer 0 serves no site";
}

// ---- what the production window asks of the engine interface

std::unique_ptr<engine::Engine> ProductionEngine()
{
    auto e = engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, engine::EngineMode::Production);
    engine::TakeMessageLines();
    return e;
}

TEST_F(Sites, TheInterfaceCountsTheProgrammersConnectedNow)
{
    loadSites({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    auto e = ProductionEngine();
    EXPECT_EQ(e->connectedProgrammers(), 3);
    emu::Emulator::instance().programmer(1).unplug();
    EXPECT_EQ(e->connectedProgrammers(), 2);
    emu::Emulator::instance().programmer(0).unplug();
    emu::Emulator::instance().programmer(2).unplug();
    EXPECT_EQ(e->connectedProgrammers(), 0) << "the last programmer left";
}

TEST_F(Sites, ANandChipChosenAgainGetsFreshStoresAndTheOldOnesGo)
{
    const memory::memory_id nand = DatabaseChip(u"W25N01GVxxIG");
    loadSites({{u""}, {u""}, {u"W25N01GVxxIG", emu::ProgrammerModel::Quor}});
    auto e = ProductionEngine();
    const Context::CSerialFlashContext& flash = e->contextForHandOver().serialFlash;
    ASSERT_TRUE(e->chooseChip(nand, 2));
    EXPECT_NE(flash.nand_icinfo_buff_ptr[2], 0u);
    EXPECT_NE(flash.nand_bbt_buff_ptr[2], 0u);
    const uint64_t inUse = vm_bytes_in_use();
    ASSERT_TRUE(e->chooseChip(nand, 2));
    EXPECT_EQ(vm_bytes_in_use(), inUse) << "the first application's stores were freed";
    EXPECT_EQ(flash.nand_icinfo_buff_ptr[0], 0u) << "programmer 0 was not chosen for";
    EXPECT_FALSE(contains(engine::TakeMessageLines(), u"Error: Failed to load chip library!"))
        << "the NAND geometry comes from programmer 2's library";
}

TEST_F(Sites, EverySuccessfulProgrammingIsOneCountDownStep)
{
    start({{u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}, {u"W25Q128JV-IQ"}});
    emu::Emulator::instance().programmer(1).unplugAtBulkPacket(2);
    std::mutex mutex;
    std::vector<int> programmed;
    engine_->setEventHandler([&](const engine::EngineEvent& e) {
        if (e.kind != engine::EngineEvent::Kind::ChipProgrammed) return;
        std::lock_guard lock(mutex);
        programmed.push_back(e.programmer);
        EXPECT_EQ(e.site, e.programmer);
    });
    EXPECT_FALSE(finish(engine_->RunSites(Operation::Program, AllSites(3))));
    engine_->setEventHandler(nullptr);
    std::sort(programmed.begin(), programmed.end());
    EXPECT_EQ(programmed, (std::vector<int>{0, 2})) << "not for the site whose programmer left";
}

class DeskRuns : public EngineFixture {};

TEST_F(DeskRuns, ANumberWithoutAnOperationStartsNothing)
{
    loadBench(OneProgrammerBench());
    makeEngine();
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    EXPECT_FALSE(engine_->Run(OPERATION_TYPE(7)));
    EXPECT_FALSE(engine_->get_context().runtime.isBusy()) << "nothing would ever clear it";
    EXPECT_FALSE(engine_->RunSites(Operation::Auto, {{0, 0}})) << "site runs are the production engine's";
}

// ---- firmware table

struct FirmwareCase {
    uint16_t revision;
    const char* version;
    bool suits;
};

class ZellFirmware : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(ZellFirmware, FollowsTheRuleOfTheBoardRevision)
{
    const FirmwareCase c = GetParam();
    Context::CBoardContext board;
    board.Is_Zell = true;
    board.FirmwareVersion = platform::Utf8ToUtf16(c.version);
    const std::u16string why = production::FirmwareUnsuitability(board, c.revision, false, 2);
    EXPECT_EQ(why.empty(), c.suits) << c.revision << " " << c.version;
    if (!c.suits) {
        EXPECT_EQ(why, u"Site 3 - Error: Please re-update the firmware. ");
    }
}

INSTANTIATE_TEST_SUITE_P(Revisions, ZellFirmware,
                         ::testing::Values(FirmwareCase{8, "7.2.2", true}, FirmwareCase{8, "7.2.3", false},
                                           FirmwareCase{9, "7.2.4", true}, FirmwareCase{9, "7.2.6", false},
                                           FirmwareCase{10, "7.2.7", true}, FirmwareCase{10, "7.2.8", false},
                                           FirmwareCase{11, "7.2.8", true}, FirmwareCase{11, "7.3.0", true},
                                           FirmwareCase{11, "7.2.7", false}, FirmwareCase{11, "8.0.0", false},
                                           FirmwareCase{7, "1.0.0", true}));

TEST(FirmwareCheck, NewerSystemsNeedTheNewerModelsOrVersions)
{
    Context::CBoardContext zell;
    zell.Is_Zell = true;
    zell.FirmwareVersion = u"6.9.0";
    EXPECT_EQ(production::FirmwareUnsuitability(zell, 0, true, 0),
              u"Site 1 - Warning: Please contact Kovatron for suitable FW version compatible with Win 8.1/Win 10 !");
    zell.FirmwareVersion = u"6.9.2";
    EXPECT_EQ(production::FirmwareUnsuitability(zell, 0, true, 0), u"");
    Context::CBoardContext quor;
    quor.Is_Quor = true;
    EXPECT_EQ(production::FirmwareUnsuitability(quor, 0, true, 0), u"");
    EXPECT_TRUE(production::IsWindows8Point1OrGreater(u"Windows 10"));
    EXPECT_FALSE(production::IsWindows8Point1OrGreater(u"Windows 7"));
}

}  // namespace
}  // namespace kova::test
