// The window's picture on eight programmers with the panels in mixed states, table
// rows, counters and coloured log lines: kvproduction-window.png in the build's
// screenshots/ (or KOVATRON_SCREENSHOTS), taken after the layout check (no text cut,
// no control over another).
#include <QListWidget>

#include "ChipInfoDb.h"
#include "ManualDetection.h"
#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using namespace production;

class ScreenshotTest : public ProductionFixture {};

TEST_F(ScreenshotTest, WindowInMixedStates)
{
    start(ZellsBench(8));
    const struct {
        const char* command;
        int state;
    } sites[8] = {{"Select Chip ...", SITE_READY}, {"Program ...", SITE_BUSY}, {"Verify ...", SITE_BUSY},
                  {"Batch ...", SITE_ERROR},       {"Batch ...", SITE_OK},     {"Batch ...", SITE_OK},
                  {"Identify ...", SITE_ERROR},    {"Batch ...", SITE_OK}};
    for (int s = 0; s < 8; ++s) {
        view().setSiteName(s, QStringLiteral("Site %1 - %2").arg(s + 1).arg(600100 + s));
        view().run().setSiteStatus(s, QString::fromLatin1(sites[s].command), sites[s].state);
    }
    view().run().setCountDown(100, 97, true);
    for (const char* line : {"P4- Error: Verification Failed.", "Warning: Site 7 chip not found.", "P5- Verify OK.",
                             "Operation completed. \n12 seconds elapsed."})
        view().AppendLog(QString::fromLatin1(line), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(view().sitePanel(3)->pictureState(), SITE_ERROR);
    EXPECT_EQ(view().siteTable()->rowCount(), 8);
    // Every text whole and nothing overlapping, at the size the program keeps.
    ExpectWholeWindow(*frame_, QStringLiteral("kvproduction-window"));
}

// The chip selection in its production form (no chip-type box), with the chip the
// identification found: kvproduction-select-memory.png.
TEST_F(ScreenshotTest, ChipSelectionInProductionForm)
{
    startFake(1);
    std::vector<memory::memory_id> found;
    for (const memory::memory_id& chip : CChipInfoDb::GetChipList(true, u"Zell"))
        if (chip.TypeName == u"W25Q128JV-IQ") found.push_back(chip);
    ASSERT_EQ(found.size(), 1u);
    desk::CManualDetection dialog(found, *fake_, frame_.get(), desk::ManualDetectionForm{true, {}});
    dialog.OnManufacturerClicked(1);  // <All>
    dialog.memoryList()->setCurrentRow(3);
    EXPECT_FALSE(dialog.chipType()->isVisibleTo(&dialog));
    ExpectWholeWindow(dialog, QStringLiteral("kvproduction-select-memory"));
}

}  // namespace
}  // namespace kova::test
