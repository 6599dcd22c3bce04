// Every site's result is under the programmer the operator put there, on the real
// window and dialog over emulated benches: twins keep the row they were put on and a
// programmer that stays connected keeps its site; a plug never takes a served site
// and the window names the programmers that serve none; the search lists the whole
// choice and an Accept as it opens keeps it; a search accepted during a run takes
// effect when the run ends, so a run's lines always name its programmer's site; and
// the filter it chose reaches the settings even when the last programmer goes first.
#include "SearchDraftFixture.h"
#include "kova/testsupport/TransferHold.h"

namespace kova::test {
namespace {

constexpr uint32_t kNoSerial = 0xFFFFFF;

const Edit kNoEdit = nullptr;

// ---------------------------------------------------------------- twins

// Programmers that share model and serial number (none reported: "N.A"), each with a
// chip. The start-up search filtered to "Zell", scanned and edited, then cable
// events, each re-check's search accepted as it opens or dismissed. The sites are
// served by the programmers the operator put on their rows, whichever twin goes; each
// programmer's start button runs its own row and its lines name that site.
struct TwinCase {
    const char* name;
    std::vector<BenchProgrammer> bench;
    Edit edit;  // on the start-up search after its Rescan
    std::vector<CableEvent> events;
    std::vector<int> owners;  // bench index of each site after the events
    std::vector<int> listed;  // of each row the next search lists (-1: away)
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

class TwinPlaceTest : public SearchDraftFixture, public ::testing::WithParamInterface<std::tuple<TwinCase, bool>> {};

TEST_P(TwinPlaceTest, EachSiteIsServedByTheProgrammerPutOnItsRow)
{
    const auto& [c, accept] = GetParam();
    searchAtStart_ = [&c](QDialog& dialog) {
        return Answer(
            dialog,
            [&c](CDlgSearch& s) {
                Rescan(s, "Zell");
                if (c.edit) c.edit(s);
            },
            true);
    };
    start(MixedBench(c.bench));
    ready();
    onDialog_ = [accept](QDialog& dialog) { return Answer(dialog, nullptr, accept); };
    for (const CableEvent& e : c.events)
        cableEvent(
            [&] { e.plug ? programmer(size_t(e.programmer)).plug() : programmer(size_t(e.programmer)).unplug(); });
    onDialog_ = nullptr;
    expectSitesRunByTheirOwnButtons(c.owners);
    // The next search lists them so, and its Accept as it opens keeps them.
    std::vector<int> listed;
    search([&](QDialog& dialog) {
        if (auto* s = dynamic_cast<CDlgSearch*>(&dialog)) listed = s->rows();
        return Answer(dialog, nullptr, true);
    });
    std::vector<int> listedOwners;
    for (int d : listed) listedOwners.push_back(benchIndexOf(d));
    EXPECT_EQ(listedOwners, c.listed);
    EXPECT_EQ(owners(), c.owners);
}

// Bench: twin A and twin B (no serial number) and a Zell with one.
const Edit kSecondUp = [](CDlgSearch& s) {
    s.list()->selectRow(1);
    s.OnMoveUp();
};

INSTANTIATE_TEST_SUITE_P(
    Places, TwinPlaceTest,
    ::testing::Combine(::testing::Values(TwinCase{"TheSecondTwinMovedUp",
                                                  {{"Zell", kNoSerial}, {"Zell", kNoSerial}, {"Zell", 600102}},
                                                  kSecondUp,
                                                  {},
                                                  {1, 0, 2},
                                                  {1, 0, 2}},
                                         TwinCase{"TheFirstTwinGoesTheOtherKeepsItsSite",
                                                  {{"Zell", kNoSerial}, {"Zell", 600101}, {"Zell", kNoSerial}},
                                                  kNoEdit,
                                                  {{0, false}},
                                                  {1, 2},
                                                  {-1, 1, 2}},
                                         TwinCase{"TheFirstTwinGoesAndComesBack",
                                                  {{"Zell", kNoSerial}, {"Zell", 600101}, {"Zell", kNoSerial}},
                                                  kNoEdit,
                                                  {{0, false}, {0, true}},
                                                  {0, 1, 2},
                                                  {0, 1, 2}},
                                         TwinCase{"ATwinPluggedInForTheFirstTimeJoinsAtTheEnd",
                                                  {{"Zell", 600100}, {"Zell", kNoSerial, false}, {"Zell", kNoSerial}},
                                                  kNoEdit,
                                                  {{1, true}},
                                                  {0, 2, 1},
                                                  {0, 2, 1}}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TwinCase, bool>>& tested) {
        return std::string(std::get<0>(tested.param).name) +
               (std::get<1>(tested.param) ? "AcceptedAsOpened" : "Dismissed");
    });

// Twins A and B and a Zell TQ600102, all connected at start; B unplugged, then the
// search scanned and accepted (A, TQ600102); B plugged back stays out, as it was
// connected before and left out. A unplugged: B, which stayed connected, does not
// take A's place; its start button says that it serves no site and writes nothing.
TEST_F(SearchDraftFixture, ALeftOutTwinNeverTakesAChosenTwinsPlace)
{
    startWith(MixedBench({{"Zell", kNoSerial}, {"Zell", kNoSerial}, {"Zell", 600102}}), "Zell", false);
    ready();
    onDialog_ = [](QDialog& dialog) { return Answer(dialog, nullptr, false); };
    cableEvent([this] { programmer(1).unplug(); });
    search([](QDialog& dialog) {
        return Answer(
            dialog, [](CDlgSearch& s) { Rescan(s, "Zell"); }, true);
    });
    ASSERT_EQ(owners(), (std::vector<int>{0, 2}));
    cableEvent([this] { programmer(1).plug(); });
    ASSERT_EQ(owners(), (std::vector<int>{0, 2}));
    cableEvent([this] { programmer(0).unplug(); });
    onDialog_ = nullptr;
    EXPECT_EQ(owners(), (std::vector<int>{2}));
    const std::vector<uint8_t> leftOut = programmer(1).chipContent(0);
    loadImage();
    const size_t mark = logRows().size();
    pressAndRelease(1);
    finishRun();
    EXPECT_TRUE(programmer(1).chipContent(0) == leftOut) << "the left-out twin's chip was written";
    const std::vector<QString> after = logRows();
    EXPECT_NE(std::find(after.begin() + long(mark), after.end(), StartButtonNoSiteLine(QStringLiteral("Zell N.A"))),
              after.end());
    expectSitesRunByTheirOwnButtons({2});
}

// ---------------------------------------------------------------- a plug never takes a served site

// Nine Zells TQ600100 to TQ600108, the ninth unplugged at start; "All" accepted: eight
// sites. TQ600103 (site 4) unplugged; TQ600108 plugged in finds every place taken (one
// kept for TQ600103) and serves none; TQ600103 plugged back takes its place. Each
// re-check's search accepted as it opens or dismissed: every programmer that served a
// site before a plug serves one after it, the window names the one that serves none
// and the one away, and Auto Batch leaves TQ600108's chip as it was.
class NinthTest : public SearchDraftFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(NinthTest, APlugNeverTakesAServedSiteAndTheWindowNamesTheOneWithout)
{
    std::vector<BenchProgrammer> bench;
    for (int i = 0; i < 9; ++i) bench.push_back({"Zell", uint32_t(600100 + i), i < 8});
    startWith(MixedBench(bench), "All");
    ready();
    ASSERT_EQ(owners(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    onDialog_ = [](QDialog& dialog) { return Answer(dialog, nullptr, GetParam()); };
    const auto names = [this](const QString& line) {
        const std::vector<QString> all = logRows();
        return std::find(all.begin(), all.end(), line) != all.end();
    };
    const QString away = AwayLine(QStringLiteral("Zell TQ600103"));
    const QString noSite = NoSiteLine(QStringLiteral("Zell TQ600108"));

    cableEvent([this] { programmer(3).unplug(); });
    EXPECT_EQ(owners(), (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
    EXPECT_TRUE(names(away));
    cableEvent([this] { programmer(8).plug(); });
    EXPECT_EQ(owners(), (std::vector<int>{0, 1, 2, 4, 5, 6, 7})) << "the newcomer took no place";
    EXPECT_TRUE(names(away));
    EXPECT_TRUE(names(noSite));
    cableEvent([this] { programmer(3).plug(); });
    onDialog_ = nullptr;
    EXPECT_EQ(owners(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(names(away));
    EXPECT_TRUE(names(noSite));

    const std::vector<uint8_t> ninth = programmer(8).chipContent(0);
    loadImage();
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines().size(), 8u);
    pressAndRelease(8);
    finishRun();
    EXPECT_TRUE(programmer(8).chipContent(0) == ninth) << "the ninth programmer's chip was written";
    EXPECT_TRUE(names(StartButtonNoSiteLine(QStringLiteral("Zell TQ600108"))));
}

INSTANTIATE_TEST_SUITE_P(Places, NinthTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& tested) {
    return std::string(tested.param ? "AcceptedAsOpened" : "Dismissed");
});

// ---------------------------------------------------------------- the search keeps what it shows

// Zells TQ600100 and TQ600102, ZellPlus TQ600101 and TQ600103; "ZellPlus" accepted
// and reversed (TQ600103, TQ600101). Both unplugged, each re-check's search accepted
// as it opens: it lists them "Away". Both plugged back take their places again.
TEST_F(SearchDraftFixture, AnAcceptAsItOpensKeepsThePlacesOfProgrammersAway)
{
    startWith(MixedBench({{"Zell", 600100}, {"ZellPlus", 600101}, {"Zell", 600102}, {"ZellPlus", 600103}}), "ZellPlus");
    ready();
    reverseSites();
    ASSERT_EQ(owners(), (std::vector<int>{3, 1}));
    std::vector<std::vector<std::string>> siteColumns;
    onDialog_ = [&](QDialog& dialog) {
        if (auto* s = dynamic_cast<CDlgSearch*>(&dialog)) {
            std::vector<std::string> column;
            for (int r = 0; r < s->list()->rowCount(); ++r)
                column.push_back(s->list()->item(r, 0)->text().toStdString());
            siteColumns.push_back(column);
        }
        return Answer(dialog, nullptr, true);
    };
    cableEvent([this] { programmer(1).unplug(); });
    cableEvent([this] { programmer(3).unplug(); });
    EXPECT_TRUE(owners().empty());
    cableEvent([this] { programmer(1).plug(); });
    cableEvent([this] { programmer(3).plug(); });
    onDialog_ = nullptr;
    EXPECT_EQ(siteColumns, (std::vector<std::vector<std::string>>{
                               {"Site #1", "Away"}, {"Away", "Away"}, {"Away", "Site #1"}, {"Site #1", "Site #2"}}));
    expectSitesRunByTheirOwnButtons({3, 1});
}

// A choice made under "All" (two Zells and a ZellPlus), then the filter "Zell" chosen
// and accepted without a Rescan: the choice holds what was listed, the ZellPlus
// included. The next search, opening with "Zell", lists all three (the filter hides
// no chosen site), and its Accept as it opens keeps them.
TEST_F(SearchDraftFixture, TheSearchListsAChosenSiteItsFilterWouldHide)
{
    startWith(MixedBench({{"Zell", 600100}, {"ZellPlus", 600101}, {"Zell", 600102}}), "All");
    ready();
    search([](QDialog& dialog) {
        return Answer(
            dialog, [](CDlgSearch& s) { s.filter()->setCurrentText(QStringLiteral("Zell")); }, true);
    });
    ASSERT_EQ(owners(), (std::vector<int>{0, 1, 2}));
    const auto [filter, listedThen] = searchAsOpened();
    EXPECT_EQ(filter, QStringLiteral("Zell"));
    EXPECT_EQ(listedThen, (std::vector<std::string>{"TQ600100", "TQ600101", "TQ600102"}));
    expectSitesRunByTheirOwnButtons({0, 1, 2});
}

// ---------------------------------------------------------------- a search accepted during a run

// Three Zells, "Zell" accepted, chip and image ready; the toolbar's search open, site
// 2's programmer started by its button and held, then the search edited and accepted
// while it runs. The sites do not change under the run: every line of it names site 2
// and its row shows its result; the sites chosen take effect when it ends, listed
// after its lines. Then the programmer moved to row 1 runs site 1.
struct DuringRunCase {
    const char* name;
    Edit edit;
    std::vector<int> owners;  // after the run
};

void PrintTo(const DuringRunCase& c, std::ostream* os) { *os << c.name; }

class DuringRunTest : public SearchDraftFixture, public ::testing::WithParamInterface<DuringRunCase> {};

TEST_P(DuringRunTest, ARunsLinesNameTheSiteItsProgrammerServes)
{
    const DuringRunCase& c = GetParam();
    startWith(MixedBench({{"Zell", 600100}, {"Zell", 600101}, {"Zell", 600102}, {"ZellPlus", 600103}}), "Zell");
    ready();
    ASSERT_EQ(owners(), (std::vector<int>{0, 1, 2}));
    const size_t mark = logRows().size();
    {
        TransferHold hold(programmer(1));
        search([&](QDialog& dialog) {
            pressAndRelease(1);
            EXPECT_TRUE(hold.waitHeld());
            QCoreApplication::processEvents();
            return Answer(dialog, c.edit, true);
        });
        EXPECT_TRUE(view().engineBusy());
        EXPECT_EQ(owners(), (std::vector<int>{0, 1, 2})) << "the sites changed under the run";
        EXPECT_EQ(rows(), (std::vector<std::string>{"Site #1 - TQ600100", "Site #2 - TQ600101", "Site #3 - TQ600102"}));
    }
    finishRun();
    EXPECT_EQ(view().siteTable()->item(1, 2)->text(), QString::fromLatin1(SiteStatusWord(SITE_OK)));
    EXPECT_EQ(sitesNamed(mark), std::set<int>{2});
    view().OnLogPollTimer();
    EXPECT_EQ(owners(), c.owners);
    // The new sites are listed after the run's lines.
    const std::vector<QString> all = logRows();
    const auto listing = std::find(all.begin() + long(mark), all.end(),
                                   QStringLiteral("The sites chosen take effect when the run ends."));
    ASSERT_NE(listing, all.end());
    const auto siteLine = std::find_if(all.begin() + long(mark), all.end(), [](const QString& row) {
        return row.startsWith(QStringLiteral("Site 1  -  "));
    });
    ASSERT_NE(siteLine, all.end());
    for (auto row = siteLine; row != all.end(); ++row)
        EXPECT_FALSE(row->startsWith(QStringLiteral("P2-"))) << row->toStdString() << " after the sites' listing";
    expectSitesRunByTheirOwnButtons(c.owners);
}

INSTANTIATE_TEST_SUITE_P(Places, DuringRunTest,
                         ::testing::Values(DuringRunCase{"MovedToRowOne",
                                                         [](CDlgSearch& s) {
                                                             s.list()->selectRow(1);
                                                             s.OnMoveUp();
                                                         },
                                                         {1, 0, 2}},
                                           DuringRunCase{"LeftOut", [](CDlgSearch& s) { Rescan(s, "ZellPlus"); }, {3}}),
                         [](const ::testing::TestParamInfo<DuringRunCase>& tested) {
                             return std::string(tested.param.name);
                         });

// A Zell and a ZellPlus, "ZellPlus" at start. The ZellPlus's start button pressed
// while the search is open, its run held; "Zell", Rescan and Accept. Both
// programmers unplugged before the run's end reaches the window: the program ends,
// and the filter chosen is the one the next start's search opens with.
TEST_F(SearchDraftFixture, TheFilterChosenReachesTheSettingsWhenTheLastProgrammerGoesFirst)
{
    const std::string bench = MixedBench({{"Zell", 600100}, {"ZellPlus", 600101}});
    startWith(bench, "ZellPlus");
    ready();
    {
        TransferHold hold(programmer(1));
        search([&](QDialog& dialog) {
            pressAndRelease(1);
            EXPECT_TRUE(hold.waitHeld());
            return Answer(
                dialog, [](CDlgSearch& s) { Rescan(s, "Zell"); }, true);
        });
        ASSERT_TRUE(view().engineBusy());
        programmer(0).unplug();
    }
    programmer(1).unplug();
    EXPECT_TRUE(WaitUntil([this] {
        QCoreApplication::processEvents();
        return view().quitRequested();
    }));
    frame_.reset();
    // The chip kept in the preferences is bound first; the search opens after it.
    QString filter;
    const auto readFilter = [&filter](QDialog& dialog) {
        if (auto* s = dynamic_cast<CDlgSearch*>(&dialog)) filter = s->filter()->currentText();
        return Answer(dialog, nullptr, false);
    };
    searchAtStart_ = readFilter;
    start(bench);
    onDialog_ = readFilter;
    finishChipBinding();
    onDialog_ = nullptr;
    EXPECT_EQ(filter, QStringLiteral("Zell"));
}

}  // namespace
}  // namespace kova::test
