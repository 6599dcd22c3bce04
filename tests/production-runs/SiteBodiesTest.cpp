// The production engine's site bodies against emulated programmers with real chip
// drivers: the NOR batch by its step mask, the program range and its checks, the
// configured read, and an Auto Batch on eight programmers with one site failing.
#include <mutex>

#include "ProgramParameters.h"
#include "SitesFixture.h"
#include "production/SiteBodies.h"
#include "kova/emu/Trace.h"
#include "kova/lib/WireProtocol.h"

namespace kova::test {
namespace {

using engine::Operation;
using engine::SiteState;
namespace production = engine::production;

const std::u16string kSmallNor = u"MX25L8005";  // 1 MiB: whole-chip steps stay quick

// Adds to the base fixture a record of the status events a run sends. The record is filled by the
// engine's event handler and read by the test, with a mutex between them.
class SiteBodies : public SitesFixture {
protected:
    // The site statuses the run showed, in order.
    void recordStatuses()
    {
        // The handler belongs to the current engine, so recording has to be switched on after
        // start() and before the run. It holds this fixture's pointer and must be removed before
        // the fixture goes away.
        engine_->setEventHandler([this](const engine::EngineEvent& e) {
            if (e.kind != engine::EngineEvent::Kind::SiteStatusChanged) return;
            std::lock_guard lock(mutex_);
            statuses_.emplace_back(e.text, e.state);
        });
    }
    bool showed(const std::u16string& text, SiteState state)
    {
        std::lock_guard lock(mutex_);
        // Looks for the exact pair of text and state anywhere in the run. Spaces count: "Blank
        // Checking..." and "Blank Checking ..." are different texts.
        return std::find(statuses_.begin(), statuses_.end(), std::make_pair(text, state)) != statuses_.end();
    }
    void TearDown() override
    {
        // The engine may be missing when a start failed. The handler is removed first, since it
        // writes to members of this class while the base class is still taking the engine down.
        if (engine_) engine_->setEventHandler(nullptr);
        SitesFixture::TearDown();
    }

    std::mutex mutex_;
    std::vector<std::pair<std::u16string, SiteState>> statuses_;
};

// ---- the NOR batch by its step mask

struct BatchCase {
    const char* name;
    // The step bits as the cases use them: 0x10 identify, 0x08 blank check, 0x04 erase, and 0x03
    // program and verify together. 0x17 is thus a batch without a blank check.
    uint8_t steps;
    bool written;  // the chip holds other data before the batch
    bool passes;
    uint8_t resultCode;
    // What the chip must hold afterwards: the bytes from before the run, 0xFF throughout, or the
    // loaded image.
    enum Content { Unchanged, Erased, Image } content;
};

class NorBatch : public SiteBodies, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(NorBatch, RunsTheSelectedStepsAndEndsAtTheFirstFailure)
{
    const BatchCase c = GetParam();
    start({{kSmallNor}});
    const std::vector<uint8_t> old = Pattern(kImageSize, 0x5A);
    if (c.written) preload(0, old);
    // Taken after the preload, so "unchanged" means the old data on a written chip and 0xFF on a
    // blank one.
    const std::vector<uint8_t> before = emu::Emulator::instance().programmer(0).chipContent(0);
    ctx().Batch_ProductionOption = c.steps;
    recordStatuses();

    EXPECT_EQ(finish(engine_->RunSites(Operation::Auto, AllSites(1))), c.passes);
    EXPECT_EQ(resultCode(0), c.resultCode);
    const std::vector<uint8_t> after = emu::Emulator::instance().programmer(0).chipContent(0);
    // Compares the chip itself, so a batch that reports the right code but has touched the chip
    // still fails.
    switch (c.content) {
    case BatchCase::Unchanged: EXPECT_EQ(after, before) << "the chip was not touched"; break;
    case BatchCase::Erased:
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; }));
        break;
    case BatchCase::Image: EXPECT_TRUE(holdsImage(0)); break;
    }
    // The start line is expected in every case, even in the one without a step, and the row ends
    // on the batch's own text rather than on that of its last step.
    EXPECT_TRUE(showed(u"Batch Starts ...", SiteState::Busy));
    EXPECT_EQ(engine_->programmerRow(0).statusText, u"Batch ...");
    EXPECT_EQ(engine_->programmerRow(0).state, c.passes ? SiteState::Ok : SiteState::Error);
    // The blank check shows an error on a written chip even when the batch passes in the end,
    // because the erase after it puts the chip right.
    if (c.written && (c.steps & production::kStepBlankCheck)) {
        EXPECT_TRUE(showed(u"Blank Checking...", SiteState::Error)) << "the failed step inside the batch";
    }
}

// With 0x0C on a written chip the blank check fails, the erase runs and the code is 0x01. With
// 0x0B there is no erase bit, so the same failure ends the batch with 0x30 and the old data stays.
// On a blank chip, unchanged and erased are the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Steps, NorBatch,
    ::testing::Values(BatchCase{"BlankAndEraseOnABlankChip", 0x0C, false, true, 0x01, BatchCase::Unchanged},
                      BatchCase{"BlankAndEraseOnAWrittenChip", 0x0C, true, true, 0x01, BatchCase::Erased},
                      BatchCase{"BlankAloneOnAWrittenChip", 0x08, true, false, 0x30, BatchCase::Unchanged},
                      // Without the erase, a chip that is not blank ends the batch: nothing is written over it.
                      BatchCase{"BlankAndProgramOnAWrittenChip", 0x0B, true, false, 0x30, BatchCase::Unchanged},
                      BatchCase{"EveryStepOnAWrittenChip", 0x1F, true, true, 0x01, BatchCase::Image},
                      BatchCase{"EraseProgramVerify", 0x07, true, true, 0x01, BatchCase::Image},
                      // A batch that cannot start is recorded as a program failure.
                      BatchCase{"NoStep", 0x00, true, false, 0x90, BatchCase::Unchanged}),
    [](const auto& param) { return std::string(param.param.name); });

