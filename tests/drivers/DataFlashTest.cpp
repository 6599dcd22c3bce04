// The two DataFlash plug-ins against the emulated AT45DB chips: the page mode they
// choose, the chip erase over the sector layout, page programming in the
// page-address form, protection and the failures that matter.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <fstream>

#include "DriverHarness.h"
#include "kova/emu/DataFlashChip.h"
#include "kova/emu/TraceChecks.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {
namespace {

struct DataFlashPart {
    const char16_t* type;
    const char* library;
    uint32_t id;
    uint32_t size;     // the record's bytes
    uint32_t page;     // the record's page
    uint32_t sector;   // the record's block: the DataFlash sector
};

const DataFlashPart k041D{u"AT45DB041D", "chipdrv_at45dbxxxd", 0x1F2400, 0x80000, 256, 0x10000};
const DataFlashPart k161D{u"AT45DB161D", "chipdrv_at45dbxxxd", 0x1F2600, 0x200000, 512, 0x20000};
// This record is written in 528-byte pages, so its size is already 8192 * 528 = 0x420000. The
// other records give the power-of-two page and size, whichever page mode the chip is mounted in.
const DataFlashPart k321C{u"AT45DB321C", "chipdrv_at45dbxxxd", 0x1F2700, 0x420000, 528, 0x10800};
const DataFlashPart k642D{u"AT45DB642D", "chipdrv_at45dbxxxd", 0x1F2800, 0x800000, 1024, 0x40000};
const DataFlashPart k011D{u"AT45DB011D", "chipdrv_at45dbxxxd", 0x1F2200, 0x20000, 256, 0x8000};
const DataFlashPart k021E{u"AT45DB021E", "chipdrv_at45dbxxxe", 0x1F2300, 0x40000, 256, 0x8000};
const DataFlashPart k081E{u"AT45DB081E", "chipdrv_at45dbxxxe", 0x1F2500, 0x100000, 256, 0x10000};
// The id is the same as that of k161D; the library name, not the id, decides which plug-in a test
// loads. k641E and k642D also share an id, though their pages differ.
const DataFlashPart k161E{u"AT45DB161E", "chipdrv_at45dbxxxe", 0x1F2600, 0x200000, 512, 0x20000};
const DataFlashPart k321E{u"AT45DB321E", "chipdrv_at45dbxxxe", 0x1F2701, 0x400000, 512, 0x10000};
const DataFlashPart k641E{u"AT45DB641E", "chipdrv_at45dbxxxe", 0x1F2800, 0x800000, 256, 0x40000};

ChipSetup Mount(const DataFlashPart& p, bool binary, bool protectedAtStart = false)
{
    // The last letter of the library name picks the class name in the record, so a part entry
    // cannot pair one family with the other's plug-in.
    const bool e = std::string(p.library).ends_with('e');
    memory_id r = ChipRecord(p.type, e ? u"AT45DBxxxE" : u"AT45DBxxxD", platform::Utf8ToUtf16(p.library), p.id,
                             p.size, 8 * p.page, p.page);
    // ChipRecord is given eight pages as the erase unit and one page as the program unit; the
    // block size is then replaced by the sector, which differs from part to part.
    r.BlockSizeInByte = p.sector;
    // These options set the state of the emulated chip, not of the record: the plug-in has to find
    // out the page mode and the protection from the chip.
    return {r, "", {{"binary_pages", binary ? "yes" : "no", 1}, {"protected", protectedAtStart ? "yes" : "no", 2}}};
}

// The cast to a reference throws when the mounted part is no DataFlash chip, so a wrong setup ends
// the test at once. It reaches programmer 0; a test with two programmers casts h.chip(1) itself.
emu::DataFlashChip& DataFlash(DriverHarness& h) { return dynamic_cast<emu::DataFlashChip&>(h.chip()); }

// Sector-erase addresses (0x7C) of the chip frames since the last clearTrace.
std::vector<uint32_t> SectorErases(DriverHarness& h)
{
    // An erase frame is the opcode and three address bytes. The length is tested first, so
    // opcode() is asked only of frames that carry bytes.
    std::vector<uint32_t> addresses;
    for (const auto& f : h.chipFrames())
        if (f.bytesOut == 4 && f.opcode() == 0x7C) addresses.push_back(f.address());
    return addresses;
}

struct ModeCase {
    DataFlashPart part;
    bool binary;
    // Odd values stand for binary pages and even ones for standard pages: 1 and 2 for 256 and 264
    // bytes, 3 and 4 for 512 and 528, 5 and 6 for 1024 and 1056.
    uint8_t modeWrite;
    int32_t pageSize;
    // The number of pages times pageSize, so it changes with the mode: 2048 pages make 0x80000
    // bytes at 256 and 0x84000 at 264.
    int32_t chipSize;
};

// gtest calls this to describe a failing case; without it the struct would be printed as raw
// bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << platform::Utf16ToUtf8(c.part.type) << (c.binary ? " binary" : " standard");
}

class PageMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PageMode, BindingReadsTheModeFromTheStatusAndReportsItsSizes)
{
    const ModeCase& c = GetParam();
    DriverHarness h({Mount(c.part, c.binary)});
    ASSERT_TRUE(h.load(c.part.library));
    const auto& t = h.ctx().serialFlash.SerialFlashCmdTable;
    EXPECT_EQ(t.modeWrite, c.modeWrite);
    EXPECT_EQ(t.RDSR, 0xD7);
    EXPECT_EQ(t.WRSR, 0x00);
    EXPECT_EQ(t.modeRead, 3);
    // The two exports must give the sizes of the chip's current mode and not those in the record:
    // the AT45DB041D record says 256 and 0x80000, but in standard mode 264 and 0x84000 are
    // expected.
    EXPECT_EQ(h.get(chip::exports::GetPageSizeInBytes)(), c.pageSize);
    EXPECT_EQ(h.get(chip::exports::GetChipSizeInBytes)(), c.chipSize);

    // Lines logged while binding are dropped, as the comparison below allows exactly one message.
    // For the first case it ends in "chip size = 0x84000 bytes, page size = 264 bytes".
    ClearMessages();
    h.get(chip::exports::PrependPageModeInfo)(0);
    char line[128];
    std::snprintf(line, sizeof line, "Current working context: chip size = %#x bytes, page size = %d bytes",
                  unsigned(c.chipSize), c.pageSize);
    EXPECT_EQ(Messages(), std::vector<std::u16string>{platform::Utf8ToUtf16(line)});
}

INSTANTIATE_TEST_SUITE_P(
    Densities, PageMode,
    ::testing::Values(ModeCase{k041D, false, 2, 264, 0x84000}, ModeCase{k041D, true, 1, 256, 0x80000},
                      ModeCase{k161D, false, 4, 528, 0x210000}, ModeCase{k161D, true, 3, 512, 0x200000},
                      ModeCase{k321C, false, 4, 528, 0x420000}, ModeCase{k642D, false, 6, 1056, 0x840000},
                      ModeCase{k642D, true, 5, 1024, 0x800000}, ModeCase{k161E, false, 4, 528, 0x210000},
                      ModeCase{k321E, true, 3, 512, 0x400000}, ModeCase{k641E, false, 2, 264, 0x840000},
                      ModeCase{k641E, true, 1, 256, 0x800000}, ModeCase{k021E, false, 2, 264, 0x42000}));

