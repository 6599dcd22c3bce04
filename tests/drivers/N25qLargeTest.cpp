// chipdrv_n25qxxx_large_2die against the emulated N25Q/MT25Q two-die stack: die
// erases, extended-address windows of the reads, the two program paths, the
// configuration registers, the quad step's non-volatile register and its power
// cycle, the lock bits and the refusals.
#include <gtest/gtest.h>

#include "N25qSupport.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"

namespace kova::test {
namespace {

// Exercises the two-die driver library on an emulated chip, comparing command frames, programmer
// requests and final contents with what the family needs. Tests bind a record through use(),
// arrange the chip or the context, clear the trace and call an export; options set in the context,
// such as quad mode or the supply, must be in place before that call. Some tests also use the
// device functions directly, to bring the chip into a state that no single export leaves behind.
// Chip state lasts between calls in a test, so the order of steps inside one matters.
constexpr const char* kTwoDieLibrary = "chipdrv_n25qxxx_large_2die";

// The voltage defaults to 3.3; the tests about the power cycle pass the wide range "1.8/3.3"
// instead, where the text alone does not settle which supply to return to.
memory_id N25qRecord(std::u16string type, uint32_t size, std::u16string voltage = u"3.3")
{
    return N25qRecordOf(std::move(type), u"N25Qxxx_Large_2Die", u"chipdrv_n25qxxx_large_2die", size,
                        std::move(voltage));
}

// Fixes the library under test; the chip and record are chosen later, by each call to use().
class N25q : public N25qDriverTest {
protected:
    N25q() : N25qDriverTest(kTwoDieLibrary) {}
};

// Looks at the command table straight after binding, before any export has run, so the values must
// come from the binding itself.
TEST_F(N25q, BindingWritesTheFamilysCommandBytes)
{
    use(N25qRecord(u"N25Q512A13", 64 * MiB));
    const auto& t = h().ctx().serialFlash.SerialFlashCmdTable;
    EXPECT_EQ((std::vector<int>{t.RDSR, t.WRSR, t.chipErase, t.modeWrite, t.modeRead, t.blockErase, t.WriteCom,
                                t.ReadCom}),
              (std::vector<int>{0x05, 0x01, 0xC4, 0x0C, 0x01, 0xD8, 0x02, 0x03}));
}

// First moves three volatile states away from their defaults: the address window, the address mode
// and a sector's lock. The first power cycle must undo all three, which makes the checks after it
// meaningful.
TEST_F(N25q, APowerCycleBringsBackThePowerUpState)
{
    use(N25qRecord(u"N25Q512A13 Secure", 64 * MiB));
    // A read in window 1 leaves the extended address register at 1, as the next line confirms.
    ASSERT_TRUE(h().read({16 * MiB, 16 * MiB + 0x100}));
    ASSERT_EQ(h().nor().extendedAddress(), 1);
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x06}, 0));  // EN4B needs write enable on these parts
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0xB7}, 0));
    ASSERT_TRUE(h().nor().fourByteMode());
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x06}, 0));
    // The chip is in 4-byte mode by now, so the command carries four address bytes before the lock
    // value 0x00. In 3-byte mode the same bytes would be split differently.
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0xE5, 0, 0, 0, 0, 0x00}, 0));  // unlocks the first sector
    ASSERT_FALSE(Stack(h()).volatileLocked(0));
    struct Case {
        uint16_t nvcr;
        bool fourByte;
    };
    for (const Case& c : {Case{0xFFFF, false}, Case{0xFFFE, true}}) {
        // Must be set before the supply goes off, because the chip takes its address mode from
        // this register at power-up: with bit 0 clear, as in 0xFFFE, it wakes in 4-byte mode.
        Stack(h()).setNonvolatileConfig(c.nvcr);
        ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 0, 0));
        ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 16, 0));
        EXPECT_EQ(h().nor().extendedAddress(), 0);
        EXPECT_EQ(h().nor().fourByteMode(), c.fourByte);
        EXPECT_TRUE(Stack(h()).volatileLocked(0));  // "Secure" parts power up locked
    }
}