// The FM25F driver has no blank check: on every site the check fails without a
// word, the erase that follows it runs, and the driver stays bound for the next run.
TEST_F(SiteBodies, ABlankAndEraseBatchOnADriverWithoutABlankCheckErasesAndKeepsTheDriver)
{
    start({{u"FM25F04"}, {u"FM25F04"}});
    for (int i = 0; i < 2; ++i) preload(i, Pattern(kImageSize, 0x5A));
    ctx().Batch_ProductionOption = 0x0C;

    // The second run is the one that shows the driver is still bound after the first. By then the
    // chips are erased, yet the warning is expected again, since it comes from the missing blank
    // check and not from the chip's content.
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(2)))) << run;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(resultCode(i), production::kResultPass) << i;
            EXPECT_TRUE(engine_->IsChipLibraryBound(i)) << i;
            const std::vector<uint8_t> content = emu::Emulator::instance().programmer(i).chipContent(0);
            EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](uint8_t b) { return b == 0xFF; })) << i;
        }
        // Taken inside the loop, so each run is judged by its own lines.
        const auto lines = messages();
        EXPECT_FALSE(contains(lines, u"P1-Error: Failed to load chip library!"));
        EXPECT_FALSE(contains(lines, u"Error: Failed to load chip library!"));
        EXPECT_TRUE(contains(lines, u"P2- Warning: The chip is NOT blank"));
        EXPECT_TRUE(contains(lines, u"P2- A whole chip erased OK"));
    }
}

// An AT45DBxxxD site: the batch switches the chip to binary pages when asked (and
// only a D part); the program range must start where the driver's page addressing
// has a page and an offset inside it.
TEST_F(SiteBodies, DataFlashBatchSwitchesToBinaryPagesAndChecksTheStart)
{
    auto binaryPages = [](int programmer) {
        bool binary = false;
        // The callback gets the chip while the emulator holds it, so the flag is copied out and
        // the pointer is not kept. The cast to a reference throws if the chip is of another kind.
        emu::Emulator::instance().programmer(size_t(programmer)).withChip(0, [&](emu::MemoryChip* chip) {
            binary = dynamic_cast<emu::DataFlashChip&>(*chip).binaryPages();
        });
        return binary;
    };
    start({{u"AT45DB041D"}, {u"AT45DB041D"}, {u"AT45DB041E"}});
    // The erase is merely a short step to make a batch; the point is that the page size stays as
    // it was while the option is off.
    ctx().Batch_ProductionOption = production::kStepErase;
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(3))));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(binaryPages(i)) << i << ": not asked for";

    // The same batch again with the option on: both D parts change, and the E part keeps its pages
    // without failing the run.
    ctx().Batch_EnableSetPageSize = true;
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(3))));
    EXPECT_TRUE(binaryPages(0));
    EXPECT_TRUE(binaryPages(1));
    EXPECT_FALSE(binaryPages(2)) << "an E part is left as it is";

    // Standard 264-byte pages: offset 0x1f0 of page 0 lies past the page's end.
    start({{u"AT45DB041D"}});
    // The second start() gives a fresh chip with standard pages; the chips above were already
    // switched to binary pages.
    ctx().Batch_ProductionOption = production::kStepProgram;
    ctx().Batch_PartialProgram = true;
    // Page addressing for 264-byte pages keeps the offset in the low 9 bits. 0x1F0 is therefore
    // page 0, offset 496, which is past the last offset, 263.
    ctx().Batch_CustomizedAddrFrom = 0x1F0;
    ctx().Batch_CustomizedDataLength = 0x10;
    EXPECT_FALSE(finish(engine_->RunSites(Operation::Auto, AllSites(1))));
    const auto lines = messages();
    // Searched as a part of the line, so a site prefix in front of it does not matter.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) {
        return l.find(u"Error: Starting Address 0x1f0 is invalid, possibly page address exceeding page size.") !=
               std::u16string::npos;
    }));
    ctx().Batch_CustomizedAddrFrom = 0x200;  // page 1, offset 0
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(1))));
}

TEST_F(SiteBodies, ABatchWithoutAnImageFailsAtOnceAndLeavesTheChip)
{
    start({{kSmallNor}, {kSmallNor}});
    preload(1, Pattern(kImageSize, 0x5A));
    ctx().file.size = 0;  // nothing loaded
    // The steps include the erase. The old data on programmer 1 stays whole only if the missing
    // image is noticed before the first step.
    ctx().Batch_ProductionOption = 0x1F;
    EXPECT_FALSE(finish(engine_->RunSites(Operation::Auto, AllSites(2))));
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"P1-Error: No file loaded, operation aborted!"));
    EXPECT_TRUE(contains(lines, u"P2-Error: No file loaded, operation aborted!"));
    EXPECT_TRUE(holds(1, Pattern(kImageSize, 0x5A)));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(engine_->programmerRow(i).statusText, u"Batch ...");
        EXPECT_EQ(engine_->programmerRow(i).state, SiteState::Error);
        EXPECT_EQ(resultCode(i), production::kResultNoImage) << "the record names the reason";
    }
}

