// chipdrv_s70flxxx against the emulated S70FL256P: two 16 MB S25FL-P dies with
// 3-byte addresses on the programmer's two chip selects (application memory 1
// and 2), each addressed from 0.
#include <gtest/gtest.h>

#include "LargeSpansionSupport.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"

namespace kova::test {
namespace {

constexpr uint32_t kDie = 16 * MiB;
constexpr uint32_t kDualChip = 32 * MiB;
constexpr uint8_t kAllBlocks = 0x3C;  // BP3..BP0

memory_id S70fl256p(std::u16string type = u"S70FL256P")
{
    memory_id r = ChipRecord(std::move(type), u"S70FLxxx", u"chipdrv_s70flxxx", 0x012018, kDualChip, 0x10000, 256);
    r.BlockSizeInByte = 0x10000;
    return r;
}

class S70flDual : public TwoChipSelectPart {
public:
    explicit S70flDual(emu::ProgrammerModel model = emu::ProgrammerModel::Zell, memory_id record = S70fl256p())
        : TwoChipSelectPart(std::move(record), "chipdrv_s70flxxx", model)
    {
    }
    void fill(int d, uint8_t value)
    {
        auto cells = die(d).content();
        std::fill(cells.begin(), cells.end(), value);
    }
    // Both dies wholly protected and their quad bits clear.
    void protectBoth()
    {
        for (int d : {0, 1}) die(d).setStatusRegisters(kAllBlocks, 0);
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges(uint8_t* modes = nullptr)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        size_t i = 0;
        for (const auto& a : Setups(h.programmer().trace())) {
            out.emplace_back(a.start, a.end);
            if (modes) modes[i++] = a.mode;
        }
        return out;
    }
};

// Status writes (WRR) on a die's chip select: the configuration bytes written.
std::vector<uint8_t> ConfigWrites(const std::vector<emu::TraceEntry>& frames, int slot)
{
    std::vector<uint8_t> out;
    for (const auto& f : frames)
        if (f.request == slot && f.opcode() == 0x01 && f.headLength >= 3) out.push_back(f.head[2]);
    return out;
}

TEST(S70flDual, TheDiesSitOnBothChipSelectsAndTheTableIsWritten)
{
    S70flDual s;
    EXPECT_EQ(s.die(0).size(), kDie);
    EXPECT_EQ(s.die(1).size(), kDie);
    EXPECT_FALSE(s.die(0).extendedAddressing());
    const auto& t = s.h.ctx().serialFlash.SerialFlashCmdTable;
    EXPECT_EQ(std::vector<uint8_t>({t.RDSR, t.RDSR2, t.WRSR, t.chipErase, t.modeWrite, t.modeRead, t.blockErase}),
              std::vector<uint8_t>({0x05, 0x35, 0x01, 0xC7, 0x01, 0x02, 0xD8}));
}

// Both dies protected with their quad bits clear, on both programmer models: the
// whole chip goes as one part per die (the second die in the second-chip-select
// modes at die addresses), each die unprotected, its quad bit set, then protected
// again and its quad bit given back; the target ends on the first die.
TEST(S70flDual, RoundTripsReachBothDies)
{
    for (auto model : {emu::ProgrammerModel::Zell, emu::ProgrammerModel::Varn}) {
        const bool varn = model == emu::ProgrammerModel::Varn;
        SCOPED_TRACE(varn ? "Varn" : "Zell");
        S70flDual s(model);
        auto& ctx = s.h.ctx();
        AllowUnprotect(ctx, true);
        ctx.serialFlash.is_EnReadQuadIO = ctx.serialFlash.is_EnWriteQuadIO = true;
        s.protectBoth();
        const auto image = Pattern(kDualChip, varn ? 11 : 12);
        s.h.setProgramBuffer(image);
        ASSERT_TRUE(s.h.program({0, kDualChip}));
        EXPECT_TRUE(s.whole() == image);
        for (int d : {0, 1}) {
            EXPECT_EQ(s.die(d).statusRegister1() & 0xBC, 0xBC) << d;
            EXPECT_EQ(s.die(d).configurationRegister() & 0x02, 0) << d;
        }
        // The same bytes again across the die boundary, where the trace shows each
        // die's part and steps.
        const CAddressRange across{kDie - 0x200, kDie + 0x200};
        s.h.setProgramBuffer(Slice(image, across.start, across.end));
        s.h.clearTrace();
        ASSERT_TRUE(s.h.program(across));
        uint8_t modes[4] = {};
        EXPECT_EQ(s.ranges(modes), (std::vector<std::pair<uint32_t, uint32_t>>{{kDie - 0x200, kDie}, {0, 0x200}}));
        EXPECT_EQ(modes[0], varn ? 0x0B : 0x01);
        EXPECT_EQ(modes[1], 0x0E);
        const auto frames = s.h.chipFrames();
        for (int d : {0, 1}) {
            EXPECT_EQ(s.die(d).statusRegister1() & 0xBC, 0xBC) << d;
            EXPECT_EQ(s.die(d).configurationRegister() & 0x02, 0) << d;
            const auto writes = ConfigWrites(frames, d == 0 ? 0 : 2);
            EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](uint8_t cr) { return cr & 0x02; })) << d;
        }
        EXPECT_EQ(TargetSelections(s.h.programmer().trace()).back(), 0);
        EXPECT_TRUE(s.whole() == image);

