// The format's own pieces: its CRC, the area offsets for n images, text fields.
#include "ProjectJobs.h"
#include "ProjectFormat.h"

namespace kova::project::test {
namespace {

// Pins the byte-level rules that saving and loading share, with no engine and no project file
// involved. The CRC tests compare fixed vectors and then a bitwise reference, also with the
// register carried from one call into the next. The layout test gives the expected offsets as
// plain numbers, so a changed area size shows here at once. The text tests write into prefilled
// fields and read stored bytes back.
TEST(ProjectCrc, KeepsTheBitsShiftedOutOfBit15)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The register is 32 bits wide and is not cut to 16 bits, so the expected value has a high
    // half too; the next check masks that half off to meet the 16-bit value.
    EXPECT_EQ(ProjectCrc16(abc, 3), 0x9269514Au);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ProjectCrc16(check, 9) & 0xFFFF, 0x29B1u);  // CRC-16/CCITT-FALSE check value
    EXPECT_EQ(ProjectCrc16(nullptr, 0), 0xFFFFu);
}

TEST(ProjectCrc, MatchesTheBitwiseDefinitionAcrossCalls)
{
    const Bytes data = Pattern(5000, 99);
    for (size_t split : {size_t(0), size_t(1), size_t(777), size_t(5000)}) {
        uint32_t reg = ProjectCrc16(data.data(), split);
        // The register returned by the first call seeds the second one; the splits at 0 and 5000
        // make one of the two calls empty.
        reg = ProjectCrc16(data.data() + split, data.size() - split, reg);
        EXPECT_EQ(reg, ReferenceCrc(data)) << split;
    }
    const Bytes ff(300, 0xFF);
    EXPECT_EQ(ProjectCrc16Fill(0xFF, ff.size(), 0x1234), ReferenceCrc(ff, 0x1234));
}

TEST(ProjectLayoutTest, OffsetsFollowTheImageCount)
{
    const ProjectLayout one = ProjectLayout::ForImageCount(1);
    EXPECT_EQ(one.gui, 0x100u);
    EXPECT_EQ(one.chipInfo, 0x1300u);
    EXPECT_EQ(one.stringInfo, 0x1400u);
    EXPECT_EQ(one.nandInfo, 0x1600u);
    EXPECT_EQ(one.cnttst, 0x1700u);
    EXPECT_EQ(one.counter, 0x1800u);
    EXPECT_EQ(one.imageInfo, 0x1900u);
    EXPECT_EQ(one.firmware, 0x1A00u);

    const ProjectLayout three = ProjectLayout::ForImageCount(3);
    EXPECT_EQ(three.chipInfo, 0x3700u);
    EXPECT_EQ(three.stringInfo, 0x3800u);
    // Each image reserves 0x100 bytes in this area although the records sit only 0x80 apart, so
    // three images end at 0x3A00 + 3 * 0x100 = 0x3D00, where cnttst starts.
    EXPECT_EQ(three.nandInfoRecord(0), 0x3A00u);
    EXPECT_EQ(three.nandInfoRecord(1), 0x3A80u);
    EXPECT_EQ(three.nandInfoRecord(2), 0x3B00u);
    EXPECT_EQ(three.cnttst, 0x3D00u);
    EXPECT_EQ(three.counter, 0x3E00u);
    EXPECT_EQ(three.imageInfoRecord(0), 0x3F00u);
    EXPECT_EQ(three.imageInfoRecord(1), 0x3F74u);
    EXPECT_EQ(three.imageInfoRecord(2), 0x3FE8u);
    EXPECT_EQ(three.firmware, 0x4200u);

    // A missing firmware file (length 0xFFFFFFFF) puts the image at the firmware offset.
    EXPECT_EQ(RoundUp512(one.firmware + 0xFFFFFFFFu), one.firmware);
}

TEST(ProjectText, FieldsAreCutAndConverted)
{
    struct Case {
        const char* what;
        std::u16string text;
        size_t field;
        bool name;  // the image-name form: no terminator needed
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"fits", u"ab", 4, false, {'a', 'b', 0, 0}},
        {"cut to leave the terminator", u"abcdef", 4, false, {'a', 'b', 'c', 0}},
        {"name fills its field", u"abcdef", 4, true, {'a', 'b', 'c', 'd'}},
        {"Windows-1252", u"\u00e9\u20ac", 4, false, {0xE9, 0x80, 0, 0}},
        {"no code page character: empty", u"a\u4e2d", 4, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The 0xAA prefill shows that unused bytes are cleared and not just left alone.
        Bytes field(c.field, 0xAA);
        c.name ? PutName8(field.data(), field.size(), c.text) : PutText8(field.data(), field.size(), c.text);
        EXPECT_EQ(field, c.expected) << c.what;
    }
    // Reading stops at the first zero, so the x behind it must not turn up in the text.
    const Bytes stored{'C', 'a', 'f', 0xE9, 0, 'x'};
    EXPECT_EQ(GetText8(stored.data(), stored.size()), u"Caf\u00e9");

    Bytes wide(8, 0xAA);
    PutText16(wide.data(), wide.size(), u"ab\u4e2d\u00e9x");  // four units fit
    EXPECT_EQ(wide, (Bytes{'a', 0, 'b', 0, 0x2D, 0x4E, 0xE9, 0}));
    EXPECT_EQ(GetText16(wide.data(), wide.size()), u"ab\u4e2d\u00e9");
}

TEST(ProjectText, FileNamesSplitAtBothSeparators)
{
    EXPECT_EQ(FileNameOf(u"C:\\jobs\\a.kprj"), u"a.kprj");
    EXPECT_EQ(FileNameOf(u"/home/u/jobs/b.kprj"), u"b.kprj");
    EXPECT_EQ(FileNameOf(u"C:\\mixed/dir\\c.bin"), u"c.bin");
    EXPECT_EQ(FileNameOf(u"plain.bin"), u"plain.bin");
}

}  // namespace
}  // namespace kova::project::test
