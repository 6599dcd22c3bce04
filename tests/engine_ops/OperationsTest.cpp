// The serial-flash program, verify and read bodies against a chip held in memory:
// the download buffer and range the driver gets, refusals that leave the chip
// alone, DataFlash page addressing, the widened compares and reads and their
// cuts, reads into a file, and the result codes.
#include "OperationsFixture.h"
#include "ProjectTestAccess.h"

namespace kova::test {
namespace {

using address_util::CAddressRange;

// Four units of 64 KiB, so a transfer widened to one or two units can still be told from a
// whole-chip one.
constexpr uint32_t kOperationsChip = 0x40000;

// Messages as the log panel shows them: one line per "\n".
std::vector<std::u16string> Lines(const std::u16string& text)
{
    // Text without a break gives one line, and a final "\n" gives an empty last line, so "a\nb"
    // becomes two entries and "a\n" becomes "a" and "".
    std::vector<std::u16string> lines;
    size_t start = 0;
    // The condition both finds the next break and stores it in brk; the step then starts behind
    // that break, which keeps the "\n" out of the lines.
    for (size_t brk; (brk = text.find(u'\n', start)) != std::u16string::npos; start = brk + 1)
        lines.push_back(text.substr(start, brk - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Compares whole lines for equality, but neither their order nor whether they stand together.
bool ContainsAll(const std::vector<std::u16string>& lines, const std::u16string& text)
{
    for (const auto& line : Lines(text))
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) return false;
    return true;
}

class Operations : public OperationsFixture {
protected:
    void SetUp() override
    {
        // The base set-up and startEngine() must come first, because ctx() reaches through
        // engine_.
        OperationsFixture::SetUp();
        startEngine(NorChip(kOperationsChip));
        ctx().runtime.InvokeFrom = 1;
        // 0xFF is also the value of the erased chip. With it a program covers the image's range
        // alone; another fill character extends the program to the whole chip.
        ctx().runtime.paddingCharacter = 0xFF;
    }
    // Places the first `length` bytes of the loaded image at chip address `from`; `from` is not an
    // offset into the image. It sets the context only, so it has to run before the operation that
    // uses it.
    void partialRange(uint32_t from, uint32_t length)
    {
        ctx().Prog_PartialProgram = true;
        ctx().Prog_CustomizedAddrFrom = from;
        ctx().Prog_CustomizedDataLength = length;
    }
    std::vector<DriverTransfer> ofKind(char kind) const
    {
        std::vector<DriverTransfer> out;
        for (auto& t : transfers())
            if (t.kind == kind) out.push_back(t);
        return out;
    }
};

TEST_F(Operations, ProgramsThePartialRangeFromWhole512ByteUnits)
{
    const auto image = Counting(0x400);
    loadImage(image);
    partialRange(0x1234, 0x100);
    ASSERT_TRUE(engine_->threadProgram(0));

    const auto programs = ofKind('P');
    ASSERT_EQ(programs.size(), 1u);
    // 0x1234 rounds down to 0x1200 and the end 0x1334 rounds up to 0x1400, giving one 512-byte
    // unit. The image starts 0x34 bytes into it, and the bytes around it carry the fill character.
    EXPECT_EQ(programs[0].range, CAddressRange(0x1200, 0x1400));
    std::vector<uint8_t> expected(0x200, 0xFF);
    std::copy_n(image.begin(), 0x100, expected.begin() + 0x34);
    EXPECT_EQ(programs[0].bytes, expected);
    EXPECT_EQ(chipBytes(0x1234, 0x100), std::vector<uint8_t>(image.begin(), image.begin() + 0x100));
    // The operation range keeps the asked addresses; the widened ones appear in the driver's
    // transfer.
    EXPECT_EQ(ctx().runtime.OperationRange, CAddressRange(0x1234, 0x1334));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x01);
    EXPECT_EQ(ctx().chip.file_buff_ptr[0], 0u) << "the download buffer lives for the program only";
    EXPECT_EQ(programmer().leds().state, 3u);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"ATE Region: [0x1234, 0x1334]"));
    EXPECT_TRUE(contains(lines, u"Programming OK."));
    EXPECT_TRUE(contains(lines, u"Operation completed. "));
}

TEST_F(Operations, ProgramsAWholeImageStraightFromItsStore)
{
    const auto image = Counting(0x1000);
    loadImage(image);
    ASSERT_TRUE(engine_->threadProgram(0));
    // 0x1000 bytes are exactly eight units of 512, so nothing has to be padded and the driver can
    // read from the image's own store.
    EXPECT_EQ(lastProgramBuffer(), ctx().chip.nand_file_buff_ptr[0]) << "no copy of the image";
    EXPECT_EQ(ofKind('P').at(0).range, CAddressRange(0, 0x1000));
    EXPECT_EQ(chipBytes(0, 0x1000), image);
    EXPECT_EQ(ctx().chip.file_buff_ptr[0], 0u);
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], 0x1000), image) << "the image stays loaded";

    // An image that ends inside a 512-byte unit gets a buffer of its own.
    resetChip(kOperationsChip);
    // One byte more needs a ninth unit: 0x1001 rounds up to 0x1200. The padding needs room the
    // image's store is not used for, hence the different handle.
    loadImage(Counting(0x1001));
    ASSERT_TRUE(engine_->threadProgram(0));
    EXPECT_NE(lastProgramBuffer(), ctx().chip.nand_file_buff_ptr[0]);
    EXPECT_EQ(ofKind('P').at(0).bytes.size(), 0x1200u);
    EXPECT_EQ(ctx().chip.file_buff_ptr[0], 0u);
}