        s.h.setImage(image);
        EXPECT_TRUE(s.h.verify({0, kDualChip}, {0, kDualChip}));
        const CAddressRange reads[] = {{0x800000, 0x1800000}, {kDie + 0x100, kDie + 0x10100}};
        ASSERT_TRUE(s.h.read({0, kDualChip}));
        EXPECT_TRUE(s.h.readStore(kDualChip) == image);
        for (const auto& r : reads) {
            SCOPED_TRACE(r.start);
            s.h.clearTrace();
            ASSERT_TRUE(s.h.read(r));
            EXPECT_TRUE(s.h.readStore(r.end - r.start) == Slice(image, r.start, r.end));
            const auto got = s.ranges(modes);
            EXPECT_EQ(got.back(), (std::pair<uint32_t, uint32_t>{std::max(r.start, kDie) - kDie, r.end - kDie}));
            EXPECT_EQ(modes[got.size() - 1], 0x06);
            if (got.size() == 2) {
                EXPECT_EQ(modes[0], varn ? 0x05 : 0x02);
            }
            EXPECT_EQ(TargetSelections(s.h.programmer().trace()).back(), 0);
        }

        // A second-die-only program, its die protected again.
        const auto patch = std::vector<uint8_t>(0x200, 0x00);
        s.h.setProgramBuffer(patch);
        s.h.clearTrace();
        ASSERT_TRUE(s.h.program({kDie + 0x2000, kDie + 0x2200}));
        EXPECT_EQ(s.ranges(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2000, 0x2200}}));
        EXPECT_EQ(s.content(1)[0x2100], 0x00);
        EXPECT_TRUE(Slice(s.content(0), 0x2000, 0x2200) == Slice(image, 0x2000, 0x2200));
        EXPECT_EQ(s.die(1).statusRegister1() & 0xBC, 0xBC);
        EXPECT_FALSE(s.h.traceFault());
    }
}

// A blank check stops at the first die that is not blank.
TEST(S70flDual, BlankCheckStopsAtTheFirstDirtyDie)
{
    S70flDual s;
    s.fill(0, 0xFF);
    s.fill(1, 0xFF);
    EXPECT_TRUE(s.h.blankCheck({0, kDualChip}));
    s.die(0).content()[0x5000] = 0x7F;
    s.h.clearTrace();
    EXPECT_FALSE(s.h.blankCheck({0, kDualChip}));
    EXPECT_EQ(s.ranges().size(), 1u) << "the second die is not read";
    s.die(0).content()[0x5000] = 0xFF;
    s.die(1).content()[kDie - 1] = 0x00;
    EXPECT_FALSE(s.h.blankCheck({0, kDualChip}));
}

// Chip erase: each die unprotected on its own chip select, erased and protected
// again; with automatic unprotection off, nothing is erased and false comes back.
TEST(S70flDual, ChipEraseUnprotectsEachDie)
{
    S70flDual s;
    AllowUnprotect(s.h.ctx(), true);
    s.protectBoth();
    s.fill(0, 0x00);
    s.fill(1, 0x00);
    s.h.clearTrace();
    ASSERT_TRUE(s.h.chipErase());
    EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
    for (int d : {0, 1}) {
        EXPECT_EQ(s.content(d)[kDie - 1], 0xFF) << d;
        EXPECT_EQ(s.die(d).statusRegister1() & 0xBC, 0xBC) << d;
    }
    EXPECT_EQ(TargetSelections(s.h.programmer().trace()), (std::vector<uint16_t>{0, 2, 0}));

    s.fill(0, 0x00);
    s.fill(1, 0x00);
    s.h.ctx().serialFlash.ApplyUnProtectBlock = false;
    ClearMessages();
    EXPECT_FALSE(s.h.chipErase());
    EXPECT_EQ(s.content(0)[0], 0x00);
    EXPECT_EQ(s.content(1)[0], 0x00);
    const auto messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), u"Auto uprotect is disable!"), messages.end());
}

