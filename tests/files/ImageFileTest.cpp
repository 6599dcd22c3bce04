/*
 * Builds Intel HEX, S-record and raw files as text, reads them back through CFileIO and compares
 * the bytes, messages and files left behind. The record helpers compute real checksums, so a case
 * fails to load only for the fault it plants. Most reading tests go two ways, into a vector and
 * into a vmpool store, and expect the same image from both. A store handle belongs to the test
 * once a read succeeds and must be freed; after a refused read there is nothing to free. The later
 * tests cover the writers: exact output, round trips, and what happens to a file being replaced.
 */
#include <cstdio>
#include <random>

#include "Checksum.h"
#include "FileIO.h"
#include "FilesFixture.h"
#include "kova/lib/vmpool.h"

namespace kova::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::string hexPair(unsigned value)
{
    // Two digits and the closing zero. Masking to one byte keeps the value within them and lets
    // callers pass a wider number: 0x100 gives "00" and 0x1FF gives "FF".
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// One Intel HEX record with a correct checksum.
std::string hexRecord(unsigned type, unsigned offset, const Bytes& data)
{
    // The offset is added whole, because only the low byte of the sum is used in the end. For type
    // 0, offset 0x100 and data 1, 2, 3, 4 the sum is 4 + 1 + 0x100 + 0 + 10 = 0x10F, so the
    // checksum is 0x100 - 0x0F = F1.
    unsigned sum = unsigned(data.size()) + (offset >> 8) + offset + type;
    std::string line = ":" + hexPair(unsigned(data.size())) + hexPair(offset >> 8) + hexPair(offset) + hexPair(type);
    for (uint8_t b : data) {
        line += hexPair(b);
        sum += b;
    }
    // When the low byte of the sum is 0 this passes 0x100, which hexPair reduces to the "00" the
    // format wants.
    return line + hexPair(0x100 - (sum & 0xFF));
}
// The end record: no data, offset 0, type 1, so its checksum is 0x100 - 1 = FF. It is the text
// hexRecord(1, 0, {}) would give.
const std::string kEnd = ":00000001FF";

// One S-record with a correct checksum; `addressBytes` 2, 3 or 4 for S1, S2, S3.
std::string sRecord(char type, unsigned addressBytes, uint32_t address, const Bytes& data)
{
    // The count covers the address, the data and the checksum byte, but not itself. An S1 record
    // at 0x10 with data 1, 2 has count 2 + 2 + 1 = 5, a sum of 5 + 0x10 + 3 = 0x18 and the
    // checksum E7.
    const unsigned count = addressBytes + unsigned(data.size()) + 1;
    unsigned sum = count;
    std::string line = std::string("S") + type + hexPair(count);
    // Writes the address from its highest byte down; with two address bytes the shifts are 8 and
    // 0. Address bits above addressBytes are dropped from both the text and the sum, so the record
    // stays consistent.
    for (int shift = int(addressBytes - 1) * 8; shift >= 0; shift -= 8) {
        line += hexPair(address >> shift);
        sum += (address >> shift) & 0xFF;
    }
    for (uint8_t b : data) {
        line += hexPair(b);
        sum += b;
    }
    // The checksum is the ones' complement of the sum, unlike the two's complement of a HEX
    // record; hexPair keeps its low byte.
    return line + hexPair(~sum);
}

// Every item gets the ending, the last one too. A case that needs a last line without one appends
// that record outside this call.
std::string lines(std::initializer_list<std::string> items, const char* ending = "\r\n")
{
    std::string text;
    for (const auto& item : items) text += item + ending;
    return text;
}

Bytes filled(size_t size, uint8_t value) { return Bytes(size, value); }

// Takes the image by value, so nested calls can lay several pieces over one filled background. The
// copy does not grow the image: at + data.size() must not exceed its size, as with 4 bytes at
// 0x100 in an image of 0x104.
Bytes withAt(Bytes image, size_t at, const Bytes& data)
{
    std::copy(data.begin(), data.end(), image.begin() + ptrdiff_t(at));
    return image;
}

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes on every
// run and a failure can be repeated.
Bytes randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
}

