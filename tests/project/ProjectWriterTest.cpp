// The writer against the format, byte for byte: every expected record below is
// built from the format's tables, never from the writer's own builders.
#include <tuple>

#include <boost/crc.hpp>

#include "ProjectJobs.h"

namespace kova::project::test {
namespace {

// One little-endian value at a byte offset of a record. The same type both builds expected records
// and lists the fields to check in a written one, so offsets count from the start of the record,
// not of the file.
struct Field {
    uint32_t offset;
    uint32_t width;  // 1, 2 or 4
    uint32_t value;
};

// A zero-filled record of `size` bytes carrying the fields.
Bytes Record(size_t size, std::initializer_list<Field> fields)
{
    // Bytes without a field stay 0, and a later field overwrites an earlier one. Values go in low
    // byte first and are cut to their width: {0x02, 2, 3400} is 0x0D48 and gives 0x48, 0x0D. A
    // field past the end makes at() throw instead of growing the record.
    Bytes out(size, 0);
    for (const Field& f : fields)
        for (uint32_t k = 0; k < f.width; ++k) out.at(f.offset + k) = uint8_t(f.value >> (8 * k));
    return out;
}

// Lays bytes over the expected file. The vector grows when needed, with zeros in the gap, but
// never shrinks, so where two pieces overlap the later call wins and whatever lies beyond its end
// stays. The order of calls therefore matters for overlapping streams.
void Put(Bytes& out, size_t at, const Bytes& bytes)
{
    if (out.size() < at + bytes.size()) out.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), out.begin() + ptrdiff_t(at));
}

// Writes no terminator and does no cutting: the zero fill of the record ends the text, and a text
// longer than its field would run into the next one.
void PutText(Bytes& out, size_t at, const std::string& text) { Put(out, at, Bytes(text.begin(), text.end())); }

// Unlike Put this does not grow the vector; a text that passes its end makes at() throw. Each unit
// is stored low byte first.
void PutUtf16(Bytes& out, size_t at, const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        out.at(at + 2 * i) = uint8_t(text[i]);
        out.at(at + 2 * i + 1) = uint8_t(text[i] >> 8);
    }
}

// The header with its check value: the CRC over the header (check field 0) and 956
// zero bytes, stored as the whole 32-bit register.
Bytes Header(std::initializer_list<Field> fields)
{
    Bytes head = Record(132, fields);
    // The text fills bytes 0 to 11, below the first field at 16. It has to be in place before
    // SealHead, because the check value covers it.
    PutText(head, 0, "Kovatron Prj");
    SealHead(head);
    return head;
}