// Every page mode: two and a half pages from page 1 go out one unit at a time (256
// bytes in the binary modes, 264 in the standard ones, never more than the chip's
// page, which the programmer refuses) and land in whole pages, the rest erased.
class PageProgram : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PageProgram, SendsPageUnitsAndFillsWholePages)
{
    const ModeCase& c = GetParam();
    DriverHarness h({Mount(c.part, c.binary)});
    ASSERT_TRUE(h.load(c.part.library));
    const uint32_t page = uint32_t(c.pageSize);
    // The page-address form: the page above the offset field of the standard sizes.
    const uint32_t first = std::has_single_bit(page) ? page : 1u << std::bit_width(page);
    // In binary modes first is simply the page size. For 264 bytes bit_width gives 9, so page 1
    // starts at 512; for 528 it is 1024 and for 1056 it is 2048. The data is two and a half pages,
    // 660 bytes at a page size of 264.
    const auto data = Pattern(page * 5 / 2, page);
    h.setProgramBuffer(data);
    h.clearTrace();
    // The end is the start plus the byte count, not the chip address of the last byte: 660 bytes
    // from 512 are passed as 512 to 1172, although the third page has the address 1536.
    ASSERT_TRUE(h.program({first, first + uint32_t(data.size())}));
    // Each page written once the one before was seen ready (0xD7, bit 7); the
    // write enable the family sends first is no DataFlash instruction.
    const auto written = emu::FindWriteBeforeReady(h.chipFrames(), emu::StatusPoll{0xD7, 0x80, false});
    EXPECT_FALSE(written) << written.value_or("");
    // addressedContent lists the pages without the gaps of the page-address form, so page 1 begins
    // at index page here and not at first.
    const auto content = DataFlash(h).addressedContent();
    std::vector<uint8_t> expected(content.size(), 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + page);
    // The comparison is wrapped in EXPECT_TRUE so that a failure does not print several megabytes
    // of content.
    EXPECT_TRUE(content == expected);
    size_t pagePrograms = 0;
    for (const auto& f : h.chipFrames())
        if (f.bytesOut && f.opcode() == 0x82) ++pagePrograms;
    EXPECT_EQ(pagePrograms, 3u);
}

// One case for each modeWrite value from 1 to 6, drawn from both libraries.
INSTANTIATE_TEST_SUITE_P(EveryMode, PageProgram,
                         ::testing::Values(ModeCase{k041D, true, 1, 256, 0x80000}, ModeCase{k041D, false, 2, 264, 0x84000},
                                           ModeCase{k161D, true, 3, 512, 0x200000},
                                           ModeCase{k161E, false, 4, 528, 0x210000},
                                           ModeCase{k642D, true, 5, 1024, 0x800000},
                                           ModeCase{k642D, false, 6, 1056, 0x840000}));

TEST(DataFlash, TheProgrammerRefusesATransferLargerThanThePage)
{
    DriverHarness h({Mount(k041D, false)});
    ASSERT_TRUE(h.load(k041D.library));
    auto data = Pattern(2 * 264, 9);
    const CAddressRange range{0, 2 * 264};
    auto pages = data;
    // The setup announces both pages, 528 bytes, in mode 2, whose page is 264 bytes. It sends no
    // data itself; the bulk writes after it do.
    ASSERT_TRUE(Dev_SendSetupPacketForAT45DBBulkWrite(range, pages, 2, 0xFF, 0));
    EXPECT_FALSE(CUSB_BulkPipeWrite(data, 0)) << "two pages in one transfer";
    EXPECT_EQ(DataFlash(h).addressedContent()[0], 0xFF);
    // Page by page the same write goes through.
    ASSERT_TRUE(Dev_SendSetupPacketForAT45DBBulkWrite(range, pages, 2, 0xFF, 0));
    // The same 528 bytes are now cut at the page border, so that neither transfer exceeds 264
    // bytes.
    EXPECT_TRUE(CUSB_BulkPipeWrite(std::vector<uint8_t>(data.begin(), data.begin() + 264), 0));
    EXPECT_TRUE(CUSB_BulkPipeWrite(std::vector<uint8_t>(data.begin() + 264, data.end()), 0));
    const auto content = DataFlash(h).addressedContent();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), content.begin()));
}

// Every density in both page modes, with both libraries: the chip erase reaches
// every sector (the whole chip reads erased), then the blank check passes.
struct EraseCase {
    DataFlashPart part;
    bool binary;
};
void PrintTo(const EraseCase& c, std::ostream* os)
{
    *os << platform::Utf16ToUtf8(c.part.type) << (c.binary ? " binary" : " standard");
}

class ChipErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(ChipErase, ErasesEverySectorThenTheChipIsBlank)
{
    const EraseCase& c = GetParam();
    DriverHarness h({Mount(c.part, c.binary)});
    ASSERT_TRUE(h.load(c.part.library));
    auto& chip = DataFlash(h);
    // The length is taken from the chip, so it follows the page mode: a standard-page part also
    // has its extra bytes filled with zero and then checked for erasure.
    const auto before = chip.addressedContent();
    chip.setAddressedContent(std::vector<uint8_t>(before.size(), 0x00));
    EXPECT_TRUE(h.chipErase());
    const auto after = chip.addressedContent();
    // Looking for the first byte left over lets a failure name its address, which points to the
    // sector that the erase missed.
    const auto firstLeft = std::find_if(after.begin(), after.end(), [](uint8_t b) { return b != 0xFF; });
    EXPECT_EQ(firstLeft, after.end()) << "byte 0x" << std::hex << (firstLeft - after.begin()) << " not erased";
    // The plug-in's own size bounds the blank check; it is the size for the mode found at binding.
    const uint32_t size = uint32_t(h.get(chip::exports::GetChipSizeInBytes)());
    h.clearTrace();
    CAddressRange whole{0, size};
    EXPECT_TRUE(h.get(chip::exports::RangeBlankCheck)(&h.ctx(), &whole, 0));
}

INSTANTIATE_TEST_SUITE_P(Densities, ChipErase,
                         ::testing::Values(EraseCase{k011D, false}, EraseCase{k041D, false}, EraseCase{k041D, true},
                                           EraseCase{k161D, false}, EraseCase{k161D, true}, EraseCase{k321C, false},
                                           EraseCase{k642D, false}, EraseCase{k642D, true}, EraseCase{k021E, true},
                                           EraseCase{k081E, false}, EraseCase{k161E, true}, EraseCase{k321E, false},
                                           EraseCase{k321E, true}, EraseCase{k641E, false}, EraseCase{k641E, true}));

TEST(DataFlash, BothLibrariesHaveThePageModeExportsAndNoOtherFamilysExports)
{
    for (const char* name : {"chipdrv_at45dbxxxd", "chipdrv_at45dbxxxe"}) {
        // The library is opened directly, without a harness or a chip, since only its exported
        // names matter. A name that is not exported looks up as nullptr, so one call serves both
        // lists.
        auto library = platform::DynamicLibrary::open(ChipDllFolder(), platform::Utf8ToUtf16(name));
        ASSERT_TRUE(library.isLoaded()) << name;
        for (const char* e : {"Chip_getClassName", "Chip_RangeRead", "Chip_RangeVerify", "Chip_RangeBlankCheck",
                              "Chip_ChipErase", "Chip_RangeProgram", "Chip_BatchErase", "Chip_ReadSR", "Chip_WriteSR",
                              "Chip_Exit", "Chip_GetChipSizeInBytes", "Chip_GetPageSizeInBytes",
                              "Chip_PrependPageModeInfo", "Chip_ValidateAddr"})
            EXPECT_NE(library.symbol(e), nullptr) << name << " " << e;
        for (const char* e : {"Chip_PrependWPModeInfo", "Chip_GetEnableQuadCmd", "Chip_ExitXIPmode"})
            EXPECT_EQ(library.symbol(e), nullptr) << name << " " << e;
    }
}

TEST(DataFlash, ChipEraseOfA264BytePageChipWalksItsSectorsInPageAddresses)
{
    DriverHarness h({Mount(k041D, false)});
    ASSERT_TRUE(h.load(k041D.library));
    h.clearTrace();
    EXPECT_TRUE(h.chipErase());
    // The addresses hold the page number above a nine-bit offset field. The first sector is split:
    // its first part starts at 0 and its second at page 8, which is 8 << 9 = 0x1000. The next
    // sector starts at page 256, which is 256 << 9 = 0x20000.
    EXPECT_EQ(SectorErases(h), (std::vector<uint32_t>{0, 0x1000, 0x20000, 0x40000, 0x60000, 0x80000, 0xA0000, 0xC0000,
                                                       0xE0000, 0x100000}));
}

