// SPI NAND on a production site: every image must program and verify for the site
// to pass, the NAND batch by its options, and the bad-block scan.
#include <boost/format.hpp>

#include "SitesFixture.h"

namespace kova::test {
namespace {

using engine::Operation;
using engine::SiteState;
namespace production = engine::production;

constexpr uint32_t kBlocks = 64;

class NandSite : public SitesFixture {
protected:
    // A W25N01GV cut to kBlocks blocks on application memory 1 of one Quor.
    void startNand(std::vector<emu::BenchOption> options = {})
    {
        chip_ = DatabaseChip(u"W25N01GVxxIG");
        realPage_ = chip_.PageSizeInByte + chip_.SpareSizeInByte;
        realBlock_ = realPage_ * (chip_.BlockSizeInByte / chip_.PageSizeInByte);
        chip_.ChipSizeInByte = kBlocks * realBlock_;
        emu::Bench bench;
        bench.timeScale = 0;
        bench.programmers.push_back(emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Quor, 1));
        bench.programmers[0].firmware = "7.2.8";
        bench.programmers[0].chips.push_back({0, chip_, "spi-nand", std::move(options), {}, 0});
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                             engine::EngineMode::Production);
        ASSERT_TRUE(engine_->Init(chip_, 0));
        ctx().is_NandChip = true;
        engine_->setWorkingSizes(chip_.ChipSizeInByte, realBlock_, realPage_);
        ctx().runtime.InvokeFrom = 2;
        ctx().chip.ApplyUnProtectBlock = true;  // the parts power up locked
        ctx().BatchNand_SelectedOption = 1;
        ctx().BatchNand_Erase = true;
        ctx().BatchNand_IdentifyBeforeOperation = false;
        ctx().BatchNand_VerifyAfterCompletion = true;
        ctx().BatchNand_VerifyOnlyForPrj = false;
        ctx().Batch_EnableUpdateMemory2 = false;
        messages();
    }
    // Images of main areas, image i from startBlocks[i] over blocks[i] blocks.
    bool loadImages(const std::vector<std::vector<uint8_t>>& images, std::vector<uint32_t> startBlocks,
                    std::vector<uint32_t> blocks)
    {
        auto& f = ctx().file;
        f.nand_UsePartitionFile = false;
        f.nand_imageCount = uint32_t(images.size());
        f.nand_imageNames.clear();
        for (size_t i = 0; i < images.size(); ++i) {
            const std::string name = "nand" + std::to_string(i) + ".bin";
            std::ofstream(work(name), std::ios::binary)
                .write(reinterpret_cast<const char*>(images[i].data()), std::streamsize(images[i].size()));
            f.nand_imageNames.push_back(work(name).u16string());
        }
        f.nand_startBlock = std::move(startBlocks);
        f.nand_blockCount = std::move(blocks);
        f.nand_SpareAreaUseFile.assign(images.size(), false);
        f.nand_imageOverBadBlocks.assign(images.size(), true);
        f.nand_skipBadBlocks = true;
        return finish(engine_->LoadNandFile());
    }
    // The main-area bytes of a block as the chip holds them.
    std::vector<uint8_t> blockData(uint32_t block)
    {
        const auto content = emu::Emulator::instance().programmer(0).chipContent(0);
        std::vector<uint8_t> data;
        const uint32_t pages = chip_.BlockSizeInByte / chip_.PageSizeInByte;
        for (uint32_t p = 0; p < pages; ++p) {
            const auto at = content.begin() + std::ptrdiff_t(block * realBlock_ + p * realPage_);
            data.insert(data.end(), at, at + chip_.PageSizeInByte);
        }
        return data;
    }

    memory::memory_id chip_;
    uint32_t realPage_ = 0, realBlock_ = 0;
};

TEST_F(NandSite, AFailedImageFailsTheSiteEvenWhenTheLastOnePasses)
{
    // Block 4 fails every program and erase: the first image cannot be written there.
    startNand({{"failing_blocks", "4", 0}});
    const std::vector<uint8_t> first = Pattern(chip_.BlockSizeInByte, 1), second = Pattern(chip_.BlockSizeInByte, 2);
    ASSERT_TRUE(loadImages({first, second}, {4, 8}, {1, 1}));
    EXPECT_FALSE(finish(engine_->RunSite(Operation::Program, {0, 0})));
    EXPECT_EQ(resultCode(0), production::kResultProgramFailed);
    EXPECT_EQ(blockData(8), second) << "the second image was still programmed";
    EXPECT_EQ(engine_->programmerRow(0).state, SiteState::Error);

    EXPECT_FALSE(finish(engine_->RunSite(Operation::Verify, {0, 0})));
    EXPECT_EQ(resultCode(0), production::kResultVerifyFailed);
}