// The second die starts at half the capacity: 32 MiB is 0x02000000 and 64 MiB is 0x04000000, so
// only the top address byte differs between the two parts. Every byte starts at 0x00, so an area
// left out by either erase would show.
TEST_F(N25q, AChipEraseIsTwoDieErasesAtHalfTheChip)
{
    struct Case {
        const char16_t* type;
        uint32_t size;
        uint8_t secondDie;  // top address byte of the second die
    };
    for (const Case& c : {Case{u"N25Q512A13", 64 * MiB, 0x02}, Case{u"MT25QL01GBBB", 128 * MiB, 0x04}}) {
        SCOPED_TRACE(c.size);
        use(N25qRecord(c.type, c.size));
        h().fill(0x00);
        h().clearTrace();
        ASSERT_TRUE(h().chipErase());
        EXPECT_EQ(Heads(h().chipFrames(), 0xC4),
                  (std::vector<std::vector<uint8_t>>{{0xC4, 0, 0, 0, 0}, {0xC4, c.secondDie, 0, 0, 0}}));
        const auto content = h().content();
        EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](uint8_t b) { return b == 0xFF; }));
        EXPECT_FALSE(h().nor().fourByteMode()) << "4-byte mode left again";
        EXPECT_FALSE(h().traceFault());
    }
}

// The emulated chip takes its longest erase time, far beyond the 2 seconds in the record. The
// lower bound shows that the driver waits out its timeout, the upper one that it stops soon after
// and does not sit through the whole erase.
TEST_F(N25q, ADieEraseThatOutlastsTheTimeoutFailsInVirtualTime)
{
    auto record = N25qRecord(u"N25Q512A13", 64 * MiB);
    record.Timeout = 2;  // seconds; a die erase takes minutes
    use(record, {}, emu::ProgrammerModel::Zell, {1.0, {emu::BusyProfile::Kind::Maximum, 0}});
    const auto start = platform::Now();
    EXPECT_FALSE(h().chipErase());
    const auto waited = platform::Now() - start;
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

// The locked sector at 40 MiB is in the second die, which spans 32 to 64 MiB, so the failure of
// the second erase must decide the result even though the first die has no such lock. Bit 0x20 of
// the flag status register is the chip's erase error and is still set when the export returns.
TEST_F(N25q, ADieEraseTheChipRefusesFails)
{
    use(N25qRecord(u"N25Q512A13", 64 * MiB));
    Stack(h()).setNonvolatileLock(40 * MiB, true);  // in the second die
    EXPECT_FALSE(h().chipErase());
    EXPECT_EQ(Stack(h()).flagStatus() & 0x20, 0x20);
}

TEST_F(N25q, BadInputIsRefusedBeforeAnyChipAccess)
{
    auto noTimeout = N25qRecord(u"N25Q512A13", 64 * MiB);
    noTimeout.Timeout = 0;
    use(noTimeout);
    h().clearTrace();
    EXPECT_FALSE(h().chipErase());
    h().setProgramBuffer(std::vector<uint8_t>(0x2000, 0));
    // The buffer matches the range's 0x2000 bytes, but the range runs 0x1000 bytes past the end of
    // the chip.
    EXPECT_FALSE(h().program({64 * MiB - 0x1000, 64 * MiB + 0x1000}));
    // Here and in the next line the address is 64 MiB, the first one that no longer exists on this
    // chip.
    EXPECT_FALSE(h().verify({64 * MiB, 64 * MiB + 1}, {0, 0}));
    EXPECT_FALSE(h().batchErase({64 * MiB}));
    EXPECT_TRUE(h().chipFrames().empty());

    // A quad program on a wide-range part without the host's supply: the power
    // cycle would have nothing to come back to.
    use(N25qRecord(u"MT25QU01GBBB", 128 * MiB, u"1.8/3.3"));
    h().ctx().serialFlash.is_EnWriteQuadIO = true;
    h().setProgramBuffer(std::vector<uint8_t>(0x100, 0));
    h().clearTrace();
    EXPECT_FALSE(h().program({0, 0x100}));
    // Stricter than the frame check above: the whole trace must be empty, so the supply must not
    // even have been switched off.
    EXPECT_TRUE(h().programmer().trace().empty());
}

// A part marked "Secure" needs its locks cleared before it can be changed, so without leave to
// unprotect the erase, the program and the sector erase are each turned down with no frame sent.
TEST_F(N25q, ASecurePartWithoutLeaveToUnprotectIsRefusedBeforeAnyRegisterRead)
{
    use(N25qRecord(u"N25Q512A13 Secure", 64 * MiB));
    AllowAutoUnprotect(h().ctx(), false);
    h().setProgramBuffer(std::vector<uint8_t>(0x100, 0));
    h().clearTrace();
    ClearMessages();
    EXPECT_FALSE(h().chipErase());
    EXPECT_FALSE(h().program({0, 0x100}));
    EXPECT_FALSE(h().batchErase({0}));
    EXPECT_TRUE(h().chipFrames().empty());
    const std::vector<std::u16string> texts{
        u"Auto uprotect is disable!",
        u"You may go to \" Config->Miscellaneous Settings->Flash Options\" to enable unprotect. "};
    const auto messages = Messages();
    // Has to be an ASSERT, since the next check takes the first two messages by iterator and would
    // run past a shorter list.
    ASSERT_GE(messages.size(), 2u);
    // The texts are compared character by character, spelling included, so a change of wording in
    // the driver must be made here as well.
    EXPECT_EQ(std::vector<std::u16string>(messages.begin(), messages.begin() + 2), texts);
}

TEST_F(N25q, ASecurePartIsUnlockedByTheLockWalkBeforeItIsProgrammed)
{
    use(N25qRecord(u"N25Q512A13 Secure", 64 * MiB));
    ASSERT_TRUE(Stack(h()).volatileLocked(0));
    const auto image = Pattern(0x1000, 9);
    h().setProgramBuffer(image);
    ASSERT_TRUE(h().program({32 * MiB, 32 * MiB + 0x1000}));
    auto content = h().content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + 32 * MiB));
    // Only 0x1000 bytes at 32 MiB were programmed, yet the chip's last sector is unlocked too: the
    // walk goes over the whole chip.
    EXPECT_FALSE(Stack(h()).volatileLocked(64 * MiB - 1));
}

