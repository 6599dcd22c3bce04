// chipdrv_n25qxxx_large_skylane against the emulated single-die N25Q/MT25Q part:
// round trips on both programmer models (reads through chiplink's windowed read
// mode), the volatile sector locks before every erase and program, the program's
// 64 KB pieces, and the refusals.
#include <gtest/gtest.h>

#include "N25qSupport.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"

namespace kova::test {
namespace {

constexpr const char* kSkylaneLibrary = "chipdrv_n25qxxx_large_skylane";

// Sizes above 16 MiB get AddrWidth 4 from N25qRecordOf. Every record bound in these tests is 32 or
// 64 MiB, so each one is a 4-byte part to the driver.
memory_id SkylaneRecord(std::u16string type, uint32_t size, std::u16string voltage = u"3.3")
{
    return N25qRecordOf(std::move(type), u"N25Qxxx_Large_Skylane", u"chipdrv_n25qxxx_large_skylane", size,
                        std::move(voltage));
}

// Sets the volatile lock of the sector at `address` (4-byte mode around it).
void LockSector(uint32_t address)
{
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x06}, 0));
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0xB7}, 0));
    // The write enable latch falls after the instruction that uses it, so mode entry, lock write
    // and mode exit each send their own 06.
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x06}, 0));
    // The address goes out high byte first: 0x3450000 becomes E5 03 45 00 00, and the last byte,
    // 01, sets the lock bit.
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0xE5, uint8_t(address >> 24), uint8_t(address >> 16),
                                            uint8_t(address >> 8), uint8_t(address), 0x01},
                                           0));
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0x06}, 0));  // EX4B needs write enable too
    ASSERT_TRUE(Dev_SendOutOnlyInstruction({0xE9}, 0));
}

// Addresses of the lock writes (E5) in the chip frames.
std::vector<uint32_t> LockWrites(const std::vector<emu::TraceEntry>& frames)
{
    std::vector<uint32_t> addresses;
    // Frames too short for a 4-byte address are skipped. The data byte is not looked at, so a
    // write that sets a lock counts like one that clears it.
    for (const auto& head : Heads(frames, 0xE5))
        if (head.size() >= 5) addresses.push_back(uint32_t(head[1] << 24 | head[2] << 16 | head[3] << 8 | head[4]));
    return addresses;
}

// The base class keeps the library name; each use() then drops the old bench, builds a new one,
// loads this driver and allows automatic unprotect.
class Skylane : public N25qDriverTest {
protected:
    Skylane() : N25qDriverTest(kSkylaneLibrary) {}
};

