// The three "Miscellaneous Settings" pages: supply choices written at once and at
// OK, the clock tables, the I/O rules per chip and programmer, clicks written into
// the records at once (the sheet puts them back when it ends without OK).
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include "AdvancedSettings.h"
#include "LinkFixture.h"
#include "OptionSheet.h"
#include "PageFixture.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

// The empty subclass gives these tests their own suite name and a common base for the
// parameterised and Zell suites below; ctx, chip and page_ come from PageFixture.
class SettingsPage : public PageFixture {};

TEST_F(SettingsPage, ClicksWriteAtOnceAndTwoPagesShareTheRecords)
{
    ctx->power.Misc_ApplyManualSelectVcc = true;
    ctx->power.Misc_Vcc = 16;
    chip.ProgramIOMethod = u"QPQD";
    ASSERT_TRUE(open(u"cfgpage_misc_quor"));
    click(22021);                // "2.5V"
    click(22026);                // quad I/O
    // acceptPage is never called on this first page, so the 17 and the 3 checked next can only
    // have been stored by the clicks themselves.
    page_.reset();               // the page closes without OK
    EXPECT_EQ(ctx->power.Misc_Vcc, 17);
    EXPECT_EQ(ctx->chip.Program_IOMode, 3);

    ASSERT_TRUE(open(u"cfgpage_misc_quor"));
    EXPECT_TRUE(checked(22026)) << "the mode written by the first page is what the second shows";
    // Index 5 is stored as code 5, because only 1 and 2 trade places. Nothing on this second page
    // touches the voltage, so the 17 that reaches currentVcc at OK is the one clicked on the first
    // page.
    ctl<QComboBox>(22008)->setCurrentIndex(5);
    page_->acceptPage();
    EXPECT_EQ(ctx->chip.SPIClock, 5);
    EXPECT_EQ(ctx->power.currentVcc, 17);
}