TEST_F(SiteBodies, AStepAloneOwnsItsSiteAndReportsUnderTheSiteNumber)
{
    start({{kSmallNor}, {kSmallNor}});
    preload(1, Pattern(kImageSize, 0x5A));
    // Site 3 is served by programmer 1.
    EXPECT_FALSE(finish(engine_->RunSite(Operation::BlankCheck, {2, 1})));
    // Codes and rows are kept by programmer, here 1, while the message lines carry the site
    // number, 2 + 1 = 3.
    EXPECT_EQ(resultCode(1), production::kResultBlankCheckFailed);
    EXPECT_EQ(engine_->programmerRow(1).statusText, u"Blank Checking ...");
    EXPECT_EQ(engine_->programmerRow(1).state, SiteState::Error);
    auto lines = messages();
    EXPECT_TRUE(contains(lines, u"P3- Blank Checking ..."));
    EXPECT_TRUE(contains(lines, u"P3- Warning: The chip is NOT blank"));

    // The same site then erases and checks again. The code and the row state must turn from
    // failure to pass, so nothing of the failed step may stick.
    EXPECT_TRUE(finish(engine_->RunSite(Operation::Erase, {2, 1})));
    EXPECT_EQ(resultCode(1), production::kResultPass);
    EXPECT_EQ(engine_->programmerRow(1).statusText, u"Erasing a whole chip ...");
    EXPECT_EQ(engine_->programmerRow(1).state, SiteState::Ok);
    lines = messages();
    EXPECT_TRUE(contains(lines, u"P3- A whole chip erased OK"));
    // Matched by its beginning, so text after the prefix and the closing words is left open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::u16string& l) { return l.starts_with(u"P3- Operation completed. "); }));
    EXPECT_TRUE(finish(engine_->RunSite(Operation::BlankCheck, {2, 1})));
    EXPECT_TRUE(contains(messages(), u"P3- The chip is blank"));
}

// ---- the sites' wording of the lines the bodies share with the main program

TEST_F(SiteBodies, SiteLinesAreWordedForTheSites)
{
    start({{kSmallNor}, {kSmallNor}});
    ctx().Batch_ProductionOption = 0x0F;  // blank check, erase, program, verify
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, AllSites(2))));
    auto lines = messages();
    // One line per step is enough here; the region [0, 0x10000) is the loaded image, with its end
    // not included.
    for (const char16_t* line :
         {u"P1- Programming OK.", u"P2- Programming OK.", u"P1- Verify OK.", u"P2-ATE Region: [0, 0x10000)"})
        EXPECT_TRUE(contains(lines, line)) << platform::Utf16ToUtf8(line);
    // A batch's end does not name its site; each batch ends once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"Operation completed. "), 2);
    // The counterpart to the count: a closing line with a site prefix must not appear in a batch
    // at all.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) {
        return l.find(u"Operation completed") != std::u16string::npos && l.starts_with(u"P");
    }));

    // A step on its own ends naming its site; a blank check does not name the bus width.
    EXPECT_FALSE(finish(engine_->RunSite(Operation::BlankCheck, {1, 1}))) << "the chip holds the image";
    lines = messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::u16string& l) { return l.starts_with(u"P2- Operation completed. "); }));
    // The desk program names the bus width before its blank check, as the cases further down list;
    // a site must leave that line out.
    EXPECT_FALSE(
        std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) { return l.ends_with(u"IO is set."); }));

    // A microcontroller bound to a site: its config register, not the manual.
    ASSERT_TRUE(engine_->Init(DatabaseChip(u"MCF52210 3MHz"), 1));
    // Binding the other chip to programmer 1 writes these lines itself; no operation is started.
    lines = messages();
    EXPECT_TRUE(contains(lines, u"Warning: the config register needs to be set properly before any program/erase."));
    EXPECT_TRUE(contains(lines, u"currently, CR = 0x3f"));
    EXPECT_TRUE(contains(lines, u"Go to Config -> Freescale to change it if necessary."));
}

// ---- blank check and erase as each program words them

// One whole-chip step alone, or both as steps of a batch (the chip not blank, so
// the erase follows), in the main program on its programmer or in the production
// program on site 3 served by programmer 1; the messages, the body's log entries,
// the LED states in the order the programmer was sent them, the site panel's
// texts and the result code.
struct WholeChipCase {
    const char* name;
    // Picks the engine and the numbers: false runs the desk engine on programmer 0, true runs site
    // index 2 on programmer 1.
    bool sites;
    Operation op;  // Auto: the blank check and the erase as steps of a batch
    bool written;
    bool eraseFails;
    // For a single step this is the complete list of messages apart from the elapsed time. For
    // Auto it has to appear as one unbroken run within the batch's messages.
    std::vector<std::u16string> lines;  // Auto: a run of the batch's messages
    std::vector<std::string> entries;
    // One digit per LED request in the order sent. The passing cases end in 3 and the failing ones
    // in 2.
    const char* leds;
    std::vector<std::pair<std::u16string, SiteState>> statuses;
    uint8_t resultCode;
};