// All three records have the same size and voltage, so the type text alone selects the values. The
// N25Q part gets 0xDF in the enhanced register, which is 0xFF with bit 5 cleared, and the MT35
// part gets no register write at all.
TEST_F(N25q, EveryOperationSetsTheConfigurationRegistersButOnMt35Parts)
{
    struct Case {
        const char16_t* type;
        std::vector<std::vector<uint8_t>> vcr, evcr;
    };
    const Case cases[] = {
        {u"N25Q512A13", {{0x81, 0xFB}}, {{0x61, 0xDF}}},
        {u"MT25QL01GBBB", {{0x81, 0xFB}}, {{0x61, 0xFF}}},
        {u"MT35XL512ABA", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::u16string_view(c.type).size());
        use(N25qRecord(c.type, 64 * MiB));
        h().setImage(std::vector<uint8_t>(0x1000, 0xFF));
        h().ctx().runtime.OperationRange = {0, 0x1000};
        h().clearTrace();
        ASSERT_TRUE(h().verify({0, 0x1000}, {0, 0x1000}));
        EXPECT_EQ(Heads(h().chipFrames(), 0x81), c.vcr);
        EXPECT_EQ(Heads(h().chipFrames(), 0x61), c.evcr);
    }
}

// Each window is selected by one register write followed by one set-up with addresses inside that
// window. A whole 64 MiB read is thus four set-ups of 0 to 16 MiB, told apart only by the
// register, and 0x200 bytes around 16 MiB become two pieces of 0x100.
TEST_F(N25q, ReadsReachTheirWindowsThroughTheExtendedAddressRegister)
{
    use(N25qRecord(u"N25Q512A13", 64 * MiB));
    const auto content = Pattern(64 * MiB, 4);
    h().setContent(content);
    const WindowRead cases[] = {
        {{24 * MiB, 25 * MiB}, {{0xC5, 1}}, {{8 * MiB, 9 * MiB}}},
        {{0, 64 * MiB},
         {{0xC5, 0}, {0xC5, 1}, {0xC5, 2}, {0xC5, 3}},
         {{0, 16 * MiB}, {0, 16 * MiB}, {0, 16 * MiB}, {0, 16 * MiB}}},
        {{16 * MiB - 0x100, 16 * MiB + 0x100}, {{0xC5, 0}, {0xC5, 1}}, {{16 * MiB - 0x100, 16 * MiB}, {0, 0x100}}},
    };
    ExpectWindowReads(h(), content, cases);
}

// Window 0 is wanted but the register keeps showing 1. Reading anyway would return data from 16
// MiB upwards, so after three tries the export fails without a read set-up.
TEST_F(N25q, AnExtendedAddressRegisterThatDoesNotShowTheWindowFailsTheRead)
{
    use(N25qRecord(u"N25Q512A13", 64 * MiB));
    h().chip().faults().bitsNeverClear[1] = 0x01;  // the register stays at 1
    h().clearTrace();
    EXPECT_FALSE(h().read({0, 0x10000}));
    EXPECT_EQ(Heads(h().chipFrames(), 0xC5).size(), 3u);
    EXPECT_TRUE(ReadSetups(h().programmer().trace()).empty());
}

