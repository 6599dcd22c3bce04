// The production window on emulated programmers, set up as an operator does: the
// chip picked by hand, an image or a NAND image set loaded, commands run to their
// close. For the virtual-time and the wall-clock cases of site setup.
#pragma once
#include <QListWidget>
#include <chrono>
#include <thread>

#include "ManualDetection.h"
#include "ProductionFixture.h"
#include "ProductionIds.h"

namespace kova::test {

class SiteSetupFixture : public ProductionFixture {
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
        frame_->action(production::ID_SELECT_CHIP)->trigger();
        waitIdle();
        view().OnCommandPollTimer(production::ID_SELECT_CHIP);
        onDialog_ = nullptr;
        ASSERT_TRUE(view().chipTypeSet());
    }
    void loadImage(const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(view().engine()->loadImage(writeFile("image.bin", bytes)));
        waitIdle();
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
        ASSERT_TRUE(engine.loadNandImages());
        waitIdle();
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
    // A command's poll ticks until the engine is idle, then closes the command.
    void closeCommand(int command)
    {
        waitIdle();
        view().OnCommandPollTimer(command);
        ASSERT_FALSE(view().commandPollActive(command));
    }
    // Until the engine is idle and its reports have arrived, on the wall clock too.
    void waitIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (view().engine() && view().engine()->status().busy && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        settle();
    }
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 11));
        return bytes;
    }
};

}  // namespace kova::test