// Runs the same step in both programs, so that a change to shared code that alters the wording,
// LEDs or codes of either one is noticed.
class WholeChipStep : public SiteBodies, public ::testing::WithParamInterface<WholeChipCase> {
protected:
    // The main program's engine on one programmer with the same chip.
    void startDesk()
    {
        // start() is used for its emulated bench; the production engine it creates is then
        // replaced.
        start({{kSmallNor}});
        // The old engine is destroyed first. Assigning straight from make_unique would create the
        // new engine while the old one still held the programmer.
        engine_.reset();
        engine_ =
            std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1, engine::EngineMode::Desk);
        ASSERT_TRUE(engine_->Init(DatabaseChip(kSmallNor), 0));
        ASSERT_TRUE(load(image_));
        ctx().runtime.InvokeFrom = 2;
        ctx().Batch_SelectedOption = 1;  // blank check, erase when not blank, program
        // The remaining batch options are switched off so that the expected messages and LEDs come
        // from the blank check, the erase and the program step alone.
        ctx().Batch_EngbleWithoutErase = false;
        ctx().Batch_ReloadFile = false;
        ctx().Batch_SendSpecificData = false;
        ctx().Batch_EnableVuRodu = false;
        ctx().Batch_IdentifyBeforeOperation = false;
        ctx().Batch_VerifyAfterCompletion = false;
        ctx().Batch_EnableUpdateMemory2 = false;
        // Drops the lines of binding and loading, because a single step's messages are compared as
        // a complete list.
        messages();
    }
};

TEST_P(WholeChipStep, ShowsEachProgramsLinesLedsAndCode)
{
    const WholeChipCase c = GetParam();
    if (c.sites) {
        start({{kSmallNor}, {kSmallNor}});
        ctx().Batch_ProductionOption = production::kStepBlankCheck | production::kStepErase;
    } else {
        startDesk();
    }
    // A failed ASSERT inside the start helpers leaves just the helper, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    const int programmer = c.sites ? 1 : 0;
    emu::Programmer& p = emu::Emulator::instance().programmer(size_t(programmer));
    if (c.written) preload(programmer, Pattern(kImageSize, 0x5A));
    // Bit 0x02 of the status register is the write enable latch. If it never sets, the chip does
    // not accept the erase, and the step has to report that. The other cases set the mask to 0.
    p.withChip(0, [&](emu::MemoryChip* chip) { chip->faults().bitsNeverSet[0] = c.eraseFails ? 0x02 : 0; });  // WEL
    // Switched on just for the erase that succeeds, which is why the "Auto unprotect block is
    // enabled" line is listed in those two cases alone.
    ctx().chip.ApplyUnProtectBlock = c.op == Operation::Erase && !c.eraseFails;
    recordStatuses();
    // Clears the LED requests of the set-up, so that the recorded string starts with the run.
    p.clearTrace();
    // Has to exist before the run to catch the log entries of the step bodies.
    LogCapture log(root_ / "user");

    bool passed = false;
    // A site names its operation and its programmer, while the desk engine takes a run type and
    // works on the programmer it was bound to.
    if (c.sites) {
        passed = finish(engine_->RunSite(c.op, {2, 1}));
    } else {
        const auto type = c.op == Operation::BlankCheck ? CProject::BLANKCHECK_WHOLE_CHIP
                          : c.op == Operation::Erase    ? CProject::ERASE_WHOLE_CHIP
                                                        : CProject::AUTO;
        passed = finish(engine_->Run(type));
    }
    // Pass or fail and the result code are two outputs of the same run and must agree.
    EXPECT_EQ(passed, c.resultCode == production::kResultPass);
    EXPECT_EQ(resultCode(programmer), c.resultCode);

    std::vector<std::u16string> lines = messages();
    // The line with the elapsed time differs from run to run, so it is taken out before the
    // comparison.
    std::erase_if(lines, [](const std::u16string& l) { return l.ends_with(u" seconds elapsed."); });
    // A batch also writes lines of its own around the steps. The search wants the listed lines
    // next to each other and in order, so a line slipped in between them fails the test.
    if (c.op == Operation::Auto)
        EXPECT_NE(std::search(lines.begin(), lines.end(), c.lines.begin(), c.lines.end()), lines.end());
    else
        EXPECT_EQ(lines, c.lines);

    std::vector<std::string> entries;
    // Other log entries are left out. What remains shows which step bodies ran, in which order and
    // under which index.
    for (const std::string& e : log.entries())
        if (e.starts_with("CProject::threadBlankCheck") || e.starts_with("CProject::threadEraseWholeChip"))
            entries.push_back(e);
    EXPECT_EQ(entries, c.entries);

    std::string leds;
    // A value becomes one digit, so the requests 1, 3, 3 read "133". Repeated values are kept, as
    // the number of requests is part of what is compared.
    for (const emu::TraceEntry& e : p.trace())
        if (e.kind == emu::TraceEntry::Kind::Control && e.request == wire::kSetLeds) leds += char('0' + e.value);
    EXPECT_EQ(leds, c.leds);

    std::lock_guard lock(mutex_);
    // The complete list in order, so an extra status fails as well. The desk cases expect none.
    EXPECT_EQ(statuses_, c.statuses);
}

using Lines = std::vector<std::u16string>;
using Entries = std::vector<std::string>;
using Statuses = std::vector<std::pair<std::u16string, SiteState>>;
constexpr SiteState kBusy = SiteState::Busy, kError = SiteState::Error, kOk = SiteState::Ok;
const std::u16string kDone = u"Operation completed. ";

