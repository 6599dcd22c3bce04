// Site setup against the emulated programmers, where the engine's answer decides:
// the chip-size sums of a loaded image after a chip chosen by hand, an SPI NAND
// chip chosen by hand running the NAND batch, and a project download sending the
// file's bytes and nothing past them.
#include <QListWidget>
#include <fstream>
#include <iterator>
#include <numeric>

#include "ManualDetection.h"
#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "ProductionTexts.h"

namespace kova::test {
namespace {

using namespace production;

class SiteSetupBenchTest : public ProductionFixture {
protected:
    // Ctrl+D, the identification on the engine's worker (it reads the ID with the
    // command of the chip bound before: none here, so nothing matches), and the
    // chip picked from "<All>".
    void chooseChip(const QString& type)
    {
        onDialog_ = [type](QDialog& dialog) {
            auto* chips = dynamic_cast<desk::CManualDetection*>(&dialog);
            if (!chips) return int(QDialog::Rejected);
            chips->OnManufacturerClicked(1);
            const QList<QListWidgetItem*> rows = chips->memoryList()->findItems(type, Qt::MatchExactly);
            EXPECT_EQ(rows.size(), 1) << type.toStdString() << " is listed once";
            if (!rows.isEmpty()) chips->memoryList()->setCurrentItem(rows.front());
            chips->FindChipByName();
            return dialog.result();
        };
        frame_->action(ID_SELECT_CHIP)->trigger();
        settle();
        view().OnCommandPollTimer(ID_SELECT_CHIP);
        onDialog_ = nullptr;
        ASSERT_TRUE(view().chipTypeSet());
    }
    void loadImage(const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(view().engine()->loadImage(writeFile("image.bin", bytes)));
        settle();
        ASSERT_TRUE(view().engine()->status().result);
    }
    // A command's poll ticks until the command is closed.
    void closeCommand(int command)
    {
        settle();
        view().OnCommandPollTimer(command);
        ASSERT_FALSE(view().commandPollActive(command));
    }
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 11));
        return bytes;
    }
};

TEST_F(SiteSetupBenchTest, ChipSizeSumsOfALoadedImageFollowTheChosenChip)
{
    start("time_scale = 0\n[programmer]\nmodel = Zell\nserial = 600100\nfirmware = 7.2.8\n"
          "[chip app1]\ntype = W25Q32JV-IQ\n");
    const std::vector<uint8_t> image = Pattern(1u << 20, 3);
    loadImage(image);
    chooseChip(QStringLiteral("W25Q32JV-IQ"));
    ASSERT_EQ(view().engine()->status().programmers.front().chip.ChipSizeInByte, 4u << 20);
    const uint32_t sum = std::accumulate(image.begin(), image.end(), 0u);
    // The image's bytes and 3 MiB of 0xFF.
    EXPECT_EQ(labelText(1059), HexText8(sum + (3u << 20) * 0xFF));
    EXPECT_EQ(labelText(1056), HexText8(sum));
    EXPECT_EQ(labelText(1055), QStringLiteral("image.bin"));
}

TEST_F(SiteSetupBenchTest, NandChipChosenByHandRunsTheNandBatch)
{
    // A W25N01GV cut to 64 blocks on a Quor.
    start("time_scale = 0\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\n"
          "[chip app1]\ntype = W25N01GVxxIG\nsize = 8650752\n");
    // The chip list shows the SPI NAND chips (the production form has no box to
    // switch it).
    view().engine()->setChipListIsNor(false);
    chooseChip(QStringLiteral("W25N01GVxxIG"));
    engine::Engine& engine = *view().engine();
    ASSERT_TRUE(engine.contextForHandOver().is_NandChip) << "the engine was left in NOR mode";
    EXPECT_TRUE(engine.status().chipListIsNor);

    const memory::memory_id chip = engine.status().programmers.front().chip;
    const std::vector<uint8_t> image = Pattern(chip.BlockSizeInByte, 9);
    const std::u16string file = writeFile("nand.bin", image);
    ASSERT_TRUE(engine.applySettings([&](Context::CKovaContext& c) {
        auto& f = c.file;
        f.nand_UsePartitionFile = false;
        f.nand_imageCount = 1;
        f.nand_imageNames = {file};
        f.nand_startBlock = {4};
        f.nand_blockCount = {1};
        f.nand_SpareAreaUseFile = {false};
        f.nand_imageOverBadBlocks = {true};
        f.nand_skipBadBlocks = true;
        c.BatchNand_SelectedOption = 1;  // without blank check
        c.BatchNand_Erase = false;
        c.BatchNand_IdentifyBeforeOperation = false;
        c.BatchNand_VerifyAfterCompletion = true;
        c.BatchNand_VerifyOnlyForPrj = false;
        c.chip.ApplyUnProtectBlock = true;  // the part powers up locked
    }));
    ASSERT_TRUE(engine.loadNandImages());
    settle();
    ASSERT_TRUE(engine.status().result);

    frame_->action(ID_AUTO_BATCH)->trigger();
    closeCommand(ID_AUTO_BATCH);
    EXPECT_TRUE(hasRow(QStringLiteral("P1-Warning: Batch without erase.")));
    EXPECT_TRUE(hasRow(QStringLiteral("P1-Image 1 Programming OK.")));
    EXPECT_EQ(recordLines().back(), "Site#1, PASS");
    // Block 4's main area holds the image.
    const std::vector<uint8_t> content = programmer(0).chipContent(0);
    const uint32_t page = chip.PageSizeInByte + chip.SpareSizeInByte;
    const uint32_t pages = chip.BlockSizeInByte / chip.PageSizeInByte;
    std::vector<uint8_t> block;
    for (uint32_t p = 0; p < pages; ++p) {
        const auto at = content.begin() + std::ptrdiff_t((4 * pages + p) * page);
        block.insert(block.end(), at, at + chip.PageSizeInByte);
    }
    EXPECT_EQ(block, image);
}

TEST_F(SiteSetupBenchTest, DownloadSendsTheProjectFileAndNothingPastIt)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\nstore = 64 x 4096\n"
          "[chip app1]\ntype = W25Q32JV-IQ\n");
    chooseChip(QStringLiteral("W25Q32JV-IQ"));
    loadImage(Pattern(1000, 5));
    const fs::path job = root_ / "work" / "job.kprj";
    ASSERT_TRUE(view().engine()->saveProject(job.u16string()));
    settle();
    std::ifstream in(job, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());

    frame_->UpdateCommandUi();
    ASSERT_TRUE(frame_->action(ID_DOWNLOAD_PROJECT)->isEnabled()) << "a Quor takes projects";
    prompt_.queueFile(job.u16string());
    frame_->action(ID_DOWNLOAD_PROJECT)->trigger();
    closeCommand(ID_DOWNLOAD_PROJECT);
    EXPECT_TRUE(hasRow(QString::fromStdString("Site 1 - " + job.string() + " download OK...")));
    // Exactly the file, whatever its length against the 512-byte blocks.
    EXPECT_EQ(programmer(0).storedProject(), bytes) << bytes.size() % 512 << " bytes past the last whole block";
}

}  // namespace
}  // namespace kova::test
