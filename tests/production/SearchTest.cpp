// The programmer search (UID and site-table texts, model filter, order moves,
// Cancel, nine programmers, Blink) and the report list control it stands on.
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>

#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "ProductionTexts.h"
#include "ReportCtrl.h"
#include "SearchDialog.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using namespace production;

TEST(SearchTexts, UidAndSiteTableLines)
{
    struct Uid {
        uint32_t serial;
        bool quor;
        const char* text;
    } uids[] = {{0xFFFFFF, false, "N.A"},     {0xFFFFFF, true, "N.A"},      {123, true, "TQ700123"},
                {600123, false, "TQ600123"}, {123456, false, "TQ123456"}, {99999, false, "KV099999"},
                {234567, false, "KV234567"}};
    for (const Uid& u : uids) EXPECT_EQ(SearchUidText(u.serial, u.quor), QString::fromLatin1(u.text)) << u.serial;

    struct Line {
        int site;
        uint32_t serial;
        bool quor, zell;
        const char* text;
    } lines[] = {{0, 600000, false, true, "Site #1 - TQ600000"}, {1, 4, false, true, "Site #2 - KV000004"},
                 {2, 5, false, true, "Site #3 - TQ000005"},       {0, 123, true, false, "Site #1 - TQ700123"},
                 {3, 600002, false, false, "Site #4 - KV600002"}};
    for (const Line& l : lines)
        EXPECT_EQ(SiteTableLine(l.site, l.serial, l.quor, l.zell), QString::fromLatin1(l.text)) << l.text;
}

class SearchDialogTest : public ::testing::Test {
protected:
    void SetUp() override { TestApplication(); }
    // The programmers as the program first finds them, under this saved filter.
    void meet(const std::u16string& filter) { choice_.meet(programmers_, filter); }
    // The search as the view opens it, on the choice as it stands.
    std::unique_ptr<CDlgSearch> open()
    {
        return std::make_unique<CDlgSearch>(choice_, programmers_,
                                            [this](int programmer) { blinked_.push_back(programmer); });
    }
    // Accept, and its answer made the sites in use, as the view does.
    void accept(CDlgSearch& dialog)
    {
        dialog.accept();
        choice_.accept(dialog.answer(), programmers_);
        choice_.applyTo(sites_, programmers_);
    }
    QString cell(CDlgSearch& d, int row, int column) { return d.list()->item(row, column)->text(); }
    // A programmer whose board names itself "Kovatron <model>", as a board does, on a
    // port of its own.
    void add(const char16_t* model, uint32_t serial, bool quor = false)
    {
        programmers_.push_back(
            {model, u"Kovatron " + std::u16string(model), serial, quor, "port" + std::to_string(programmers_.size())});
    }
    // The programmers connected changed: the choice follows and the sites in use with it.
    void follow()
    {
        choice_.follow(programmers_);
        choice_.applyTo(sites_, programmers_);
    }
    std::vector<int> siteOrder() const
    {
        return std::vector<int>(sites_.SiteFilter.begin(), sites_.SiteFilter.begin() + sites_.SiteCount);
    }

    engine::production::SiteTable sites_;
    SiteChoice choice_;
    std::vector<SearchProgrammer> programmers_;
    std::vector<int> blinked_;
    RecordingPrompt prompt_;
    ScopedUserPrompt promptScope_{&prompt_};
};

TEST_F(SearchDialogTest, FilterListsTheModelWholeAndAllListsEvery)
{
    add(u"Zell", 600100);
    add(u"ZellPlus", 600101);
    add(u"Quor", 5, true);
    struct Case {
        const char16_t* filter;
        std::vector<int> programmers;
    } cases[] = {{u"Zell", {0}}, {u"ZellPlus", {1}}, {u"Quor", {2}}, {u"Varn", {}}, {u"All", {0, 1, 2}}};
    for (const Case& c : cases) {
        meet(c.filter);
        auto dialog = open();
        ASSERT_EQ(dialog->list()->rowCount(), int(c.programmers.size()))
            << dialog->filter()->currentText().toStdString();
        EXPECT_EQ(dialog->rows(), c.programmers);
        for (size_t k = 0; k < c.programmers.size(); ++k)
            EXPECT_EQ(cell(*dialog, int(k), 0), QStringLiteral("Site #%1").arg(k + 1));
    }
    meet(u"Quor");
    auto quor = open();
    EXPECT_EQ(cell(*quor, 0, 1), QStringLiteral("Quor"));
    EXPECT_EQ(cell(*quor, 0, 2), QStringLiteral("TQ700005"));
}