class ImageFiles : public FilesFixture {
protected:
    // Reads `text` saved under `name` through the vector reader of its format.
    bool readVector(const std::string& name, const std::string& text, Bytes& image, std::string* error = nullptr)
    {
        writeBytes(work(name), text);
        // Gaps are filled with 0xFF, which is why the expected images start from filled(size,
        // 0xFF). The extension of `name` chooses the format.
        return CFileIO::ReadFileByFormat(workText(name), image, 0xFF, error);
    }
    // The handle stays the caller's to free. A failed read is reported with EXPECT, since ASSERT
    // cannot leave a function that returns a value.
    Bytes storeBytes(uint64_t handle, uint32_t size)
    {
        Bytes bytes(size);
        EXPECT_EQ(vm_read(bytes.data(), handle, size), VM_OK);
        return bytes;
    }
    // Reads the file saved by readVector again, straight into a store, and gives
    // the store's image (empty when the read is refused, as for a file without data).
    Bytes readStore(const std::string& name)
    {
        uint64_t handle = 0;
        uint32_t size = 0;
        // A refused read leaves the handle as it was, 0 here, so there is no store to free on this
        // way out.
        if (!CFileIO::ReadToVMptr(handle, size, workText(name), 0xFF)) return {};
        Bytes bytes = storeBytes(handle, size);
        vm_free(handle);
        return bytes;
    }
};

