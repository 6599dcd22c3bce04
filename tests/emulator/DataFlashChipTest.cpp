// The DataFlash chip driven with raw instruction sequences, as the AT45DB
// datasheets describe them.
#include "kova/emu/DataFlashChip.h"

#include <gtest/gtest.h>

#include "kova/platform/Delay.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/SpiFrame.h"

using namespace kova::emu;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// Builds DataFlash chip models from hand-made memory records and checks them through raw command
// frames and a few state accessors. A record goes through MakeDataFlash, which picks the model,
// builds it and switches on its supply; Command lays out opcode, address and data, and Frame sends
// them and returns the bytes read back. Each test makes its own chips, but within a test the
// frames build on one another, so their order matters.
memory::memory_id Record(std::u16string type, std::u16string chipClass, uint32_t id, uint32_t size, uint32_t page,
                         uint32_t sector)
{
    // sectorSize gets the eight-page block, not the parameter called sector: 8 * 256 = 2048 bytes
    // for the AT45DB041D. The large sector goes into BlockSizeInByte below.
    memory::memory_id r = kova::test::SerialNorRecord({.type = std::move(type),
                                                       .chipClass = std::move(chipClass),
                                                       .id = id,
                                                       .size = size,
                                                       .sectorSize = 8 * page,
                                                       .pageSize = page});
    r.BlockSizeInByte = sector;
    return r;
}

// In 256-byte pages this is 0x80000 / 256 = 2048 pages, with 0x10000 / 256 = 256 pages a sector.
memory::memory_id At45db041d() { return Record(u"AT45DB041D", u"AT45DBxxxD", 0x1F2400, 0x80000, 256, 0x10000); }

std::unique_ptr<DataFlashChip> MakeDataFlash(memory::memory_id record, std::vector<BenchOption> options = {},
                                             double timeScale = 0)
{
    BenchError error;
    // Worked out before the record is moved into the request below.
    const std::string model = DefaultChipModel(record);
    auto chip = BuildChip(model, ChipBuildRequest{std::move(record), std::move(options), {}, timeScale}, error);
    EXPECT_TRUE(chip) << error.describe();
    auto* dataFlash = dynamic_cast<DataFlashChip*>(chip.get());
    EXPECT_TRUE(dataFlash);
    // Gives up ownership so that the pointer returned below is the sole owner; dataFlash points to
    // the same object.
    chip.release();
    dataFlash->setSupply(3300);
    return std::unique_ptr<DataFlashChip>(dataFlash);
}

using kova::test::Frame;

// The address goes out as three bytes, high byte first, so Command(0x82, 1 << 9) starts 82 00 02
// 00. Dummy bytes have to be passed in data.
Bytes Command(uint8_t opcode, uint32_t address, const Bytes& data = {})
{
    // Reserved and appended: GCC 12 at -O3 misjudges the bounds of a copy into a
    // vector made at its full size, and of an insert into a four-byte one.
    Bytes bytes;
    bytes.reserve(4 + data.size());
    for (const uint8_t b : {opcode, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)})
        bytes.push_back(b);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Counts up from first and wraps after 0xFF: Fill(264, 1) holds 0 at index 255 and 8 at index 263.
Bytes Fill(size_t n, uint8_t first)
{
    Bytes bytes(n);
    for (size_t k = 0; k < n; ++k) bytes[k] = uint8_t(first + k);
    return bytes;
}

uint8_t Status(DataFlashChip& chip) { return Frame(chip, {0xD7}, 1)[0]; }
// Continuous array read with its dummy byte.
Bytes Read(DataFlashChip& chip, uint32_t address, size_t n) { return Frame(chip, Command(0x0B, address, {0x00}), n); }