TEST_F(Operations, FillsTheRestOfTheChipWithTheFillCharacter)
{
    const auto image = Counting(0x1000);
    loadImage(image);
    ctx().runtime.paddingCharacter = 0x00;
    ASSERT_TRUE(engine_->threadProgram(0));
    auto expected = image;
    // The image keeps its first 0x1000 bytes and the fill character takes the remaining 0x3F000 up
    // to the chip's end.
    expected.resize(kOperationsChip, 0x00);
    EXPECT_EQ(chipBytes(0, kOperationsChip), expected);
    EXPECT_TRUE(contains(messages(), u"Spare Memory Region: fill with 00"));
}

// A program request that must be turned down before the driver is asked. An imageSize of 0 means
// no image is loaded, and text may span several lines.
struct Refusal {
    const char* name;
    std::function<void(Context::CKovaContext&)> settings;
    uint32_t imageSize;
    std::u16string text;
};
// GoogleTest finds this by the argument's namespace, so it has to stay beside Refusal. Failures
// then show the case name instead of raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from the fixture.
class ProgramRefusal : public Operations, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProgramRefusal, LeavesTheChipAlone)
{
    const Refusal& r = GetParam();
    if (r.imageSize) loadImage(Counting(r.imageSize));
    // Applied after the load, so the case's settings are the last word before the program starts.
    r.settings(ctx());
    EXPECT_FALSE(engine_->threadProgram(0));
    EXPECT_TRUE(ofKind('P').empty());
    // startEngine() leaves the chip erased, so 0xFF throughout means that not a byte was written.
    EXPECT_EQ(chipBytes(0, kOperationsChip), std::vector<uint8_t>(kOperationsChip, 0xFF));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x10);
    EXPECT_FALSE(ctx().runtime.getResult());
    EXPECT_EQ(programmer().leds().state, 2u);
    EXPECT_TRUE(ContainsAll(messages(), r.text)) << platform::Utf16ToUtf8(r.text);
}