// An image stream: pieces of `piece` bytes (the last filled with 0xFF) and the CRC block.
Bytes Stream(const Bytes& data, size_t piece)
{
    Bytes out = data;
    // Rounds up to whole pieces: 1000 bytes with a piece of 65536 become 65536, 5000 bytes with a
    // piece of 2048 become 6144, and an empty image stays empty.
    out.resize((data.size() + piece - 1) / piece * piece, 0xFF);
    // The CRC runs over the 0xFF fill as well as the data. Only its low 16 bits are stored, where
    // the header keeps the whole register, and the rest of the 512-byte block is 0. For an empty
    // image the register keeps its start value, so the block begins with 0xFF, 0xFF.
    uint32_t crc = ReferenceCrc(out);
    Bytes block(512, 0);
    block[0] = uint8_t(crc);
    block[1] = uint8_t(crc >> 8);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// The record is 4400 (0x1130) bytes long, so the checksum at 0x112C takes its last four bytes. The
// path is UTF-16 from byte 2; a, b and c stay 0 for an image without a guarded area.
Bytes Gui(const std::u16string& path, uint32_t checksum, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0)
{
    Bytes gui = Record(4400, {{0, 1, 8}, {1, 1, 0x0A}, {0x1014, 4, a}, {0x101C, 4, b}, {0x1024, 4, c},
                              {0x1124, 1, 1}, {0x112C, 4, checksum}});
    PutUtf16(gui, 2, path);
    return gui;
}

// The offsets fix the room for each text: 132 bytes for the project name (2 to 0x85), then 32 each
// for maker and type. Callers here pass texts short enough to leave a zero behind them.
Bytes Strings(const std::string& project, const std::string& maker, const std::string& type, const std::string& ic)
{
    Bytes rec = Record(288, {{0, 1, 3}, {1, 1, 0x0A}});
    PutText(rec, 2, project);
    PutText(rec, 0x86, maker);
    PutText(rec, 0xA6, type);
    PutText(rec, 0xC6, ic);
    return rec;
}

// Describes where one image lies in the file. The length is the image's own, without the 0xFF fill
// and the CRC block, and 0x30 holds the end, offset + length. The name has 30 bytes before the
// offset field at 0x20, and a longer one would be overwriting it here.
Bytes Descriptor(const std::string& name, uint32_t offset, uint32_t length, uint32_t chipSize, uint32_t verify,
                 uint32_t nandLength)
{
    Bytes rec = Record(116, {{0, 1, 5}, {1, 1, 0x0A}, {0x20, 4, offset}, {0x24, 4, length},
                             {0x30, 4, offset + length}, {0x34, 4, 1}, {0x38, 4, chipSize}, {0x50, 4, 1},
                             {0x64, 2, 1}, {0x66, 2, verify}, {0x6C, 4, nandLength}});
    PutText(rec, 2, name);
    return rec;
}

class ProjectWriter : public ProjectTest {
protected:
    // Saves through a new CSPIProj each time, so no writer state passes from one save to the next.
    // The chip kind set in the engine's context picks the entry point, so the engine must be set
    // up first. The tests expect 1 for a saved file and 0 for a failure.
    int save(TestEngine& engine, const std::filesystem::path& path)
    {
        CSPIProj project(engine);
        return engine.context->is_NandChip ? project.SaveNandProject(platform::TextFromPath(path))
                                           : project.SaveProject(platform::TextFromPath(path));
    }
};

TEST_F(ProjectWriter, SerialFlashProjectMatchesTheFormatByteForByte)
{
    TestEngine engine;
    SetUpSerialJob(engine);
    const auto path = projectPath("job.kprj");
    ASSERT_EQ(save(engine, path), 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Saving " + path.string() + "...", "job.kprj saved OK..."}));
    EXPECT_TRUE(prompt.texts().empty());

    const Bytes fw = firmware();
    // The stream starts at the next multiple of 512 after the firmware. With 4096 bytes of
    // firmware, 0x1A00 + 0x1000 = 0x2A00 is already a multiple and stays as it is.
    const uint32_t imageOffset = (0x1A00 + uint32_t(fw.size()) + 511) / 512 * 512;
    Bytes expected;
    // Bytes 20 to 43 and 100 to 119 carry the section offsets, which must agree with the Put calls
    // below: settings 0x1300, strings 0x1400, descriptor 0x1900. The offset 0x1600 is filled in
    // although a serial-flash project has no IC information there, so that range must be zeros.
    Put(expected, 0, Header({{16, 1, 1}, {17, 1, 0x0B}, {18, 1, 0x0A}, {19, 1, 0}, {20, 4, 0x444},
                             {24, 4, 0x1300}, {28, 4, 0x1400}, {32, 4, 0x1600}, {36, 1, 1}, {40, 4, 0x1900},
                             {100, 4, 0x1700}, {104, 4, 1000}, {112, 4, 0x1800}, {116, 4, 1}, {124, 4, 0x100}}));
    Put(expected, 0x100, Gui(u"C:\\images\\boot.bin", Sum(SerialImage())));
    // Several values derive from the chip: 0x10000 bytes in program units of 256 give 256 at 0x68,
    // and one 64 KiB erase unit gives 1 at 0x6A. The ID bytes 0xC2, 0x20, 0x10 follow the ID
    // command at 0x53 and their count at 0x54.
    Put(expected, 0x1300,
        Record(256, {{0x00, 1, 2},      {0x01, 1, 0x0A},   {0x02, 2, 3400},   {0x04, 2, 3500},
                     {0x06, 2, 0},      {0x14, 4, 0x10000}, {0x18, 2, 0x1003}, {0x1C, 4, 0x1A00},
                     {0x20, 4, uint32_t(fw.size())},       {0x26, 2, 1},      {0x2B, 1, 1},
                     {0x2C, 2, 0x0061}, {0x2E, 2, 0x4005}, {0x42, 2, 2},      {0x50, 1, 6},
                     {0x53, 1, 0x9F},   {0x54, 1, 3},      {0x55, 1, 0xC2},   {0x56, 1, 0x20},
                     {0x57, 1, 0x10},   {0x62, 1, 1},      {0x63, 1, 0x2C},   {0x64, 2, 256},
                     {0x68, 2, 256},    {0x6A, 2, 1},      {0x72, 2, 0x4004}, {0x74, 2, 12},
                     {0x7E, 2, 1},      {0x88, 2, 3},      {0x8C, 2, 3}}));
    Put(expected, 0x1400, Strings("job.kprj", "MACRONIX", "MX25L512E", "SPI_NOR"));
    // This record and the next carry nothing but their two leading bytes; the remainder must be
    // written as zeros.
    Put(expected, 0x1700, Record(72, {{0, 1, 6}, {1, 1, 0x0A}}));
    Put(expected, 0x1800, Record(172, {{0, 1, 9}, {1, 1, 0x0A}}));
    Put(expected, 0x1900, Descriptor("boot.bin", imageOffset, 1000, 0x10000, 0x0026, 0));
    Put(expected, 0x1A00, fw);
    Put(expected, imageOffset, Stream(SerialImage(), 65536));

    const Bytes written = readFile(path);
    // The sizes must match before anything is sliced, because Slice does no bounds check.
    ASSERT_EQ(written.size(), expected.size());
    // Comparing the records one by one first makes a failure name the record at fault. The
    // comparison of the whole file after the loop then covers the bytes between them.
    for (auto [at, length, what] : {std::tuple<size_t, size_t, const char*>{0, 132, "header"},
                                    {0x100, 4400, "GUI record"},
                                    {0x1300, 256, "chip settings"},
                                    {0x1400, 288, "strings"},
                                    {0x1900, 116, "descriptor"},
                                    {imageOffset, 65536 + 512, "stream"}})
        EXPECT_EQ(Slice(written, at, length), Slice(expected, at, length)) << what;
    EXPECT_EQ(written, expected) << "gaps, firmware and placeholders";
}

TEST_F(ProjectWriter, ThreeImageNandProjectMatchesTheFormatByteForByte)
{
    TestEngine engine;
    SetUpNandJob(engine);
    const auto images = ThreeNandImages();
    const auto path = projectPath("nand.kprj");
    ASSERT_EQ(save(engine, path), 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Saving " + path.string() + "...", "nand.kprj saved OK..."}));

    const Bytes fw = firmware();
    Bytes expected;
    // The offsets grow with the image count: 0x1200 per image for GUI records, 0x100 for IC
    // information and 0x100 for descriptors. Three images put the settings at 0x100 + 3 * 0x1200 =
    // 0x3700, the IC information at 0x3A00, the next section at 0x3A00 + 0x300 = 0x3D00 and the
    // firmware at 0x3F00 + 0x300 = 0x4200. With one image the same steps give the serial-flash
    // offsets.
    Put(expected, 0, Header({{16, 1, 1}, {17, 1, 0x0B}, {18, 1, 0x0A}, {19, 1, 1}, {20, 4, 0x444},
                             {24, 4, 0x3700}, {28, 4, 0x3800}, {32, 4, 0x3A00}, {36, 1, 3}, {37, 1, 0},
                             {38, 1, 2}, {39, 1, 1}, {40, 4, 0x3F00}, {100, 4, 0x3D00}, {104, 4, 0},
                             {112, 4, 0x3E00}, {116, 4, 3}, {124, 4, 0x100}}));
    // Guarded areas: two for three images; the third record carries none.
    Put(expected, 0x100, Gui(images[0].path, Sum(images[0].data), 1, 2, 0));
    // GUI records follow each other at their bare size of 4400 bytes, although 0x1200 bytes per
    // image are reserved; the slack is left after the last record, not between them.
    Put(expected, 0x100 + 4400, Gui(images[1].path, Sum(images[1].data), 11, 12, 1));
    Put(expected, 0x100 + 8800, Gui(images[2].path, Sum(images[2].data)));
    Put(expected, 0x3700,
        Record(256, {{0x00, 1, 2},      {0x01, 1, 0x0A},   {0x02, 2, 1800},   {0x04, 2, 3500},
                     {0x14, 4, kNandChipSize},             {0x18, 2, 0x1003}, {0x1C, 4, 0x4200},
                     {0x20, 4, uint32_t(fw.size())},       {0x26, 2, 1},      {0x2C, 2, 0x0061},
                     {0x2E, 2, 0x400D}, {0x50, 1, 6},      {0x53, 1, 0x9F},   {0x54, 1, 3},
                     {0x55, 1, 0xEF},   {0x56, 1, 0xAA},   {0x57, 1, 0x21},   {0x63, 1, 0x2C},
                     {0x64, 2, 2048},   {0x68, 2, 4},
                     // erase units counted with the raw block (with spare areas): 32, not 33
                     {0x6A, 2, kNandBlocks},               {0x72, 2, 0x4004}, {0x74, 2, 25},
                     {0x7E, 2, 1},      {0x86, 2, kNandChipSize & 0xFFFF},    {0x88, 2, 3},
                     {0x8C, 2, 3}}));
    Put(expected, 0x3800, Strings("nand.kprj", "WINBOND", "KVNAND2M", "SPI_NAND"));
    const uint32_t vfmode[3] = {0x020C, 0x0008, 0x0009};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& img = images[i];
        // An image with spare bytes counts in raw pages, one without in data pages. The unit at
        // 0x52 and the byte total at 0x58 depend on this, while the raw page size at 0x10 is the
        // same for all three images.
        const uint32_t unit = img.withSpare ? kNandRawPage : kNandPage;
        const uint32_t pages = img.blockCount * kNandPagesPerBlock;
        Bytes rec = Record(128, {{0x00, 2, 0xA1A1},    {0x02, 2, 1},           {0x04, 2, 1},
                                 {0x06, 2, 128},       {0x08, 4, 0x21AAEF},    {0x0C, 4, 0xFFFFFF},
                                 {0x10, 2, kNandRawPage}, {0x12, 2, kNandPagesPerBlock},
                                 {0x14, 4, kNandBlocks}, {0x18, 4, img.startBlock}, {0x1C, 4, img.blockCount},
                                 {0x24, 2, img.withSpare}, {0x26, 2, 64},      {0x28, 2, 2048},
                                 {0x2A, 1, 0xD8},      {0x2B, 1, 0x0B},        {0x2C, 1, 2},
                                 {0x2D, 1, 2},         {0x2E, 1, 2},           {0x2F, 1, 2},
                                 {0x30, 1, 1},         {0x31, 2, 4},           {0x33, 2, 2048},
                                 {0x35, 1, 0x11},      {0x36, 1, i == 0},      {0x3A, 1, 1},
                                 {0x3B, 1, 1},         {0x3C, 4, img.startBlock}, {0x40, 4, kNandBlocks - 1},
                                 {0x44, 1, 2},         {0x49, 2, 512},         {0x4B, 1, 1},
                                 {0x4C, 2, vfmode[i]}, {0x4E, 2, 64},          {0x50, 2, 2048},
                                 {0x52, 2, unit},      {0x54, 4, pages},       {0x58, 4, unit * pages}});
        // The last two bytes of the 128-byte record hold the low half of the CRC over the 126
        // before them, so every field must be set by now.
        uint32_t crc = ReferenceCrc(rec.data(), 126);
        rec[126] = uint8_t(crc);
        rec[127] = uint8_t(crc >> 8);
        Put(expected, 0x3A00 + 128 * i, rec);
    }
    Put(expected, 0x3D00, Record(72, {{0, 1, 6}, {1, 1, 0x0A}}));
    Put(expected, 0x3E00, Record(172, {{0, 1, 9}, {1, 1, 0x0A}}));
    Put(expected, 0x4200, fw);
    // Streams: image i + 1 starts where image i's length ends and overwrites the
    // tail of a longer stream (image 1's stream runs past image 2's start).
    uint32_t offset = (0x4200 + uint32_t(fw.size()) + 511) / 512 * 512;
    const std::string names[3] = {"a.bin", "b.bin", "c.bin"};
    // The images must be laid down in rising order, since a later stream has to win over the tail
    // of the one before it. The offset moves on by the image length alone, with no room added for
    // the fill or the CRC block.
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t length = NandSize(images[i]);
        Put(expected, 0x3F00 + 116 * i, Descriptor(names[i], offset, length, kNandChipSize, 0x0026, length));
        Put(expected, offset, Stream(images[i].data, 2048));
        offset += length;
    }

    // The size check and the named slices come first for the same reason as in the serial-flash
    // test: a failure then points to a record.
    const Bytes written = readFile(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(Slice(written, 0, 132), Slice(expected, 0, 132)) << "header";
    EXPECT_EQ(Slice(written, 0x3700, 256), Slice(expected, 0x3700, 256)) << "chip settings";
    EXPECT_EQ(Slice(written, 0x3A00, 384), Slice(expected, 0x3A00, 384)) << "IC information";
    EXPECT_EQ(Slice(written, 0x3F00, 348), Slice(expected, 0x3F00, 348)) << "descriptors";
    EXPECT_EQ(written, expected) << "whole file";
}

TEST_F(ProjectWriter, StreamBlocksAndPiecesFollowTheImageLength)
{
    struct Case {
        const char* what;
        size_t imageLength;
        size_t expectedBlocks;
    };
    // The sizes sit on both sides of the 65536-byte block limit: 65536 bytes still fill one block,
    // while 65537 need a second that is nearly all fill. With no image the save still succeeds and
    // the stream is the CRC block alone.
    for (const Case& c : {Case{"exactly one block", 65536, 1}, Case{"one byte more", 65537, 2},
                          Case{"no image", 0, 0}}) {
        TestEngine engine;
        SetUpSerialJob(engine, Pattern(c.imageLength, 3));
        // The job's chip holds 0x10000 bytes, one fewer than the longest image here, so the chip
        // is enlarged to keep every case within its size.
        engine.chips[0].ChipSizeInByte = 0x40000;
        const auto path = projectPath("blocks.kprj");
        ASSERT_EQ(save(engine, path), 1) << c.what;
        const Bytes file = readFile(path);
        // Takes the stream's start from the written descriptor, so the checks follow the offset a
        // reader of the file would use.
        const uint32_t offset = Get32(file, 0x1900 + 0x20);
        EXPECT_EQ(file.size(), offset + c.expectedBlocks * 65536 + 512) << c.what;
        Bytes blocks = Slice(file, offset, c.expectedBlocks * 65536);
        // The block count may be 0; the slice is then empty and the expected CRC is the untouched
        // start value 0xFFFF.
        EXPECT_EQ(Get16(file, offset + blocks.size()), ReferenceCrc(blocks) & 0xFFFF) << c.what;
    }

    // A NAND image of 5000 bytes with spare bytes and a 2048-byte program unit:
    // three pieces and the CRC block.
    TestEngine engine;
    auto images = ThreeNandImages();
    images.resize(1);
    images[0].withSpare = true;
    images[0].data = Pattern(5000, 5);
    SetUpNandJob(engine, images);
    // The engine keeps the image lengths apart from the data, so the length must match the 5000
    // bytes given above. They fill two pieces and 904 bytes of a third, leaving 1144 bytes of
    // 0xFF.
    engine.context->file.nand_size = {5000};
    const auto path = projectPath("pieces.kprj");
    ASSERT_EQ(save(engine, path), 1);
    const Bytes file = readFile(path);
    // One NAND image: the serial-flash offsets, both counts 1.
    EXPECT_EQ(Get8(file, 36), 1u);
    EXPECT_EQ(Get32(file, 116), 1u);
    for (auto [at, value] : {std::pair<size_t, uint32_t>{24, 0x1300}, {28, 0x1400}, {32, 0x1600}, {40, 0x1900},
                             {100, 0x1700}, {112, 0x1800}, {0x1300 + 0x1C, 0x1A00}})
        EXPECT_EQ(Get32(file, at), value) << at;
    const uint32_t offset = Get32(file, 0x1900 + 0x20);
    EXPECT_EQ(file.size(), offset + 3 * 2048 + 512);
    EXPECT_EQ(Slice(file, offset, 3 * 2048 + 512), Stream(images[0].data, 2048));
}

// Pins down three outcomes for text that does not fit: most fields are cut and keep a terminator,
// the descriptor's name is cut without one, and text with no Windows-1252 code leaves its field
// empty.
TEST_F(ProjectWriter, TextFieldsAreCutToTheirFields)
{
    TestEngine engine;
    SetUpSerialJob(engine);
    engine.chips[0].Manufacturer = std::u16string(40, u'M');
    engine.chips[0].TypeName = u"Caf\u00e9 \u20ac";            // Windows-1252 has both
    engine.chips[0].ICType = u"SPI_NOR \u4e2d";                 // no code for the last one
    // Only the last part of the path is stored, so "/x/" must not show up in the descriptor.
    engine.context->file.LastLoadedFile = u"/x/" + std::u16string(40, u'n');
    // 127 + 5 = 132 characters is the longest name accepted, yet the 132-byte field also needs its
    // terminator. The file keeps its full name on disk while the record holds the first 131
    // characters.
    const std::string name = std::string(127, 'p') + ".kprj";  // 132 characters: accepted
    const auto path = projectPath(name);
    ASSERT_EQ(save(engine, path), 1);
    const Bytes file = readFile(path);
    EXPECT_EQ(Slice(file, 0x1400 + 2, 132), [&] {
        Bytes b(name.begin(), name.begin() + 131);
        b.push_back(0);
        return b;
    }());
    EXPECT_EQ(Slice(file, 0x1400 + 0x86, 32), [] {
        Bytes b(31, 'M');
        b.push_back(0);
        return b;
    }());
    // Each character takes a single byte: 0xE9 for the accented e and 0x80 for the euro sign,
    // followed by the terminator.
    EXPECT_EQ(Slice(file, 0x1400 + 0xA6, 7), (Bytes{'C', 'a', 'f', 0xE9, ' ', 0x80, 0}));
    // One character without a code empties the whole field; the "SPI_NOR " before it is not kept.
    EXPECT_EQ(Slice(file, 0x1400 + 0xC6, 32), Bytes(32, 0));
    EXPECT_EQ(Slice(file, 0x1900 + 2, 30), Bytes(30, 'n'));  // no terminator
}

TEST_F(ProjectWriter, ChipSettingsFollowTheChipAndTheOptions)
{
    // One change to the serial job and the settings fields it should alter. Fields not listed are
    // not checked, so a case says nothing about side effects elsewhere in the record.
    struct Case {
        const char* what;
        std::function<void(Context::CKovaContext&, memory::memory_id&)> setUp;
        std::vector<Field> expected;
    };
    const std::vector<Case> cases = {
        {"adjustable Vcc in millivolts, Vpp 12 V",
         [](auto& ctx, auto&) {
             ctx.power.Misc_ApplyAdjVcc = true;
             ctx.power.Misc_Vcc = 2700;
             ctx.power.vppCode = 1;
         },
         {{0x02, 2, 2700}, {0x06, 2, 12000}, {0x3A, 2, 1}}},
        {"a millivolt supply chosen from the chip's voltage counts as adjustable",
         [](auto& ctx, auto&) {
             // Any adjustable value is stored as it stands, and 0x3A becomes 1 even with the
             // option off, because 1000 is read as millivolts and not as a code.
             ctx.power.Misc_ApplyAdjVcc = false;
             ctx.power.Misc_Vcc = 1000;
         },
         {{0x02, 2, 1000}, {0x3A, 2, 1}}},
        {"fixed 1.2 V, Vpp 9 V has no millivolt value",
         [](auto& ctx, auto&) {
             // A small number is a code: 19 stands for 1200 mV. Vpp code 1 above gives 12000, but
             // code 2 gives 0.
             ctx.power.Misc_Vcc = 19;
             ctx.power.vppCode = 2;
         },
         {{0x02, 2, 1200}, {0x06, 2, 0}}},
        {"sequence 2 with erase, IO port start",
         [](auto& ctx, auto&) {
             ctx.Batch_SelectedOption = 2;
             ctx.Batch_IdentifyBeforeOperation = false;
             ctx.StartMode = u"Start from IO Port";
         },
         {{0x2C, 2, 0x0001}, {0x2E, 2, 0x400C}}},
        {"sequence 3: no erase or sequence bits, other start",
         [](auto& ctx, auto&) {
             ctx.Batch_SelectedOption = 3;
             ctx.Batch_VerifyOnlyForPrj = true;
             ctx.StartMode = u"Start from SD card";
         },
         {{0x2C, 2, 0x8020}, {0x2E, 2, 0x0008}}},
        {"two dies by page count and address width",
         [](auto&, auto& chip) {
             // 0x2000000 bytes in pages of 256 are 0x20000 pages, so each die has 0x10000. The
             // field at 0x38 keeps 16 bits and therefore reads 0; the 1 at 0x3E is what shows this
             // case in the record.
             chip.TypeName = u"S70FL256P";
             chip.ChipSizeInByte = 0x2000000;
             chip.AddrWidth = 4;
         },
         {{0x14, 4, 0x2000000}, {0x38, 2, 0xFFFF & (0x20000 >> 1)}, {0x3E, 2, 1}, {0x6A, 2, 0x200},
          {0x86, 2, 0}, {0x8C, 2, 4}}},
        {"stacked N25 of another maker, above 16 MiB",
         [](auto&, auto& chip) {
             // The address width is not set here, yet 0x8C is expected to be 4: 32 MiB is beyond
             // the 16 MiB that three address bytes can reach.
             chip.TypeName = u"N25Q256A";
             chip.Manufacturer = u"NUMONYX";
             chip.ChipSizeInByte = 0x2000000;
         },
         {{0x14, 4, 0x2000000}, {0x3C, 1, 2}, {0x6A, 2, 0x200}, {0x8C, 2, 4}}},
        {"DataFlash class",
         [](auto& ctx, auto& chip) {
             // The program unit drops to one byte, so the chip has 0x10000 units and the 16-bit
             // count at 0x68 wraps to 0.
             chip.Class = u"AT45DBxxxD";
             ctx.serialFlash.SerialFlashCmdTable.modeWrite = 3;
         },
         {{0x64, 2, 1}, {0x68, 2, 0x10000 & 0xFFFF}, {0x72, 2, 0x0200 | 0x4000 | 0x0020}, {0x8E, 2, 1}}},
        {"P25Q with 512-byte pages, ID by 0x90, quad read",
         [](auto& ctx, auto& chip) {
             // The program unit stays 256 despite the 512-byte page, so 0x68 is still 0x10000 /
             // 256 = 256. The two ID bytes are stored high byte first, 0x85 then 0x12, and the
             // third is cleared.
             chip.TypeName = u"P25Q40H";
             chip.PageSizeInByte = 512;
             chip.RDIDCommand = 0x90;
             chip.IDNumber = 2;
             chip.UniqueID = 0x8512;
             ctx.serialFlash.SerialFlashCmdTable.modeRead = 5;
             ctx.serialFlash.SerialFlashCmdTable.chipErase = 0x60;
         },
         {{0x53, 1, 0x90}, {0x54, 1, 2}, {0x55, 1, 0x85}, {0x56, 1, 0x12}, {0x57, 1, 0}, {0x64, 2, 256},
          {0x68, 2, 256}, {0x72, 2, 0x1001}, {0x88, 2, 2}}},
        {"an ID count beyond the field stays inside the record",
         [](auto&, auto& chip) {
             // The count is cut from 20 to 13, which ends the ID bytes at 0x61, just before the
             // separate field at 0x62. The value is aligned to the end with its high byte first,
             // so 0x11 to 0x44 land at 0x5E to 0x61 and zeros fill the front.
             chip.IDNumber = 20;
             chip.UniqueID = 0x11223344;
         },
         {{0x54, 1, 13}, {0x55, 1, 0}, {0x5D, 1, 0}, {0x5E, 1, 0x11}, {0x5F, 1, 0x22}, {0x60, 1, 0x33},
          {0x61, 1, 0x44}, {0x62, 1, 1}, {0x88, 2, 13}}},
        {"zero page and erase sizes divide to 0",
         [](auto&, auto& chip) {
             // A zero divisor must give 0 rather than stop the save.
             chip.PageSizeInByte = 0;
             chip.EraseUnitInByte = 0;
         },
         {{0x64, 2, 0}, {0x68, 2, 0}, {0x6A, 2, 0}}},
        {"clock code outside the table, octal I/O",
         [](auto& ctx, auto&) {
             // The code is stored unchanged at 0x42, while the value derived from it at 0x74 falls
             // back to 12, the same as in the unchanged job.
             ctx.chip.SPIClock = 9;
             ctx.chip.Program_IOMode = 0x89;
             ctx.serialFlash.is_ForceSingleIO = true;
         },
         {{0x40, 2, 0x89}, {0x42, 2, 9}, {0x44, 2, 1}, {0x74, 2, 12}}},
    };
    for (const Case& c : cases) {
        // A new engine for every case keeps one case's options out of the next. The file is
        // shared, so each save after the first also replaces an existing project.
        TestEngine engine;
        SetUpSerialJob(engine);
        c.setUp(*engine.context, engine.chips[0]);
        const auto path = projectPath("settings.kprj");
        ASSERT_EQ(save(engine, path), 1) << c.what;
        const Bytes rec = Slice(readFile(path), 0x1300, 256);
        for (const Field& f : c.expected) {
            uint32_t value = f.width == 1 ? Get8(rec, f.offset) : f.width == 2 ? Get16(rec, f.offset)
                                                                                : Get32(rec, f.offset);
            EXPECT_EQ(value, f.value) << c.what << " at 0x" << std::hex << f.offset;
        }
    }
}

// The project of a programmer other than 0 is built from that programmer's chip
// record and command table (its DataFlash driver's page mode writes byte by byte),
// not from programmer 0's.
TEST_F(ProjectWriter, AProgrammersProjectTakesItsOwnChipAndCommandTable)
{
    TestEngine engine;
    SetUpSerialJob(engine);
    // Programmer 3 starts as a copy of programmer 0, and only its class and write mode differ. A
    // writer that took programmer 0's data would give a program unit of 256 instead of 1.
    engine.chips[3] = engine.chips[0];
    engine.chips[3].Class = u"AT45DBxxxD";
    engine.context->bus(3).SerialFlashCmdTable.modeWrite = 3;
    const auto path = projectPath("programmer3.kprj");
    CSPIProj project(engine, 3);
    ASSERT_EQ(project.SaveProject(platform::TextFromPath(path)), 1);
    const Bytes rec = Slice(readFile(path), 0x1300, 256);
    EXPECT_EQ(Get16(rec, 0x64), 1u) << "programmer 3's program unit";
    EXPECT_EQ(Get16(rec, 0x72), 0x0200u | 0x4000 | 0x0020) << "programmer 3's DataFlash class";
}

// A NAND chip record or engine with zero page and block sizes: every quotient the
// records hold is 0, and the streams without spare bytes are empty.
TEST_F(ProjectWriter, NandRecordsWithZeroSizesDivideToZero)
{
    TestEngine engine;
    SetUpNandJob(engine);
    engine.sizes = {kNandChipSize, 0, 0};
    engine.chips[0].PageSizeInByte = 0;
    engine.chips[0].BlockSizeInByte = 0;
    engine.chips[0].EraseUnitInByte = 0;
    const auto path = projectPath("zero.kprj");
    ASSERT_EQ(save(engine, path), 1);
    const Bytes file = readFile(path);
    EXPECT_EQ(Get16(file, 0x3700 + 0x64), 0u);
    EXPECT_EQ(Get16(file, 0x3700 + 0x68), 0u);
    EXPECT_EQ(Get16(file, 0x3700 + 0x6A), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        const size_t rec = 0x3A00 + 128 * i;
        EXPECT_EQ(Get16(file, rec + 0x12), 0u) << i;
        EXPECT_EQ(Get32(file, rec + 0x14), 0u) << i;
        EXPECT_EQ(Get32(file, rec + 0x54), 0u) << i;
        // The CRC must still match when the quotients are 0, so the record is complete and sealed,
        // not skipped.
        EXPECT_EQ(Get16(file, rec + 0x7E), ReferenceCrc(Slice(file, rec, 126)) & 0xFFFF) << i;
    }
}

// A failed save leaves an existing project as it was and no temporary file behind.
TEST_F(ProjectWriter, FailedSavesKeepTheExistingFile)
{
    struct Case {
        const char* what;
        std::string name;
        std::function<void(TestEngine&)> setUp;
        std::vector<std::string> boxes;
        std::vector<std::string> queued;  // after "Saving ..."
    };
    // 128 + 5 = 133 characters, one more than the longest accepted name. The message texts below
    // are compared exactly, spelling and spacing included.
    const std::string longName = std::string(128, 'q') + ".kprj";  // 133 characters
    const std::vector<Case> cases = {
        {"file name too long", longName, [](TestEngine&) {},
         {"Please short the length of file name! Thelength can not exceed 132 characters."},
         {"Error: " + longName + " saved FAIL..."}},
        {"FPGA firmware missing", "job.kprj",
         [this](TestEngine&) { std::filesystem::remove(commonFolder() / "Zell_V1006.bin"); },
         {"Can not open FPGA File!"}, {"Error: job.kprj saved FAIL..."}},
        {"no image while the production option wants one", "job.kprj",
         [](TestEngine& e) {
             // An empty image alone is no failure, as the block test shows; the save is refused
             // only together with the production option set here. For NAND chips the matching
             // option is BatchNand_ProductionOption.
             e.context->file.size = 0;
             e.context->Batch_ProductionOption = 0x02;
         },
         {"Please load a image file!"}, {"Error: job.kprj saved FAIL..."}},
        {"image store missing", "job.kprj", [](TestEngine& e) { e.context->chip.nand_file_buff_ptr.clear(); }, {},
         {"Error: job.kprj saved FAIL..."}},
        {"NAND chip on a programmer that is not a Quor", "job.kprj",
         [](TestEngine& e) {
             SetUpNandJob(e);
             e.context->board[0].Is_Quor = false;
         },
         {},
         {"Error: the project ( for NAND chip ) is only saved for Quor. ", "Please re-plug right Programmer.",
          "Error: job.kprj saved FAIL..."}},
        {"the same in demo mode", "job.kprj",
         [](TestEngine& e) {
             SetUpNandJob(e);
             e.context->board[0].Is_Quor = false;
             e.context->is_DemoMode = true;
         },
         {},
         {"Error: the project ( for NAND chip ) is only saved for Quor. ",
          "Please re-select the Demo Programmer Type ( Help-> Demo Programmer Type).",
          "Error: job.kprj saved FAIL..."}},
        {"more images than the header can count", "job.kprj",
         [](TestEngine& e) {
             // The header stores the count in the single byte at 36, where 256 would wrap to 0.
             SetUpNandJob(e);
             e.context->file.nand_imageCount = 256;
         },
         {}, {"Error: a project holds at most 255 images.", "Error: job.kprj saved FAIL..."}},
        {"NAND image missing", "job.kprj",
         [](TestEngine& e) {
             SetUpNandJob(e);
             // One missing image out of three is enough to refuse the save.
             e.context->file.nand_size[1] = 0;
             e.context->BatchNand_ProductionOption = 0x01;
         },
         {"Please load a image file!"}, {"Error: job.kprj saved FAIL..."}},
    };
    for (const Case& c : cases) {
        const auto path = projectPath(c.name);
        // Puts a recognisable file in the way, so that a save which truncates or replaces it
        // before failing is noticed.
        writeFile(path, Bytes{'o', 'l', 'd'});
        TestEngine engine;
        SetUpSerialJob(engine);
        c.setUp(engine);
        // The prompt and the message queue outlive the loop's engine, so both are emptied to leave
        // only what this save reports.
        prompt.clear();
        messages();
        EXPECT_EQ(save(engine, path), 0) << c.what;
        EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'})) << c.what;
        std::vector<std::string> boxes;
        for (const auto& text : prompt.texts()) boxes.push_back(N(text));
        EXPECT_EQ(boxes, c.boxes) << c.what;
        std::vector<std::string> queued = messages();
        ASSERT_FALSE(queued.empty()) << c.what;
        EXPECT_EQ(queued.front(), "Saving " + path.string() + "...") << c.what;
        queued.erase(queued.begin());
        EXPECT_EQ(queued, c.queued) << c.what;
        // The folder must hold just the old project; a leftover temporary file would make the
        // count 2. This relies on the removal below, since the cases use different names.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << c.what;
        std::filesystem::remove(path);
        // The case that deletes the firmware would otherwise make every later one fail for the
        // wrong reason.
        if (!std::filesystem::exists(commonFolder() / "Zell_V1006.bin"))
            std::filesystem::copy_file(firmwareSource(), commonFolder() / "Zell_V1006.bin");
    }
}

TEST_F(ProjectWriter, AFolderThatTakesNoFileIsReported)
{
    TestEngine engine;
    SetUpSerialJob(engine);
    // The parent folder does not exist and the save must not create it; the failure reaches the
    // user as one box.
    EXPECT_EQ(save(engine, projectPath("missing-folder/job.kprj")), 0);
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"Can not create Project File!"});
}

TEST_F(ProjectWriter, TheShippedFirmwareCarriesItsHeader)
{
    // "KOVATRON-FPGA", format 1, firmware 1006, total length, CRC-32 of the rest.
    const Bytes fw = firmware();
    ASSERT_EQ(fw.size(), 4096u);
    const std::string magic = "KOVATRON-FPGA";
    // Fourteen bytes are compared: the 13 characters and the zero that ends them.
    EXPECT_EQ(Slice(fw, 0, 14), Bytes(magic.c_str(), magic.c_str() + 14));
    EXPECT_EQ(Get32(fw, 0x10), 1u);
    EXPECT_EQ(Get32(fw, 0x14), 1006u);
    EXPECT_EQ(Get32(fw, 0x18), 4096u);
    boost::crc_32_type crc;
    // The sum starts at 0x20, after the header, so it does not cover its own field at 0x1C. For
    // this file that is 4096 - 32 = 4064 bytes.
    crc.process_bytes(fw.data() + 0x20, fw.size() - 0x20);
    EXPECT_EQ(Get32(fw, 0x1C), crc.checksum());
}

}  // namespace
}  // namespace kova::project::test