TEST(DataFlashChip, StatusAndPageSizesFollowTheDensityAndPageConfiguration)
{
    struct Case {
        memory::memory_id record;
        bool binary;
        uint8_t status;
        uint32_t pageSize;
        uint64_t bytes;  // of a whole-array read
    };
    // Standard pages are the power-of-two page plus 1/32 of it, while the page count stays:
    // 0x20000 / 256 = 512 pages become 512 * 264 bytes. Bit 0 of the status tells the page size,
    // as 0x9C against 0x9D for the same part shows.
    const Case cases[] = {
        {Record(u"AT45DB011D", u"AT45DBxxxD", 0x1F2200, 0x20000, 256, 0x8000), false, 0x8C, 264, 512 * 264},
        {At45db041d(), false, 0x9C, 264, 2048 * 264},
        {At45db041d(), true, 0x9D, 256, 0x80000},
        {Record(u"AT45DB161E", u"AT45DBxxxE", 0x1F2600, 0x200000, 512, 0x20000), false, 0xAC, 528, 4096 * 528},
        {Record(u"AT45DB321E", u"AT45DBxxxE", 0x1F2701, 0x400000, 512, 0x10000), true, 0xB5, 512, 0x400000},
        // Standard pages only: the page size bit never sets.
        {Record(u"AT45DB321C", u"AT45DBxxxD", 0x1F2700, 0x420000, 528, 0x10800), true, 0xB4, 528, 0x420000},
        {Record(u"AT45DB642D", u"AT45DBxxxD", 0x1F2800, 0x800000, 1024, 0x40000), false, 0xBC, 1056, 8192 * 1056},
        {Record(u"AT45DB641E", u"AT45DBxxxE", 0x1F2800, 0x800000, 256, 0x40000), false, 0xBC, 264, 32768 * 264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.record.TypeName.begin(), c.record.TypeName.end()));
        auto chip = MakeDataFlash(c.record, {{"binary_pages", c.binary ? "yes" : "no", 1}});
        EXPECT_EQ(Status(*chip), c.status);
        EXPECT_EQ(chip->pageSize(), c.pageSize);
        EXPECT_EQ(chip->addressedContent().size(), c.bytes);
        EXPECT_EQ(chip->bytesFrom(0), c.bytes);
    }
}

TEST(DataFlashChip, StandardPagesTakePageAddressesAndReadsRunAcrossPages)
{
    auto chip = MakeDataFlash(At45db041d());
    // Page 1 starts at 1 << 9 in the page-address form; offset 260 of page 0 is 260.
    const Bytes page1 = Fill(264, 1);
    Frame(*chip, Command(0x82, 1 << 9, page1));
    // Fills the last four bytes of page 0, 260 to 263, so the read below crosses into page 1 right
    // after them.
    Frame(*chip, Command(0x82, 0 + 260, {0xA0, 0xA1, 0xA2, 0xA3}));
    const Bytes read = Read(*chip, 260, 4 + 264);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 4), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(Bytes(read.begin() + 4, read.end()), page1) << "a continuous read goes on with the next page";
    // 0x03 has no dummy byte; a read wraps from the last page to the first.
    EXPECT_EQ(Frame(*chip, Command(0x03, (1 << 9) + 2), 2), (Bytes{3, 4}));
    // Index 0 is byte 263 of page 2047 and index 1 is byte 0 of page 0, which makes index 261 byte
    // 260.
    EXPECT_EQ(Read(*chip, (2047u << 9) + 263, 262)[261], 0xA0) << "byte 260 of page 0 after the last byte";
}

TEST(DataFlashChip, BinaryPagesTakeLinearAddresses)
{
    auto chip = MakeDataFlash(At45db041d(), {{"binary_pages", "yes", 1}});
    const Bytes data = Fill(256, 7);
    // With 256-byte pages 0x300 is page 3, offset 0; in the page-address form the same number
    // would mean page 1, offset 256.
    Frame(*chip, Command(0x82, 0x300, data));  // page 3
    EXPECT_EQ(Read(*chip, 0x300, 256), data);
    const Bytes all = chip->addressedContent();
    EXPECT_EQ(Bytes(all.begin() + 0x300, all.begin() + 0x400), data);
}