// The one programmed byte is in the third window, so the full check must go on past two blank ones
// to find it. The narrower ranges show that the result follows the range asked for and not the
// state of the whole chip.
TEST_F(N25q, ABlankCheckLooksAtEveryWindow)
{
    use(N25qRecord(u"N25Q512A13", 64 * MiB));
    auto content = std::vector<uint8_t>(64 * MiB, 0xFF);
    content[40 * MiB + 7] = 0x00;  // window 2 only
    h().setContent(content);
    EXPECT_FALSE(h().blankCheck({0, 64 * MiB}));
    EXPECT_FALSE(h().blankCheck({32 * MiB, 48 * MiB}));
    EXPECT_TRUE(h().blankCheck({0, 16 * MiB}));
    EXPECT_FALSE(h().nor().fourByteMode());
}

// Counts what a program sends: set-up packets and program-mode requests.
struct ProgramCounts {
    // Start and end of each decoded write set-up, in the order sent.
    std::vector<std::pair<uint32_t, uint32_t>> setups;
    size_t modeRequests = 0;
};

// From 8 to 24 MiB the range crosses 16 MiB and ends inside a window, so it is split there and
// sent in blocks of 0x8000 bytes with one mode request each: 16 MiB / 0x8000 = 512. The other two
// ranges end on a window border and go out as one set-up without mode requests, even when the
// start is unaligned.
TEST_F(N25q, AProgramCrossingAWindowAndEndingInsideOneGoesByWindowsOfWholeBlocks)
{
    use(N25qRecord(u"N25Q512A13", 64 * MiB));
    struct Case {
        CAddressRange range;
        std::vector<std::pair<uint32_t, uint32_t>> setups;
        bool withMode;
    };
    const Case cases[] = {
        {{8 * MiB, 24 * MiB}, {{8 * MiB, 16 * MiB}, {16 * MiB, 24 * MiB}}, true},
        {{0, 64 * MiB}, {{0, 64 * MiB}}, false},
        {{16 * MiB - 0x100, 32 * MiB}, {{16 * MiB - 0x100, 32 * MiB}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.start);
        h().fill(0xFF);
        const auto image = Pattern(c.range.end - c.range.start, c.range.start);
        h().setProgramBuffer(image);
        auto counts = std::make_shared<ProgramCounts>();
        h().programmer().setTraceConsumer([counts](const emu::TraceEntry& e) {
            // An entry that does not decode is not counted, so a malformed set-up shows up as a
            // missing one in the comparison.
            if (e.kind == emu::TraceEntry::Kind::Setup && e.value == wire::kNorWrite)
                if (auto s = wire::NorWriteSetup::decode(e.headBytes())) counts->setups.emplace_back(s->start, s->end);
            if (e.kind == emu::TraceEntry::Kind::Control && e.request == wire::kProgramMode && e.value == 0x0C)
                ++counts->modeRequests;
        });
        ASSERT_TRUE(h().program(c.range));
        h().programmer().setTraceConsumer({});
        EXPECT_EQ(counts->setups, c.setups);
        EXPECT_EQ(counts->modeRequests, c.withMode ? (c.range.end - c.range.start) / 0x8000 : 0u);
        const auto content = h().content();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + c.range.start));
        EXPECT_FALSE(h().nor().fourByteMode());
    }
}

// The register travels low byte first, so EF F7 is the quad value 0xF7EF and DF FF is the original
// 0xFFDF. The driver must write the first before programming and the second afterwards, or the
// chip would keep the changed setting for good.
TEST_F(N25q, AQuadProgramLeavesTheNonvolatileConfigurationAsItWasFound)
{
    use(N25qRecord(u"N25Q512A13", 64 * MiB));
    Stack(h()).setNonvolatileConfig(0xFFDF);
    h().ctx().serialFlash.is_EnWriteQuadIO = true;
    const auto image = Pattern(0x20000, 2);
    h().setProgramBuffer(image);
    h().clearTrace();
    ASSERT_TRUE(h().program({20 * MiB, 20 * MiB + 0x20000}));
    const auto writes = Heads(h().chipFrames(), 0xB1);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{0xB1, 0xEF, 0xF7}));
    EXPECT_EQ(writes[1], (std::vector<uint8_t>{0xB1, 0xDF, 0xFF}));
    EXPECT_EQ(Stack(h()).nonvolatileConfig(), 0xFFDF);
    const auto content = h().content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + 20 * MiB));

    // Found with the quad value's bits already: nothing is written.
    Stack(h()).setNonvolatileConfig(0xFFFF);
    h().clearTrace();
    // Repeats the first 0x100 bytes of the same image at the same address, so no erase is needed
    // in between.
    ASSERT_TRUE(h().program({20 * MiB, 20 * MiB + 0x100}));
    EXPECT_TRUE(Heads(h().chipFrames(), 0xB1).empty());
}

