// The transfers behind the operations: reads and compares widened to 64 KiB
// units, DataFlash page addressing, and the download buffer of a program.
#include <gtest/gtest.h>

#include "ProgramDownload.h"
#include "VerifyReadRanges.h"

namespace kova::test {
namespace {

using address_util::CAddressRange;
using kova::engine::PageAddressing;
using kova::engine::WidenTo64K;

const PageAddressing kLinear;
// Each 264-byte page occupies a 512-byte step of device addresses, so linear and device addresses
// part from the second page on.
const PageAddressing kPages264 = PageAddressing::For(u"AT45DBxxxD", true, 264);

TEST(Widening, CoversWholeUnitsAndFindsTheAskedBytes)
{
    auto w = WidenTo64K(0x1234, 0x5678, 0x1000000, kLinear);
    EXPECT_EQ(w.transfer, CAddressRange(0, 0x10000));
    EXPECT_EQ(w.asked, CAddressRange(0x1234, 0x5678));
    EXPECT_EQ(w.offset, 0x1234u);

    // The span crosses the unit boundary at 0x20000, so both units are transferred. The offset is
    // the asked start minus the transfer start: 0x1FFF0 - 0x10000 = 0xFFF0.
    w = WidenTo64K(0x1FFF0, 0x20010, 0x1000000, kLinear);
    EXPECT_EQ(w.transfer, CAddressRange(0x10000, 0x30000));
    EXPECT_EQ(w.offset, 0xFFF0u);

    w = WidenTo64K(0, 0x1000000, 0x1000000, kLinear);
    EXPECT_EQ(w.transfer, CAddressRange(0, 0x1000000)) << "aligned already";
}

TEST(Widening, StaysInsideTheChipUnlessAskedBeyondIt)
{
    // Rounding up would give 0x90000; the end is cut to the chip size, 0x84000.
    EXPECT_EQ(WidenTo64K(0x80010, 0x80020, 0x84000, kLinear).transfer, CAddressRange(0x80000, 0x84000));
    EXPECT_EQ(WidenTo64K(0x100, 0x200, 0x8000, kLinear).transfer, CAddressRange(0, 0x8000)) << "a 32 KiB chip";
    // The asked end is already past the chip, so the transfer stops there, neither cut to 0x100000
    // nor widened to 0x110000.
    EXPECT_EQ(WidenTo64K(0xFFF00, 0x100100, 0x100000, kLinear).transfer, CAddressRange(0xF0000, 0x100100));
}

TEST(PageAddressingTest, TranslatesOnlyDataFlashWithStandardPages)
{
    // Linear 264 is page 1, byte 0. The step is the next power of two above the page size: 512 for
    // 264, 1024 for 528 and 2048 for 1056.
    EXPECT_EQ(kPages264.deviceAddress(264), 512u);
    EXPECT_EQ(kPages264.deviceAddress(265), 513u);
    EXPECT_EQ(PageAddressing::For(u"AT45DBxxxE", true, 528).deviceAddress(528 * 3 + 5), 1024u * 3 + 5);
    EXPECT_EQ(PageAddressing::For(u"AT45DBxxxB", true, 1056).deviceAddress(1056 + 1), 2048u + 1);
    EXPECT_FALSE(PageAddressing::For(u"AT45DBxxxD", true, 256).isPaged()) << "power-of-two pages";
    EXPECT_FALSE(PageAddressing::For(u"AT45DBxxxD", false, 264).isPaged()) << "translation off";
    EXPECT_FALSE(PageAddressing::For(u"W25Qxx", true, 264).isPaged());
}

TEST(PageAddressingTest, TransfersStartAtTheFirstBytesPageAddress)
{
    // The upper half of a 0x84000-byte chip: linear 0x50000 is page 1241, offset 0x38.
    const auto w = WidenTo64K(0x50008, 0x50010, 0x84000, kPages264);
    // 1241 * 264 + 0x38 = 0x50000. Only the start is translated; the end is that device address
    // plus the 0x10000 bytes to move.
    EXPECT_EQ(w.transfer, CAddressRange(1241 * 512 + 0x38, 1241 * 512 + 0x38 + 0x10000));
    EXPECT_EQ(w.asked, CAddressRange(w.transfer.start + 8, w.transfer.start + 16));
}

TEST(Download, WholeUnitsOf512AroundTheRange)
{
    auto plan = kova::engine::PlanDownload({0x1234, 0x1334}, 0x100, kLinear);
    // The start rounds down and the end up to multiples of 0x200; the image begins 0x1234 - 0x1200
    // = 0x34 bytes into the buffer.
    EXPECT_EQ(plan.range, CAddressRange(0x1200, 0x1400));
    EXPECT_EQ(plan.size, 0x200u);
    EXPECT_EQ(plan.imageOffset, 0x34u);
    EXPECT_EQ(plan.imageBytes, 0x100u);

    plan = kova::engine::PlanDownload({0, 0x1001}, 0x1001, kLinear);
    EXPECT_EQ(plan.range, CAddressRange(0, 0x1200));
    EXPECT_EQ(plan.imageOffset, 0u);
}

TEST(Download, DataFlashPagesHoldTheImageFromAnyStart)
{
    // 600 bytes from linear 600: page 2 offset 72 to page 4; three whole pages.
    const auto plan = kova::engine::PlanDownload({600, 1200}, 600, kPages264);
    // The image needs 72 + 600 = 672 bytes, hence three pages, 792 bytes. The range end is the
    // start's device address plus that byte count, not the device address of a page.
    EXPECT_EQ(plan.range, CAddressRange(2 * 512, 2 * 512 + 3 * 264));
    EXPECT_EQ(plan.size, 3u * 264);
    EXPECT_EQ(plan.imageOffset, 72u);
    EXPECT_LE(plan.imageOffset + plan.imageBytes, plan.size) << "the image lies inside the buffer";

    const auto fromZero = kova::engine::PlanDownload({0, 600}, 600, kPages264);
    EXPECT_EQ(fromZero.range, CAddressRange(0, 3 * 264));
    EXPECT_EQ(fromZero.imageOffset, 0u);
}

}  // namespace
}  // namespace kova::test
