// chipdrv_n25qxxx_large_4die against the emulated four-die N25Q/MT25Q stack: round
// trips on both programmer models, die erases, the window reads through the
// extended address register, the two program paths, the configuration registers,
// the lock bits and the refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "N25qSupport.h"
#include "kova/lib/usblink.h"

namespace kova::test {
namespace {

// Runs the four-die driver library's exports against an emulated chip and judges them by the
// contents left behind, the chip's registers and the recorded trace of what went over the link. A
// typical test binds a record with use(), prepares contents or faults through h(), clears the
// trace and then calls one export, so the trace holds that export's traffic alone. Frame checks
// pick commands by their first byte, and set-up checks show which address ranges the programmer
// was told to stream. Reads see the chip as 16 MiB windows, which is why many expected addresses
// are relative to a window and not to the chip.
constexpr const char* kFourDieLibrary = "chipdrv_n25qxxx_large_4die";

// The size is in bytes and is varied independently of the type text, so a test can change the
// capacity while the part name stays the same.
memory_id FourDieRecord(std::u16string type, uint32_t size)
{
    return N25qRecordOf(std::move(type), u"N25Qxxx_Large_4Die", u"chipdrv_n25qxxx_large_4die", size);
}

// An empty vector counts as erased, because all_of is true when there is nothing to look at.
bool AllErased(const std::vector<uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// Ties the tests to the four-die library. The base class supplies use(), which sets up a record,
// and h(), the harness that the tests then work on.
class FourDie : public N25qDriverTest {
protected:
    FourDie() : N25qDriverTest(kFourDieLibrary) {}
};

// The ranges are chosen for their edges. With 32 MiB dies, 32 MiB - 0x8100 to 64 MiB + 0x8100
// crosses two die borders and starts and ends off any 64 KiB sector border; with 64 MiB dies the
// third case straddles the first die border; the last one ends on the chip's final byte.
TEST_F(FourDie, RoundTripsOnBothModelsWithTheBlocksProtectedFirst)
{
    struct Case {
        const char16_t* type;
        uint32_t size;
        emu::ProgrammerModel model;
        CAddressRange range;
    };
    const Case cases[] = {
        {u"N25Q00AA13", 128 * MiB, emu::ProgrammerModel::Zell, {0, 128 * MiB}},
        {u"N25Q00AA11", 128 * MiB, emu::ProgrammerModel::Varn, {32 * MiB - 0x8100, 64 * MiB + 0x8100}},
        {u"MT25QL02GCBB", 256 * MiB, emu::ProgrammerModel::Zell, {64 * MiB - 0x20000, 64 * MiB + 0x21000}},
        {u"MT25QU02GCBB", 256 * MiB, emu::ProgrammerModel::Varn, {256 * MiB - 0x30000, 256 * MiB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.start);
        use(FourDieRecord(c.type, c.size), {}, c.model);
        const auto& t = h().ctx().serialFlash.SerialFlashCmdTable;
        EXPECT_EQ((std::vector<int>{t.RDSR, t.WRSR, t.chipErase, t.modeWrite, t.modeRead, t.blockErase, t.WriteCom,
                                    t.ReadCom}),
                  (std::vector<int>{0x05, 0x01, 0xC4, 0x0C, 0x01, 0xD8, 0x02, 0x03}));
        // Asks the driver to put the protection back when it is done; the 0x5C check after the
        // round trip rests on this flag.
        h().ctx().serialFlash.is_ProtectAfterOperation = true;
        h().nor().setStatusRegisters(0x5C, 0);  // BP3..BP0 set: the whole chip protected
        h().clearTrace();
        // The erase starts with the block protect bits set, so it can succeed only if the driver
        // clears them first.
        ASSERT_TRUE(h().chipErase());
        EXPECT_EQ(Heads(h().chipFrames(), 0xC4).size(), 4u);
        // The image is as long as the range and seeded with its start, so its index 0 belongs at
        // c.range.start and not at chip address 0.
        const auto image = Pattern(c.range.end - c.range.start, c.range.start);
        ASSERT_NO_FATAL_FAILURE(ExpectRoundTrip(h(), c.range, c.size, image));
        EXPECT_EQ(h().nor().statusRegister1() & 0x5C, 0x5C) << "protected again";
        EXPECT_EQ(Stack(h()).volatileConfig(), 0xFB);
        EXPECT_EQ(Stack(h()).enhancedVolatileConfig(), 0xFF);
        EXPECT_FALSE(h().nor().fourByteMode());
        EXPECT_EQ(h().traceFault(), std::nullopt);
    }
}

// One die erase clears one quarter of the chip, so a whole erase needs four, each addressed by the
// first byte of its die. For 128 MiB the dies start at 0, 0x02000000, 0x04000000 and 0x06000000,
// which gives the top bytes 0x00, 0x02, 0x04 and 0x06; 256 MiB doubles the step.
TEST_F(FourDie, AChipEraseIsFourDieErasesAtTheDiesBases)
{
    struct Case {
        uint32_t size;
        std::vector<uint8_t> tops;
    };
    for (const Case& c : {Case{128 * MiB, {0x00, 0x02, 0x04, 0x06}}, Case{256 * MiB, {0x00, 0x04, 0x08, 0x0C}}}) {
        SCOPED_TRACE(c.size);
        use(FourDieRecord(u"MT25QL02GCBB", c.size));
        std::vector<uint8_t> content(c.size, 0xFF);
        // Puts one programmed byte in each die, at 5, 32 MiB + 5 and so on for the smaller chip. A
        // die that was skipped would then fail the AllErased check even if its command frame
        // looked right.
        for (uint32_t die = 0; die < 4; ++die) content[die * (c.size / 4) + 5] = 0x00;
        h().setContent(content);
        h().clearTrace();
        ASSERT_TRUE(h().chipErase());
        EXPECT_FALSE(h().traceFault()) << h().traceFault().value_or("");
        std::vector<std::vector<uint8_t>> expected;
        for (uint8_t top : c.tops) expected.push_back({0xC4, top, 0, 0, 0});
        EXPECT_EQ(Heads(h().chipFrames(), 0xC4), expected);
        EXPECT_TRUE(AllErased(h().content()));
        EXPECT_FALSE(h().nor().fourByteMode());
    }
}

// Three address bytes reach 16 MiB, so 0x120000 goes out as 12 00 00, while 0x5120000 lies above
// that and needs 05 12 00 00. Leaving out the top byte would erase sector 0x120000 instead.
TEST_F(FourDie, ASectorListUsesThreeAddressBytesUpTo16MiBAndFourAbove)
{
    struct Case {
        uint32_t size;
        uint32_t sector;
        std::vector<uint8_t> request;
    };
    for (const Case& c : {Case{16 * MiB, 0x120000, {0xD8, 0x12, 0x00, 0x00}},
                          Case{128 * MiB, 0x5120000, {0xD8, 0x05, 0x12, 0x00, 0x00}}}) {
        SCOPED_TRACE(c.size);
        use(FourDieRecord(u"N25Q00AA13", c.size));
        // Starts from all zeros so that the erased area shows its borders: the sector's first and
        // last bytes must turn to 0xFF and the byte right after its 64 KiB must stay 0x00.
        h().fill(0x00);
        h().clearTrace();
        ASSERT_TRUE(h().batchErase({c.sector}));
        EXPECT_FALSE(h().traceFault()) << h().traceFault().value_or("");
        const auto requests = SpiCommandHeads(h().programmer().trace(), 0xD8);
        // Comparing the whole list also proves that exactly one erase request was sent.
        EXPECT_EQ(requests, std::vector<std::vector<uint8_t>>{c.request});
        const auto content = h().content();
        EXPECT_EQ(content[c.sector], 0xFF);
        EXPECT_EQ(content[c.sector + 0xFFFF], 0xFF);
        EXPECT_EQ(content[c.sector + 0x10000], 0x00);
        EXPECT_FALSE(h().nor().fourByteMode());
    }
    // An empty list: nothing erased, and true.
    h().clearTrace();
    EXPECT_TRUE(h().batchErase({}));
    EXPECT_FALSE(h().traceFault()) << h().traceFault().value_or("");
}

// Both cases use the same size and the same blank image, so the type text alone decides whether
// the register writes 0x81 and 0x61 are sent.
TEST_F(FourDie, Mt35PartsSkipTheConfigurationRegisters)
{
    struct Case {
        const char16_t* type;
        size_t writes;
    };
    for (const Case& c : {Case{u"N25Q00AA13", 1}, Case{u"MT35XU02GCBA2xxx", 0}}) {
        SCOPED_TRACE(c.writes);
        use(FourDieRecord(c.type, 128 * MiB));
        h().setImage(std::vector<uint8_t>(0x10000, 0xFF));
        h().ctx().runtime.OperationRange = {0, 0x10000};
        h().clearTrace();
        ASSERT_TRUE(h().verify({0, 0x10000}, {0, 0x10000}));
        EXPECT_EQ(Heads(h().chipFrames(), 0x81).size(), c.writes);
        EXPECT_EQ(Heads(h().chipFrames(), 0x61).size(), c.writes);
        h().clearTrace();
        // The read set-up must succeed for both parts; for the MT35 type it does so without
        // sending the chip a single frame.
        ASSERT_TRUE(h().get(chip::exports::beforeRead)(&h().ctx(), 0));
        EXPECT_EQ(h().chipFrames().empty(), c.writes == 0);
    }
}

// The driver writes 0xFB and reads it back. With bit 0x08 held at 0 the register shows 0xF3, so
// the comparison fails on each of the three tries and the export gives up. A blank check then
// fails too, before any read is set up.
TEST_F(FourDie, AConfigurationRegisterThatNeverReadsFbFailsTheReadSetUp)
{
    use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
    h().chip().faults().bitsNeverSet[2] = 0x08;  // the volatile configuration register reads 0xF3
    h().clearTrace();
    EXPECT_FALSE(h().get(chip::exports::beforeRead)(&h().ctx(), 0));
    EXPECT_EQ(Heads(h().chipFrames(), 0x85).size(), 3u);
    EXPECT_FALSE(h().blankCheck({0, 0x10000}));
    EXPECT_TRUE(ReadSetups(h().programmer().trace()).empty());
}

// The window is the address divided by 16 MiB, and the set-up carries the remainder. The range
// from 24 to 40 MiB therefore becomes window 1 at 8 to 16 MiB, then window 2 at 0 to 8 MiB; 127
// MiB is window 7 at 15 MiB.
TEST_F(FourDie, ReadsSelectEachWindowThroughTheExtendedAddressRegister)
{
    use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
    const auto content = Pattern(128 * MiB, 4);
    h().setContent(content);
    const WindowRead cases[] = {
        {{24 * MiB, 40 * MiB}, {{0xC5, 1}, {0xC5, 2}}, {{8 * MiB, 16 * MiB}, {0, 8 * MiB}}},
        {{36 * MiB, 37 * MiB}, {{0xC5, 2}}, {{4 * MiB, 5 * MiB}}},
        {{127 * MiB, 128 * MiB - 0x100}, {{0xC5, 7}}, {{15 * MiB, 16 * MiB - 0x100}}},  // a short last packet
    };
    ExpectWindowReads(h(), content, cases);
}

// The read-back must equal the window, not merely contain its bits. Window 0 has no bits to miss,
// and 3 includes the bit of window 1, so a masked comparison would accept both cases and read from
// the wrong 16 MiB. After three tries the read fails with no data requested.
TEST_F(FourDie, TheWindowRegisterMustShowTheWindowExactly)
{
    struct Case {
        uint8_t neverClear;
        CAddressRange range;
    };
    // Window 0 with a register stuck at 1; window 1 with one that shows 3.
    for (const Case& c : {Case{0x01, {0, 0x10000}}, Case{0x02, {16 * MiB, 16 * MiB + 0x10000}}}) {
        SCOPED_TRACE(c.neverClear);
        use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
        h().chip().faults().bitsNeverClear[1] = c.neverClear;
        h().clearTrace();
        EXPECT_FALSE(h().read(c.range));
        EXPECT_EQ(Heads(h().chipFrames(), 0xC5).size(), 3u);
        EXPECT_TRUE(ReadSetups(h().programmer().trace()).empty());
    }
}

// A range goes out by windows when it crosses a 16 MiB border and also ends inside a window. From
// 0 to 32 MiB it crosses one but ends on a border, so one set-up covers it; from 0 to 24 MiB it is
// split at 16 MiB and program-mode requests appear.
TEST_F(FourDie, ProgramsGoAsOneRangeOrByWindows)
{
    struct Case {
        CAddressRange range;
        std::vector<std::pair<uint32_t, uint32_t>> setups;
        bool withMode;
    };
    const Case cases[] = {
        {{0, 32 * MiB}, {{0, 32 * MiB}}, false},
        {{0, 24 * MiB}, {{0, 16 * MiB}, {16 * MiB, 24 * MiB}}, true},
        {{16 * MiB - 0x200, 16 * MiB + 0x8200}, {{16 * MiB - 0x200, 16 * MiB}, {16 * MiB, 16 * MiB + 0x8200}}, true},
        {{0x1000, 0x1000 + 0x1F0}, {{0x1000, 0x11F0}}, false},  // a short last packet
    };
    use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.end);
        // Programming can only turn ones into zeros, so what the previous case left must be erased
        // before the next image goes in.
        h().fill(0xFF);
        const auto image = Pattern(c.range.end - c.range.start, c.range.end);
        h().setProgramBuffer(image);
        // Counted as they pass: a whole-chip trace outgrows the trace's capacity.
        auto setups = std::make_shared<std::vector<emu::TraceEntry>>();
        auto modeRequests = std::make_shared<size_t>(0);
        // The lambda holds its own shared pointers, so the counters stay valid even if the ASSERT
        // below leaves the test while the consumer is still installed.
        h().programmer().setTraceConsumer([setups, modeRequests](const emu::TraceEntry& e) {
            if (e.kind == emu::TraceEntry::Kind::Setup) setups->push_back(e);
            if (e.kind == emu::TraceEntry::Kind::Control && e.request == wire::kProgramMode) ++*modeRequests;
        });
        ASSERT_TRUE(h().program(c.range));
        // Detaches the consumer before the results are judged, so that later traffic no longer
        // changes the counts.
        h().programmer().setTraceConsumer({});
        EXPECT_EQ(WriteSetups(*setups), c.setups);
        EXPECT_EQ(*modeRequests > 0, c.withMode);
        const auto content = h().content();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + c.range.start));
        // The byte after the range must be untouched, which matters most for the short last
        // packet. No case may end at the chip's end, or this index would run past the contents.
        EXPECT_EQ(content[c.range.end], 0xFF);
        EXPECT_FALSE(h().nor().fourByteMode());
    }
}