// The part accepts 1.8 or 3.3 volts, so the driver has to take the value from the context. The
// supply requests must be exactly 0 and then 18; returning at another voltage could put the wrong
// supply on the target.
TEST_F(N25q, ThePowerCycleComesBackAtTheSupplyTheHostApplied)
{
    use(N25qRecord(u"MT25QU01GBBB", 128 * MiB, u"1.8/3.3"));
    h().ctx().power.currentVcc = 18;  // 1.8 V
    h().ctx().serialFlash.is_EnReadQuadIO = true;
    h().setImage(std::vector<uint8_t>(0x1000, 0xFF));
    h().ctx().runtime.OperationRange = {0, 0x1000};
    h().clearTrace();
    ASSERT_TRUE(h().verify({0, 0x1000}, {0, 0x1000}));
    EXPECT_EQ(ControlValues(h().programmer().trace(), wire::kSetVcc), (std::vector<uint16_t>{0, 18}));
}

TEST_F(N25q, TheNonvolatileLocksOfTheMt25qu256aba8eGoOnlyWhenUnprotectingWithLeave)
{
    // The "dies" option is set to 1 for this 32 MiB part, although the driver is the two-die one.
    expectNonvolatileLocksGoOnlyWhenAllowed([&] { use(N25qRecord(u"MT25QU256ABA8E", 32 * MiB), {{"dies", "1", 0}}); });
}

// Sector 0x120000 fits in three address bytes. On the 64 MiB chip, 0x1200000 is at 18 MiB, beyond
// their reach, and goes out as 01 20 00 00.
TEST_F(N25q, ABatchEraseSendsThreeAddressBytesUpTo16MiBAndFourAbove)
{
    struct Case {
        uint32_t size;
        std::vector<uint8_t> request;
    };
    for (const Case& c : {Case{16 * MiB, {0xD8, 0x12, 0x00, 0x00}}, Case{64 * MiB, {0xD8, 0x01, 0x20, 0x00, 0x00}}}) {
        SCOPED_TRACE(c.size);
        use(N25qRecord(u"N25Q512A13", c.size), {{"dies", "1", 0}});
        // Each size gets a sector whose address matches the request listed in its case; the two
        // must be changed together.
        const uint32_t sector = c.size > 16 * MiB ? 0x1200000 : 0x120000;
        h().fill(0x00);
        h().clearTrace();
        ASSERT_TRUE(h().batchErase({sector}));
        EXPECT_FALSE(h().traceFault()) << h().traceFault().value_or("");
        const auto requests = SpiCommandHeads(h().programmer().trace(), 0xD8);
        EXPECT_EQ(requests, std::vector<std::vector<uint8_t>>{c.request});
        const auto content = h().content();
        EXPECT_EQ(content[sector], 0xFF);
        EXPECT_EQ(content[sector + 0xFFFF], 0xFF);
        // The chip was filled with zeros, so this byte shows that the erase stopped after 64 KiB.
        EXPECT_EQ(content[sector + 0x10000], 0x00);
        EXPECT_FALSE(h().nor().fourByteMode());
    }
}

TEST_F(N25q, WholeChipProgramVerifyAndRead)
{
    // std::pair turns the literals into pointers, so names of different lengths still give one
    // element type, which the braced list needs.
    for (auto [type, size] : {std::pair{u"N25Q512A13", 64 * MiB}, std::pair{u"MT25QL01GBBB", 128 * MiB}}) {
        SCOPED_TRACE(size);
        use(N25qRecord(type, size));
        const auto image = Pattern(size, 11);
        // The image for the verify and the buffer for the program are separate stores, so both are
        // filled; the verify also relies on the operation range set below.
        h().setImage(image);
        h().setProgramBuffer(image);
        h().ctx().runtime.OperationRange = {0, size};
        ASSERT_TRUE(h().program(h().wholeChip()));
        // Compares the chip directly before the driver's own verify and read are used, so a
        // program that went wrong is not mistaken for a fault in either of them.
        EXPECT_TRUE(h().content() == image);
        EXPECT_TRUE(h().verify(h().wholeChip(), h().wholeChip()));
        ASSERT_TRUE(h().read(h().wholeChip()));
        EXPECT_TRUE(h().readStore(size) == image);
        EXPECT_EQ(h().traceFault(), std::nullopt);
    }
}

}  // namespace
}  // namespace kova::test