// The cases sit right at the limits: an image one byte larger than the chip, and a start equal to
// the chip size, one past the last address 0x3ffff.
const Refusal kRefusals[] = {
    {"NoImage", [](Context::CKovaContext&) {}, 0, u"Error: No file loaded, operation aborted!"},
    {"LargerThanTheChip", [](Context::CKovaContext&) {}, kOperationsChip + 1,
     u"Error: End Address 0x40001 beyond the size of chip(size: 0x40000 bytes)\nOperation aborted."},
    {"StartPastTheChip",
     [](Context::CKovaContext& c) {
         c.Prog_PartialProgram = true;
         c.Prog_CustomizedAddrFrom = kOperationsChip;
     },
     0x100, u"Error: Starting Address 0x40000 > 0x3ffff(end of chip)\nOperation aborted"},
    {"EndBeforeTheEndOfTheImage",
     [](Context::CKovaContext& c) {
         // The end address 0xFF falls inside the 0x200-byte image, so the image would be cut
         // short; that is refused, not trimmed.
         c.Prog_PartialProgramEndAddr = true;
         c.Prog_CustomizedAddrEnd = 0xFF;
     },
     0x200, u"Error: End Address 0xff less than the end of file(size: 0x200 bytes).\nOperation aborted!"},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(Operations, AFailedDriverProgramIsReported)
{
    loadImage(Counting(0x200));
    // Set after the image is loaded, so the program passes its checks and fails in the driver. The
    // result code is the same 0x10 as for a refusal; the message tells them apart.
    failTransfers(true);
    EXPECT_FALSE(engine_->threadProgram(0));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x10);
    EXPECT_TRUE(contains(messages(), u"Error: Programming Failed."));
}

TEST_F(Operations, DataFlashGetsWholePagesFromThePageOfTheStart)
{
    bindDataFlash(u"AT45DBxxxD");
    const auto image = Counting(600);
    loadImage(image);
    // With 264-byte pages, address 600 is page 2, offset 72, and the end 1200 falls in page 4, so
    // three whole pages are sent.
    partialRange(600, 600);
    ctx().runtime.paddingCharacter = 0xFF;
    ASSERT_TRUE(engine_->threadProgram(0));

    const auto programs = ofKind('P');
    ASSERT_EQ(programs.size(), 1u);
    // Pages start 512 apart in device addresses, so page 2 is at 1024. The end is that start plus
    // the 792 bytes sent, not the address of a later page.
    EXPECT_EQ(programs[0].range, CAddressRange(2 * 512, 2 * 512 + 3 * 264));
    std::vector<uint8_t> expected(3 * 264, 0xFF);
    // 72 fill bytes come before the 600 image bytes and 120 after them. The message gives the
    // start itself: 2 * 512 + 72 = 0x448.
    std::copy(image.begin(), image.end(), expected.begin() + 72);
    EXPECT_EQ(programs[0].bytes, expected);
    EXPECT_TRUE(contains(messages(), u"Translate address 0x258 to page+offset 0x448."));
}

TEST_F(Operations, VerifyComparesTheImageOverWholeUnits)
{
    const auto image = Counting(0x400);
    loadImage(image);
    partialRange(0x1234, 0x100);
    ASSERT_TRUE(engine_->threadProgram(0));
    // VerifyChip is called here without the verify body around it, so the range check is run by
    // hand first.
    ASSERT_TRUE(ProjectTestAccess::ValidateProgramParameters(*engine_, 0));
    EXPECT_TRUE(ProjectTestAccess::VerifyChip(*engine_, ctx().runtime.OperationRange, 0));
    auto verifies = ofKind('V');
    ASSERT_EQ(verifies.size(), 1u);
    // The driver reads a whole 64 KiB unit, while the second range limits the comparison to the
    // programmed bytes.
    EXPECT_EQ(verifies[0].range, CAddressRange(0, 0x10000));
    EXPECT_EQ(verifies[0].compared, CAddressRange(0x1234, 0x1334));
    EXPECT_TRUE(contains(messages(), u"Reading From Address [0x1234, 0x1334] ..."));

    // One bit of the chip changes under the image.
    driver_.function<uint8_t* (*)()>("MemoryChip_Content")()[0x1300] ^= 0x04;
    EXPECT_FALSE(ProjectTestAccess::VerifyChip(*engine_, ctx().runtime.OperationRange, 0));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x60);
}

TEST_F(Operations, VerifyAfterAFillComparesTheImagesBytes)
{
    const auto image = Counting(0x1000);
    loadImage(image);
    ctx().runtime.paddingCharacter = 0x00;
    ASSERT_TRUE(engine_->threadProgram(0));
    ASSERT_TRUE(ProjectTestAccess::ValidateProgramParameters(*engine_, 0));
    // The fill makes the operation range the whole chip, but the compare below stops at the
    // image's 0x1000 bytes, so the filled area is not verified.
    EXPECT_EQ(ctx().runtime.OperationRange, CAddressRange(0, kOperationsChip));
    EXPECT_TRUE(ProjectTestAccess::VerifyChip(*engine_, ctx().runtime.OperationRange, 0));
    EXPECT_EQ(ofKind('V').back().compared, CAddressRange(0, 0x1000));
    EXPECT_EQ(ofKind('V').back().range, CAddressRange(0, 0x10000));
}