TEST(DataFlashChip, BuffersProgramWithOrWithoutBuiltInEraseAndCompare)
{
    auto chip = MakeDataFlash(At45db041d());
    Frame(*chip, Command(0x84, 0, Bytes(264, 0xF0)));
    Frame(*chip, Command(0x83, 5 << 9));  // with built-in erase
    EXPECT_EQ(Read(*chip, 5 << 9, 264), Bytes(264, 0xF0));
    Frame(*chip, Command(0x87, 0, Bytes(264, 0x3C)));
    // The page still holds F0 and buffer 2 holds 3C, so clearing bits alone leaves F0 & 3C = 30.
    // An erase first would give 3C.
    Frame(*chip, Command(0x89, 5 << 9));  // without erase: bits only clear
    EXPECT_EQ(Read(*chip, 5 << 9, 264), Bytes(264, 0x30));
    EXPECT_EQ(Frame(*chip, Command(0xD4, 0, {0x00}), 2), (Bytes{0xF0, 0xF0}));

    Frame(*chip, Command(0x60, 5 << 9));  // buffer 1 (F0) against the page (30)
    EXPECT_TRUE(Status(*chip) & DataFlashChip::kCompareDiffers);
    // Copies the page's 30 into the buffer, so the second compare finds no difference and the
    // status bit drops again.
    Frame(*chip, Command(0x53, 5 << 9));  // page to buffer 1
    Frame(*chip, Command(0x60, 5 << 9));
    EXPECT_FALSE(Status(*chip) & DataFlashChip::kCompareDiffers);
}

TEST(DataFlashChip, ErasesPagesBlocksAndTheSectorsOfItsLayout)
{
    // AT45DB041D: sector 0a = pages 0-7, 0b = pages 8-255, then 256 pages a sector.
    auto chip = MakeDataFlash(At45db041d(), {{"binary_pages", "yes", 1}});
    const uint32_t pages = 2048;
    auto pagesErased = [&]() {
        std::vector<bool> erased(pages);
        const Bytes all = chip->addressedContent();
        for (uint32_t p = 0; p < pages; ++p)
            erased[p] = std::all_of(all.begin() + p * 256, all.begin() + (p + 1) * 256, [](uint8_t b) { return b == 0xFF; });
        return erased;
    };
    // Looks at every page, so an erase that reaches outside first to end - 1 fails as well as one
    // that falls short.
    auto expectErased = [&](uint32_t first, uint32_t end, const char* what) {
        const auto erased = pagesErased();
        for (uint32_t p = 0; p < pages; ++p) EXPECT_EQ(erased[p], p >= first && p < end) << what << " page " << p;
    };
    struct Case {
        uint8_t opcode;
        uint32_t page;
        uint32_t first, end;
        const char* what;
    };
    // The page sent need not be the first of its unit: page 9 lies in block 9 / 8 = 1, pages 8 to
    // 15, and page 273 in sector 273 / 256 = 1, pages 256 to 511.
    const Case cases[] = {
        {0x81, 9, 9, 10, "page erase"},       {0x50, 9, 8, 16, "block erase"},
        {0x7C, 3, 0, 8, "sector 0a"},         {0x7C, 100, 8, 256, "sector 0b"},
        {0x7C, 256 + 17, 256, 512, "sector 1"}, {0x7C, 2047, 1792, 2048, "sector 7"},
    };
    for (const auto& c : cases) {
        // Zeroes the array again so that pages erased by the case before do not count.
        chip->setAddressedContent(Bytes(0x80000, 0x00));
        Frame(*chip, Command(c.opcode, c.page * 256));
        expectErased(c.first, c.end, c.what);
    }
    chip->setAddressedContent(Bytes(0x80000, 0x00));
    Frame(*chip, {0xC7, 0x94, 0x80, 0x9A});
    expectErased(0, pages, "chip erase");
    Frame(*chip, {0xC7, 0x94, 0x80, 0x00});  // a wrong sequence erases nothing
    chip->setAddressedContent(Bytes(0x80000, 0x00));
    expectErased(0, 0, "nothing");
}