// The site batch on a written chip shows most of the differences: the blank check reports an error
// at once, the erase follows, and the batch then reports busy and passed, with LEDs "1312133". The
// desk batch for the same chip has no status entries and LEDs "11113", and goes on to "Programming
// ...", since its option programs after the erase while the site's mask stops there.
INSTANTIATE_TEST_SUITE_P(
    Programs, WholeChipStep,
    ::testing::Values(
        WholeChipCase{"DeskBlankCheckPasses", false, Operation::BlankCheck, false, false,
                      Lines{u"Blank Checking ...", u"Single IO is set.", u"The chip is blank", kDone},
                      Entries{"CProject::threadBlankCheck(Index=0)"}, "13", Statuses{}, 0x01},
        WholeChipCase{"SiteBlankCheckPasses", true, Operation::BlankCheck, false, false,
                      Lines{u"P3- Blank Checking ...", u"P3- The chip is blank", u"P3- " + kDone},
                      Entries{"CProject::threadBlankCheck(SiteIndex=2)"}, "133",
                      Statuses{{u"Blank Checking ...", kBusy}, {u"Blank Checking ...", kOk}}, 0x01},
        WholeChipCase{"DeskBlankCheckFails", false, Operation::BlankCheck, true, false,
                      Lines{u"Blank Checking ...", u"Single IO is set.", u"Warning: The chip is NOT blank", kDone},
                      Entries{"CProject::threadBlankCheck(Index=0)"}, "12", Statuses{}, 0x30},
        WholeChipCase{"SiteBlankCheckFails", true, Operation::BlankCheck, true, false,
                      Lines{u"P3- Blank Checking ...", u"P3- Warning: The chip is NOT blank", u"P3- " + kDone},
                      Entries{"CProject::threadBlankCheck(SiteIndex=2)"}, "122",
                      Statuses{{u"Blank Checking ...", kBusy}, {u"Blank Checking ...", kError}}, 0x30},
        // The main program announces the erase before its switches, a site just before erasing.
        WholeChipCase{
            "DeskErasePasses", false, Operation::Erase, true, false,
            Lines{u"Erasing a whole chip ...", u"Auto unprotect block is enabled", u"A whole chip erased", kDone},
            Entries{"CProject::threadEraseWholeChip(Index=0)"}, "13", Statuses{}, 0x01},
        WholeChipCase{"SiteErasePasses", true, Operation::Erase, true, false,
                      Lines{u"P3-Auto unprotect block is enabled", u"P3- Erasing a whole chip ...",
                            u"P3- A whole chip erased OK", u"P3- " + kDone},
                      Entries{"CProject::threadEraseWholeChip(SiteIndex=2)"}, "13133",
                      Statuses{{u"Erasing a whole chip ...", kBusy}, {u"Erasing a whole chip ...", kOk}}, 0x01},
        WholeChipCase{"DeskEraseFails", false, Operation::Erase, true, true,
                      Lines{u"Erasing a whole chip ...", u"Error: Failed to erase a whole chip", kDone},
                      Entries{"CProject::threadEraseWholeChip(Index=0)"}, "12", Statuses{}, 0x40},
        WholeChipCase{
            "SiteEraseFails", true, Operation::Erase, true, true,
            Lines{u"P3- Erasing a whole chip ...", u"P3- Error: Failed to erase a whole chip", u"P3- " + kDone},
            Entries{"CProject::threadEraseWholeChip(SiteIndex=2)"}, "13122",
            Statuses{{u"Erasing a whole chip ...", kBusy}, {u"Erasing a whole chip ...", kError}}, 0x40},
        // Inside a batch the main program's steps leave the LEDs and the end to the
        // batch; a site's failed step shows itself at once.
        WholeChipCase{"DeskBatchErasesAChipNotBlank", false, Operation::Auto, true, false,
                      Lines{u"Blank Checking ...", u"Single IO is set.", u"Warning: The chip is NOT blank",
                            u"Erasing a whole chip ...", u"A whole chip erased", u"Programming ..."},
                      Entries{"CProject::threadBlankCheck(Index=0)", "CProject::threadEraseWholeChip(Index=0)"},
                      "11113", Statuses{}, 0x01},
        WholeChipCase{"SiteBatchErasesAChipNotBlank", true, Operation::Auto, true, false,
                      Lines{u"P3- Blank Checking ...", u"P3- Warning: The chip is NOT blank",
                            u"P3- Erasing a whole chip ...", u"P3- A whole chip erased OK", kDone},
                      Entries{"CProject::threadBlankCheck(SiteIndex=2)", "CProject::threadEraseWholeChip(SiteIndex=2)"},
                      "1312133",
                      Statuses{{u"Batch Starts ...", kBusy},
                               {u"Blank Checking ...", kBusy},
                               {u"Blank Checking...", kError},
                               {u"Erasing a whole chip ...", kBusy},
                               {u"Batch ...", kBusy},
                               {u"Batch ...", kOk}},
                      0x01},
        WholeChipCase{"DeskBatchEraseFails", false, Operation::Auto, true, true,
                      Lines{u"Blank Checking ...", u"Single IO is set.", u"Warning: The chip is NOT blank",
                            u"Erasing a whole chip ...", u"Error: Failed to erase a whole chip", kDone},
                      Entries{"CProject::threadBlankCheck(Index=0)", "CProject::threadEraseWholeChip(Index=0)"}, "1112",
                      Statuses{}, 0x40},
        WholeChipCase{"SiteBatchEraseFails", true, Operation::Auto, true, true,
                      Lines{u"P3- Blank Checking ...", u"P3- Warning: The chip is NOT blank",
                            u"P3- Erasing a whole chip ...", u"P3- Error: Failed to erase a whole chip", kDone},
                      Entries{"CProject::threadBlankCheck(SiteIndex=2)", "CProject::threadEraseWholeChip(SiteIndex=2)"},
                      "13121222",
                      Statuses{{u"Batch Starts ...", kBusy},
                               {u"Blank Checking ...", kBusy},
                               {u"Blank Checking...", kError},
                               {u"Erasing a whole chip ...", kBusy},
                               {u"Erasing a whole chip...", kError},
                               {u"Batch ...", kBusy},
                               {u"Batch ...", kError}},
                      0x40}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- a microcontroller whose VuRodu interface cannot be entered

struct VuRoduCase {
    const char* name;
    uint8_t steps;
    // True when the erase bit is in the mask: the batch then goes on to the erase although the
    // interface was not entered.
    bool erased;  // the erase ran in place of the blank check
    uint8_t resultCode;
};

// Finds the request that enters the interface by counting it in a clean run, then makes exactly
// that one fail in a second run.
class VuRoduBatch : public SiteBodies, public ::testing::WithParamInterface<VuRoduCase> {
protected:
    // The control requests (set-ups counted) up to and including the one that enters
    // the VuRodu interface, in a run of the batch without faults.
    unsigned requestsUntilVuRoduEntry()
    {
        emu::Programmer& p = emu::Emulator::instance().programmer(0);
        p.clearTrace();
        // The outcome of this run does not matter, just its trace.
        finish(engine_->RunSites(Operation::Auto, AllSites(1)));
        unsigned n = 0;
        for (const emu::TraceEntry& e : p.trace()) {
            // Frames to the chip are not control requests, so they must not be counted; otherwise
            // the number would not fit failNthControlRequest.
            if (e.kind == emu::TraceEntry::Kind::ChipFrame) continue;
            ++n;
            // The entry is recognised by its pin value. It is counted itself before the return, so
            // the result is its position starting from 1.
            if (e.kind == emu::TraceEntry::Kind::Control && e.request == wire::kSetIoPins && e.value == 0x608) return n;
        }
        // 0 cannot be a valid position, and the caller stops on it.
        ADD_FAILURE() << "the batch did not enter the VuRodu interface";
        return 0;
    }
};

TEST_P(VuRoduBatch, EndsTheBatchUnlessTheEraseFollows)
{
    const VuRoduCase c = GetParam();
    start({{u"MCF52210 3MHz"}});
    ctx().Batch_ProductionOption = c.steps;
    // The number holds for the second run as long as both send the same requests up to the entry.
    // Anything that makes the first run differ from the second, such as a changed option in
    // between, would shift it.
    const unsigned entry = requestsUntilVuRoduEntry();
    ASSERT_GT(entry, 0u);
    // The clean run's messages would otherwise be mixed with those of the failing run, where some
    // lines must be absent.
    messages();
    emu::Emulator::instance().programmer(0).failNthControlRequest(entry);
    // The microcontroller answers nothing outside its interface: the batch fails.
    EXPECT_FALSE(finish(engine_->RunSites(Operation::Auto, AllSites(1))));
    EXPECT_EQ(resultCode(0), c.resultCode);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"P1-Enable VuRodu Fail."));
    EXPECT_FALSE(contains(lines, u"P1- Blank Checking ...")) << "no blank check of a chip not reached";
    // Works in both directions: the erase line must be there in the case with the erase bit and
    // must be missing in the other.
    EXPECT_EQ(contains(lines, u"P1- Erasing a whole chip ..."), c.erased);
    EXPECT_FALSE(contains(lines, u"P1- Programming OK."));
}