TEST_F(Operations, VerifyBodyFailsWhatItCannotCompare)
{
    // Nothing loaded.
    EXPECT_FALSE(engine_->threadCompareFileAndChip(0));
    auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Error: No loaded file to compare."));
    EXPECT_TRUE(contains(lines, u"Error: Verify Failed."));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x20);

    // A range the program would refuse is not compared either.
    loadImage(Counting(0x100));
    // The start equals the chip size. The file is loaded this time, so it is the range check that
    // stops the verify before a transfer.
    partialRange(kOperationsChip, 0x10);
    EXPECT_FALSE(engine_->threadCompareFileAndChip(0));
    lines = messages();
    EXPECT_TRUE(contains(lines, u"Error: Starting Address 0x40000 > 0x3ffff(end of chip)"));
    EXPECT_TRUE(contains(lines, u"Error: Verify Failed."));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x20);
    EXPECT_EQ(programmer().leds().state, 2u);
    EXPECT_TRUE(ofKind('V').empty());
}

TEST_F(Operations, ConfiguredReadCutsTheAskedBytesOutOfWholeUnits)
{
    const auto content = Counting(kOperationsChip, 4);
    fillChip(content);
    // The 0x20 bytes cross the unit border at 0x20000, ending at 0x20010, so two units from
    // 0x10000 to 0x30000 are read and the result is cut out of them.
    ctx().Read_CustomizedAddrFrom = 0x1FFF0;
    ctx().Read_CustomizedDataLength = 0x20;
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    EXPECT_EQ(ofKind('R').back().range, CAddressRange(0x10000, 0x30000));
    EXPECT_EQ(engine_->programmer(0).readData, std::vector<uint8_t>(content.begin() + 0x1FFF0, content.begin() + 0x20010));
    EXPECT_EQ(ctx().runtime.readRange, CAddressRange(0x1FFF0, 0x20010));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x01);

    ctx().Read_CustomizedAddrFrom = 0x3FF00;
    ctx().Read_CustomizedDataLength = 0;
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    EXPECT_EQ(engine_->programmer(0).readData, std::vector<uint8_t>(content.begin() + 0x3FF00, content.end()))
        << "no length: to the chip's end";

    ctx().Read_CustomizedAddrFrom = 0;
    ctx().Read_CustomizedDataLength = 0x10;
    // Drops the messages of the two reads above, so the line found below belongs to the read from
    // 0.
    messages();
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    EXPECT_EQ(engine_->programmer(0).readData, content) << "from 0 the whole chip, whatever the length";
    EXPECT_TRUE(contains(messages(), u"Reading a whole memory of 0x40000 bytes..."));
}

TEST_F(Operations, ConfiguredReadChecksTheRangeAgainstTheChip)
{
    ctx().Read_CustomizedAddrFrom = kOperationsChip;
    // The count must not move: a start at the chip size is refused before the driver is called.
    const size_t before = transfers().size();
    EXPECT_FALSE(engine_->threadConfiguredReadChip(0));
    EXPECT_EQ(transfers().size(), before);
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x60);
    EXPECT_TRUE(contains(messages(), u"Error: Starting address exceeding memory size, operation aborted."));

    // The end would be 0x40010, 0x10 past the chip. Unlike a bad start this is a warning, and the
    // read succeeds.
    ctx().Read_CustomizedAddrFrom = kOperationsChip - 0x10;
    ctx().Read_CustomizedDataLength = 0x20;
    EXPECT_TRUE(engine_->threadConfiguredReadChip(0));
    EXPECT_TRUE(ContainsAll(messages(), u"Warning: End address exceeding memory size,\n    - operation aborted when "
                                        u"reaching memory capacity."));
}