TEST_F(SearchDialogTest, NineProgrammersListEight)
{
    for (int i = 0; i < 9; ++i) add(u"Zell", uint32_t(600100 + i));
    meet(u"All");
    auto dialog = open();
    EXPECT_EQ(dialog->list()->rowCount(), 8);
    ASSERT_EQ(dialog->rows().size(), 8u);
    EXPECT_EQ(dialog->rows()[7], 7);
    accept(*dialog);
    EXPECT_EQ(sites_.SiteCount, 8);
    EXPECT_EQ(sites_.SiteFilter[8], -1);
}

// The dialog works on a draft: moves, a Rescan and Cancel leave the sites in use as
// they were; Accept makes the draft the sites in use. A Blink blinks the programmer
// its row shows.
TEST_F(SearchDialogTest, MovesAndRescansAreADraftUntilAccept)
{
    for (int i = 0; i < 3; ++i) add(u"Zell", uint32_t(600100 + i));
    meet(u"All");
    auto dialog = open();
    EXPECT_EQ(sites_.SiteCount, 0) << "no site in use before the first Accept";
    accept(*dialog);
    ASSERT_EQ(siteOrder(), (std::vector<int>{0, 1, 2}));

    dialog = open();  // reopened: the choice, no scan
    dialog->OnMoveUp();
    EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{u"No Site is selected."});
    dialog->list()->selectRow(2);
    dialog->OnMoveUp();
    EXPECT_EQ(dialog->rows(), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(siteOrder(), (std::vector<int>{0, 1, 2})) << "a move changes the draft only";
    EXPECT_EQ(cell(*dialog, 1, 0), QStringLiteral("Site #2"));
    EXPECT_EQ(cell(*dialog, 1, 2), QStringLiteral("TQ600102"));
    dialog->OnMoveDown();  // row 1 back down, then the last row stays
    dialog->OnMoveDown();
    EXPECT_EQ(dialog->rows()[2], 2);
    dialog->OnMoveUp();
    // A Blink acts on the programmer its row shows; one without a programmer does nothing.
    dialog->OnBlink(1);
    dialog->OnBlink(5);
    EXPECT_EQ(blinked_, std::vector<int>{2});
    dialog->OnRescan();
    dialog->reject();
    EXPECT_EQ(siteOrder(), (std::vector<int>{0, 1, 2}));

    dialog = open();
    dialog->list()->selectRow(0);
    dialog->OnMoveDown();
    accept(*dialog);
    EXPECT_EQ(siteOrder(), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(choice_.filter(), u"All");
}

TEST_F(SearchDialogTest, CancelAfterAScanLeavesNoSiteAndAnUnknownModelIsKept)
{
    add(u"Zell", 600100);
    meet(u"Zellx");
    auto dialog = open();
    EXPECT_EQ(dialog->filter()->currentIndex(), -1);
    EXPECT_EQ(dialog->list()->rowCount(), 0);
    accept(*dialog);
    EXPECT_EQ(choice_.filter(), u"Zellx");
    meet(u"Zell");
    dialog = open();
    ASSERT_EQ(dialog->rows().size(), 1u);
    dialog->reject();
    EXPECT_EQ(sites_.SiteCount, 0);
    EXPECT_EQ(sites_.SiteFilter[0], -1);
}

// Two Zells and a ZellPlus, the search filtered to "Zell": the ZellPlus is left out.
// Reopened, the search lists the sites in use in their order, though fewer than the
// programmers. Accepted as it opened it keeps the choice; Cancel keeps the sites after
// moves and after a Rescan that lists every programmer. A filter chosen anew is a new
// choice of what the list shows.
TEST_F(SearchDialogTest, OpensWithTheOperatorsChoiceAndAcceptKeepsWhatItLists)
{
    add(u"Zell", 600100);
    add(u"ZellPlus", 600101);
    add(u"Zell", 600102);
    meet(u"Zell");
    auto dialog = open();
    dialog->list()->selectRow(0);
    dialog->OnMoveDown();
    accept(*dialog);
    ASSERT_EQ(siteOrder(), (std::vector<int>{2, 0}));

    dialog = open();
    ASSERT_EQ(dialog->list()->rowCount(), 2);
    EXPECT_EQ(cell(*dialog, 0, 2), QStringLiteral("TQ600102"));
    EXPECT_EQ(cell(*dialog, 1, 2), QStringLiteral("TQ600100"));
    EXPECT_EQ(cell(*dialog, 0, 1), QStringLiteral("Kovatron Zell"));
    EXPECT_TRUE(dialog->answer().keepsChoice);
    dialog->list()->selectRow(0);
    dialog->OnMoveDown();
    EXPECT_FALSE(dialog->answer().keepsChoice);
    dialog->filter()->setCurrentText(QStringLiteral("All"));
    dialog->OnRescan();
    EXPECT_EQ(dialog->rows(), (std::vector<int>{0, 1, 2}));
    dialog->reject();
    EXPECT_EQ(siteOrder(), (std::vector<int>{2, 0}));
    EXPECT_EQ(sites_.SiteFilter[2], -1);

    dialog = open();
    dialog->filter()->setCurrentText(QStringLiteral("ZellPlus"));
    EXPECT_FALSE(dialog->answer().keepsChoice) << "another filter";
    dialog->OnRescan();
    accept(*dialog);
    EXPECT_EQ(siteOrder(), (std::vector<int>{1}));
    EXPECT_EQ(choice_.filter(), u"ZellPlus");
}

// Zells as the choice sees them: a model, a serial number (0xFFFFFF: none) and the
// device-interface name of the port each is plugged into.
SearchProgrammer Zell(uint32_t serial, char port = 'a')
{
    return {u"Zell", u"Kovatron Zell", serial, false, "zell-" + std::to_string(serial) + "-" + port};
}
SearchProgrammer ZellPlus(uint32_t serial)
{
    return {u"ZellPlus", u"Kovatron ZellPlus", serial, false, "zellplus-" + std::to_string(serial)};
}
std::vector<ChoiceRow> RowsOf(const std::vector<SearchProgrammer>& connected, const std::vector<int>& chosen)
{
    std::vector<ChoiceRow> rows;
    for (int d : chosen) rows.push_back({connected[size_t(d)], d});
    return rows;
}

// The operator's choice across changes of programmers. Each case accepts a search
// that lists `chosen` of `before`, then goes through its steps, each the programmers
// connected after a plug or an unplug and the places of the choice that follow:
// the programmer that serves each, in site order, or -1 for one away. The sites in
// use are those places without the ones away. A programmer that stays connected keeps
// its place (twins told apart by their ports), or stays out; one that goes keeps its
// place and takes it again when it comes back; one newly connected joins at the end
// when the filter admits its model and a place is free (one kept for a programmer
// away counts); one connected before and left out stays out, across its own unplug
// and plug too; never more than eight places.
TEST(SiteChoiceTest, FollowsTheProgrammersTheOperatorChose)
{
    constexpr uint32_t kNone = 0xFFFFFF;
    using Programmers = std::vector<SearchProgrammer>;
    struct Step {
        Programmers connected;
        std::vector<int> places;
    };
    struct Case {
        const char* name;
        std::u16string filter;
        Programmers before;
        std::vector<int> chosen;  // indexes into before, in site order
        std::vector<Step> steps;
    };
    const auto zells = [](std::vector<uint32_t> serials) {
        Programmers out;
        for (uint32_t serial : serials) out.push_back(Zell(serial));
        return out;
    };
    Programmers nine;
    for (uint32_t i = 0; i < 9; ++i) nine.push_back(Zell(10 + i));
    Programmers nineAndOne = nine;
    nineAndOne.push_back(Zell(99));
    const Programmers na = {Zell(kNone, 'a'), Zell(kNone, 'b'), Zell(kNone, 'c')};
    const Case cases[] = {
        {"unplugged",
         u"Zell",
         {Zell(1), ZellPlus(2), Zell(3), Zell(4)},
         {3, 0, 2},
         {{{Zell(1), ZellPlus(2), Zell(4)}, {2, 0, -1}}}},
        {"a model the filter leaves out plugged in",
         u"Zell",
         zells({1, 3}),
         {1, 0},
         {{{Zell(1), ZellPlus(2), Zell(3)}, {2, 0}}}},
        {"one the filter admits plugged in", u"Zell", zells({1, 3}), {1, 0}, {{zells({5, 1, 3}), {2, 1, 0}}}},
        {"all admitted", u"All", zells({1}), {0}, {{{ZellPlus(2), Zell(1)}, {1, 0}}}},
        {"a chosen one out and back takes its own place",
         u"Zell",
         zells({1, 2, 3}),
         {0, 1, 2},
         {{zells({1, 3}), {0, -1, 1}}, {zells({1, 3, 2}), {0, 2, 1}}}},
        {"the first of two out and back",
         u"Zell",
         zells({1, 5}),
         {0, 1},
         {{zells({5}), {-1, 0}}, {zells({5, 1}), {1, 0}}}},
        {"a left-out one out and back stays out",
         u"Zell",
         zells({1, 3}),
         {0},
         {{zells({1}), {0}}, {zells({3, 1}), {1}}}},
        {"a left-out one replugged elsewhere at once", u"Zell", zells({1, 3}), {0}, {{{Zell(3, 'b'), Zell(1)}, {1}}}},
        {"none chosen", u"Zell", zells({1, 3}), {}, {{zells({1, 3, 5}), {2}}}},
        {"eight at most", u"All", nine, {0, 1, 2, 3, 4, 5, 6, 7}, {{nineAndOne, {0, 1, 2, 3, 4, 5, 6, 7}}}},
        {"a place kept for one away counts against the eight",
         u"All",
         zells({10, 11, 12, 13, 14, 15, 16, 17}),
         {0, 1, 2, 3, 4, 5, 6, 7},
         {{zells({10, 11, 12, 14, 15, 16, 17}), {0, 1, 2, -1, 3, 4, 5, 6}},
          {zells({10, 11, 12, 14, 15, 16, 17, 18}), {0, 1, 2, -1, 3, 4, 5, 6}},
          {zells({10, 11, 12, 13, 14, 15, 16, 17, 18}), {0, 1, 2, 3, 4, 5, 6, 7}}}},
        // No serial number: a ZellPlus never takes the place of a Zell that reports none.
        {"no serial number",
         u"Zell",
         {ZellPlus(kNone), Zell(kNone), Zell(1), Zell(2)},
         {1, 2, 3},
         {{{ZellPlus(kNone), Zell(kNone), Zell(2)}, {1, -1, 2}}, {{ZellPlus(kNone), Zell(2)}, {-1, -1, 1}}}},
        // Twins: programmers that share model and serial number, on ports a, b and c.
        {"chosen twins stay two sites",
         u"Zell",
         {na[0], na[1], Zell(3)},
         {2, 0, 1},
         {{{na[0], Zell(3)}, {1, 0, -1}}, {{na[0], Zell(3), na[1]}, {1, 0, 2}}}},
        {"a twin moved up serves the row it was put on",
         u"Zell",
         {na[0], na[1], Zell(102)},
         {1, 0, 2},
         {{{na[0], na[1], Zell(102)}, {1, 0, 2}}}},
        {"a twin that stays keeps its site when the other goes",
         u"Zell",
         {na[0], Zell(101), na[1]},
         {0, 1, 2},
         {{{Zell(101), na[1]}, {-1, 0, 1}}, {{na[0], Zell(101), na[1]}, {0, 1, 2}}}},
        {"a twin plugged in for the first time joins at the end",
         u"Zell",
         {Zell(100), na[1]},
         {0, 1},
         {{{Zell(100), na[0], na[1]}, {0, 2, 1}}}},
        {"a left-out twin never takes a chosen twin's place",
         u"Zell",
         {na[0], na[1], Zell(3)},
         {0, 2},
         {{{na[1], Zell(3)}, {-1, 1}}, {{na[0], na[1], Zell(3)}, {0, 2}}}},
        {"a left-out twin stays out",
         u"Zell",
         {Zell(7, 'a'), Zell(7, 'b'), Zell(3)},
         {2, 0},
         {{{Zell(3), Zell(7, 'a')}, {0, 1}},
          {{Zell(3), Zell(7, 'a'), Zell(7, 'b')}, {0, 1}},
          {{Zell(7, 'c'), Zell(3), Zell(7, 'a'), Zell(7, 'b')}, {1, 2, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SiteChoice choice;
        choice.meet(c.before, c.filter);
        choice.accept({false, RowsOf(c.before, c.chosen), c.filter}, c.before);
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k + 1));
            const Step& step = c.steps[k];
            choice.follow(step.connected);
            std::vector<int> places, sites;
            for (const ChoiceRow& row : choice.rowsOn(step.connected)) places.push_back(row.programmer);
            EXPECT_EQ(places, step.places);
            std::copy_if(places.begin(), places.end(), std::back_inserter(sites), [](int d) { return d >= 0; });
            EXPECT_EQ(choice.sitesOn(step.connected), sites);
            engine::production::SiteTable table;
            choice.applyTo(table, step.connected);
            EXPECT_EQ(table.SiteCount, int32_t(sites.size()));
            EXPECT_EQ(table.SiteFilter[sites.size()], -1);
        }
    }
}

// Until a search is accepted no site is in use, whatever is plugged in; a search
// accepted as it opened keeps the chosen programmers that are away; one changed
// keeps what it lists, a row away included.
TEST(SiteChoiceTest, NoSiteBeforeTheFirstAcceptAndAnUnchangedAcceptKeepsThoseAway)
{
    SiteChoice choice;
    choice.meet({Zell(1)}, u"All");
    choice.follow({Zell(1), Zell(2)});
    EXPECT_TRUE(choice.sitesOn({Zell(1), Zell(2)}).empty());

    const std::vector<SearchProgrammer> three = {Zell(1), Zell(2), Zell(3)};
    choice.accept({false, RowsOf(three, {0, 1, 2}), u"All"}, three);
    choice.follow({Zell(1), Zell(3)});
    choice.accept({true, {}, u"All"}, {Zell(1), Zell(3)});  // as it opened
    choice.follow({Zell(2), Zell(1), Zell(3)});
    EXPECT_EQ(choice.sitesOn({Zell(2), Zell(1), Zell(3)}), (std::vector<int>{1, 0, 2}));
    // A search changed and accepted makes a new choice of what it lists: here Zell 2
    // away moved to the top.
    choice.follow({Zell(1), Zell(3)});
    choice.accept({false, {{Zell(2), -1}, {Zell(3), 1}, {Zell(1), 0}}, u"All"}, {Zell(1), Zell(3)});
    EXPECT_EQ(choice.sitesOn({Zell(1), Zell(3)}), (std::vector<int>{1, 0}));
    choice.follow({Zell(2), Zell(1), Zell(3)});
    EXPECT_EQ(choice.sitesOn({Zell(2), Zell(1), Zell(3)}), (std::vector<int>{0, 2, 1}));
    choice.accept({false, RowsOf({Zell(2), Zell(1), Zell(3)}, {2, 1}), u"All"}, {Zell(2), Zell(1), Zell(3)});
    choice.follow({Zell(1), Zell(3)});
    choice.follow({Zell(2), Zell(1), Zell(3)});
    EXPECT_EQ(choice.sitesOn({Zell(2), Zell(1), Zell(3)}), (std::vector<int>{2, 1}));
}

// The choice listed whole: a chosen programmer that is away on a grey row "Away"
// (the sites numbered over the rows that serve), which Blink skips and a move keeps;
// the filter, chosen anew without a Rescan, hides no chosen programmer then.
TEST_F(SearchDialogTest, ListsTheChoiceWholeAndMarksThoseAway)
{
    add(u"Zell", 600100);
    add(u"ZellPlus", 600101);
    add(u"Zell", 600102);
    meet(u"All");
    auto dialog = open();
    dialog->filter()->setCurrentText(QStringLiteral("Zell"));
    accept(*dialog);
    ASSERT_EQ(siteOrder(), (std::vector<int>{0, 1, 2}));
    const SearchProgrammer gone = programmers_.front();
    programmers_.erase(programmers_.begin());
    follow();
    ASSERT_EQ(siteOrder(), (std::vector<int>{0, 1}));

    dialog = open();
    EXPECT_EQ(dialog->filter()->currentText(), QStringLiteral("Zell"));
    EXPECT_EQ(dialog->rows(), (std::vector<int>{-1, 0, 1}));
    const auto column = [&](int c) {
        std::vector<QString> texts;
        for (int r = 0; r < dialog->list()->rowCount(); ++r) texts.push_back(cell(*dialog, r, c));
        return texts;
    };
    EXPECT_EQ(column(0),
              (std::vector<QString>{QStringLiteral("Away"), QStringLiteral("Site #1"), QStringLiteral("Site #2")}));
    EXPECT_EQ(column(2), (std::vector<QString>{QStringLiteral("TQ600100"), QStringLiteral("TQ600101"),
                                               QStringLiteral("TQ600102")}));
    EXPECT_NE(dialog->list()->rowData(0)->textColors.at(0), dialog->list()->rowData(1)->textColors.at(0));
    EXPECT_TRUE(dialog->answer().keepsChoice);
    dialog->OnBlink(0);
    EXPECT_TRUE(blinked_.empty());
    dialog->list()->selectRow(0);
    dialog->OnMoveDown();
    EXPECT_EQ(dialog->rows(), (std::vector<int>{0, -1, 1}));
    EXPECT_EQ(column(0),
              (std::vector<QString>{QStringLiteral("Site #1"), QStringLiteral("Away"), QStringLiteral("Site #2")}));
    accept(*dialog);
    EXPECT_EQ(siteOrder(), (std::vector<int>{0, 1}));
    // Back, it takes the place the move gave it.
    programmers_.insert(programmers_.begin(), gone);
    follow();
    EXPECT_EQ(siteOrder(), (std::vector<int>{1, 0, 2}));
}

TEST_F(SearchDialogTest, WindowIsWhole)
{
    add(u"Zell", 600100);
    add(u"ZellPlus", 100101);
    add(u"Quor", 42, true);
    add(u"Varn", 0xFFFFFF);
    meet(u"All");
    accept(*open());
    // The Quor unplugged: its place is listed away.
    programmers_.erase(programmers_.begin() + 2);
    follow();
    auto dialog = open();
    dialog->list()->selectRow(1);
    ExpectWholeWindow(*dialog, QStringLiteral("kvproduction-search"));
}

class SearchInWindowTest : public ProductionFixture {};

TEST_F(SearchInWindowTest, BlinkBlinksTheProgrammerShownAndNothingDuringARun)
{
    startFake(3);
    fake_->calls.clear();
    onDialog_ = [this](QDialog& dialog) {
        auto& search = dynamic_cast<CDlgSearch&>(dialog);
        search.list()->selectRow(0);
        search.OnMoveDown();  // row 1 now shows programmer 0
        search.OnBlink(1);
        fake_->busy = true;
        search.OnBlink(2);
        fake_->busy = false;
        search.accept();
        return search.result();
    };
    view().OnCommand(ID_SEARCH_PROGRAMMERS);
    EXPECT_EQ(fake_->calls.front(), "startSite 10 0:0");  // programmer 0, which serves site 1
    EXPECT_EQ(std::count_if(fake_->calls.begin(), fake_->calls.end(),
                            [](const std::string& c) { return c.rfind("startSite", 0) == 0; }),
              1);
    // The accepted order lists the sites again, each with its line and firmware check.
    EXPECT_EQ(view().siteTable()->item(0, 0)->text(), QStringLiteral("Site #1 - TQ600101"));
    EXPECT_EQ(view().siteTable()->item(1, 0)->text(), QStringLiteral("Site #2 - TQ600100"));
    EXPECT_TRUE(hasRow(QStringLiteral("Site 2  -  Zell")));
    EXPECT_NE(std::find(fake_->calls.begin(), fake_->calls.end(), "checkFirmware 0"), fake_->calls.end());
    EXPECT_EQ(fake_->context->CurProductName, u"All");
}

// The search the program opens at start scans with the saved model, also with
// eight programmers: a model no programmer has lists nothing, and Accept then
// leaves no site in use; Cancel leaves none either (nothing was saved to go back
// to).
TEST_F(SearchInWindowTest, TheStartUpSearchScansWithTheSavedModel)
{
    struct Case {
        const char16_t* savedModel;
        bool accept;
        int listed, sites;
    } cases[] = {{u"Zell", true, 8, 8}, {u"All", true, 8, 8}, {u"Varn", true, 0, 0}, {u"Zell", false, 8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.savedModel).toStdString() + (c.accept ? " accepted" : " cancelled"));
        frame_.reset();
        int listed = -1;
        searchAtStart_ = [&c, &listed](QDialog& dialog) {
            auto* search = dynamic_cast<CDlgSearch*>(&dialog);
            if (!search) return int(QDialog::Rejected);
            listed = search->list()->rowCount();
            if (c.accept)
                search->accept();
            else
                search->reject();
            return search->result();
        };
        // Eight programmers: as many as the sites the window starts with.
        startFake(8, [&c](FakeEngine& engine) { engine.context->CurProductName = c.savedModel; });
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(view().run().siteCount(), c.sites);
        for (int s = 0; s < 8; ++s) EXPECT_EQ(view().run().siteFilter(s), s < c.sites ? s : -1) << s;
        EXPECT_EQ(view().siteTable()->rowCount(), c.accept ? c.sites : 0);
        view().OnCommand(ID_AUTO_BATCH);
        if (c.sites == 0) {
            EXPECT_EQ(boxes().back(), u"You need to search and find your programmer.");
        }
    }
}

class ReportListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list_.InsertColumn(0, QStringLiteral("Value"));
        list_.InsertColumn(1, QStringLiteral("Other"));
    }
    void fill(const std::vector<const char*>& texts)
    {
        list_.DeleteAllItems();
        for (const char* t : texts) list_.InsertItem(list_.rowCount(), QString::fromLatin1(t));
    }
    std::vector<QString> column()
    {
        std::vector<QString> out;
        for (int r = 0; r < list_.rowCount(); ++r) out.push_back(list_.item(r, 0)->text());
        return out;
    }
    bool app_ = (TestApplication(), true);  // before the list
    CReportCtrl list_;
};

