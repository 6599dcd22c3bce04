// Operations meeting a faulty chip or a lost programmer: a verify that finds one
// flipped bit, and a programmer pulled out in the middle of a program.
#include "EndToEndFixture.h"

namespace kova::test {
namespace {

// Breaks an operation on purpose and checks what the engine reports afterwards. One test programs
// and verifies the emulated chip, then arms a read fault and expects the same verify to fail. The
// other arms an unplug before the program starts and expects the run to end with errors and the
// supply off.
class Faults : public EndToEndFixture {
protected:
    void programImage()
    {
        start(u"FM25Q16");
        ctx().Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;
        ASSERT_TRUE(load(Counting(0x40000, 5)));
        ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
        messages();
    }
};

TEST_F(Faults, VerifyFindsOneFlippedBit)
{
    programImage();
    ASSERT_TRUE(run(CProject::VERIFY));
    // Takes away the first verify's lines, since its "Verify OK." would otherwise fail the last
    // check below.
    messages();

    // 0x23456 lies inside the 0x40000-byte image, so the verify has to compare the byte there.
    programmer().withChip(3, [](emu::MemoryChip* chip) { chip->faults().flipOnRead(0x23456, 0x10, 0); });
    EXPECT_FALSE(run(CProject::VERIFY));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x20);
    EXPECT_EQ(programmer().leds().state, 2u);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Error: Verify Failed."));
    EXPECT_FALSE(contains(lines, u"Verify OK."));
}

TEST_F(Faults, UnpluggingDuringAProgramEndsItWithTheSuppliesOff)
{
    start(u"FM25Q16");
    ASSERT_TRUE(load(Counting(0x100000, 6)));
    programmer().unplugAtBulkPacket(4);
    EXPECT_FALSE(run(CProject::PROGRAM_CHIP));
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Error: Programming Failed."));
    EXPECT_TRUE(contains(lines, u"Error: USB communication failed."));
    EXPECT_FALSE(programmer().isPlugged());
    EXPECT_EQ(programmer().vccCode(), 0u);
    EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), 0) << "the engine switched the supply off too";
    EXPECT_EQ(engine_->get_context().chip.file_buff_ptr[0], 0u) << "no download buffer left behind";
}

}  // namespace
}  // namespace kova::test