TEST_F(Operations, DataFlashReadsFromTheUpperHalfOfTheChip)
{
    bindDataFlash(u"AT45DBxxxE");
    fillChip(Counting(0x84000 * 2, 7));
    ctx().Read_CustomizedAddrFrom = 0x50008;
    ctx().Read_CustomizedDataLength = 8;
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    // The asked 0x50008 is first lowered to the 64 KiB border 0x50000, then translated: page 1241,
    // offset 56.
    const uint32_t page = 0x50000 / 264, offset = 0x50000 % 264;
    // 1241 * 512 + 56 = 0x9B238, beyond the chip's 0x84000 data bytes, which is why the memory
    // chip is made twice that size. The asked bytes lie 8 further on, still in the same page.
    const uint32_t device = page * 512 + offset;
    EXPECT_EQ(ofKind('R').back().range.start, device);
    EXPECT_EQ(engine_->programmer(0).readData, chipBytes(device + 8, 8));
}

TEST_F(Operations, ReadIntoAFileHoldsExactlyTheAskedBytes)
{
    const auto content = Counting(kOperationsChip, 8);
    fillChip(content);
    // Marker bytes that a read into memory would replace; they must survive a read into a file.
    engine_->programmer(0).readData = {1, 2, 3};
    ctx().is_EditSaveChipMem = true;
    ctx().readToFilePath[0] = work("chip.bin").u16string();
    ctx().Read_CustomizedAddrFrom = 0x1234;
    ctx().Read_CustomizedDataLength = 0x100;
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    // The range goes to the driver as asked, without the widening to 64 KiB units that reads into
    // memory get.
    EXPECT_EQ(ofKind('R').back().range, CAddressRange(0x1234, 0x1334));
    std::ifstream file(work("chip.bin"), std::ios::binary);
    const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(saved, std::vector<uint8_t>(content.begin() + 0x1234, content.begin() + 0x1334));
    EXPECT_EQ(engine_->programmer(0).readData, (std::vector<uint8_t>{1, 2, 3})) << "the memory copy stays";
}

TEST_F(Operations, NextDifferenceSearchReadsWithoutLeds)
{
    // Puts the LEDs in state 0 first, so a read that touched them would show as 2 or 3.
    engine_->InitLED(0);
    ctx().is_EditNextDiff = true;
    ASSERT_TRUE(engine_->threadReadChip(CAddressRange(0x100, 0x200), 0));
    EXPECT_EQ(programmer().leds().state, 0u);
    EXPECT_EQ(engine_->programmer(0).readData, std::vector<uint8_t>(0x100, 0xFF));
}

TEST_F(Operations, AFailedReadIsReported)
{
    failTransfers(true);
    EXPECT_FALSE(engine_->threadReadChip(0));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x60);
    EXPECT_EQ(programmer().leds().state, 2u);
}

// A whole-chip read over the last one lands in that read's memory and holds the
// new read's bytes; a failed one leaves none of the last read's bytes there.
TEST_F(Operations, AReadAgainLandsInTheLastReadsMemory)
{
    fillChip(Counting(kOperationsChip, 1));
    ASSERT_TRUE(engine_->threadReadChip(0));
    const uint8_t* memory = engine_->programmer(0).readData.data();

    const auto changed = Counting(kOperationsChip, 9);
    fillChip(changed);
    ASSERT_TRUE(engine_->threadReadChip(0));
    EXPECT_EQ(engine_->programmer(0).readData, changed);
    EXPECT_EQ(engine_->programmer(0).readData.data(), memory) << "the last read's memory";

    failTransfers(true);
    EXPECT_FALSE(engine_->threadReadChip(0));
    // The result keeps the length of the whole chip but holds zeros, so it cannot be mistaken for
    // the earlier content.
    EXPECT_EQ(engine_->programmer(0).readData, std::vector<uint8_t>(kOperationsChip, 0));
}

