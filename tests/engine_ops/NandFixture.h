// A small SPI-NAND chip behind the memory driver: 16 blocks of 64 pages of 2048
// data and 64 spare bytes, with the engine's raw working geometry set as the user
// interface sets it when the chip is chosen.
#pragma once
#include "OperationsFixture.h"

namespace kova::test {

class NandFixture : public OperationsFixture {
protected:
    static constexpr uint32_t kPage = 2048, kSpare = 64, kPages = 64;
    static constexpr uint32_t BS = kPage * kPages;             // data block
    static constexpr uint32_t RB = (kPage + kSpare) * kPages;  // raw block
    static constexpr uint32_t kBlocks = 16;
    static constexpr uint32_t kChip = kBlocks * RB;

    void SetUp() override
    {
        OperationsFixture::SetUp();
        memory::memory_id chip = TestChip();
        chip.ICType = u"SPI_NAND";
        chip.OperationDll = u"kvtest_memdrv_nand";
        chip.ChipSizeInByte = kChip;
        chip.PageSizeInByte = kPage;
        chip.SpareSizeInByte = kSpare;
        chip.BlockSizeInByte = BS;
        startEngine(chip);
        ctx().is_NandChip = true;
        engine_->setWorkingSizes(kChip, RB, kPage + kSpare);
    }

    struct Image {
        uint32_t startBlock, blockCount;
        bool withSpare = false;
        bool overBadBlocks = false;
    };
    // Describes an image set in the file part (image mode) with the given files.
    void describeImages(const std::vector<Image>& images, const std::vector<std::u16string>& names)
    {
        Context::CFileContext& file = ctx().file;
        file.nand_UsePartitionFile = false;
        file.nand_imageCount = uint32_t(images.size());
        file.nand_imageNames = names;
        file.nand_startBlock.clear();
        file.nand_blockCount.clear();
        file.nand_SpareAreaUseFile.clear();
        file.nand_imageOverBadBlocks.clear();
        for (const Image& image : images) {
            file.nand_startBlock.push_back(image.startBlock);
            file.nand_blockCount.push_back(image.blockCount);
            file.nand_SpareAreaUseFile.push_back(image.withSpare);
            file.nand_imageOverBadBlocks.push_back(image.overBadBlocks);
        }
    }
    // The raw form of data bytes: each page followed by 0xFF spare bytes.
    static std::vector<uint8_t> Raw(const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> raw;
        for (size_t page = 0; page < data.size(); page += kPage) {
            raw.insert(raw.end(), data.begin() + page, data.begin() + std::min(data.size(), page + kPage));
            raw.resize((page / kPage + 1) * (kPage + kSpare), 0xFF);
        }
        return raw;
    }
    void setBadBlocks(std::vector<uint16_t> blocks)
    {
        ctx().serialFlash.badBlockCount[0] = int32_t(blocks.size());
        blocks.push_back(0xFFFF);
        ctx().serialFlash.badBlockList[0] = blocks;
    }
};

}  // namespace kova::test