// An unsorted list, the second die protected: 0x1010000 is sector 0x10000 of the
// second die, 0x10000 that of the first, each die unprotected when reached.
TEST(S70flDual, BatchEraseSelectsTheDiePerAddress)
{
    S70flDual s;
    AllowUnprotect(s.h.ctx(), true);
    s.fill(0, 0x00);
    s.fill(1, 0x00);
    s.die(1).setStatusRegisters(kAllBlocks, 0);
    s.h.clearTrace();
    ASSERT_TRUE(s.h.batchErase({0x1010000, 0x10000}));
    EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
    std::vector<std::pair<int, uint32_t>> erases;
    for (const auto& f : s.h.chipFrames())
        if (f.opcode() == 0xD8) erases.emplace_back(f.request, f.address(3));
    EXPECT_EQ(erases, (std::vector<std::pair<int, uint32_t>>{{2, 0x10000}, {0, 0x10000}}));
    for (int d : {0, 1}) {
        EXPECT_EQ(s.content(d)[0x10000], 0xFF) << d;
        EXPECT_EQ(s.content(d)[0x1FFFF], 0xFF) << d;
        EXPECT_EQ(s.content(d)[0xFFFF], 0x00) << d;
        EXPECT_EQ(s.content(d)[0x20000], 0x00) << d;
    }
    EXPECT_EQ(TargetSelections(s.h.programmer().trace()).back(), 0);
}

// A "Secure" fixture: each die's dynamic protection bits are set at power-up and
// cleared by the die's own DYB walk before it is written or erased.
TEST(S70flDual, SecureDiesAreWalkedBeforeTheyAreWritten)
{
    S70flDual s(emu::ProgrammerModel::Zell, S70fl256p(u"S70FL256P Secure"));
    AllowUnprotect(s.h.ctx(), false);
    ASSERT_TRUE(s.die(1).dybProtected(0x10000));
    const auto image = Pattern(0x20000, 21);
    s.h.setProgramBuffer(image);
    s.h.clearTrace();
    ASSERT_TRUE(s.h.program({kDie - 0x10000, kDie + 0x10000}));
    EXPECT_TRUE(Slice(s.whole(), kDie - 0x10000, kDie + 0x10000) == image);
    size_t walks[2] = {0, 0};
    for (const auto& f : s.h.chipFrames())
        if (f.opcode() == 0xE1) ++walks[f.request == 0 ? 0 : 1];
    EXPECT_GT(walks[0], 0u);
    EXPECT_EQ(walks[0], walks[1]);
    EXPECT_FALSE(s.die(1).dybProtected(0x10000));
}

TEST(S70flDual, FailuresEndWithFalse)
{
    {
        SCOPED_TRACE("quad bit never set on the second die");
        S70flDual s;
        s.h.ctx().serialFlash.is_EnWriteQuadIO = true;
        s.die(1).faults().bitsNeverSet[1] = 0x02;
        s.h.setProgramBuffer(Pattern(0x200, 1));
        EXPECT_FALSE(s.h.program({kDie - 0x100, kDie + 0x100}));
        EXPECT_EQ(s.content(1)[0], 0xFF);
    }
    {
        SCOPED_TRACE("stuck WIP");
        S70flDual s;
        s.die(0).faults().stuckBusy = true;
        EXPECT_FALSE(s.h.chipErase());
    }
    {
        SCOPED_TRACE("a die's protection bits never clear");
        S70flDual s;
        AllowUnprotect(s.h.ctx(), true);
        s.protectBoth();
        s.die(1).faults().bitsNeverClear[0] = 0x3C;
        s.fill(1, 0x00);
        EXPECT_FALSE(s.h.chipErase());
        EXPECT_EQ(s.content(1)[0], 0x00);
    }
    {
        SCOPED_TRACE("bulk failure at packet 3");
        S70flDual s;
        s.h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(s.h.read({0, 0x10000}));
    }
    {
        SCOPED_TRACE("closed link");
        S70flDual s;
        s.h.setProgramBuffer(Pattern(0x100, 1));
        CUSB_CloseUSB();
        s.h.clearTrace();
        EXPECT_FALSE(s.h.program({0, 0x100}));
        EXPECT_FALSE(s.h.batchErase({0}));
        EXPECT_TRUE(s.h.programmer().trace().empty());
    }
}

TEST(S70flDual, BadInputIsRefusedBeforeAnyChipAccess)
{
    S70flDual s;
    s.h.setProgramBuffer(Pattern(0x1000, 5));
    s.h.clearTrace();
    EXPECT_FALSE(s.h.read({0x2000, 0x1000}));
    EXPECT_FALSE(s.h.read({kDualChip - 0x100, kDualChip + 0x100}));
    EXPECT_FALSE(s.h.program({kDualChip, kDualChip + 0x100}));
    EXPECT_FALSE(s.h.batchErase({0x10000, kDualChip}));
    s.h.ctx().is_EditSaveChipMem = true;
    s.h.ctx().readToFilePath[0] = u"/tmp/" + std::u16string(300, u'x');
    EXPECT_FALSE(s.h.read({0, 0x1000}));
    EXPECT_TRUE(s.h.programmer().trace().empty());
}

}  // namespace
}  // namespace kova::test