// 0x1F contains the erase bit 0x04, so the erase is tried and gives the code. 0x13 is identify,
// program and verify, so the failure is recorded as a program failure.
INSTANTIATE_TEST_SUITE_P(Steps, VuRoduBatch,
                         ::testing::Values(VuRoduCase{"EveryStep", 0x1F, true, production::kResultEraseFailed},
                                           VuRoduCase{"WithoutTheErase", 0x13, false, production::kResultProgramFailed}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- program range and its checks

struct RangeCase {
    const char* name;
    uint32_t fileSize;
    bool partial;  // Prog_PartialProgram from a program command
    uint32_t from, length;
    bool truncate;
    // The end is the first address after the range, so {0x100, 0x180} covers 0x80 bytes.
    address_util::CAddressRange range;
    const char16_t* refusal;  // nullptr: accepted
};

// Needs no engine or emulator, since the range and its check are worked out from a bare context.
class SiteRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SiteRange, FollowsTheCommandsRangeAndIsChecked)
{
    const RangeCase c = GetParam();
    constexpr uint32_t kChip = 0x10000;
    Context::CKovaContext ctx;
    ctx.file.size = c.fileSize;
    ctx.file.TruncateToFit = c.truncate;
    ctx.Prog_PartialProgram = c.partial;
    ctx.Prog_CustomizedAddrFrom = c.from;
    ctx.Prog_CustomizedDataLength = c.length;
    ctx.runtime.InvokeFrom = 1;
    // First the range is derived from the command's fields, then that same range is checked. The
    // two are compared separately, so a refused case still has a defined range.
    const address_util::CAddressRange range = production::SiteProgramRange(ctx, kChip);
    EXPECT_EQ(range.start, c.range.start);
    EXPECT_EQ(range.end, c.range.end);
    const std::u16string refusal = engine::CheckProgramRange(ctx, {range, false}, kChip, 0xFF);
    // An accepted range gives an empty text; nullptr in the case stands for that.
    EXPECT_EQ(refusal, c.refusal ? std::u16string(c.refusal) : std::u16string());
}

// A length of 0 means up to the chip's end, so from 0x100 the range ends at 0x10000 and is refused
// for the 0x1234-byte file. With truncation on, a file of 0x20000 bytes is cut to the chip's
// 0x10000. A start at 0x10000 is cut to an empty range and refused for its start address.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SiteRange,
    ::testing::Values(
        RangeCase{"WholeImage", 0x1234, false, 0, 0, false, {0, 0x1234}, nullptr},
        RangeCase{"Partial", 0x1234, true, 0x100, 0x80, false, {0x100, 0x180}, nullptr},
        RangeCase{"PartialToTheEnd", 0x1234, true, 0x100, 0, false, {0x100, 0x10000}, u"Error: End Address 0xffff beyond the end of file(size: 0x1234 bytes).\nOperation aborted!"},
        RangeCase{"CutToFit", 0x20000, false, 0, 0, true, {0, 0x10000}, nullptr},
        RangeCase{"OneByteLongerThanTheImage", 0x1234, true, 0, 0x1235, false, {0, 0x1235}, nullptr},
        RangeCase{"TwoBytesLonger", 0x1234, true, 0, 0x1236, false, {0, 0x1236},
                  u"Error: End Address 0x1235 beyond the end of file(size: 0x1234 bytes).\nOperation aborted!"},
        RangeCase{"StartAtTheChipsEnd", 0x1234, true, 0x10000, 0x10, false, {0x10000, 0x10000},
                  u"Error: Starting Address 0x10000 > 0xffff(end of chip)\nOperation aborted"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SiteBodies, APartialProgramWritesTheImageAtItsStartAndTheFillAround)
{
    start({{kSmallNor}});
    ctx().runtime.InvokeFrom = 1;
    ctx().Prog_PartialProgram = true;
    ctx().Prog_CustomizedAddrFrom = 0x100;
    // The range is 0x100 up to 0x180, in a chip of 0x100000 bytes.
    ctx().Prog_CustomizedDataLength = 0x80;
    ctx().Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
    EXPECT_TRUE(finish(engine_->RunSite(Operation::Program, {0, 0})));
    const auto content = emu::Emulator::instance().programmer(0).chipContent(0);
    EXPECT_TRUE(std::all_of(content.begin(), content.begin() + 0x100, [](uint8_t b) { return b == 0xFF; }));
    // The data is taken from the beginning of the image, not from its offset 0x100: image byte 0
    // lands at chip address 0x100.
    EXPECT_TRUE(std::equal(image_.begin(), image_.begin() + 0x80, content.begin() + 0x100));
    EXPECT_TRUE(std::all_of(content.begin() + 0x180, content.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(resultCode(0), production::kResultPass);
    EXPECT_EQ(engine_->programmerRow(0).statusText, u"Programming...");
    EXPECT_TRUE(contains(messages(), u"P1- Programming OK."));

    // The verify compares the same range.
    EXPECT_TRUE(finish(engine_->RunSite(Operation::Verify, {0, 0})));
    EXPECT_EQ(engine_->programmerRow(0).statusText, u"Checksum Verifying...");
    EXPECT_EQ(engine_->programmerRow(0).state, SiteState::Ok);
}

TEST_F(SiteBodies, AProgramThatCannotStartFailsWithTheProgramCode)
{
    start({{kSmallNor}});
    ctx().runtime.InvokeFrom = 1;
    ctx().Prog_PartialProgram = true;
    ctx().Prog_CustomizedAddrFrom = 0x100000;  // the chip's end
    EXPECT_FALSE(finish(engine_->RunSite(Operation::Program, {0, 0})));
    // The range is refused before anything is written, and the site still gets the code of a
    // failed program step, not a separate one.
    EXPECT_EQ(resultCode(0), production::kResultProgramFailed);
    EXPECT_TRUE(contains(messages(), u"P1-Error: Starting Address 0x100000 > 0xfffff(end of chip)"));
    EXPECT_EQ(engine_->programmerRow(0).state, SiteState::Error);
}

// ---- configured read

struct ReadCase {
    const char* name;
    uint32_t from, length;
    bool passes;
    // Used by the passing cases; the failing ones leave both at 0, because the read data is then
    // not looked at.
    uint32_t dataOffset, dataLength;  // of the chip's content in the read data
    const char16_t* message;          // a line the read reports (nullptr: none checked)
};

class ConfiguredRead : public SiteBodies, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ConfiguredRead, ReadsThePreferencesRangeIntoTheProgrammersData)
{
    const ReadCase c = GetParam();
    start({{kSmallNor}, {kSmallNor}});
    // Fills the whole chip of 1 MiB, so a read can be compared at any offset. It sits on
    // programmer 1, and data read from programmer 0 would not match.
    const std::vector<uint8_t> content = Pattern(0x100000, 0x33);
    preload(1, content);
    // A failing read has to replace this value with its own code.
    engine_->programmer(1).resultCode = production::kResultPass;  // an earlier outcome
    ctx().Read_CustomizedAddrFrom = c.from;
    ctx().Read_CustomizedDataLength = c.length;
    EXPECT_EQ(finish(engine_->RunSite(Operation::ReadByConfiguration, {2, 1})), c.passes);
    EXPECT_EQ(resultCode(1), c.passes ? production::kResultPass : production::kResultReadFailed);
    // The site must be free again after a failed read too.
    EXPECT_FALSE(engine_->programmer(1).busy.load());
    EXPECT_EQ(engine_->programmerRow(1).state, c.passes ? SiteState::Ok : SiteState::Error);
    if (c.passes) {
        const std::vector<uint8_t>& data = engine_->programmer(1).readData;
        ASSERT_EQ(data.size(), c.dataLength);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), content.begin() + c.dataOffset));
    }
    const auto lines = messages();
    if (c.message) {
        EXPECT_TRUE(contains(lines, c.message));
    }
    // The data is programmer 1's, which would be P2, but site index 2 is served, so P3 is the
    // right prefix.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) { return l.starts_with(u"P2-"); }))
        << "the messages name the site, not the programmer";
}

