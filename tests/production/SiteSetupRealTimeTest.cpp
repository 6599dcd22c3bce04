// Site setup on the wall clock, as an operator runs it on a Quor with an SPI NAND
// part (busy times scaled down): the chip picked by hand, a NAND image, Auto Batch,
// and a project downloaded into the programmer's stand-alone memory.
#include <fstream>
#include <iterator>

#include "SiteSetupFixture.h"

namespace kova::test {
namespace {

using namespace production;

class SiteSetupRealTime : public SiteSetupFixture {
protected:
    SiteSetupRealTime() { virtualTime_.reset(); }
};

TEST_F(SiteSetupRealTime, NandChosenByHandBatchAndDownload)
{
    start("time_scale = 0.01\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\nstore = 16 x 1M\n"
          "[chip app1]\ntype = W25N01GVxxIG\nsize = 8650752\n");
    view().engine()->setChipListIsNor(false);
    chooseChip(QStringLiteral("W25N01GVxxIG"));
    const std::vector<uint8_t> image =
        Pattern(2 * view().engine()->status().programmers.front().chip.BlockSizeInByte, 4);
    loadNandImage(image, 2, 2);
    frame_->action(ID_AUTO_BATCH)->trigger();
    closeCommand(ID_AUTO_BATCH);
    EXPECT_EQ(recordLines().back(), "Site#1, PASS");
    std::vector<uint8_t> programmed = nandBlock(2);
    const std::vector<uint8_t> next = nandBlock(3);
    programmed.insert(programmed.end(), next.begin(), next.end());
    EXPECT_TRUE(programmed == image);

    const fs::path job = root_ / "work" / "job.kprj";
    ASSERT_TRUE(view().engine()->saveProject(job.u16string()));
    waitIdle();
    std::ifstream in(job, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    prompt_.queueFile(job.u16string());
    frame_->action(ID_DOWNLOAD_PROJECT)->trigger();
    closeCommand(ID_DOWNLOAD_PROJECT);
    EXPECT_EQ(programmer(0).storedProject(), bytes);
}

}  // namespace
}  // namespace kova::test