TEST(DataFlashChip, SectorProtectionIsSwitchedByItsSequencesAndRefusesProgramAndErase)
{
    auto chip = MakeDataFlash(At45db041d());
    Frame(*chip, {0x3D, 0x2A, 0x7F, 0xA9});
    EXPECT_TRUE(Status(*chip) & DataFlashChip::kProtect);
    // Sector 2 is pages 512 to 767, so page 520 below can be programmed while page 1, in sector
    // 0b, cannot.
    chip->sectorProtectionRegister()[2] = 0x00;  // sector 2 left unprotected
    Frame(*chip, Command(0x82, 1 << 9, Bytes(264, 0x00)));
    Frame(*chip, Command(0x82, 520u << 9, Bytes(264, 0x00)));
    EXPECT_EQ(Read(*chip, 1 << 9, 264), Bytes(264, 0xFF)) << "sector 0b is protected";
    EXPECT_EQ(Read(*chip, 520u << 9, 264), Bytes(264, 0x00)) << "sector 2 is not";
    // Protection is still on, yet the chip erase reaches the unprotected sector: page 520 goes
    // from 00 back to FF.
    Frame(*chip, {0xC7, 0x94, 0x80, 0x9A});
    EXPECT_EQ(Read(*chip, 520u << 9, 1), Bytes{0xFF});

    Frame(*chip, {0x3D, 0x2A, 0x7F, 0x9A});
    EXPECT_FALSE(Status(*chip) & DataFlashChip::kProtect);
    // The same program that was refused above now lands. It also leaves 00 in page 1, so that the
    // refused erase further down can be told from one that ran.
    Frame(*chip, Command(0x82, 1 << 9, Bytes(264, 0x00)));
    EXPECT_EQ(Read(*chip, 1 << 9, 1), Bytes{0x00});

    // WP# held low keeps the protection on whatever the sequences say.
    chip->setWriteProtectPin(false);
    EXPECT_TRUE(Status(*chip) & DataFlashChip::kProtect);
    Frame(*chip, Command(0x81, 1 << 9));
    EXPECT_EQ(Read(*chip, 1 << 9, 1), Bytes{0x00});
}

TEST(DataFlashChip, ThePageConfigurationGoesBackToStandardOnlyOnTheEParts)
{
    auto d = MakeDataFlash(At45db041d());
    Frame(*d, {0x3D, 0x2A, 0x80, 0xA6});
    EXPECT_EQ(d->pageSize(), 256u);
    Frame(*d, {0x3D, 0x2A, 0x80, 0xA7});
    EXPECT_EQ(d->pageSize(), 256u) << "one-time on the D parts";

    // Differs from the D record only in type name and class; the ID and sizes are the same.
    auto e = MakeDataFlash(Record(u"AT45DB041E", u"AT45DBxxxE", 0x1F2400, 0x80000, 256, 0x10000),
                           {{"binary_pages", "yes", 1}});
    Frame(*e, {0x3D, 0x2A, 0x80, 0xA7});
    EXPECT_EQ(e->pageSize(), 264u);
    EXPECT_EQ(Status(*e) & DataFlashChip::kBinaryPages, 0);
}

TEST(DataFlashChip, IsBusyForItsDatasheetTimeAndIgnoresAllButStatusReads)
{
    kova::platform::VirtualTimeScope virtualTime;
    // Time scale 1.0 makes the erase take time; the other tests use 0 and read back right after a
    // program or erase.
    auto chip = MakeDataFlash(At45db041d(), {}, 1.0);
    Frame(*chip, Command(0x81, 0));
    EXPECT_FALSE(Status(*chip) & DataFlashChip::kReady);
    // Had this been taken, byte 0 would read 00 and not FF once the erase is over.
    Frame(*chip, Command(0x82, 0, {0x00}));  // ignored while busy
    kova::platform::DelayFor(20ms);
    EXPECT_TRUE(Status(*chip) & DataFlashChip::kReady);
    EXPECT_EQ(Read(*chip, 0, 1), Bytes{0xFF});
    EXPECT_EQ(Frame(*chip, {0x9F}, 4), (Bytes{0x1F, 0x24, 0x00, 0x00}));
}

}  // namespace