// A configured read from an offset lands in the last read's memory as well (its
// transfer widened to whole 64 KiB units, cut to the asked bytes afterwards).
TEST_F(Operations, AConfiguredReadFromAnOffsetLandsInTheLastReadsMemory)
{
    // 0x100 bytes past a unit border, so the transfer starts at 0x10000 and the first 0x100 bytes
    // must be cut off without moving the result to new memory.
    constexpr uint32_t kFrom = 0x10100;
    // A reference, not a copy: the checks on data() need the engine's own vector.
    auto& read = engine_->programmer(0).readData;
    ctx().Read_CustomizedAddrFrom = kFrom;
    ctx().Read_CustomizedDataLength = 0;  // to the chip's end
    fillChip(Counting(kOperationsChip, 3));
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    const uint8_t* memory = read.data();

    const auto changed = Counting(kOperationsChip, 5);
    fillChip(changed);
    ASSERT_TRUE(engine_->threadConfiguredReadChip(0));
    EXPECT_EQ(read, std::vector<uint8_t>(changed.begin() + kFrom, changed.end()));
    EXPECT_EQ(read.data(), memory) << "the last read's memory";

    failTransfers(true);
    EXPECT_FALSE(engine_->threadConfiguredReadChip(0));
    // The length is that of the asked range, 0x2FF00, not of the widened transfer.
    EXPECT_EQ(read, std::vector<uint8_t>(kOperationsChip - kFrom, 0)) << "none of the last read's bytes";
}

TEST_F(Operations, ALargeImageIsHeldOnceThroughLoadProgramVerifyAndRead)
{
    constexpr uint32_t kLarge = 16u << 20;
    ASSERT_TRUE(engine_->Init(NorChip(kLarge), 0));
    resetChip(kLarge);
    const auto image = Counting(kLarge, 3);
    // Taken after the engine is bound to the large chip, so the differences below count what the
    // steps themselves hold.
    const uint64_t before = vm_bytes_in_use();
    // After each step the stores hold the image once, and no download, read or
    // hex editor store is left.
    auto expectOneImage = [&](const char* step) {
        EXPECT_EQ(vm_bytes_in_use() - before, kLarge) << step;
        EXPECT_EQ(ctx().chip.edit_buff_ptr, 0u) << step;
        EXPECT_EQ(ctx().chip.file_buff_ptr[0], 0u) << step;
        EXPECT_EQ(ctx().chip.file_read_buff_ptr[0], 0u) << step;
    };
    loadImage(image);
    expectOneImage("load");
    ASSERT_TRUE(engine_->threadProgram(0));
    EXPECT_EQ(lastProgramBuffer(), ctx().chip.nand_file_buff_ptr[0]) << "programmed from the image itself";
    expectOneImage("program");
    ASSERT_TRUE(engine_->threadCompareFileAndChip(0));
    expectOneImage("verify");
    // The result lands in the readData vector, outside the counted stores, so the total stays at
    // one image.
    ASSERT_TRUE(engine_->threadReadChip(0));
    EXPECT_TRUE(engine_->programmer(0).readData == image);
    expectOneImage("read");
    ASSERT_TRUE(engine_->threadReadChip(0)) << "again, over the last read";
    expectOneImage("second read");
}

// A read into a file goes through a store of its own: without one it is refused
// before the driver is asked. A read into memory lands in the vector its result
// lives in and needs no store folder.
TEST_F(Operations, AReadWithoutMemoryForItsStoreIsRefused)
{
    const auto content = Counting(0x1000, 4);
    fillChip(content);
    // A plain file stands where the store folder's parent would have to be, so "blocker/stores"
    // cannot be created.
    writeFile("blocker", {1});
    std::vector<uint8_t> data{1, 2};
    ScopedEnv storeFolder("KOVATRON_VMPOOL_DIR", work("blocker/stores"));
    ctx().is_EditSaveChipMem = true;
    ctx().readToFilePath[0] = work("chip.bin").u16string();
    EXPECT_FALSE(ProjectTestAccess::RangeRead(*engine_, CAddressRange(0, 0x1000), data, 0));
    EXPECT_TRUE(ofKind('R').empty()) << "the driver is not asked to read";
    EXPECT_TRUE(contains(messages(), u"Error: Not enough memory to hold a read of 4096 bytes."));
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2})) << "the memory copy stays";

    // The store folder is still unusable; reading into memory has to succeed regardless.
    ctx().is_EditSaveChipMem = false;
    EXPECT_TRUE(ProjectTestAccess::RangeRead(*engine_, CAddressRange(0, 0x1000), data, 0));
    EXPECT_EQ(data, content);
    EXPECT_EQ(ctx().chip.file_read_buff_ptr[0], 0u) << "no store is left over the result";
}

}  // namespace
}  // namespace kova::test