TEST_F(ReportListTest, SortsNumbersAsNumbersAndTextsAsText)
{
    struct Case {
        std::vector<const char*> in;
        std::vector<const char*> ascending;
    } cases[] = {{{"1A", "9", "10"}, {"9", "10", "1A"}},
                 {{"5%", "12%", "7.5%"}, {"5%", "7.5%", "12%"}},
                 {{"beta", "Alpha", "alpha"}, {"Alpha", "alpha", "beta"}}};
    for (const Case& c : cases) {
        fill(c.in);
        list_.SortItems(0, true);
        std::vector<QString> want;
        for (const char* t : c.ascending) want.push_back(QString::fromLatin1(t));
        EXPECT_EQ(column(), want);
    }
    // Mixed: numbers against numbers, words against anything as text.
    EXPECT_LT(CompareReportTexts(QStringLiteral("9"), QStringLiteral("10")), 0);
    EXPECT_LT(CompareReportTexts(QStringLiteral("10"), QStringLiteral("x")), 0);
    EXPECT_GT(CompareReportTexts(QStringLiteral("x"), QStringLiteral("9")), 0);
}

TEST_F(ReportListTest, ClicksToggleTheDirectionAnInsertStartsAscendingAgain)
{
    QSignalSpy sorted(&list_, &CReportCtrl::reportSorted);
    fill({"2", "3", "1"});
    list_.rowData(2)->itemData = 7;  // the record travels with its row
    list_.OnColumnClick(0);
    EXPECT_EQ(column(), (std::vector<QString>{"1", "2", "3"}));
    EXPECT_EQ(list_.rowData(0)->itemData, 7u);
    list_.OnColumnClick(0);
    EXPECT_EQ(column(), (std::vector<QString>{"3", "2", "1"}));
    list_.InsertItem(3, QStringLiteral("0"));
    list_.OnColumnClick(0);
    EXPECT_TRUE(list_.sortAscending());
    EXPECT_EQ(column(), (std::vector<QString>{"0", "1", "2", "3"}));
    ASSERT_EQ(sorted.size(), 3);
    // An empty list or one row: unchanged, the parent still told.
    fill({});
    list_.SortItems(0, true);
    fill({"x"});
    list_.SortItems(0, false);
    EXPECT_EQ(sorted.size(), 5);
    // A header that does not act as buttons never sorts.
    list_.horizontalHeader()->setSectionsClickable(false);
    list_.SortItems(0, true);
    EXPECT_EQ(sorted.size(), 5);
}

TEST_F(ReportListTest, RecordsGiveEveryCellItsColoursAndSpaceDoesNothing)
{
    fill({"a", "b"});
    ASSERT_EQ(list_.rowData(0)->textColors.size(), 2u);
    list_.InsertColumn(1, QStringLiteral("Middle"));
    EXPECT_EQ(list_.rowData(1)->backgroundColors.size(), 3u);
    EXPECT_EQ(list_.rowData(5), nullptr);
    list_.setCurrentCell(0, 0);
    list_.clearSelection();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&list_, &space);
    EXPECT_TRUE(list_.selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(list_.DeleteAllItems(), 2);
    EXPECT_EQ(list_.rowData(0), nullptr);
}

}  // namespace
}  // namespace kova::test