TEST_F(Skylane, RoundTripsOnBothModelsWithBlocksAndSectorsLockedFirst)
{
    struct Case {
        const char16_t* type;
        uint32_t size;
        emu::ProgrammerModel model;
        CAddressRange range;
    };
    // Ranges exclude their end. The first runs across the 16 MiB line, the second starts and ends
    // inside 64 KiB sectors, the third is the whole chip and the last stops at the chip's end,
    // where no byte follows to check.
    const Case cases[] = {
        {u"N25Q256A13", 32 * MiB, emu::ProgrammerModel::Zell, {16 * MiB - 0x30000, 16 * MiB + 0x31000}},
        {u"MT25QU256ABA8E", 32 * MiB, emu::ProgrammerModel::Varn, {0x1000, 0x42000}},
        {u"MT25QL512ABB", 64 * MiB, emu::ProgrammerModel::Zell, {0, 64 * MiB}},
        {u"MT25QU512ABB", 64 * MiB, emu::ProgrammerModel::Varn, {48 * MiB - 0x10000, 64 * MiB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.start);
        use(SkylaneRecord(c.type, c.size), {}, c.model);
        const auto& t = h().ctx().serialFlash.SerialFlashCmdTable;
        EXPECT_EQ((std::vector<int>{t.RDSR, t.WRSR, t.chipErase, t.modeWrite, t.modeRead, t.blockErase, t.WriteCom,
                                    t.ReadCom}),
                  (std::vector<int>{0x05, 0x01, 0xC7, 0x0C, 0x05, 0xDC, 0x02, 0x0B}));
        h().ctx().serialFlash.is_ProtectAfterOperation = true;
        // end - 1 names the sector of the last byte in the range, since end itself may lie in the
        // next sector or past the chip. The whole-chip case locks its last sector twice, which
        // only sets the bit again.
        for (uint32_t a : {c.range.start, c.range.end - 1, c.size - 1}) LockSector(a);
        h().nor().setStatusRegisters(0x1C, 0);  // BP2..BP0
        h().fill(0x00);
        ASSERT_TRUE(h().chipErase());
        EXPECT_FALSE(Stack(h()).volatileLocked(c.size - 1));
        // The test set only 0x1C. Mask 0x9C also asks for bit 7, so the check passes only if the
        // driver wrote the register again after the erase.
        EXPECT_EQ(h().nor().statusRegister1() & 0x9C, 0x9C) << "protected again after the erase";
        // The erase had to lift the locks, so they go on again for the program to meet them.
        for (uint32_t a : {c.range.start, c.range.end - 1}) LockSector(a);
        const auto image = Pattern(c.range.end - c.range.start, c.size + c.range.start);
        // The ASSERTs inside ExpectRoundTrip return only from that helper; the macro ends this
        // test as well.
        ASSERT_NO_FATAL_FAILURE(ExpectRoundTrip(h(), c.range, c.size, image));
        EXPECT_EQ(h().nor().statusRegister1() & 0x9C, 0x9C);
        EXPECT_FALSE(h().nor().fourByteMode());
        // An extended address left over would send later 3-byte accesses to another 16 MiB
        // segment.
        EXPECT_EQ(h().nor().extendedAddress(), 0);
        EXPECT_EQ(h().traceFault(), std::nullopt);
    }
}

TEST_F(Skylane, AProgramCoversExactlyItsRangeInPiecesOf64KiB)
{
    struct Case {
        CAddressRange range;
        std::vector<std::pair<uint32_t, uint32_t>> setups;
    };
    // Pieces end on 64 KiB boundaries, not every 64 KiB from the start: 0x1200 to 0x21400 gives
    // 0xEE00, 0x10000 and 0x1400 bytes. The second range checks that no piece crosses the 16 MiB
    // line.
    const Case cases[] = {
        {{0x1200, 0x21400}, {{0x1200, 0x10000}, {0x10000, 0x20000}, {0x20000, 0x21400}}},
        {{0xFF0000, 0x1010000}, {{0xFF0000, 0x1000000}, {0x1000000, 0x1010000}}},
    };
    use(SkylaneRecord(u"N25Q256A13", 32 * MiB));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.start);
        h().fill(0xFF);
        LockSector(c.range.start);
        LockSector(c.range.end - 1);
        const auto image = Pattern(c.range.end - c.range.start, c.range.start);
        h().setProgramBuffer(image);
        // Cleared after LockSector, whose own E5 frames would otherwise be counted by LockWrites.
        h().clearTrace();
        ASSERT_TRUE(h().program(c.range));
        EXPECT_EQ(WriteSetups(h().programmer().trace()), c.setups);
        std::vector<uint32_t> starts;
        for (const auto& s : c.setups) starts.push_back(s.first);
        // One lock write per piece, at the piece's start. That includes 0x10000 in the first case,
        // a sector this test never locked.
        EXPECT_EQ(LockWrites(h().chipFrames()), starts);
        const auto content = h().content();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + c.range.start));
        EXPECT_EQ(content[c.range.start - 1], 0xFF);
        EXPECT_EQ(content[c.range.end], 0xFF);
        EXPECT_FALSE(h().nor().fourByteMode());
    }
}

TEST_F(Skylane, ABatchEraseUnlocksEachSectorAndErasesIt)
{
    use(SkylaneRecord(u"MT25QL512ABB", 64 * MiB));
    h().fill(0x00);
    const std::vector<uint32_t> sectors{0x20000, 0x3450000};
    for (uint32_t a : sectors) LockSector(a);
    h().clearTrace();
    ASSERT_TRUE(h().batchErase(sectors));
    const auto erases = SpiCommandHeads(h().programmer().trace(), 0xDC);
    EXPECT_EQ(erases, (std::vector<std::vector<uint8_t>>{{0xDC, 0x00, 0x02, 0x00, 0x00}, {0xDC, 0x03, 0x45, 0x00, 0x00}}));
    const auto content = h().content();
    for (uint32_t a : sectors) {
        EXPECT_EQ(content[a], 0xFF);
        EXPECT_EQ(content[a + 0xFFFF], 0xFF);
        // The first byte of the next sector keeps 00, so the erase did not run past its 64 KiB.
        EXPECT_EQ(content[a + 0x10000], 0x00);
    }
    EXPECT_FALSE(h().nor().fourByteMode());
    EXPECT_EQ(h().traceFault(), std::nullopt);
}