TEST_F(ImageFiles, FormatFollowsTheExtensionInAnyCase)
{
    // The codes are 1 for Intel HEX, 2 for S-records and 0 for anything else. Just the last
    // extension of the last path part counts: "image.hex.bin" is 0, and so is "image" in a folder
    // named "dir.hex", with either kind of slash.
    const struct {
        const char16_t* path;
        int format;
    } cases[] = {
        {u"image.HeX", 1}, {u"image.hex", 1}, {u"image.s19", 2}, {u"IMAGE.S19", 2}, {u"image.mot", 2},
        {u"image.rom", 0}, {u"image.bin", 0}, {u"image", 0},     {u"dir.hex/image", 0}, {u"dir.s19\\image", 0},
        {u"image.hex.bin", 0},
        // The usual other names of the two record formats, as other tools write them.
        {u"image.srec", 2}, {u"image.S28", 2}, {u"image.s37", 2}, {u"image.sx", 2}, {u"image.ihex", 1},
        {u"image.IHX", 1}, {u"image.srecord", 0}, {u"image.s", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CFileIO::GetFileFormatFromExt(c.path), c.format);
}

// A file whose extension names a format is read as that format whatever the image
// dialog has checked; any other file as the checked format.
TEST_F(ImageFiles, TheCheckedFormatReadsAFileWhoseExtensionNamesNone)
{
    // .bin and .rom count as extensions that name a format, so they stay 0 whatever is checked,
    // while .dat or no extension takes the checked one. The checked names match by exact case:
    // "intelhex" is not known and falls back to 0.
    const struct {
        const char16_t* path;
        const char16_t* checked;
        int format;
    } cases[] = {
        {u"image.srec", u"MotorolaS19", 2}, {u"image.srec", u"RawBin", 2},   {u"image.s37", u"IntelHex", 2},
        {u"image.hex", u"MotorolaS19", 1},  {u"image.dat", u"IntelHex", 1},  {u"image.dat", u"MotorolaS19", 2},
        {u"image", u"IntelHex", 1},         {u"image.dat", u"RawBin", 0},    {u"image.dat", u"ROM", 0},
        {u"image.dat", u"", 0},             {u"image.bin", u"IntelHex", 0},  {u"image.rom", u"MotorolaS19", 0},
        {u"image.dat", u"intelhex", 0},     {u"dir.hex/image", u"RawBin", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CFileIO::GetImageFormat(c.path, c.checked), c.format) << c.format;

    // A text file named .bin stays binary with Intel Hex checked; the same text
    // under an extension that names nothing is read as its records.
    const Bytes image = randomBytes(0x1234, 5);
    // Both files hold the same HEX text and differ only in their extension, so a different result
    // can come only from the choice of format.
    ASSERT_TRUE(CFileIO::WriteHEXFile(workText("text.bin"), image));
    ASSERT_TRUE(CFileIO::WriteHEXFile(workText("text.dat"), image));
    const std::string written = readBytes(work("text.bin"));
    const Bytes text(written.begin(), written.end());
    // The .bin file must give back the characters of the records, the .dat file the 0x1234 bytes
    // they describe. The vector reader and the store reader each choose the format, so both are
    // asked.
    for (const auto& [name, expected] : {std::pair{"text.bin", &text}, std::pair{"text.dat", &image}}) {
        uint64_t handle = 0;
        uint32_t size = 0;
        ASSERT_TRUE(CFileIO::ReadToVMptr(handle, size, workText(name), 0xFF, nullptr, nullptr, 0, nullptr, u"IntelHex"))
            << name;
        EXPECT_TRUE(storeBytes(handle, size) == *expected) << name;
        vm_free(handle);
        Bytes back;
        ASSERT_TRUE(CFileIO::ReadFileByFormat(workText(name), back, 0xFF, nullptr, u"IntelHex")) << name;
        EXPECT_TRUE(back == *expected) << name;
    }
}

TEST_F(ImageFiles, IntelHexRecordsBuildTheImage)
{
    // The address cases add a base to the record's offset. Extended linear 0x0001 is shifted by 16
    // bits: 0x10000 + 2 = 0x10002. Extended segment 0x1000 is shifted by 4: 0x10000 + 0x10 =
    // 0x10010. With linear 0x0001 and then segment 0x0010 both bases stay in force: 0x10000 +
    // 0x100 + 1 = 0x10101.
    const struct {
        const char* what;
        std::string text;
        // The image runs from address 0 to the last byte of data, whatever the order of the
        // records: data ending at 0x11 gives 0x12 bytes. Where records overlap, the later one in
        // the file wins.
        Bytes image;
    } cases[] = {
        {"4 bytes at 0x100", lines({hexRecord(0, 0x100, {1, 2, 3, 4}), kEnd}),
         withAt(filled(0x104, 0xFF), 0x100, {1, 2, 3, 4})},
        {"one byte at 5", lines({hexRecord(0, 5, {0x42}), kEnd}), withAt(filled(6, 0xFF), 5, {0x42})},
        {"only the end record", lines({kEnd}), {}},
        {"extended linear address", lines({hexRecord(4, 0, {0x00, 0x01}), hexRecord(0, 2, {7}), kEnd}),
         withAt(filled(0x10003, 0xFF), 0x10002, {7})},
        {"extended segment address", lines({hexRecord(2, 0, {0x10, 0x00}), hexRecord(0, 0x10, {9}), kEnd}),
         withAt(filled(0x10011, 0xFF), 0x10010, {9})},
        {"linear then segment",
         lines({hexRecord(4, 0, {0x00, 0x01}), hexRecord(2, 0, {0x00, 0x10}), hexRecord(0, 1, {5}), kEnd}),
         withAt(filled(0x10102, 0xFF), 0x10101, {5})},
        {"trailing white space", lines({hexRecord(0, 0, {1}) + " \t ", kEnd + " "}), {1}},
        {"start records are ignored",
         lines({hexRecord(3, 0, {0, 0, 0, 0}), hexRecord(5, 0, {0, 0, 1, 0}), hexRecord(0, 0, {8}), kEnd}),
         {8}},
        {"overlapping data in file order", lines({hexRecord(0, 0, {1, 2, 3}), hexRecord(0, 1, {9}), kEnd}), {1, 9, 3}},
        {"records out of address order",
         lines({hexRecord(0, 0x10, {1}), hexRecord(0, 0, {2, 2}), hexRecord(0, 8, {3}), hexRecord(0, 0x11, {4}), kEnd}),
         withAt(withAt(withAt(filled(0x12, 0xFF), 0x10, {1, 4}), 0, {2, 2}), 8, {3})},
        {"anything after the end record", lines({hexRecord(0, 0, {1}), kEnd, "", "trailing notes"}), {1}},
        {"lower-case digits", lines({":01000000ab54", kEnd}), {0xAB}},
        {"longest record (521 characters)", lines({hexRecord(0, 0, filled(255, 0xA5)), kEnd}), filled(255, 0xA5)},
        {"LF endings", lines({hexRecord(0, 0, {1}), kEnd}, "\n"), {1}},
        {"CR endings", lines({hexRecord(0, 0, {1}), kEnd}, "\r"), {1}},
        {"CR CR LF endings (converted twice)",
         lines({hexRecord(0, 0, {1}), hexRecord(0, 1, {2}), kEnd}, "\r\r\n"),
         {1, 2}},
        {"no final line ending", hexRecord(0, 0, {1}) + "\r\n" + kEnd, {1}},
    };
    for (const auto& c : cases) {
        // Starts with a byte that must disappear: a reader that appended to the vector, or left it
        // alone for a file with only an end record, would fail the comparison.
        Bytes image{0xEE};
        std::string error;
        ASSERT_TRUE(readVector("case.hex", c.text, image, &error)) << c.what << ": " << error;
        EXPECT_EQ(image, c.image) << c.what;
        // Must follow readVector, which saves the file read here. For the file with only an end
        // record the store read is refused and readStore gives an empty image, which equals the
        // expected one.
        EXPECT_EQ(readStore("case.hex"), c.image) << c.what;
    }
}

TEST_F(ImageFiles, SRecordsBuildTheImage)
{
    // S1, S2 and S3 carry 2, 3 and 4 address bytes and may be mixed in one file. The header, count
    // and end records add nothing to the image. Empty lines are skipped here, whereas an empty
    // line before the end record of a HEX file is an error.
    const struct {
        const char* what;
        std::string text;
        Bytes image;
    } cases[] = {
        {"S1, S2 and S3 with header and end records",
         lines({sRecord('0', 2, 0, {'h', 'd', 'r'}), sRecord('1', 2, 0x10, {1, 2}), sRecord('2', 3, 0x20, {3}),
                sRecord('3', 4, 0x30, {4}), sRecord('5', 2, 3, {}), sRecord('9', 2, 0, {})}),
         withAt(withAt(withAt(filled(0x31, 0xFF), 0x10, {1, 2}), 0x20, {3}), 0x30, {4})},
        {"trailing white space", lines({sRecord('1', 2, 0, {1}) + "\t  "}), {1}},
        {"empty lines are ignored", lines({"", sRecord('1', 2, 1, {5}), ""}), {0xFF, 5}},
        {"overlapping data in file order", lines({sRecord('1', 2, 0, {1, 2}), sRecord('1', 2, 1, {9})}), {1, 9}},
        {"records out of address order",
         lines({sRecord('1', 2, 6, {1}), sRecord('1', 2, 0, {2}), sRecord('1', 2, 7, {3}), sRecord('1', 2, 3, {4})}),
         withAt(withAt(withAt(filled(8, 0xFF), 6, {1, 3}), 0, {2}), 3, {4})},
        {"no data records", lines({sRecord('0', 2, 0, {'x'}), sRecord('9', 2, 0, {})}), {}},
        {"LF endings", lines({sRecord('1', 2, 0, {1})}, "\n"), {1}},
    };
    for (const auto& c : cases) {
        Bytes image{0xEE};
        std::string error;
        // The result is asserted so that a refused text stops the test with its message, before an
        // image that was never read is compared.
        ASSERT_TRUE(readVector("case.s19", c.text, image, &error)) << c.what << ": " << error;
        EXPECT_EQ(image, c.image) << c.what;
        EXPECT_EQ(readStore("case.s19"), c.image) << c.what;
    }
}

TEST_F(ImageFiles, RecordsEndingAtTheWindowEndAreKept)
{
    // The last byte of each window: 128 MiB for HEX, 64 MiB for S-records.
    Bytes image;
    // The base 0x07FF0000 plus the offset 0xFFFF is 0x7FFFFFF, the last byte of 0x8000000. The
    // size is asserted before back() is used, as back() on an empty vector is undefined.
    ASSERT_TRUE(readVector("end.hex", lines({hexRecord(4, 0, {0x07, 0xFF}), hexRecord(0, 0xFFFF, {0x5A}), kEnd}), image));
    ASSERT_EQ(image.size(), 0x8000000u);
    EXPECT_EQ(image.back(), 0x5A);
    // In a store the gap before the record is filled too, a piece at a time.
    EXPECT_EQ(readStore("end.hex"), image);
    // Two bytes from 0x3FFFFFE end exactly at 0x4000000, the size of the S-record window, so a
    // limit that is one too strict would refuse them.
    ASSERT_TRUE(readVector("end.s19", lines({sRecord('3', 4, 0x3FFFFFE, {1, 2})}), image));
    ASSERT_EQ(image.size(), 0x4000000u);
    EXPECT_EQ(image[0x3FFFFFE], 1);
    EXPECT_EQ(image[0x3FFFFFF], 2);
}

TEST_F(ImageFiles, DataOutsideTheWindowIsRefusedWithOneMessage)
{
    // A valid record ahead of the bad one puts the fault on a later line and shows that data
    // already accepted is not handed over.
    const std::string first = hexRecord(0, 0, {1});
    const struct {
        const char* name;
        std::string text;
        // The message names the first byte outside the window, not the start of its record: two
        // bytes from 0x7FFFFFF are reported at 0x8000000. An entry may be just the beginning of
        // the message.
        std::string error;
    } cases[] = {
        {"one byte beyond.hex", lines({first, hexRecord(4, 0, {0x07, 0xFF}), hexRecord(0, 0xFFFF, {1, 2}), kEnd}),
         "Line 3: data at 0x8000000 lies outside the 128 MiB an Intel HEX image can hold (0x0 to 0x7FFFFFF)."},
        // Thousands of records beyond: the first one refuses the file.
        {"far.hex", lines({first, hexRecord(4, 0, {0x08, 0x00}), hexRecord(0, 0x10, {2}), hexRecord(0, 0x20, {3}), kEnd}),
         "Line 3: data at 0x8000010 lies outside"},
        {"upper address bits.hex", lines({hexRecord(4, 0, {0x10, 0x00}), hexRecord(0, 0, {2}), kEnd}),
         "Line 2: data at 0x10000000 lies outside"},
        {"one byte beyond.s19", lines({sRecord('1', 2, 0, {1}), sRecord('3', 4, 0x3FFFFFF, {2, 3})}),
         "Line 2: data at 0x4000000 lies outside the 64 MiB an S-record image can hold (0x0 to 0x3FFFFFF)."},
        {"past 64 MiB.s19", lines({sRecord('3', 4, 0x08000000, {6, 7})}), "Line 1: data at 0x8000000 lies outside"},
    };
    for (const auto& c : cases) {
        Bytes image{0xEE};
        std::string error;
        // The reader must report through `error` alone and print nothing. The check below uses
        // EXPECT, which goes on after a failure, so the capture is always ended before the next
        // case starts one.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readVector(c.name, c.text, image, &error)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        // Cuts the message to the length of the expected text, which makes this a comparison of
        // beginnings.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name;
        EXPECT_EQ(image, Bytes{0xEE}) << c.name;
    }
}

TEST_F(ImageFiles, BadFilesAreRefusedWithTheirLineAndChangeNothing)
{
    const std::string good = hexRecord(0, 0, {1, 2});
    std::string badChecksum = good;
    // Changes the last digit to one that surely differs, so the record keeps its length and digits
    // and fails on its checksum alone: FB becomes F0.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string badS19 = sRecord('1', 2, 0, {1, 2});
    badS19.back() = badS19.back() == '0' ? '1' : '0';
    // Each text has one fault to find. ":10000000AABB" announces 16 data bytes and holds two pairs
    // of digits. An S1 count must be at least 3, for two address bytes and the checksum, so 2 is
    // too small; for S3 the least is 5, so 4 is. Characters after the checksum are refused unless
    // they are white space, even when they form another valid record.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"a.hex", "", "The file is empty."},
        {"a.hex", lines({good, "garbage", kEnd}), "Line 2: the line does not start with \":\"."},
        {"a.hex", lines({good, "", kEnd}), "Line 2: the line does not start with \":\"."},
        {"a.hex", lines({hexRecord(0, 0, {})}), "Line 1: a data record with a byte count of 0."},
        {"a.hex", lines({":10000000AABB"}), "Line 1: the record has fewer digits than its byte count needs."},
        {"a.hex", lines({good.substr(0, good.size() - 2)}), "Line 1: the record has fewer digits"},
        {"a.hex", lines({":"}), "Line 1: the record has no byte count."},
        {"a.hex", lines({good, badChecksum}), "Line 2: bad record checksum"},
        {"a.hex", lines({":01000000G5AA"}), "Line 1: \"G\" is not a hexadecimal digit."},
        {"a.hex", lines({hexRecord(4, 0, {1})}), "Line 1: the address record holds fewer than 2 bytes."},
        {"a.s19", lines({sRecord('1', 2, 0, {1}), "X1030000FC"}), "Line 2: the line does not start with \"S\"."},
        {"a.s19", lines({"S1020000FD"}), "Line 1: the byte count is too small for an S1 record."},
        {"a.s19", lines({"S3040000000000"}), "Line 1: the byte count is too small for an S3 record."},
        {"a.s19", lines({"S1050000"}), "Line 1: the record has fewer digits"},
        {"a.s19", lines({badS19}), "Line 1: bad record checksum"},
        {"a.hex", lines({good, good + hexRecord(0, 2, {3}), kEnd}), "Line 2: characters follow the record's checksum."},
        {"a.hex", lines({good + " x", kEnd}), "Line 1: characters follow the record's checksum."},
        {"a.hex", lines({good, kEnd + "FF"}), "Line 2: characters follow the record's checksum."},
        {"a.s19", lines({sRecord('1', 2, 0, {1}) + sRecord('1', 2, 1, {2})}),
         "Line 1: characters follow the record's checksum."},
        {"a.s19", lines({sRecord('0', 2, 0, {'h'}) + ";", sRecord('1', 2, 0, {1})}),
         "Line 1: characters follow the record's checksum."},
        {"a.bin", "", "The file is empty."},
    };
    for (const auto& c : cases) {
        writeBytes(work(c.name), c.text);
        // The byte stands for content the caller had before: a refused read must not clear it.
        Bytes image{0xEE};
        std::string error;
        EXPECT_FALSE(CFileIO::ReadFileByFormat(workText(c.name), image, 0xFF, &error)) << c.error;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(image, Bytes{0xEE}) << "the vector keeps its content: " << c.error;

        // The two numbers only serve to be recognised afterwards; a reader that set the outputs
        // before it knew the outcome would change them.
        uint64_t handle = 77;
        uint32_t size = 88;
        EXPECT_FALSE(CFileIO::ReadToVMptr(handle, size, workText(c.name), 0xFF, &error)) << c.error;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(handle, 77u);
        EXPECT_EQ(size, 88u);
        EXPECT_EQ(storeFiles(), 0u) << "no store is left behind: " << c.error;
    }

    uint64_t handle = 77;
    uint32_t size = 88;
    std::string error;
    EXPECT_FALSE(CFileIO::ReadToVMptr(handle, size, workText("missing.hex"), 0xFF, &error));
    // The system's own text for the failure follows the fixed beginning.
    EXPECT_EQ(error, "Cannot open the file: No such file or directory.");
    EXPECT_FALSE(CFileIO::ReadToVMptr(handle, size, workText("missing.bin"), 0xFF, &error));
    EXPECT_EQ(error, "Cannot open the file: No such file or directory.");
    // Folders and pipes exist, so they must get another message than a missing file, in the raw
    // reader and in the record readers alike.
    fs::create_directories(work("folder.bin"));
    fs::create_directories(work("folder.hex"));
    // A pipe is refused at once, not waited on for a writer.
    MakeFifo(work("pipe.bin"));
    MakeFifo(work("pipe.hex"));
    MakeFifo(work("pipe.s19"));
    for (const char* folder : {"folder.bin", "folder.hex", "pipe.bin", "pipe.hex", "pipe.s19"}) {
        EXPECT_FALSE(CFileIO::ReadToVMptr(handle, size, workText(folder), 0xFF, &error)) << folder;
        EXPECT_EQ(error, "Cannot read the file.") << folder;
    }
    // The vector reader accepts such a file as an empty image; the store reader refuses it.
    writeBytes(work("end-only.hex"), lines({kEnd}));
    EXPECT_FALSE(CFileIO::ReadToVMptr(handle, size, workText("end-only.hex"), 0xFF, &error));
    EXPECT_EQ(error, "The file holds no data.");
    EXPECT_EQ(handle, 77u);
}

TEST_F(ImageFiles, WritersGiveTheExactRecords)
{
    // The HEX writer starts with an address record even for an empty image; its checksum is 0x100
    // - (2 + 4) = FA. The S-record writer gives S3 lines with no header or end record, so an empty
    // image becomes an empty file. For the three bytes the S3 count is 4 + 3 + 1 = 8 and the
    // checksum ~(8 + 6) = F1. The raw case holds CR, LF and 0x1A to show that bytes pass
    // unconverted, and its text is built with a length because it begins with a zero.
    const struct {
        const char* name;
        Bytes image;
        std::string text;
    } cases[] = {
        {"a.hex", {1, 2, 3}, ":020000040000FA\r\n:03000000010203F7\r\n:00000001FF\r\n"},
        {"a.hex", {}, ":020000040000FA\r\n:00000001FF\r\n"},
        {"a.s19", {1, 2, 3}, "S30800000000010203F1\r\n"},
        {"a.s19", {}, ""},
        {"a.rom", {0, 13, 10, 26}, std::string("\0\r\n\x1a", 4)},
    };
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(CFileIO::WriteFileByFormat(c.image, workText(c.name), &error)) << error;
        EXPECT_EQ(readBytes(work(c.name)), c.text) << c.name;
    }

    // A 64 KiB image: segment 0's 4096 records, then the next segment's address record.
    Bytes image(0x10000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
    ASSERT_TRUE(CFileIO::WriteHEXFile(workText("64k.hex"), image));
    const std::string text = readBytes(work("64k.hex"));
    // The address record is 15 characters and a full data record 43, each followed by CR LF, which
    // gives 17 and 45.
    EXPECT_EQ(text.substr(0, 17 + 45), ":020000040000FA\r\n:10000000000102030405060708090A0B0C0D0E0F78\r\n");
    // The image ends exactly at the segment's end, yet the address record of segment 1 is still
    // written. It takes 17 characters and the end record 13, together 30.
    EXPECT_EQ(text.substr(text.size() - 30), ":020000040001F9\r\n:00000001FF\r\n");
    // 0x10000 / 16 = 4096 data records, plus two address records and the end record.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4096 + 3);

    // 40 bytes as S-records: one full line of 32 bytes (count 25) and one of 8 (count 0D).
    ASSERT_TRUE(CFileIO::WriteS19File(workText("40.mot"), Bytes(image.begin(), image.begin() + 40)));
    const std::string s19 = readBytes(work("40.mot"));
    EXPECT_EQ(s19.substr(0, 12), "S32500000000");
    // The second line starts after the first CR LF, at address 0x20, since 32 bytes came before
    // it.
    EXPECT_EQ(s19.substr(s19.find("\r\n") + 2, 12), "S30D00000020");
    EXPECT_EQ(std::count(s19.begin(), s19.end(), '\n'), 2);
}

TEST_F(ImageFiles, EveryFormatRoundTripsThroughAStore)
{
    // The size crosses three 64 KiB borders, so the HEX file needs its upper address bits, and the
    // 77 bytes over leave a last line of 13 bytes with either line length, 16 or 32.
    const Bytes image = randomBytes(3 * 0x10000 + 77, 1);
    for (const char* name : {"r.hex", "r.s19", "r.bin", "r.rom", "r.srec", "r.s37", "r.ihex"}) {
        ASSERT_TRUE(CFileIO::WriteFileByFormat(image, workText(name))) << name;
        uint64_t handle = 0;
        uint32_t size = 0;
        std::string error;
        ImageReadNotes notes;
        // The images have no gaps, so the fill value 0x00 must not appear in place of any byte.
        ASSERT_TRUE(CFileIO::ReadToVMptr(handle, size, workText(name), 0x00, &error, &notes)) << name << ": " << error;
        EXPECT_EQ(notes.warning, "") << name << ": the program's own files load back clean";
        EXPECT_EQ(size, image.size()) << name;
        EXPECT_TRUE(storeBytes(handle, size) == image) << name;
        vm_free(handle);

        Bytes back;
        ASSERT_TRUE(CFileIO::ReadFileByFormat(workText(name), back, 0x00)) << name;
        EXPECT_TRUE(back == image) << name;
    }
    // Each store was freed in the loop, and freeing it must have removed its file.
    EXPECT_EQ(storeFiles(), 0u);
}

// A read into a store takes the image's checksums as it writes the store, whenever
// the records come in address order. A HEX file without its end record loads with
// the warning that it may be cut short; an S-record file (this program writes no
// end record) only when its last line lacks its ending or a count record disagrees.
TEST_F(ImageFiles, StoreReadsGiveChecksumsOnTheWayAndWarnOfAMissingEnd)
{
    // At address 0, `a` takes 0 to 0x27. The next record at 0x28 then follows without a gap, at
    // 0x30 or 0x40 it leaves one, and at 8 it overlaps.
    const Bytes a = randomBytes(40, 2), b = randomBytes(16, 3);
    struct Case {
        const char* name;
        std::string text;
        uint8_t fill;
        bool inOrder;  // the checksums come from the read itself
        // A count record is compared with the number of data records: S5 with 2 agrees with two of
        // them, 3 does not. The S6 count 0x10001 against one record has the same low 16 bits as 1,
        // so it is caught only if all three bytes are compared. When an end record follows, a
        // wrong count gives no warning.
        bool warned;
    };
    const std::vector<Case> cases = {
        {"whole.hex", lines({hexRecord(0, 0, a), hexRecord(0, 0x40, b), kEnd}), 0xFF, true, false},
        {"cut.hex", lines({hexRecord(0, 0, a), hexRecord(0, 0x40, b)}), 0xFF, true, true},
        {"gap-zero.hex", lines({hexRecord(0, 0x10, a), hexRecord(0, 0x100, b), kEnd}), 0x00, true, false},
        {"backwards.hex", lines({hexRecord(0, 0x40, b), hexRecord(0, 0, a), kEnd}), 0xFF, false, false},
        {"overlap.hex", lines({hexRecord(0, 0, a), hexRecord(0, 8, b), kEnd}), 0xFF, false, false},
        {"whole.s19", lines({sRecord('1', 2, 0, a), sRecord('1', 2, 0x30, b), sRecord('9', 2, 0, {})}), 0xFF, true,
         false},
        {"whole-s7.mot", lines({sRecord('3', 4, 0, a), sRecord('7', 4, 0, {})}), 0xFF, true, false},
        {"no end record.s19", lines({sRecord('3', 4, 0, a), sRecord('3', 4, 0x28, b)}), 0xFF, true, false},
        {"cut.s19", lines({sRecord('1', 2, 0, a)}) + sRecord('1', 2, 0x30, b), 0xFF, true, true},
        {"count agrees.s19", lines({sRecord('1', 2, 0, a), sRecord('1', 2, 0x30, b), sRecord('5', 2, 2, {})}), 0xFF,
         true, false},
        {"count disagrees.s19", lines({sRecord('1', 2, 0, a), sRecord('1', 2, 0x30, b), sRecord('5', 2, 3, {})}), 0xFF,
         true, true},
        {"S6 count disagrees.mot", lines({sRecord('3', 4, 0, a), sRecord('6', 3, 0x10001, {})}), 0xFF, true, true},
        {"count disagrees before the end.s19",
         lines({sRecord('1', 2, 0, a), sRecord('5', 2, 2, {}), sRecord('9', 2, 0, {})}), 0xFF, true, false},
        {"image.bin", std::string(a.begin(), a.end()), 0xFF, true, false},
    };
    for (const Case& c : cases) {
        writeBytes(work(c.name), c.text);
        uint64_t handle = 0;
        uint32_t size = 0;
        ImageReadNotes notes;
        std::string error;
        ASSERT_TRUE(CFileIO::ReadToVMptr(handle, size, workText(c.name), c.fill, &error, &notes)) << c.name << error;
        const Bytes image = storeBytes(handle, size);
        vm_free(handle);
        // Overlapping or backward records change or precede bytes already summed, so the reader
        // must say that it has no checksums rather than give wrong ones.
        EXPECT_EQ(notes.summed, c.inOrder) << c.name;
        if (notes.summed) {
            // The sums are compared with those of the whole image, so they must include the fill
            // bytes: "gap-zero.hex" has gaps at 0 to 0xF and at 0x38 to 0xFF.
            EXPECT_EQ(notes.sums.sum(), ByteSum(image)) << c.name;
            EXPECT_EQ(notes.sums.crc32(), Crc32OfBytes(0xFFFFFFFF, image)) << c.name;
        }
        EXPECT_EQ(notes.warning, c.warned ? CFileIO::kNoEndRecordWarning : "") << c.name;
        // The image itself is the same whatever the reader noted.
        Bytes expected;
        // Reads the same file with the same fill through the vector reader, which gives the
        // reference for cases whose image is not written out in the table.
        ASSERT_TRUE(CFileIO::ReadFileByFormat(workText(c.name), expected, c.fill)) << c.name;
        EXPECT_TRUE(image == expected) << c.name;
    }
}

TEST_F(ImageFiles, AFailedWriteKeepsThePreviousFile)
{
    const Bytes image{1, 2, 3};
    std::string error;
    // The folder is missing, so the writer can create nothing there; it must not make the folder
    // itself.
    EXPECT_FALSE(CFileIO::WriteHEXFile(workText("no-such-folder/a.hex"), image, &error));
    // rfind with position 0 tests whether the message begins with this text; the reason after it
    // is left open.
    EXPECT_EQ(error.rfind("Cannot create the file", 0), 0u) << error;

    // A target the rename cannot replace (a folder) stays as it was, with no temporary left.
    fs::create_directories(work("taken.bin"));
    EXPECT_FALSE(CFileIO::WriteBINFile(image, workText("taken.bin"), &error));
    EXPECT_TRUE(fs::is_directory(work("taken.bin")));
    writeBytes(work("old.s19"), "previous");
    ASSERT_TRUE(CFileIO::WriteS19File(workText("old.s19"), image));
    // A temporary file left by the failed or the successful write would be a third entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "work"), fs::directory_iterator()), 2)
        << "only the two targets remain";
}

TEST_F(ImageFiles, AReplacedFileKeepsItsPermissions)
{
    // The modes are 0600 and 0744. Replacing a file by renaming a new one over it would give it
    // the new file's mode, so the writer has to carry the old one across; two different modes show
    // that it is not a fixed value.
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
        writeBytes(work("kept.hex"), "previous");
        fs::permissions(work("kept.hex"), mode);
        ASSERT_TRUE(CFileIO::WriteHEXFile(workText("kept.hex"), Bytes{1, 2, 3}));
        EXPECT_EQ(fs::status(work("kept.hex")).permissions(), mode);
    }
}

}  // namespace
}  // namespace kova::test
