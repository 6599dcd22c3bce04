// The production view: site panels and table, site states from any thread, the
// counters (exact with eight threads counting at once), count-down and size.
#include <QPushButton>
#include <QScreen>

#include "ProductionFixture.h"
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
        EXPECT_EQ(panel->geometry(), QRect(10 + 130 * i, 0, 120, 180)) << i;
        EXPECT_EQ(panel->title()->text(), QStringLiteral("Site #%1").arg(i + 1));
        EXPECT_EQ(panel->site(), i);
        // The search at start listed the three programmers in their order.
        EXPECT_EQ(view().siteFilter(i), i < 3 ? i : -1);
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
        CKvProductionView::SetSiteStatus(2, QStringLiteral("Batch ..."), c.state);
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
    CKvProductionView::SetSiteStatus(8, QStringLiteral("Batch ..."), SITE_OK);
    CKvProductionView::SetSiteStatus(-1, QStringLiteral("Batch ..."), SITE_OK);
    // A ninth site from the search gets no row (the status colours are eight).
    view().setSiteName(8, QStringLiteral("Site 9 - 600108"));
    EXPECT_EQ(table().rowCount(), rows);
    view().setSiteName(7, QStringLiteral("Site 8 - 600107"));
    EXPECT_EQ(table().rowCount(), 8);
    EXPECT_EQ(table().item(7, 0)->text(), QStringLiteral("Site 8 - 600107"));
}

TEST_F(ViewTest, WorkerReportIsQueuedAndTheWorkerDoesNotWait)
{
    std::thread worker([] { CKvProductionView::SetSiteStatus(4, QStringLiteral("Program ..."), SITE_BUSY); });
    worker.join();  // returned without the GUI thread turning its loop
    EXPECT_EQ(view().sitePanel(4)->pictureState(), SITE_READY);
    QCoreApplication::processEvents();
    EXPECT_EQ(view().sitePanel(4)->pictureState(), SITE_BUSY);
    EXPECT_EQ(table().item(4, 1)->text(), QStringLiteral("Program ..."));
}

TEST_F(ViewTest, CountersAndReset)
{
    for (int i = 0; i < 3; ++i) CKvProductionView::IncrementPassCount();
    CKvProductionView::IncrementFailCount();
    CKvProductionView::UpdateTotalCount();
    EXPECT_EQ(labelText(1057), QStringLiteral("     3"));
    EXPECT_EQ(labelText(1123), QStringLiteral("     1"));
    EXPECT_EQ(labelText(1058), QStringLiteral("     4"));
    view().button(1188)->click();
    for (int id : {1057, 1123, 1058}) EXPECT_EQ(labelText(id), QStringLiteral("     0")) << id;
    EXPECT_EQ(view().passCount(), 0);
}

TEST_F(ViewTest, CountsFromEightThreadsAreExact)
{
    constexpr int kEach = 500;
    std::vector<std::thread> sites;
    for (int s = 0; s < 8; ++s)
        sites.emplace_back([s] {
            for (int i = 0; i < kEach; ++i) {
                if ((s + i) % 3 == 0)
                    CKvProductionView::IncrementFailCount();
                else
                    CKvProductionView::IncrementPassCount();
                CKvProductionView::UpdateTotalCount();
                CKvProductionView::SetSiteStatus(s, QStringLiteral("Program ..."), SITE_BUSY);
            }
        });
    for (std::thread& t : sites) t.join();
    QCoreApplication::processEvents();
    int fails = 0;
    for (int s = 0; s < 8; ++s)
        for (int i = 0; i < kEach; ++i) fails += (s + i) % 3 == 0;
    EXPECT_EQ(view().failCount(), fails);
    EXPECT_EQ(view().passCount(), 8 * kEach - fails);
    EXPECT_EQ(labelText(1057), QStringLiteral("     %1").arg(8 * kEach - fails));
    EXPECT_EQ(labelText(1123), QStringLiteral("     %1").arg(fails));
    EXPECT_EQ(labelText(1058), QStringLiteral("     %1").arg(8 * kEach));
}

TEST_F(ViewTest, CountDownStopsAtZero)
{
    view().SetCountDown(5, 5, true);
    for (int i = 0; i < 6; ++i) CKvProductionView::DecrementCountDown();
    QCoreApplication::processEvents();
    EXPECT_EQ(view().countDownRemaining(), 0);
    EXPECT_EQ(labelText(1146), QStringLiteral("0 of 5"));
}

TEST_F(ViewTest, FrameKeepsItsWidthAndHeightBounds)
{
    QWidget* frame = view().window();
    // The offscreen screen is narrower than the frame: it stands at x = 0.
    ASSERT_LT(frame->screen()->geometry().width(), 1100);
    EXPECT_EQ(frame->geometry().x(), 0);
    EXPECT_EQ(frame->geometry().width(), 1100);
    frame->setGeometry(frame->x(), frame->y(), 900, 900);
    view().OnKeepSizeTimer();
    EXPECT_EQ(frame->geometry().size(), QSize(1100, 730));
    frame->setGeometry(frame->x(), frame->y(), 1100, 200);
    view().OnKeepSizeTimer();
    EXPECT_EQ(frame->geometry().height(), 300);
    frame->setGeometry(frame->x(), frame->y(), 1100, 500);
    view().OnKeepSizeTimer();
    EXPECT_EQ(frame->geometry().height(), 500);
}

}  // namespace
}  // namespace kova::test