TEST(DataFlash, ProgramsWholePagesInThePageAddressFormPaddedWithErasedBytes)
{
    // 600 bytes from page 2 in 264-byte pages: pages 2, 3 and 72 bytes of page 4.
    DriverHarness h({Mount(k041D, false)});
    ASSERT_TRUE(h.load(k041D.library));
    const auto data = Pattern(600, 5);
    h.setProgramBuffer(data);
    h.clearTrace();
    // Page 2 is addressed as 2 << 9 = 1024, because an offset up to 263 needs nine bits. In the
    // linear content compared below the same page begins at 2 * 264 = 528.
    ASSERT_TRUE(h.program({2u << 9, (2u << 9) + 600}));
    const auto content = DataFlash(h).addressedContent();
    std::vector<uint8_t> expected(content.size(), 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 2 * 264);
    EXPECT_EQ(content, expected);
    size_t pagePrograms = 0;
    for (const auto& f : h.chipFrames())
        if (f.bytesOut && f.opcode() == 0x82) {
            // Opcode, three address bytes and a whole page, on the last program too: its 72 bytes
            // of data are followed by 192 bytes of 0xFF.
            EXPECT_EQ(f.bytesOut, 4u + 264);
            ++pagePrograms;
        }
    EXPECT_EQ(pagePrograms, 3u);
}

// Bytes the allocator has handed out and not yet taken back: what the process uses,
// whatever the allocator keeps of what was freed.
size_t AllocatedBytes()
{
    // Large blocks are usually mapped on their own and are counted in hblkhd, not in uordblks.
    // Without the second term a copy of several megabytes could go unseen.
    const auto m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A whole 8 MiB chip goes out unit by unit from the image's store: while it does, the
// host holds no second copy of the image (a copy would be fresh memory on every
// program, on whichever worker runs it).
TEST(DataFlash, ProgramsAWholeChipFromTheStoreWithoutACopyOfTheImage)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator does not report what it has handed out";
#endif
    DriverHarness h({Mount(k641E, false)});
    ASSERT_TRUE(h.load(k641E.library));
    const uint32_t size = 0x840000;  // 32768 pages of 264 bytes
    const auto data = Pattern(size, 11);
    h.setProgramBuffer(data);
    h.programmer().setTraceCapacity(16);  // the programmer's record is not the host's memory
    // Measured after the data, the store and the trace are set up, so that only what the program
    // call itself allocates counts against the limit.
    const size_t before = AllocatedBytes();
    size_t most = before;
    uint64_t frames = 0;
    h.programmer().setTraceConsumer([&](const emu::TraceEntry&) {
        // Sampling every 1024th frame still gives more than thirty readings over the 32768 page
        // programs. A copy of the image held while it goes out would add 8.25 MiB, far above the 1
        // MiB allowed below.
        if (++frames % 1024 == 0) most = std::max(most, AllocatedBytes());
    });
    const bool programmed = h.program({0, size});
    // The consumer holds references to most and frames, which are destroyed before h, so it is
    // removed first. This also has to come before the ASSERT, which returns from the test when it
    // fails.
    h.programmer().setTraceConsumer({});
    ASSERT_TRUE(programmed);
    EXPECT_GT(frames, 32768u) << "a page program each";
    EXPECT_LT(most - before, size_t(1) << 20) << "bytes held beside the store while the image went out";
    EXPECT_TRUE(DataFlash(h).addressedContent() == data);
}

TEST(DataFlash, TheELibraryReadsThePageModeAgainBeforeItPrograms)
{
    // The chip was switched to binary pages after binding: 256-byte pages, linear addresses.
    DriverHarness h({Mount(k081E, false)});
    ASSERT_TRUE(h.load(k081E.library));
    ASSERT_EQ(h.ctx().serialFlash.SerialFlashCmdTable.modeWrite, 2);
    // The sequence is written to the chip itself, past the plug-in, so the command table still
    // says mode 2 when the program starts. Only a fresh look at the status can change it to 1.
    h.programmer().withChip(3, [](emu::MemoryChip* c) {
        const uint8_t binary[] = {0x3D, 0x2A, 0x80, 0xA6};
        c->select();
        c->write(binary, wire::kSingle);
        c->deselect();
    });
    const auto data = Pattern(0x300, 8);
    h.setProgramBuffer(data);
    // In binary mode 0x100 to 0x400 are pages 1 to 3 without gaps. Taken in the old 264-byte form,
    // the same addresses would mean other places on the chip.
    ASSERT_TRUE(h.program({0x100, 0x400}));
    EXPECT_EQ(h.ctx().serialFlash.SerialFlashCmdTable.modeWrite, 1);
    const auto content = DataFlash(h).addressedContent();
    EXPECT_EQ(std::vector<uint8_t>(content.begin() + 0x100, content.begin() + 0x400), data);
}

