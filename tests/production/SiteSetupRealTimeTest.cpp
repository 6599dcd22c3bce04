// Site setup on the wall clock, as an operator runs it on a Quor with an SPI NAND
// part (busy times scaled down, the window's timers running): the chip picked by
// hand, a NAND image, Auto Batch, and a project downloaded into the programmer's
// stand-alone memory.
#include "SiteSetupFixture.h"

namespace kova::test {
namespace {

using namespace production;

class SiteSetupRealTime : public SiteSetupFixture {
protected:
    SiteSetupRealTime()
    {
        virtualTime_.reset();
        runTimers();
    }
};

TEST_F(SiteSetupRealTime, NandChosenByHandBatchAndDownload)
{
    start("time_scale = 0.01\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\nstore = 16 x 1M\n"
          "[chip app1]\ntype = W25N01GVxxIG\nsize = 8650752\n");
    view().engine()->setChipListIsNor(false);
    chooseChip(QStringLiteral("W25N01GVxxIG"));
    finishRun();
    const engine::EngineStatus status = view().engine()->status();
    ASSERT_FALSE(status.programmers.empty()) << "the engine is idle and serves its programmer";
    const std::vector<uint8_t> image = Pattern(2 * status.programmers.front().chip.BlockSizeInByte, 4);
    loadNandImage(image, 2, 2);
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), std::vector<std::string>{"Site#1, PASS"});
    std::vector<uint8_t> programmed = nandBlock(2);
    const std::vector<uint8_t> next = nandBlock(3);
    programmed.insert(programmed.end(), next.begin(), next.end());
    EXPECT_TRUE(programmed == image);

    const fs::path job = root_ / "work" / "job.kprj";
    const std::vector<uint8_t> bytes = saveProject(job);
    prompt_.queueFile(job.u16string());
    runCommand(ID_DOWNLOAD_PROJECT);
    EXPECT_EQ(programmer(0).storedProject(), bytes);
}

}  // namespace
}  // namespace kova::test