// The image's first byte belongs to the start of the operation range, so chip address 0x10000 is
// compared with image index 0.
TEST_F(FourDie, AVerifyFromAnOffsetComparesWithTheImagesStart)
{
    use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
    const auto image = Pattern(0x30000, 3);
    auto content = std::vector<uint8_t>(128 * MiB, 0xFF);
    std::copy(image.begin(), image.end(), content.begin() + 0x10000);
    h().setContent(content);
    h().setImage(image);
    h().ctx().runtime.OperationRange = {0x10000, 0x40000};
    EXPECT_TRUE(h().verify({0x10000, 0x40000}, {0x10000, 0x40000}));
    // Flips one bit in the last byte of the range, 0x3FFFF, to show that the comparison reaches
    // the end.
    h().chip().faults().flipOnRead(0x3FFFF, 0x01);
    EXPECT_FALSE(h().verify({0x10000, 0x40000}, {0x10000, 0x40000}));
}

// The bad byte at 15 MiB lies in window 0, so window 1 must never be selected: one register write
// and one read set-up are expected for a range that spans two windows.
TEST_F(FourDie, ABlankCheckStopsAtTheFirstWindowThatIsNotBlank)
{
    use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
    auto content = std::vector<uint8_t>(128 * MiB, 0xFF);
    content[15 * MiB] = 0x7F;  // window 0
    h().setContent(content);
    h().clearTrace();
    EXPECT_FALSE(h().blankCheck({0, 32 * MiB}));
    EXPECT_EQ(Heads(h().chipFrames(), 0xC5), (std::vector<std::vector<uint8_t>>{{0xC5, 0}}));
    EXPECT_EQ(ReadSetups(h().programmer().trace()).size(), 1u);
    // Windows 1 and 2 are blank, so the earlier failure must not carry over into this call.
    EXPECT_TRUE(h().blankCheck({16 * MiB, 48 * MiB}));
}

