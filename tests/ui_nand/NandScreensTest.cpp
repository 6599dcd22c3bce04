// Pictures of the NAND image dialog and its pages (QWidget::grab). Each is checked
// to be drawn; with KOVATRON_SCREENSHOTS set to a folder they are saved there as
// PNG files (see the README).
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>

#include "BadBlockPage.h"
#include "NandDialogFixture.h"
#include "NandFilePage.h"
#include "NandImageDialog.h"
#include "PartitionTablePage.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

class NandScreens : public NandDialogFixture {
protected:
    // Checks the window whole at its default size and saves its picture.
    void save(QWidget& widget, const char* name) { ExpectWholeWindow(widget, QString::fromLatin1(name)); }
    void partitions()
    {
        f().nand_UsePartitionFile = true;
        f().nand_partitionCount = 3;
        f().nand_startBlock = {0, 64, 512};
        f().nand_endBlock = {63, 511, 1023};
        f().nand_blockCount = {60, 440, 500};
        f().nand_SpareAreaUseFile = {false, false, false};
    }
};

TEST_F(NandScreens, ImageDialogInBothModes)
{
    ui::NandImageDialog dialog(*ctx_, chip_, nullptr, hooks_);
    dialog.filePage()->chooseImageFile(file("boot.bin", 3 * kDataBlock));
    dialog.tabs()->setCurrentIndex(1);
    dialog.filePage()->chooseImageFile(file("rootfs.bin", 40 * kDataBlock));
    save(dialog, "nand-image-custom");
    dialog.setPartitionMode(true);
    dialog.partitionPathCombo()->setEditText("/home/user/images/partitions.csv");
    save(dialog, "nand-image-partition");
}

TEST_F(NandScreens, PartitionPage)
{
    partitions();
    ui::PartitionTablePage page(*ctx_, chip_, hooks_);
    page.imagePathCombo()->setEditText("/home/user/images/production.bin");
    save(page, "nand-partition-table");
}

TEST_F(NandScreens, BadBlockPageWithImagesAndGuardedAreas)
{
    partitions();
    ui::BadBlockPage page(*ctx_, chip_, hooks_);
    page.guardedAreaCountCombo()->setCurrentIndex(2);
    page.guardedAreaCountChosen(2);
    const char* cells[2][3] = {{"0", "63", "2"}, {"64", "511", "10"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) page.editAt(page.guardedAreaTable(), r, c + 1)->setText(cells[r][c]);
    save(page, "nand-bad-block-management");
}

}  // namespace
}  // namespace kova::test
