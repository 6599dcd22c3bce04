// The programmer search on the real window and dialog, over a bench of mixed
// models: the search is a draft until Accept (the start buttons run under the sites
// in use while it is open), the site rows always name the programmers of the sites
// in use, a cable event keeps the operator's choice with the search open too and a
// programmer that comes back takes its own place, programmers are told apart by
// model and serial number, and the model filter an accepted search used is the one
// the next search opens with.
#include "SearchDraftFixture.h"
#include "kova/testsupport/TransferHold.h"

namespace kova::test {
namespace {

// ---------------------------------------------------------------- a draft until Accept

// Zells TQ600301 and TQ600303 and a ZellPlus TQ600302, the search filtered to
// "Zell" and accepted (sites TQ600301, TQ600303), chip and image ready. While the
// search is open (or after a first search dismissed, or while the first one is
// open), a programmer's start button is pressed; the search is then dismissed. A
// programmer outside the accepted sites runs nothing: its chip, the counters and
// the rows stay as they were. A chosen programmer runs under its accepted site and
// row, whatever the dialog shows.
struct DraftCase {
    const char* name;
    enum class When { FirstSearchOpen, FirstDismissedThenSearch, Search } when;
    Edit edit;
    int button;  // the programmer pressed (bench index: 0 TQ600301, 1 the ZellPlus, 2 TQ600303)
    int site;    // the site it runs, -1 for none
};

void PrintTo(const DraftCase& c, std::ostream* os) { *os << c.name; }

class DraftTest : public SearchDraftFixture, public ::testing::WithParamInterface<DraftCase> {};

TEST_P(DraftTest, AStartButtonRunsUnderTheSitesInUseWhileTheSearchIsOpen)
{
    const DraftCase& c = GetParam();
    using When = DraftCase::When;
    const std::string bench = MixedBench({{"Zell", 600301}, {"ZellPlus", 600302}, {"Zell", 600303}});
    std::vector<uint8_t> chipBefore;
    std::vector<std::string> rowsBefore, textBefore, stateBefore;
    const auto pressInTheSearch = [&](QDialog& dialog) {
        return Answer(
            dialog,
            [&](CDlgSearch& s) {
                if (c.edit) c.edit(s);
                rowsBefore = rows();
                textBefore = column(1);
                stateBefore = column(2);
                chipBefore = programmer(size_t(c.button)).chipContent(0);
                pressAndRelease(c.button);
                finishRun();
            },
            false);
    };
    if (c.when == When::FirstSearchOpen) {
        // A first start keeps the chip in the preferences: at the next start the search
        // opens once it is bound.
        startWith(bench, "Zell");
        ready();
        frame_.reset();
        searchAtStart_ = pressInTheSearch;
        start(bench);
        onDialog_ = pressInTheSearch;
        finishChipBinding();
        onDialog_ = nullptr;
        ASSERT_FALSE(chipBefore.empty()) << "the search at start did not open";
    } else {
        startWith(bench, "Zell", c.when == When::Search);
        ready();
        ASSERT_EQ(rows().size(), c.when == When::Search ? 2u : 0u);
        search(pressInTheSearch);
    }
    const std::vector<uint8_t> chipAfter = programmer(size_t(c.button)).chipContent(0);
    EXPECT_EQ(rows(), rowsBefore) << "Cancel leaves the sites in use";
    if (c.site < 0) {
        EXPECT_TRUE(chipAfter == chipBefore) << "the chip of a programmer outside the sites was written";
        EXPECT_EQ(view().run().passCount(), 0);
        EXPECT_EQ(view().run().failCount(), 0);
        EXPECT_EQ(column(1), textBefore);
        EXPECT_EQ(column(2), stateBefore);
        for (int s = 0; s < 8; ++s) EXPECT_NE(view().sitePanel(s)->pictureState(), SITE_ERROR) << s;
        return;
    }
    // The run shows on its accepted site's row and panel alone.
    EXPECT_TRUE(holdsImage(c.button));
    EXPECT_EQ(view().run().passCount(), 1);
    ASSERT_EQ(view().siteTable()->rowCount(), 2);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(column(1)[size_t(s)] != textBefore[size_t(s)], s == c.site) << s;
        EXPECT_EQ(view().sitePanel(s)->pictureState() == SITE_OK, s == c.site) << s;
    }
    EXPECT_EQ(view().siteTable()->item(c.site, 2)->text(), QString::fromLatin1(SiteStatusWord(SITE_OK)));
}

const Edit kDown = [](CDlgSearch& s) {
    s.list()->selectRow(0);
    s.OnMoveDown();
};
const Edit kAllAndRescan = [](CDlgSearch& s) { Rescan(s, "All"); };
const Edit kZellAndRescan = [](CDlgSearch& s) { Rescan(s, "Zell"); };

INSTANTIATE_TEST_SUITE_P(
    Search, DraftTest,
    ::testing::Values(DraftCase{"FirstSearchOpen", DraftCase::When::FirstSearchOpen, nullptr, 0, -1},
                      DraftCase{"RescanAfterAFirstSearchDismissed", DraftCase::When::FirstDismissedThenSearch,
                                kZellAndRescan, 0, -1},
                      DraftCase{"AllAndRescanALeftOutButton", DraftCase::When::Search, kAllAndRescan, 1, -1},
                      DraftCase{"AllAndRescanAChosenButton", DraftCase::When::Search, kAllAndRescan, 2, 1},
                      DraftCase{"DnAChosenButton", DraftCase::When::Search, kDown, 0, 0}),
    [](const ::testing::TestParamInfo<DraftCase>& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------- cable events

// Zells TQ600100 to TQ600102 accepted, then reversed by the operator (sites
// TQ600102, TQ600101, TQ600100); a fourth Zell TQ600103 waits unplugged. Then cable
// events: with the toolbar's search open all along, or each with the search closed,
// so that its re-check opens one, with the next events (nested) while that one is
// open. Every search is dismissed, or accepted as it opened. The rows then name the
// programmers of the sites in use, each the one whose button runs it: the operator's
// order stays, a programmer that goes leaves no gap, one that comes back takes its
// own place, a new one joins at the end.

struct CableCase {
    const char* name;
    bool toolbarSearch;  // every event while the toolbar's search is open
    std::vector<CableEvent> events;
    bool accept;  // each search accepted as it opened, else dismissed
    std::vector<std::string> rows;
};

void PrintTo(const CableCase& c, std::ostream* os) { *os << c.name; }

class CableEventTest : public SearchDraftFixture, public ::testing::WithParamInterface<CableCase> {};

TEST_P(CableEventTest, TheRowsNameTheProgrammersOfTheSitesInUse)
{
    const CableCase& c = GetParam();
    startWith(MixedBench({{"Zell", 600100}, {"Zell", 600101}, {"Zell", 600102}, {"Zell", 600103, false}}), "All");
    ready();
    reverseSites();
    ASSERT_EQ(rows(), (std::vector<std::string>{"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}));

    size_t next = 0;
    const auto runEvent = [&](const CableEvent& e) {
        cableEvent(
            [&] { e.plug ? programmer(size_t(e.programmer)).plug() : programmer(size_t(e.programmer)).unplug(); });
    };
    const std::map<std::string, int> benchIndexOf = {
        {"TQ600100", 0}, {"TQ600101", 1}, {"TQ600102", 2}, {"TQ600103", 3}};
    onDialog_ = [&](QDialog& dialog) {
        dialog.show();
        while (next < c.events.size() && (c.toolbarSearch || c.events[next].nested)) runEvent(c.events[next++]);
        // With the search still open, the start buttons run the rows it left.
        if (c.toolbarSearch) {
            EXPECT_EQ(rows(), c.rows);
            expectEachRowRunsByItsProgrammersButton(benchIndexOf, false);
        }
        return Answer(dialog, nullptr, c.accept);
    };
    if (c.toolbarSearch) giveCommand(ID_SEARCH_PROGRAMMERS);
    while (next < c.events.size()) runEvent(c.events[next++]);
    onDialog_ = nullptr;

    EXPECT_EQ(rows(), c.rows);
    if (!c.toolbarSearch) expectEachRowRunsByItsProgrammersButton(benchIndexOf);
}

INSTANTIATE_TEST_SUITE_P(
    Search, CableEventTest,
    ::testing::Values(
        CableCase{"UnplugWithTheSearchOpen", true, {{1, false}}, false, {"Site #1 - TQ600102", "Site #2 - TQ600100"}},
        CableCase{"PlugWithTheSearchOpen",
                  true,
                  {{3, true}},
                  false,
                  {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100", "Site #4 - TQ600103"}},
        CableCase{"TwoEventsWithTheSearchOpen",
                  true,
                  {{0, false}, {3, true}},
                  false,
                  {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600103"}},
        CableCase{"ReseatDismissed",
                  false,
                  {{2, false}, {2, true, true}},
                  false,
                  {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}},
        CableCase{"ReseatAcceptedAsOpened",
                  false,
                  {{2, false}, {2, true, true}},
                  true,
                  {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}},
        CableCase{"OutAndBackDismissed",
                  false,
                  {{1, false}, {1, true}},
                  false,
                  {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}},
        CableCase{"OutAndBackAcceptedAsOpened",
                  false,
                  {{1, false}, {1, true}},
                  true,
                  {"Site #1 - TQ600102", "Site #2 - TQ600101", "Site #3 - TQ600100"}}),
    [](const ::testing::TestParamInfo<CableCase>& tested) { return std::string(tested.param.name); });

// Zells TQ600100 and TQ600101 chosen under "Zell", the ZellPlus TQ600102 left out;
// the operator then keeps those two under "All" (the filter chosen anew, no
// Rescan). The ZellPlus unplugged and plugged back, each search that follows
// accepted as it opens: it stays out, and no batch or button touches its chip.
TEST_F(SearchDraftFixture, ALeftOutProgrammerStaysOutAcrossItsOwnUnplugAndPlug)
{
    startWith(MixedBench({{"Zell", 600100}, {"Zell", 600101}, {"ZellPlus", 600102}}), "Zell");
    ready();
    search([](QDialog& dialog) {
        return Answer(
            dialog, [](CDlgSearch& s) { s.filter()->setCurrentText(QStringLiteral("All")); }, true);
    });
    ASSERT_EQ(rows(), (std::vector<std::string>{"Site #1 - TQ600100", "Site #2 - TQ600101"}));
    const std::vector<uint8_t> leftOut = programmer(2).chipContent(0);
    onDialog_ = [](QDialog& dialog) { return Answer(dialog, nullptr, true); };
    cableEvent([this] { programmer(2).unplug(); });
    cableEvent([this] { programmer(2).plug(); });
    onDialog_ = nullptr;
    ASSERT_EQ(view().engine()->programmerCount(), 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Site #1 - TQ600100", "Site #2 - TQ600101"}));
    loadImage();
    runCommand(ID_AUTO_BATCH);
    pressAndRelease(2);
    finishRun();
    EXPECT_TRUE(programmer(2).chipContent(0) == leftOut) << "the left-out programmer's chip was written";
    EXPECT_EQ(siteLines(), (std::vector<std::string>{"Site#1, PASS", "Site#2, PASS"}));
}

// ---------------------------------------------------------------- model and serial number

// A ZellPlus and a Zell that both report no serial number, then Zells TQ600301 and
// TQ600302; the search filtered to "Zell" and accepted. TQ600301 unplugged, the
// search the re-check opens lists the choice (TQ600301 away); dismissed or accepted as it
// opened, the Zell without a number keeps site 1 and the ZellPlus serves none: the
// next Auto Batch leaves its chip as it was.
class TwinTest : public SearchDraftFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(TwinTest, AProgrammerOfAnotherModelNeverTakesAChosenPlace)
{
    constexpr uint32_t kNone = 0xFFFFFF;
    startWith(MixedBench({{"ZellPlus", kNone}, {"Zell", kNone}, {"Zell", 600301}, {"Zell", 600302}}), "Zell");
    ready();
    ASSERT_EQ(sitesInUse(), (std::vector<std::string>{"Zell 16777215", "Zell 600301", "Zell 600302"}));
    const std::vector<uint8_t> zellPlus = programmer(0).chipContent(0);
    std::vector<std::string> listedThen;
    onDialog_ = [&](QDialog& dialog) {
        if (auto* s = dynamic_cast<CDlgSearch*>(&dialog)) listedThen = listed(*s);
        return Answer(dialog, nullptr, GetParam());
    };
    cableEvent([this] { programmer(2).unplug(); });
    onDialog_ = nullptr;
    EXPECT_EQ(listedThen, (std::vector<std::string>{"N.A", "TQ600301", "TQ600302"})) << "TQ600301 listed away";
    EXPECT_EQ(sitesInUse(), (std::vector<std::string>{"Zell 16777215", "Zell 600302"}));
    loadImage();
    runCommand(ID_AUTO_BATCH);
    EXPECT_TRUE(programmer(0).chipContent(0) == zellPlus) << "the ZellPlus's chip was written";
    EXPECT_TRUE(holdsImage(1));
    EXPECT_EQ(siteLines(), (std::vector<std::string>{"Site#1, PASS", "Site#2, PASS"}));
}

INSTANTIATE_TEST_SUITE_P(Search, TwinTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& tested) {
                             return std::string(tested.param ? "AcceptedAsOpened" : "Dismissed");
                         });

// ---------------------------------------------------------------- the model filter

// Three Zells and a ZellPlus, the search at start filtered to "ZellPlus". The search
// reopened, the ZellPlus's start button pressed (its run held), the filter "Zell"
// chosen, Rescan and Accept while the run goes on: once it has ended the filter is
// saved, and the next search opens with it and lists the three Zells chosen.
TEST_F(SearchDraftFixture, TheFilterAcceptedDuringARunIsTheOneTheNextSearchOpensWith)
{
    startWith(MixedBench({{"Zell", 600100}, {"Zell", 600101}, {"ZellPlus", 600102}, {"Zell", 600103}}), "ZellPlus");
    ready();
    ASSERT_EQ(sitesInUse(), (std::vector<std::string>{"ZellPlus 600102"}));
    {
        TransferHold hold(programmer(2));
        search([&](QDialog& dialog) {
            pressAndRelease(2);
            EXPECT_TRUE(hold.waitHeld());
            QCoreApplication::processEvents();
            return Answer(
                dialog, [](CDlgSearch& s) { Rescan(s, "Zell"); }, true);
        });
        EXPECT_TRUE(view().engineBusy());
    }
    finishRun();
    view().OnLogPollTimer();
    // Saved at the run's end, which reaches the window after the engine is idle.
    EXPECT_TRUE(WaitUntil([this] {
        QCoreApplication::processEvents();
        return view().engine()->contextForHandOver().CurProductName == u"Zell";
    })) << "the filter was not saved after the run";
    EXPECT_EQ(sitesInUse(), (std::vector<std::string>{"Zell 600100", "Zell 600101", "Zell 600103"}));
    const auto [filter, listedThen] = searchAsOpened();
    EXPECT_EQ(filter, QStringLiteral("Zell"));
    EXPECT_EQ(listedThen, (std::vector<std::string>{"TQ600100", "TQ600101", "TQ600103"}));
    EXPECT_EQ(sitesInUse(), (std::vector<std::string>{"Zell 600100", "Zell 600101", "Zell 600103"}));
}

}  // namespace
}  // namespace kova::test