struct NandBatchCase {
    const char* name;
    int32_t option;
    bool erase, verifyOnly;
    bool passes;
    bool programmed;           // blocks 4 and 6 hold the image afterwards
    const char16_t* message;   // a line the batch reports
};

class NandBatch : public NandSite, public ::testing::WithParamInterface<NandBatchCase> {};

TEST_P(NandBatch, FollowsItsOption)
{
    const NandBatchCase c = GetParam();
    startNand({{"bad_blocks", "5", 0}});
    // Two blocks from block 4 over the bad block 5: the second lands in block 6.
    const std::vector<uint8_t> image = Pattern(2 * chip_.BlockSizeInByte, 3);
    ASSERT_TRUE(loadImages({image}, {4}, {2}));
    // Block 9 holds data of an earlier job: only an erase clears it.
    emu::Emulator::instance().programmer(0).withChip(0, [&](emu::MemoryChip* nand) {
        std::fill_n(nand->content().begin() + std::ptrdiff_t(9 * realBlock_), chip_.PageSizeInByte, uint8_t(0x00));
    });
    ctx().BatchNand_SelectedOption = c.option;
    ctx().BatchNand_Erase = c.erase;
    ctx().BatchNand_VerifyOnlyForPrj = c.verifyOnly;
    EXPECT_EQ(finish(engine_->RunSites(Operation::Auto, AllSites(1))), c.passes);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, c.message)) << platform::Utf16ToUtf8(c.message);
    std::vector<uint8_t> programmed = blockData(4);
    const std::vector<uint8_t> sixth = blockData(6);
    programmed.insert(programmed.end(), sixth.begin(), sixth.end());
    EXPECT_EQ(programmed == image, c.programmed);
    if (c.programmed) {
        // One program for each run of good blocks, each named with where it starts
        // (the log queue drops the text's closing blank).
        for (const auto& [run, block] : {std::pair{1, 4u}, std::pair{2, 6u}}) {
            const std::u16string line = platform::Utf8ToUtf16(
                (boost::format("P1-Update Sector %1%, starting from %2$#x ...") % run % (block * realBlock_)).str());
            EXPECT_TRUE(contains(lines, line)) << platform::Utf16ToUtf8(line);
        }
    }
    const bool erased = blockData(9)[0] == 0xFF;
    EXPECT_EQ(erased, c.erase && c.option == 1 && !c.verifyOnly) << "only the erase option erases";
    EXPECT_EQ(engine_->programmerRow(0).statusText, u"Batch ...");
    EXPECT_EQ(engine_->programmerRow(0).state, c.passes ? SiteState::Ok : SiteState::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Options, NandBatch,
    ::testing::Values(
        NandBatchCase{"EraseThenProgram", 1, true, false, true, true, u"P1-Image 1 Programming OK."},
        NandBatchCase{"WithoutErase", 1, false, false, true, true, u"P1-Warning: Batch without erase."},
        // An option without a sequence is refused before the chip is erased.
        NandBatchCase{"UndefinedOption", 2, true, false, false, false, u"P1-Error: Undefined operation!"},
        NandBatchCase{"VerifyOnly", 1, true, true, false, false, u"P1-Error: Image 1 Verify Failed."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(NandSite, TheScanFindsTheBadBlocksAndEndsItsSite)
{
    startNand({{"bad_blocks", "5,17", 0}});
    EXPECT_TRUE(finish(engine_->RunSite(Operation::NandScanBadBlocks, {0, 0})));
    EXPECT_TRUE(contains(messages(), u"P1- Scan Bad Block OK"));
    EXPECT_EQ(ctx().serialFlash.badBlockCount[0], 2);
    EXPECT_EQ(resultCode(0), production::kResultPass);
    EXPECT_EQ(engine_->programmerRow(0).statusText, u"Scan Bad Block ...");
    EXPECT_EQ(engine_->programmerRow(0).state, SiteState::Ok);
    EXPECT_FALSE(engine_->programmer(0).busy.load());
}

}  // namespace
}  // namespace kova::test