// A start of 0 reads the whole chip whatever the length, here 0x100000 bytes instead of 0x100.
// From 0xFFF80 just 0x80 bytes are left, so a length of 0x100 runs 0x80 past the end and counts as
// failed. A start of 0x100000 is already outside.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ConfiguredRead,
    ::testing::Values(
        ReadCase{"FromZeroReadsTheWholeChip", 0, 0x100, true, 0, 0x100000,
                 u"P3-Reading a whole memory of 0x100000 bytes..."},
        ReadCase{"InsideTheChip", 0x12345, 0x100, true, 0x12345, 0x100, u"P3- Finished reading from memory."},
        // The read stops at the chip's end, as the warning says.
        ReadCase{"PastTheEnd", 0xFFF80, 0x100, false, 0, 0, u"P3-Warning: End address exceeding memory size,"},
        ReadCase{"StartPastTheChip", 0x100000, 0x100, false, 0, 0,
                 u"P3-Error: Starting address exceeding memory size, operation aborted."}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Auto Batch on eight programmers of every model

TEST_F(SiteBodies, AutoBatchOnEightProgrammersFailsEachFaultySiteAloneWithItsCode)
{
    const std::u16string chip = u"W25Q128JV-IQ";
    // The fourth entry is empty, so programmer 3 has no chip and fails at the identify step.
    start({{chip, emu::ProgrammerModel::Quor}, {chip, emu::ProgrammerModel::ZellPlus}, {chip}, {}, {chip}, {chip},
           {chip, emu::ProgrammerModel::Quor}, {chip, emu::ProgrammerModel::ZellPlus}});
    // 0x10 + 0x04 + 0x03. Identify has to be among the steps for the empty programmer to fail with
    // the identify code.
    ctx().Batch_ProductionOption = 0x17;  // identify, erase, program, verify
    // The fault changes what is read back from 0x100 on, so this site gets through the erase and
    // the program and fails in the verify.
    emu::Emulator::instance().programmer(2).withChip(
        0, [](emu::MemoryChip* c) { c->faults().flipOnRead(0x100, 0x10, 0); });
    // Programmer 5 disappears in the middle of the data transfer, which must come out as a program
    // failure on that site alone.
    emu::Emulator::instance().programmer(5).unplugAtBulkPacket(4);
    // Atomic because sites that run at the same time may report their end from different threads.
    std::atomic<int> passed{0}, failed{0};
    engine_->setEventHandler([&](const engine::EngineEvent& e) {
        if (e.kind == engine::EngineEvent::Kind::SiteFinished) (e.passed ? passed : failed) += 1;
    });

    // One failed site is enough to make the joint result false, although the other sites pass.
    EXPECT_FALSE(finish(engine_->RunSites(Operation::Auto, AllSites(8))));
    // The handler refers to the two local counters, so it is removed before they go out of scope.
    engine_->setEventHandler(nullptr);
    // Programmer index and expected code; an index that is missing here has to pass and hold the
    // image.
    const std::map<int, uint8_t> failures = {{2, production::kResultVerifyFailed},
                                             {3, production::kResultIdentifyFailed},
                                             {5, production::kResultProgramFailed}};
    for (int i = 0; i < 8; ++i) {
        // Checked before the split, so a failed or unplugged site must have been released as well.
        EXPECT_FALSE(engine_->programmer(i).busy.load()) << i;
        if (failures.count(i)) {
            EXPECT_EQ(resultCode(i), failures.at(i)) << i;
            EXPECT_EQ(engine_->programmerRow(i).state, SiteState::Error) << i;
            continue;
        }
        EXPECT_TRUE(holdsImage(i)) << i;
        EXPECT_EQ(resultCode(i), production::kResultPass) << i;
        EXPECT_EQ(engine_->programmerRow(i).state, SiteState::Ok) << i;
    }
    // Eight sites less the three faulty ones. Together the two counters show that a site reports
    // its end once, whether it passed or failed.
    EXPECT_EQ(passed.load(), 5);
    EXPECT_EQ(failed.load(), 3);
    // Failed sites count as finished too.
    EXPECT_EQ(engine_->finishedCount(), 8);
}

}  // namespace
}  // namespace kova::test