TEST(DataFlash, ProgramsEachProgrammerFromItsOwnBuffer)
{
    DriverHarness h({Mount(k041D, true), Mount(k041D, true)});
    ASSERT_TRUE(h.load(k041D.library));
    const auto first = Pattern(0x200, 1), second = Pattern(0x200, 2);
    h.setProgramBuffer(first, 0);
    h.setProgramBuffer(second, 1);
    // Programmer 1 goes first although its buffer was set last, so the right data cannot come from
    // simply using the first or the latest buffer.
    ASSERT_TRUE(h.program({0, 0x200}, 1));
    ASSERT_TRUE(h.program({0, 0x200}, 0));
    const auto c1 = dynamic_cast<emu::DataFlashChip&>(h.chip(1)).addressedContent();
    EXPECT_EQ(std::vector<uint8_t>(c1.begin(), c1.begin() + 0x200), second);
    const auto c0 = DataFlash(h).addressedContent();
    EXPECT_EQ(std::vector<uint8_t>(c0.begin(), c0.begin() + 0x200), first);
}

TEST(DataFlash, ProtectionOnAtTheStartIsLiftedForTheProgramAndRestoredAfterIt)
{
    for (const DataFlashPart& part : {k041D, k161E}) {
        SCOPED_TRACE(part.library);
        DriverHarness h({Mount(part, false, true)});
        ASSERT_TRUE(h.load(part.library));
        // The setting is held both in the chip part and in the serial flash part of the context,
        // and the test sets both. The test after this one leaves them alone and expects a refusal.
        h.ctx().chip.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.is_ProtectAfterOperation = true;
        const auto data = Pattern(0x400, 3);
        h.setProgramBuffer(data);
        ClearMessages();
        ASSERT_TRUE(h.program({0, 0x400}));
        const auto lines = Messages();
        EXPECT_TRUE(Contains(lines, u"Warning: Block(s) are protected"));
        EXPECT_TRUE(Contains(lines, u"Unprotecting blocks..."));
        EXPECT_TRUE(Contains(lines, u"Unprotecting blocks finish..."));
        // The content proves that the protection was lifted in between, as a protected chip would
        // have refused the data; the flag proves that it was switched on again afterwards.
        EXPECT_TRUE(DataFlash(h).protectionEnabled()) << "protected again after the program";
        const auto content = DataFlash(h).addressedContent();
        EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.begin() + 0x400), data);
    }
}

TEST(DataFlash, ProtectedChipWithoutAutomaticUnprotectIsLeftUntouched)
{
    DriverHarness h({Mount(k041D, false, true)});
    ASSERT_TRUE(h.load(k041D.library));
    h.setProgramBuffer(Pattern(0x400, 3));
    ClearMessages();
    EXPECT_FALSE(h.program({0, 0x400}));
    // The whole list is compared, so the three lines must come in this order and no unprotect
    // message may follow them. The texts are matched to the letter, so a change of wording in the
    // plug-in needs the same change here.
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Warning: Block(s) are protected", u"Auto uprotect is disable!",
                                                        u"You may go to \" Config->Flash Options\" to enable unprotect. "}));
    EXPECT_FALSE(h.chipErase());
    const auto content = DataFlash(h).addressedContent();
    // The part starts erased, so a byte other than 0xFF could only come from the refused program.
    EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(DataFlash, AChipThatStaysProtectedFailsTheProgramWithNothingWritten)
{
    // WP# held low: the disable sequence does not lift the protection.
    for (const DataFlashPart& part : {k041D, k081E}) {
        SCOPED_TRACE(part.library);
        DriverHarness h({Mount(part, false, true)});
        ASSERT_TRUE(h.load(part.library));
        h.ctx().chip.ApplyUnProtectBlock = true;
        h.ctx().serialFlash.ApplyUnProtectBlock = true;
        // Unprotecting is allowed in the settings, so the plug-in does try it. The pin makes the
        // attempt fail, and the plug-in must notice this, leave out the "finish" message and stop
        // before it programs or erases.
        h.programmer().withChip(3, [](emu::MemoryChip* c) { c->setWriteProtectPin(false); });
        h.setProgramBuffer(Pattern(0x400, 3));
        ClearMessages();
        EXPECT_FALSE(h.program({0, 0x400}));
        EXPECT_FALSE(Contains(Messages(), u"Unprotecting blocks finish..."));
        EXPECT_FALSE(h.chipErase());
        const auto content = DataFlash(h).addressedContent();
        EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](uint8_t b) { return b == 0xFF; }));
    }
}