TEST_F(SettingsPage, TallPagesScrollByTheirUnitAndJumpOnOneWheelNotch)
{
    const struct {
        const char16_t* library;
        int unit;
    } cases[] = {{u"cfgpage_batch", 7}, {u"cfgpage_engineering", 4}, {u"cfgpage_misc_zell", 4}};
    for (const auto& c : cases) {
        ASSERT_TRUE(open(c.library));
        // At 200 pixels high the contents no longer fit, which gives the scroll bar a range;
        // without one the end and the top would be the same value and the wheel checks would prove
        // nothing.
        page_->resize(560, 200);
        page_->show();
        auto* area = page_->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "taller than the sheet";
        EXPECT_EQ(bar->singleStep(), c.unit);
        // The event goes straight to the viewport, with an empty pixel delta, so the page has only
        // the angle to go by. Qt counts that angle in eighths of a degree, and 120 is one notch of
        // an ordinary wheel; a negative value scrolls down.
        auto wheel = [&](int dy) {
            const QPointF at(10, 10);
            QWheelEvent event(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(area->viewport(), &event);
        };
        wheel(-120);
        EXPECT_EQ(bar->value(), bar->maximum()) << "a notch down goes to the end";
        wheel(120);
        EXPECT_EQ(bar->value(), 0) << "a notch up goes to the top";
        // A quarter of a notch, sent from the top, must stop strictly between the two ends, so the
        // jump may not answer to the direction alone.
        wheel(-30);
        EXPECT_GT(bar->value(), 0) << "a finer step scrolls as usual";
        EXPECT_LT(bar->value(), bar->maximum());
    }
}

struct ClockCase {
    const char* name;
    const char16_t* library;
    int clockId;
    // SPIClock as it stands before the page opens.
    int stored;
    const char* shown;  // "" for no selection
    int pick;           // index picked before OK, -1 none
    // SPIClock expected after acceptPage, whether or not an index was picked.
    int written;
};

class ClockTable : public SettingsPage, public ::testing::WithParamInterface<ClockCase> {};

// The combo's index equals the stored code except that 1 and 2 are exchanged. In the Varn case
// code 0 shows "24 MHz", the test picks index 2, and OK stores 1. A code with no entry, such as 9,
// leaves the combo without a selection, and OK then stores 2.
TEST_P(ClockTable, IndexAndCodeSwapOneAndTwo)
{
    const ClockCase& c = GetParam();
    ctx->chip.SPIClock = c.stored;
    ASSERT_TRUE(open(c.library));
    auto* combo = ctl<QComboBox>(c.clockId);
    EXPECT_EQ(combo->currentText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(combo->count(), 8);
    // With a pick of -1 the page's own selection stands, so OK must turn the index it chose from
    // the stored code back into the same code.
    if (c.pick >= 0) combo->setCurrentIndex(c.pick);
    page_->acceptPage();
    EXPECT_EQ(ctx->chip.SPIClock, c.written);
}

// The last argument makes each case's name part of the test name, so gtest needs the names unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockTable,
    ::testing::Values(ClockCase{"Quor2Is12MHz", u"cfgpage_misc_quor", 22008, 2, "12 MHz", -1, 2},
                      ClockCase{"Quor1Is6MHz", u"cfgpage_misc_quor", 22008, 1, "6 MHz", -1, 1},
                      ClockCase{"Zell7Is400KHz", u"cfgpage_misc_zell", 22009, 7, "400 KHz", -1, 7},
                      ClockCase{"Varn8MHzWrites1", u"cfgpage_misc_varn", 21004, 0, "24 MHz", 2, 1},
                      ClockCase{"CodeAbove7ShowsNoneAndWrites2", u"cfgpage_misc_quor", 22008, 9, "", -1, 2}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SettingsPage, VarnThreeMegahertzChipFixesTheClockAtPageStart)
{
    // The type name has to be in the record before open, because the page reads it while it
    // starts. The clock begins at 0, another valid choice, so the 3 seen afterwards is the page's
    // doing.
    chip.TypeName = u"AT25F512_3MHz";
    ctx->chip.SPIClock = 0;
    ctx->chip.Program_IOMode = 3;
    ASSERT_TRUE(open(u"cfgpage_misc_varn"));
    EXPECT_EQ(ctx->chip.SPIClock, 3) << "written at page start";
    EXPECT_EQ(ctl<QComboBox>(21004)->currentText(), "3 MHz");
    EXPECT_FALSE(enabled(21004));
    page_->acceptPage();
    EXPECT_EQ(ctx->chip.SPIClock, 3);
    EXPECT_EQ(ctx->chip.Program_IOMode, 0) << "the Varn page always stores single I/O";
}

struct QuorIoCase {
    const char* name;
    std::u16string method;
    // Program_IOMode before the page opens. The clicks in these tests show the codes in use: 0 for
    // single, 1 for dual, 3 for quad and 137 for octal.
    int mode;
    bool octalIcp;
    int selected;                // 0 for none
    std::vector<int> enabledIds; // of 22024..22028
    // Whether 22028 is visible, which is separate from whether it is enabled: the OPOD case
    // without a write suffix expects it enabled but hidden.
    bool icpShown;
    // False also means that the page has forced SPIClock to 2.
    bool clockEnabled;
};

class QuorIoRules : public SettingsPage, public ::testing::WithParamInterface<QuorIoCase> {};

TEST_P(QuorIoRules, ChipMethodAndStoredModeChooseTheButtons)
{
    const QuorIoCase& c = GetParam();
    chip.ProgramIOMethod = c.method;
    ctx->chip.Program_IOMode = c.mode;
    ctx->serialFlash.is_OctalICP = c.octalIcp;
    // 5 differs from the forced value 2, so the last check can tell a clock left alone from one
    // that the page has fixed.
    ctx->chip.SPIClock = 5;
    ASSERT_TRUE(open(u"cfgpage_misc_quor"));
    // All five buttons are checked both ways, so a button enabled or selected by mistake fails
    // just like a missing one.
    for (int id = 22024; id <= 22028; ++id) {
        EXPECT_EQ(checked(id), id == c.selected) << id;
        const bool on = std::find(c.enabledIds.begin(), c.enabledIds.end(), id) != c.enabledIds.end();
        EXPECT_EQ(enabled(id), on) << id;
    }
    EXPECT_EQ(shown(22028), c.icpShown);
    EXPECT_EQ(enabled(22008), c.clockEnabled);
    EXPECT_EQ(ctx->chip.SPIClock, c.clockEnabled ? 5 : 2) << "an octal mode fixes 12 MHz at page start";
}

// The stored mode and the chip's method act separately. With 137 stored and a method that has no
// octal part, the clock stays locked at 2 although the selection falls back to single. A quad mode
// on a dual chip also falls back to single, while the unknown mode 7 selects no button at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuorIoRules,
    ::testing::Values(
        QuorIoCase{"OctalIcpStored", u"OPOD_OW_QW_DW", 137, true, 22028,
                   {22024, 22025, 22026, 22027, 22028}, true, false},
        QuorIoCase{"QuadChipKeepsOctalClockButShowsSingle", u"SPQD_QW", 137, false, 22024,
                   {22024, 22025, 22026}, false, false},
        QuorIoCase{"DualChipDropsQuadChoice", u"SPDD", 3, false, 22024, {22024, 22025}, false, true},
        QuorIoCase{"NoMethodOnlySingle", u"", 1, false, 22024, {22024}, false, true},
        QuorIoCase{"OctalWithoutQuadOrDualWrite", u"OPOD", 0, false, 22024, {22024, 22027, 22028}, false, true},
        QuorIoCase{"UnknownModeSelectsNothing", u"QPQD", 7, false, 0, {22024, 22025, 22026}, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SettingsPage, QuorOctalChoicesForceTheClockAndSetIcp)
{
    chip.ProgramIOMethod = u"OPOD_OW";
    ASSERT_TRUE(open(u"cfgpage_misc_quor"));
    // 22028 stores the octal mode and sets the ICP flag. 22027 clears the flag again, and 22024
    // leaves octal, which stores 0 and gives the clock choice back. The clicks build on each
    // other, so their order matters.
    click(22028);
    EXPECT_EQ(ctx->chip.Program_IOMode, 137);
    EXPECT_TRUE(ctx->serialFlash.is_OctalICP);
    EXPECT_EQ(ctx->chip.SPIClock, 2);
    EXPECT_FALSE(enabled(22008));
    click(22027);
    EXPECT_FALSE(ctx->serialFlash.is_OctalICP);
    click(22024);
    EXPECT_TRUE(enabled(22008));
    EXPECT_EQ(ctx->chip.Program_IOMode, 0);
}

TEST_F(SettingsPage, VccFromSliderButtonOrChipVoltage)
{
    ctx->power.Misc_ApplyManualSelectVcc = true;
    ctx->power.Misc_ApplyAdjVcc = true;
    // With the adjustable voltage on, Misc_Vcc holds millivolts and the slider tenths of a volt:
    // 3300 puts the slider at 33, and moving it to 25 stores 2500 at OK. With fixed voltages the
    // same field holds a code, such as 17 for 2.5 V.
    ctx->power.Misc_Vcc = 3300;
    ASSERT_TRUE(open(u"cfgpage_misc_quor"));
    EXPECT_EQ(text(22018), "3.3 V");
    EXPECT_EQ(ctl<QSlider>(22007)->value(), 33);
    EXPECT_TRUE(enabled(22007));
    EXPECT_FALSE(enabled(22020));
    ctl<QSlider>(22007)->setValue(25);
    EXPECT_EQ(text(22018), "2.5V");
    page_->acceptPage();
    EXPECT_EQ(ctx->power.Misc_Vcc, 2500);
    EXPECT_EQ(ctx->power.currentVcc, 2500);

    // Back to fixed voltages with none chosen: the stored value stays.
    ASSERT_TRUE(open(u"cfgpage_misc_quor"));
    // This click switches from the slider to the fixed buttons. No button matches 2500, so OK has
    // nothing to store in its place and only the Misc_ApplyAdjVcc flag changes.
    click(22002);
    EXPECT_FALSE(enabled(22007));
    EXPECT_TRUE(enabled(22020));
    page_->acceptPage();
    EXPECT_EQ(ctx->power.Misc_Vcc, 2500);
    EXPECT_FALSE(ctx->power.Misc_ApplyAdjVcc);

    // No manual choice: the chip's voltage text, the last listed match wins.
    chip.Voltage = u"3.3/2.5";
    ASSERT_TRUE(open(u"cfgpage_misc_zell"));
    // This click turns manual selection off, which disables both ways of choosing. OK then works
    // from the chip's text: "3.3/2.5" matches two voltages and ends as 17, the code of 2.5 V.
    click(22001);
    EXPECT_FALSE(enabled(22005));
    EXPECT_FALSE(enabled(22003));
    page_->acceptPage();
    EXPECT_FALSE(ctx->power.Misc_ApplyManualSelectVcc);
    EXPECT_EQ(ctx->power.Misc_Vcc, 17);
    // Manual selection is still off from the OK before, so this page also goes by the chip's text.
    // "5.0" matches nothing, and the 17 stored by the Zell page stays.
    chip.Voltage = u"5.0";
    ASSERT_TRUE(open(u"cfgpage_misc_varn"));
    page_->acceptPage();
    EXPECT_EQ(ctx->power.Misc_Vcc, 17) << "no listed voltage leaves the code";
}

TEST_F(SettingsPage, CurrentFixedCodeSelectsItsButtonAndToolbarRoundTrips)
{
    // The two fields disagree on purpose. A fixed code in currentVcc wins over the 3000 in
    // Misc_Vcc: the page selects that code's button and overwrites Misc_Vcc with 18 before
    // anything is clicked.
    ctx->power.currentVcc = 18;
    ctx->power.Misc_Vcc = 3000;
    ctx->power.Misc_ApplyManualSelectVcc = true;
    ctx->EnableIcon_Erase = false;
    ASSERT_TRUE(open(u"cfgpage_misc_varn"));
    EXPECT_TRUE(checked(21003));
    EXPECT_EQ(ctx->power.Misc_Vcc, 18) << "written at page start";
    EXPECT_FALSE(checked(21006));
    EXPECT_TRUE(checked(21005));
    // One toolbar box is clicked and the others are left as the page set them. At OK
    // EnableIcon_Batch must be off, EnableIcon_Erase must still hold the false it was given above,
    // and EnableIcon_Blank must be on.
    click(21009);
    page_->acceptPage();
    EXPECT_FALSE(ctx->EnableIcon_Batch);
    EXPECT_FALSE(ctx->EnableIcon_Erase);
    EXPECT_TRUE(ctx->EnableIcon_Blank);
}

// The Zell page asks the programmer whether it has quad I/O: an emulated one.
class ZellIo : public SettingsPage {
protected:
    // The bench is attached before a test opens its page, because the page asks the programmer
    // about quad I/O as it starts. SPQD lets the chip offer quad, so the limits seen in the tests
    // come from the firmware or the target.
    void SetUp() override
    {
        link.attachFor(kOneZell);
        ctx->board[0].FirmwareVersion = u"10.2.1";
        chip.ProgramIOMethod = u"SPQD";
    }
    // The link is closed through a free function and does not end with the fixture's members, so
    // it is closed here before the next test runs.
    void TearDown() override { CUSB_CloseUSB(); }
    // LinkTest is a gtest fixture used here as a plain member. TestBody has to be defined before
    // it can be instantiated, and attachFor opens its attach to the tests. gtest runs SetUp and
    // TearDown only on the test object itself, so none are run for this member.
    struct Link : LinkTest {
        void TestBody() override {}
        void attachFor(const std::string& bench) { attach(bench); }
    } link;
};

TEST_F(ZellIo, FirmwareTargetAndChipMethodLimitTheChoices)
{
    ctx->chip.Program_IOMode = 3;
    ASSERT_TRUE(open(u"cfgpage_misc_zell"));
    EXPECT_TRUE(shown(22020));
    EXPECT_TRUE(checked(22017)) << "firmware 10 reads as 0x10";
    EXPECT_TRUE(enabled(22016));
    click(22016);
    EXPECT_EQ(ctx->chip.Program_IOMode, 1);

    // The click above stored 1, so quad is put back first; otherwise the dual selection expected
    // below would not show the fallback from quad.
    ctx->chip.Program_IOMode = 3;
    ctx->targetFlash[0] = 3;
    ASSERT_TRUE(open(u"cfgpage_misc_zell"));
    EXPECT_FALSE(enabled(22017));
    EXPECT_TRUE(checked(22016)) << "quad stored, socket target: dual";

    // The target goes back to 0 so that the old firmware is the only limit left. Version 6.9
    // leaves single I/O alone, while 10.2.1 allowed all three choices.
    ctx->targetFlash[0] = 0;
    ctx->board[0].FirmwareVersion = u"6.9";
    ASSERT_TRUE(open(u"cfgpage_misc_zell"));
    EXPECT_TRUE(checked(22015));
    EXPECT_FALSE(enabled(22016));
    EXPECT_FALSE(enabled(22017));
}

TEST_F(ZellIo, VarnProgrammerHidesTheChoices)
{
    // SetUp has already attached a Zell; this second bench makes a Varn the programmer that the
    // page asks.
    link.attachFor("time_scale = 0\n[programmer]\nmodel = Varn\n[chip socket]\ntype = W25Q80DV\n");
    ASSERT_TRUE(open(u"cfgpage_misc_zell"));
    EXPECT_FALSE(shown(22020));
    EXPECT_FALSE(enabled(22015));
}

// A programmer with quad I/O that answers nothing else: the pages as a Zell shows them.
class QuadProgrammer final : public PageProgrammer {
public:
    // Commands and status reads fail, so no page can fill itself from a chip; only the two quad
    // I/O answers are positive.
    bool sendInstruction(const std::vector<uint8_t>&, std::vector<uint8_t>&) override { return false; }
    bool readStatus(bool, uint8_t&) override { return false; }
    bool setIoMode(int) override { return true; }
    bool supportsQuadIo() override { return true; }
};

// The sheet each programmer kind gets, built from the real page lists with the
// pages that exist; every page must show whole at the sheet's default size.
struct SheetCase {
    const char* name;
    bool nand;
    int model;  // 0 Zell, 1 Varn, 2 Quor
};

class SheetAtItsDefaultSize : public PageFixture, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(SheetAtItsDefaultSize, ShowsEveryPageWhole)
{
    const SheetCase& c = GetParam();
    chip.ProgramIOMethod = u"QPQD_OPOD_OW_QW_DW";
    chip.TypeName = c.nand ? u"W25N01GVxxIG" : u"W25Q128JV";
    chip.ICType = c.nand ? u"SPI_NAND" : u"SPI_NOR";
    ctx->is_NandChip = c.nand;
    // Exactly one of the three flags is set, so the page list sees a single kind of programmer.
    ctx->board[0].Is_Zell = c.model == 0;
    ctx->board[0].Is_Varn = c.model == 1;
    ctx->board[0].Is_Quor = c.model == 2;
    ctx->board[0].FirmwareVersion = u"7.2.8";
    ctx->file.CurrentFileInBuffer = u"/home/user/firmware.bin";
    // The pages receive the address of quad. It is declared before the sheet and so destroyed
    // after it, which keeps the pointer valid while the sheet is taken down.
    QuadProgrammer quad;
    const std::vector<std::u16string> libraries =
        c.nand ? ui::NandPageList(chip) : ui::NorPageList(chip, ctx->board[0]);
    ui::OptionSheet sheet;
    std::vector<std::u16string> shown;
    for (const std::u16string& library : libraries) {
        ConfigPage* page = ui::LoadConfigPage(&chip, ctx.get(), BuildBinFolder() / "ConfigDll", library);
        if (!page) continue;  // the sheet leaves out what gives no page
        page->setDialogs(&dialogs);
        page->setProgrammer(&quad);
        sheet.addPage(page);
        shown.push_back(library);
    }
    // Pages that fail to load are skipped above, so without this count a missing library would
    // only shorten the loop below and the test would still pass.
    ASSERT_EQ(shown.size(), 3u) << "batch, engineering and the programmer's own page";
    sheet.show();
    for (int i = 0; i < sheet.pageCount(); ++i) {
        sheet.showPage(i);
        // The ending is dropped so that the result can serve as a name: cfgpage_batch.dll in the
        // zell case gives settings-zell-cfgpage_batch.
        const QString library = QString::fromStdU16String(shown[size_t(i)]).remove(QStringLiteral(".dll"));
        ExpectWholeWindow(sheet, QStringLiteral("settings-%1-%2").arg(c.name, library));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SheetAtItsDefaultSize,
                         ::testing::Values(SheetCase{"zell", false, 0}, SheetCase{"varn", false, 1},
                                           SheetCase{"quor", false, 2}, SheetCase{"nand", true, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SettingsPage, Screenshots)
{
    // The method names quad and octal together with their write forms, so that the chip does not
    // narrow the I/O choices in the pictures.
    chip.ProgramIOMethod = u"QPQD_OPOD_OW_QW_DW";
    for (const char16_t* lib : {u"cfgpage_misc_zell", u"cfgpage_misc_varn", u"cfgpage_misc_quor"}) {
        ASSERT_TRUE(open(lib));
        // The Quor and Zell pages frame their voltage choices in a "Vcc" box.
        bool vccBox = false;
        for (const QGroupBox* box : page_->findChildren<QGroupBox*>()) vccBox |= box->title() == "Vcc";
        // The library name is turned into a string first, because comparing two char16_t pointers
        // would compare addresses and not text.
        EXPECT_EQ(vccBox, std::u16string(lib) != u"cfgpage_misc_varn") << QString::fromUtf16(lib).toStdString();
        screenshot(QString::fromUtf16(lib).toUtf8().constData());
    }
}

}  // namespace
}  // namespace kova::test
