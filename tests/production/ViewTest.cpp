// The production view: site panels and table, site states from the engine's
// threads, the counters (each started site once), count-down and size.
#include <QPushButton>
#include <QScreen>

#include <thread>

#include "ProductionFixture.h"
#include "ProductionForm.h"
#include "ProductionIds.h"

namespace kova::test {
namespace {

using namespace production;

class ViewTest : public ProductionFixture {
protected:
    void SetUp() override
    {
        ProductionFixture::SetUp();
        start(ZellsBench(3));
    }
    QTableWidget& table() { return *view().siteTable(); }
};

TEST_F(ViewTest, EightPanelsSideBySide)
{
    for (int i = 0; i < kSiteCount; ++i) {
        CDlgSite* panel = view().sitePanel(i);
        EXPECT_EQ(panel->geometry(), QRect(8 + 125 * i, 0, 118, 180)) << i;
        EXPECT_EQ(panel->title()->text(), QStringLiteral("Site #%1").arg(i + 1));
        EXPECT_EQ(panel->site(), i);
        // The search at start listed the three programmers in their order.
        EXPECT_EQ(view().run().siteFilter(i), i < 3 ? i : -1);
    }
}

TEST_F(ViewTest, SiteStatusSetsPictureRowAndColourByState)
{
    struct Case {
        int state;
        int picture;
        const char* word;
        QColor colour;
    };
    const Case cases[] = {
        {SITE_OK, SITE_OK, "OK", QColor(0, 255, 0)},
        {SITE_BUSY, SITE_BUSY, "Busy", QColor(235, 150, 35)},
        {SITE_ERROR, SITE_ERROR, "Error", QColor(255, 0, 0)},
        {0, SITE_READY, "Ready", QColor(100, 100, 100)},
        {7, SITE_READY, "Ready", QColor(100, 100, 100)},
    };
    for (const Case& c : cases) {
        view().run().setSiteStatus(2, QStringLiteral("Batch ..."), c.state);
        EXPECT_EQ(view().sitePanel(2)->pictureState(), c.picture) << c.state;
        EXPECT_EQ(table().item(2, 1)->text(), QStringLiteral("Batch ..."));
        EXPECT_EQ(table().item(2, 2)->text(), QString::fromLatin1(c.word));
        EXPECT_EQ(table().item(2, 2)->foreground().color(), c.colour) << c.state;
        EXPECT_EQ(view().siteStatusColor(2), c.colour);
    }
    EXPECT_EQ(view().sitePanel(2)->title()->text(), QStringLiteral("Site #3"));
    // The panel shows its programmer's model and firmware.
    EXPECT_EQ(view().sitePanel(2)->typeValue()->text(), QStringLiteral("Zell"));
    EXPECT_EQ(view().sitePanel(2)->firmwareValue()->text(), QStringLiteral("7.2.8"));
    // Table colours: name white on grey, command black on white.
    EXPECT_EQ(table().item(2, 0)->background().color(), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(table().item(2, 0)->foreground().color(), QColor(Qt::white));
    EXPECT_EQ(table().item(2, 1)->foreground().color(), QColor(Qt::black));
}

TEST_F(ViewTest, SitesBeyondTheEighthChangeNothing)
{
    const int rows = table().rowCount();
    view().run().setSiteStatus(8, QStringLiteral("Batch ..."), SITE_OK);
    view().run().setSiteStatus(-1, QStringLiteral("Batch ..."), SITE_OK);
    // A ninth site from the search gets no row (the status colours are eight).
    view().setSiteName(8, QStringLiteral("Site 9 - 600108"));
    EXPECT_EQ(table().rowCount(), rows);
    view().setSiteName(7, QStringLiteral("Site 8 - 600107"));
    EXPECT_EQ(table().rowCount(), 8);
    EXPECT_EQ(table().item(7, 0)->text(), QStringLiteral("Site 8 - 600107"));
}

// The engine's reports on the fake engine: sent from its threads, shown on the
// GUI thread.
class ViewReportTest : public ProductionFixture {
protected:
    void SetUp() override
    {
        ProductionFixture::SetUp();
        startFake(8);
        setChipType();
    }
    static engine::EngineEvent Finished(int programmer, bool passed)
    {
        engine::EngineEvent event(engine::EngineEvent::Kind::SiteFinished);
        event.programmer = programmer;
        event.site = programmer;
        event.passed = passed;
        event.resultCode = passed ? 0x01 : 0x20;
        return event;
    }
};

TEST_F(ViewReportTest, WorkerReportIsQueuedAndTheWorkerDoesNotWait)
{
    engine::EngineEvent status(engine::EngineEvent::Kind::SiteStatusChanged);
    status.programmer = status.site = 4;
    status.text = u"Program ...";
    status.state = engine::SiteState::Busy;
    const int before = view().sitePanel(4)->pictureState();
    std::thread worker([&] { fake_->sendEvent(status); });
    worker.join();  // returned without the GUI thread turning its loop
    EXPECT_EQ(view().sitePanel(4)->pictureState(), before);
    QCoreApplication::processEvents();
    EXPECT_EQ(view().sitePanel(4)->pictureState(), SITE_BUSY);
    EXPECT_EQ(view().siteTable()->item(4, 1)->text(), QStringLiteral("Program ..."));
}

// Eight sites end on eight threads at once: each started site counts once; an end
// the controller started nothing for, or a second end of a site, counts nothing.
TEST_F(ViewReportTest, EachStartedSiteCountsOnceAndResetClears)
{
    ASSERT_TRUE(view().run().startAutoBatch());
    std::vector<std::thread> sites;
    for (int s = 0; s < 8; ++s)
        sites.emplace_back([this, s] {
            fake_->sendEvent(Finished(s, s % 3 != 0));
            fake_->sendEvent(Finished(s, true));  // no run of its own
        });
    for (std::thread& t : sites) t.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(view().run().passCount(), 5);
    EXPECT_EQ(view().run().failCount(), 3);
    EXPECT_EQ(labelText(1057), QStringLiteral("     5"));
    EXPECT_EQ(labelText(1123), QStringLiteral("     3"));
    EXPECT_EQ(labelText(1058), QStringLiteral("     8"));
    view().button(1188)->click();
    for (int id : {1057, 1123, 1058}) EXPECT_EQ(labelText(id), QStringLiteral("     0")) << id;
    EXPECT_EQ(view().run().passCount(), 0);
}

TEST_F(ViewReportTest, CountDownStopsAtZero)
{
    view().run().setCountDown(5, 5, true);
    engine::EngineEvent programmed(engine::EngineEvent::Kind::ChipProgrammed);
    programmed.programmer = programmed.site = 0;
    for (int i = 0; i < 6; ++i) fake_->sendEvent(programmed);
    QCoreApplication::processEvents();
    EXPECT_EQ(view().run().countDownRemaining(), 0);
    EXPECT_EQ(labelText(1146), QStringLiteral("0 of 5"));
}

// The frame fits a screen 1024 pixels wide; the operator changes its height only.
TEST_F(ViewTest, FrameKeepsItsWidthAndHeightBounds)
{
    constexpr int kWidth = ProductionForm::kWidth;
    static_assert(kWidth <= 1024 - 8, "the frame and its borders fit 1024 pixels");
    QWidget* frame = view().window();
    const int screen = frame->screen()->geometry().width();
    EXPECT_EQ(frame->geometry().x(), screen < kWidth ? 0 : (screen - kWidth) / 2);
    EXPECT_EQ(frame->geometry().width(), kWidth);
    EXPECT_LE(frame->geometry().height(), 730);
    frame->setGeometry(frame->x(), frame->y(), 900, 900);
    view().OnKeepSizeTimer();
    EXPECT_EQ(frame->geometry().size(), QSize(kWidth, 730));
    frame->setGeometry(frame->x(), frame->y(), kWidth, 200);
    view().OnKeepSizeTimer();
    EXPECT_EQ(frame->geometry().height(), 300);
    frame->setGeometry(frame->x(), frame->y(), kWidth, 500);
    view().OnKeepSizeTimer();
    EXPECT_EQ(frame->geometry().height(), 500);
}

}  // namespace
}  // namespace kova::test
