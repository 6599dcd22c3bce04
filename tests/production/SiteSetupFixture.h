// Site setup on emulated programmers, as an operator does it: the chip picked by
// hand in the chip selection, an image or a NAND image set loaded, commands run to
// their close (the window's timers held, or running on the wall clock).
#pragma once
#include <QListWidget>

#include "ManualDetection.h"
#include "SiteBenchFixture.h"

namespace kova::test {

class SiteSetupFixture : public SiteBenchFixture {
protected:
    using SiteBenchFixture::chooseChip;
    using SiteBenchFixture::loadImage;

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
        runCommand(production::ID_SELECT_CHIP);
        onDialog_ = nullptr;
        finishChipBinding();
        ASSERT_TRUE(view().run().chipTypeSet());
    }
    // These bytes as the image, loaded by the engine.
    void loadImage(const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(view().engine()->loadImage(writeFile("image.bin", bytes)));
        finishRun();
        ASSERT_TRUE(view().engine()->status().result);
    }
    // One NAND image of whole blocks from `startBlock`, and the NAND batch that
    // programs and verifies it without erasing the chip first.
    void loadNandImage(const std::vector<uint8_t>& bytes, uint32_t startBlock, uint32_t blocks)
    {
        engine::Engine& engine = *view().engine();
        const std::u16string file = writeFile("nand.bin", bytes);
        ASSERT_TRUE(engine.applySettings([&](Context::CKovaContext& c) {
            auto& f = c.file;
            f.nand_UsePartitionFile = false;
            f.nand_imageCount = 1;
            f.nand_imageNames = {file};
            f.nand_startBlock = {startBlock};
            f.nand_blockCount = {blocks};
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
        ASSERT_TRUE(engine.loadNandImages(engine.contextForHandOver()));
        finishRun();
        ASSERT_TRUE(engine.status().result);
    }
    // The main-area bytes of a NAND block as the chip on programmer 0 holds them.
    std::vector<uint8_t> nandBlock(uint32_t blockNumber)
    {
        const memory::memory_id chip = view().engine()->status().programmers.front().chip;
        const std::vector<uint8_t> content = programmer(0).chipContent(0);
        const uint32_t page = chip.PageSizeInByte + chip.SpareSizeInByte;
        const uint32_t pages = chip.PageSizeInByte ? chip.BlockSizeInByte / chip.PageSizeInByte : 0;
        std::vector<uint8_t> block;
        for (uint32_t p = 0; p < pages; ++p) {
            const size_t at = size_t(blockNumber * pages + p) * page;
            if (at + chip.PageSizeInByte > content.size()) break;
            block.insert(block.end(), content.begin() + std::ptrdiff_t(at),
                         content.begin() + std::ptrdiff_t(at + chip.PageSizeInByte));
        }
        return block;
    }
    // The engine's project file of the loaded job, and its bytes.
    std::vector<uint8_t> saveProject(const fs::path& path)
    {
        EXPECT_TRUE(view().engine()->saveProject(path.u16string()));
        finishRun();
        const std::string bytes = ReadFile(path);
        return {bytes.begin(), bytes.end()};
    }
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 11));
        return bytes;
    }
};

}  // namespace kova::test
