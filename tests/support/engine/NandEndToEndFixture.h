// An SPI-NAND part of the shipped database on an emulated Quor, bound in a new
// engine with the raw working geometry the user interface sets.
#pragma once
#include "EndToEndFixture.h"
#include "kova/emu/SpiNandChip.h"

namespace kova::test {

class NandEndToEnd : public EndToEndFixture {
protected:
    // The database part with `blocks` blocks, in the socket of one Quor, bound in a
    // new engine with the raw working geometry the user interface sets.
    void startNand(const std::u16string& typeName, uint32_t blocks, std::vector<emu::BenchOption> options = {})
    {
        std::optional<memory::memory_id> found;
        for (const auto& chip : CChipInfoDb::GetChipList(false, u"Quor"))
            if (chip.TypeName == typeName) found = chip;
        ASSERT_TRUE(found) << platform::Utf16ToUtf8(typeName) << " is not in the chip database";
        chip_ = *found;
        realPage_ = chip_.PageSizeInByte + chip_.SpareSizeInByte;
        realBlock_ = realPage_ * (chip_.BlockSizeInByte / chip_.PageSizeInByte);
        chip_.ChipSizeInByte = blocks * realBlock_;

        emu::Bench bench;
        bench.timeScale = 0;
        bench.programmers.push_back(emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Quor, 1));
        bench.programmers[0].chips.push_back({3, chip_, "spi-nand", std::move(options), {}, 0});
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();

        makeEngine();
        ASSERT_TRUE(engine_->Init(chip_, 0));
        ctx().is_NandChip = true;
        engine_->setWorkingSizes(chip_.ChipSizeInByte, realBlock_, realPage_);
        ctx().runtime.InvokeFrom = 1;
        ctx().chip.ApplyUnProtectBlock = true;  // the parts power up locked
        messages();
    }
    // One image file of main areas (or raw blocks) placed from startBlock over bad blocks.
    bool loadImage(const std::vector<uint8_t>& bytes, uint32_t startBlock, uint32_t blockCount, bool withSpare)
    {
        auto& f = ctx().file;
        f.nand_UsePartitionFile = false;
        f.nand_imageCount = 1;
        f.nand_imageNames = {writeFile("nand.bin", bytes)};
        f.nand_startBlock = {startBlock};
        f.nand_blockCount = {blockCount};
        f.nand_SpareAreaUseFile = {withSpare};
        f.nand_imageOverBadBlocks = {true};
        f.nand_skipBadBlocks = true;
        return finish(engine_->LoadNandFile());
    }
    // An operation; a failure shows the engine's last lines.
    bool runOp(CProject::OPERATION_TYPE type)
    {
        const bool ok = run(type);
        if (!ok) {
            lines_ = messages();
            std::string text;
            for (auto& l : lines_) text += platform::Utf16ToUtf8(l) + "\n";
            std::cerr << text;
        }
        return ok;
    }
    emu::SpiNandChip& nand() { return dynamic_cast<emu::SpiNandChip&>(*programmer().chip(3)); }
    uint32_t page() const { return chip_.PageSizeInByte; }
    uint32_t mainBlock() const { return chip_.BlockSizeInByte; }

    uint32_t realPage_ = 0, realBlock_ = 0;
    std::vector<std::u16string> lines_;
};

}  // namespace kova::test