TEST(DataFlash, AProgrammerLostMidTransferFailsTheProgram)
{
    for (const DataFlashPart& part : {k041D, k161E}) {
        SCOPED_TRACE(part.library);
        DriverHarness h({Mount(part, false)});
        ASSERT_TRUE(h.load(part.library));
        // 0x20000 bytes fill 497 pages of 264 bytes or 249 of 528, so at the second packet nearly
        // all the data is still to be sent.
        h.setProgramBuffer(Pattern(0x20000, 3));
        h.programmer().unplugAtBulkPacket(2);
        EXPECT_FALSE(h.program({0, 0x20000}));
    }
}

TEST(DataFlash, AStatusThatNeverTurnsReadyFailsTheEraseWithinTheRecordsTimeout)
{
    DriverHarness h({Mount(k161E, false)});
    ASSERT_TRUE(h.load(k161E.library));
    // The fault is set after load, because binding reads the page mode from the status and needs a
    // chip that answers normally.
    h.programmer().withChip(3, [](emu::MemoryChip* c) { c->faults().stuckBusy = true; });
    const auto start = platform::Now();
    EXPECT_FALSE(h.chipErase());
    // One second is allowed on top of the record's timeout. The erase goes sector by sector, so it
    // has to stop at the first one that times out; waiting for each in turn would go far past this
    // limit.
    EXPECT_LE(platform::Now() - start, std::chrono::seconds(h.record().Timeout + 1));
}

TEST(DataFlash, ValidatesPageAndOffsetOfAnAddress)
{
    DriverHarness h({Mount(k041D, false)});
    // open only loads the library, and the later bind creates what ValidateAddr works on, so the
    // call can be tried in between. The other tests use load in place of these two steps.
    ASSERT_TRUE(h.open(k041D.library));
    auto validate = h.get(chip::exports::ValidateAddr);
    EXPECT_FALSE(validate(0)) << "no family object yet";
    ASSERT_TRUE(h.bind(h.ctx()));
    EXPECT_TRUE(validate(0));
    // 263 is the last offset in a 264-byte page. The nine-bit field could hold up to 511, so
    // offsets from 264 on fit the address but name no byte.
    EXPECT_TRUE(validate((5u << 9) + 263));
    EXPECT_FALSE(validate((5u << 9) + 264)) << "past the end of a 264-byte page";
    // The part has 0x84000 / 264 = 2048 pages, so 2047 is the last valid page number.
    EXPECT_TRUE(validate((2047u << 9) + 1));
    EXPECT_FALSE(validate(2048u << 9)) << "past the last page";
}

TEST(DataFlash, OwnReadWritesToAFreeFileNameAndGivesItBack)
{
    DriverHarness h({Mount(k161E, true)});
    ASSERT_TRUE(h.load(k161E.library));
    // 0x1100 bytes are eight 512-byte pages and a half, so the read ends in a unit that is not
    // full.
    const auto data = Pattern(0x1100, 4);
    auto bytes = DataFlash(h).addressedContent();
    std::copy(data.begin(), data.end(), bytes.begin());
    DataFlash(h).setAddressedContent(bytes);

    // The process id in the name keeps test runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kova-at45-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "dump.bin") << "keep";
    // The requested name and the first numbered one are both taken, so the read has to go on to
    // dump(2).bin. It reports that choice in readToFileName, and the requested file must keep its
    // text.
    std::ofstream(folder / "dump(1).bin") << "keep";
    h.ctx().is_EditSaveChipMem = true;
    h.ctx().readToFilePath[0] = (folder / "dump.bin").u16string();
    ASSERT_TRUE(h.read({0, 0x1100}));
    const auto chosen = folder / "dump(2).bin";
    EXPECT_EQ(std::u16string(h.ctx().readToFileName[0].data()), chosen.u16string());
    std::ifstream in(chosen, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), data) << "the last part unit included";
    std::ifstream kept(folder / "dump.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kova::test
