// The NAND image dialog in partition mode driving the engine: an MT29F part with
// factory bad blocks, a CSV table of three partitions, "Skip Bad Block" on every
// partition; the engine loads the set, programs it and reads it back.
#include <QComboBox>
#include <QDialog>

#include "BadBlockPage.h"
#include "NandEndToEndFixture.h"
#include "NandImageDialog.h"
#include "PartitionTablePage.h"
#include "UserPrompt.h"

namespace kova::test {
namespace {

TEST_F(NandEndToEnd, PartitionTableThroughTheDialogsIsProgrammedAroundBadBlocks)
{
    startNand(u"MT29F1G01ABAFD", 24, {{"bad_blocks", "5,13", 0}});
    const auto image = Counting(16 * mainBlock(), 3);
    const QString imagePath = QString::fromStdU16String(writeFile("production.bin", image));
    std::ofstream(work("table.csv")) << "0;3;4\n4;10;6\n12;15;3\n";

    RecordingPrompt prompt;
    ScopedUserPrompt scoped(&prompt);
    ui::NandPageHooks hooks;
    hooks.runPage = [&](QDialog& page) {
        if (auto* partitions = qobject_cast<ui::PartitionTablePage*>(&page)) {
            partitions->imagePathCombo()->setEditText(imagePath);
            partitions->next();
            return partitions->result();
        }
        return dynamic_cast<ui::BadBlockPage&>(page).finish() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    ui::NandImageDialog dialog(ctx(), chip_, nullptr, hooks);
    dialog.setPartitionMode(true);
    dialog.partitionPathCombo()->setEditText(QString::fromStdString(work("table.csv").string()));
    dialog.nextPage();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(prompt.texts().empty());
    EXPECT_EQ(ctx().file.nand_imageOverBadBlocks, std::vector<bool>(3, true));

    ASSERT_TRUE(finish(engine_->LoadNandFile()));
    ASSERT_TRUE(runOp(CProject::ERASE_WHOLE_CHIP));
    ASSERT_TRUE(runOp(CProject::PROGRAM_CHIP));
    ASSERT_TRUE(runOp(CProject::VERIFY));
    ASSERT_TRUE(read(0, 16 * realBlock_));
    const auto& back = engine_->programmer(0).readData;
    ASSERT_GE(back.size(), 16u * realBlock_);

    // Partition blocks in the file from each start block; on the chip the bad
    // blocks 5 and 13 are stepped over.
    struct Placed {
        uint32_t fileBlock, chipBlock;
    } const placed[] = {{0, 0}, {3, 3}, {4, 4}, {5, 6}, {9, 10}, {12, 12}, {13, 14}, {14, 15}};
    const auto content = chipContent();
    for (const Placed& p : placed)
        for (uint32_t n : {0u, 63u}) {
            const auto from = image.begin() + p.fileBlock * mainBlock() + n * page();
            EXPECT_TRUE(std::equal(from, from + page(), content.begin() + nand().pageAddress(p.chipBlock, n)))
                << "file block " << p.fileBlock << " page " << n;
            EXPECT_TRUE(std::equal(from, from + page(), back.begin() + p.chipBlock * realBlock_ + n * realPage_))
                << "read back: file block " << p.fileBlock << " page " << n;
        }
    EXPECT_TRUE(nand().hasBadBlockMark(5));
    EXPECT_TRUE(nand().hasBadBlockMark(13));
}

}  // namespace
}  // namespace kova::test