TEST_F(Skylane, ALockThatNeverClearsStopsTheOperation)
{
    use(SkylaneRecord(u"N25Q256A13", 32 * MiB));
    h().fill(0x00);
    LockSector(0x30000);
    Stack(h()).volatileLocksStuck = true;
    h().setProgramBuffer(Pattern(0x20000, 5));
    ClearMessages();
    // The second half of this range is the locked sector at 0x30000.
    EXPECT_FALSE(h().program({0x20000, 0x40000}));
    EXPECT_FALSE(h().batchErase({0x30000}));
    EXPECT_FALSE(h().chipErase());
    const auto content = h().content();
    // The chip was filled with 00, so an erase would show as FF here.
    EXPECT_EQ(content[0x30000], 0x00);
    EXPECT_EQ(content[0], 0x00) << "no chip erase";
    EXPECT_FALSE(h().nor().fourByteMode());
    EXPECT_TRUE(Messages().empty()) << "only a failing lock read is reported";
}

TEST_F(Skylane, AFailingLockReadIsReportedAndStopsTheProgram)
{
    // Where the lock read after the first one goes: counted in a first run.
    auto run = [&](unsigned failAt) {
        // A fresh bench for each run repeats the same traffic, so a request number found in the
        // first run points at the same request in the second.
        use(SkylaneRecord(u"N25Q256A13", 32 * MiB));
        LockSector(0x10000);
        Stack(h()).volatileLocksStuck = true;
        h().setProgramBuffer(Pattern(0x100, 5));
        h().clearTrace();
        ClearMessages();
        if (failAt) h().programmer().failNthControlRequest(failAt);
        return h().program({0x10000, 0x10100});
    };
    ASSERT_FALSE(run(0));
    unsigned requests = 0, lockReads = 0, secondLockRead = 0;
    for (const auto& e : h().programmer().trace()) {
        // Control requests and transfer set-ups both advance the count; other trace entries do
        // not.
        if (e.kind != emu::TraceEntry::Kind::Control && e.kind != emu::TraceEntry::Kind::Setup) continue;
        ++requests;
        // The increment stands last in the condition, so it runs only for a control request whose
        // head starts with E8; the second such request ends the search.
        if (e.kind == emu::TraceEntry::Kind::Control && e.request == 1 && e.headLength && e.head[0] == 0xE8 &&
            ++lockReads == 2) {
            secondLockRead = requests;
            break;
        }
    }
    // With 0 the second run would inject nothing and fail only because of the stuck lock.
    ASSERT_GT(secondLockRead, 0u);
    EXPECT_FALSE(run(secondLockRead));
    EXPECT_EQ(Messages(), std::vector<std::u16string>{u"Unprotecting Volatile Lock bits failed"});
    EXPECT_TRUE(WriteSetups(h().programmer().trace()).empty());
}

TEST_F(Skylane, BadInputIsRefusedBeforeAnyChipTraffic)
{
    use(SkylaneRecord(u"N25Q256A13", 32 * MiB));
    ExpectBadInputRefused(h(), 32 * MiB);
}

TEST_F(Skylane, InjectedFaultsFailTheExport)
{
    {
        SCOPED_TRACE("stuck busy");
        use(SkylaneRecord(u"N25Q256A13", 32 * MiB));
        h().fill(0x00);
        h().chip().faults().stuckBusy = true;
        EXPECT_FALSE(h().batchErase({0x10000}));
    }
    // use() destroys the previous bench, so a reference from an earlier call is dead once the next
    // call is made.
    ExpectBulkAndLinkFailures([this]() -> DriverHarness& {
        use(SkylaneRecord(u"N25Q256A13", 32 * MiB));
        return h();
    });
}

}  // namespace
}  // namespace kova::test