TEST_F(FourDie, LocksOfSecurePartsAndTheNonvolatileLockPart)
{
    // "Secure" parts power up locked: the walk clears every sector, above 32 MB too.
    use(FourDieRecord(u"N25Q00AA13 Secure", 128 * MiB));
    const auto image = Pattern(0x1000, 9);
    h().setProgramBuffer(image);
    // 100 MiB lies in the fourth die. The data can only arrive there if the sector's lock bit was
    // cleared first.
    ASSERT_TRUE(h().program({100 * MiB, 100 * MiB + 0x1000}));
    auto content = h().content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + 100 * MiB));
    // The chip's last sector is far outside the programmed 0x1000 bytes, so finding it unlocked
    // shows that the walk covers more than the range in use.
    EXPECT_FALSE(Stack(h()).volatileLocked(128 * MiB - 1));

    // The non-volatile lock bits of "MT25QU256ABA8E" go only when unprotecting with leave.
    expectNonvolatileLocksGoOnlyWhenAllowed([&] { use(FourDieRecord(u"MT25QU256ABA8E", 32 * MiB)); });
}

TEST_F(FourDie, BadInputIsRefusedBeforeAnyChipTraffic)
{
    use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
    ExpectBadInputRefused(h(), 128 * MiB);
}

TEST_F(FourDie, InjectedFaultsFailTheExport)
{
    {
        SCOPED_TRACE("stuck busy");
        use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
        // The chip never reports ready, so the erase has to end with a failure and not poll on
        // without end.
        h().chip().faults().stuckBusy = true;
        EXPECT_FALSE(h().chipErase());
    }
    // The set-up goes in as a callable, so each call starts from a newly bound record. The written
    // return type matters: without it the lambda would return the harness by value.
    ExpectBulkAndLinkFailures([this]() -> DriverHarness& {
        use(FourDieRecord(u"N25Q00AA13", 128 * MiB));
        return h();
    });
}

}  // namespace
}  // namespace kova::test
