// The MX66UM octal library (chipdrv_mx66um_octal) against the emulated MX25UM /
// MX66UM: transfers in SPI and octal DTR on the Varn and Zell models, the state each
// export leaves, the DOPI clock table, Chip_EnableOctal, the write-protect modes and
// failures.
#include <gtest/gtest.h>

#include <cstring>

#include "DriverHarness.h"
#include "kova/chipdrv/MacronixWp.h"
#include "kova/emu/Mx66umChip.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/usblink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

using Model = emu::ProgrammerModel;
constexpr char kLibrary[] = "chipdrv_mx66um_octal";

struct Part {
    const char16_t* type;
    uint32_t id;
    uint32_t size;
};
const Part kParts[] = {{u"MX25UM51245G", 0xC2803A, 64 * MiB},
                       {u"MX66UM1G45G", 0xC2803B, 128 * MiB},
                       {u"MX66UM2G45G", 0xC2803C, 256 * MiB},
                       {u"MX66LM1G45G", 0xC2853B, 128 * MiB}};

struct Mode {
    const char* name;
    Model model;
    bool octal;
};
const Mode kVarn{"Varn", Model::Varn, false}, kZellSpi{"Zell SPI", Model::Zell, false},
    kZellOctal{"Zell octal", Model::Zell, true};

memory_id Record(const Part& part)
{
    auto r = ChipRecord(part.type, u"MX66UM_Octal", u"chipdrv_mx66um_octal", part.id, part.size, 0x1000, 256);
    r.BlockSizeInByte = 0x10000;
    r.AddrWidth = 4;
    r.Timeout = 2;
    return r;
}

class Bench {
public:
    explicit Bench(const Mode& mode, const Part& part = kParts[0], std::vector<emu::BenchOption> options = {})
        : h({ChipSetup{Record(part), "mx66um", std::move(options), 0}}, mode.model)
    {
        h.ctx().board[0].Is_Varn = mode.model == Model::Varn;
        EXPECT_TRUE(h.load(kLibrary));
        auto& t = h.ctx().serialFlash.SerialFlashCmdTable;
        if (mode.octal) {  // the engine's octal row
            // The table carries 0x81, yet an octal read is expected to set I/O mode 0x89, as
            // ReadFramingWithOctalOnAndOff checks.
            t.modeWrite = t.modeRead = 0x81;
            t.WriteCom = 0x12;
            t.ReadCom = 0xEE;
            t.AddrLen = 4;
            t.ReadDummyLen = 8;
        }
        h.ctx().serialFlash.is_EnReadOctalIO = h.ctx().serialFlash.is_EnWriteOctalIO = mode.octal;
        h.ctx().serialFlash.ApplyUnProtectBlock = h.ctx().chip.ApplyUnProtectBlock = true;
        // Octal transfers need a code from 0 to 7 here and refuse others before any traffic. Code
        // 2 becomes 0x0303 while octal runs and is put back afterwards.
        h.ctx().chip.SPIClock = 2;
    }

    emu::Mx66umChip& chip() { return dynamic_cast<emu::Mx66umChip&>(h.chip()); }

    // The state every export leaves: SPI, I/O mode 0, the user's clock.
    void expectRestState(const std::string& after)
    {
        EXPECT_FALSE(chip().inDopi()) << after;
        EXPECT_EQ(h.programmer().ioMode(), 0) << after;
        EXPECT_EQ(h.programmer().spiClock(), uint16_t(h.ctx().chip.SPIClock)) << after;
    }

    // Control requests of one kind since the last clearTrace, by their Value.
    std::vector<uint16_t> requests(uint8_t code) { return ControlValues(h.programmer().trace(), code); }

    // Configuration-register-2 writes in either framing: {address, value, octal}.
    struct Cr2Write {
        uint32_t address;
        uint8_t value;
        bool octal;
        bool operator==(const Cr2Write&) const = default;
    };
    // Picks the 0x72 frames out of the trace since its last clearing and decodes either framing,
    // so a test can compare address, value and framing in the order of sending.
    std::vector<Cr2Write> cr2Writes()
    {
        std::vector<Cr2Write> list;
        for (const auto& f : h.chipFrames()) {
            if (f.opcode() != 0x72) continue;
            const bool octal = f.lanes == wire::kOctalDtr;
            // In octal DTR the opcode takes two bytes, 0x72 0x8D, so the address begins at index
            // 2; in SPI it begins at 1.
            const size_t at = octal ? 2 : 1;
            // Four address bytes and a value have to fit: 7 bytes in octal, 6 in SPI. A shorter
            // frame is skipped, because the accesses below would go beyond its recorded length.
            if (f.headLength < at + 5) continue;
            const uint32_t a = uint32_t(f.head[at]) << 24 | uint32_t(f.head[at + 1]) << 16 |
                               uint32_t(f.head[at + 2]) << 8 | f.head[at + 3];
            list.push_back({a, f.head[at + 4], octal});
        }
        return list;
    }

    size_t framesOf(uint8_t opcode) { return CountOpcode(h.chipFrames(), opcode); }

    DriverHarness h;
};

// Takes a fresh chip through blank check, program, verify, read and a second blank check. The
// program needs the erased start, and the steps after it need the data it leaves.
void RoundTrip(const Part& part, const Mode& mode, CAddressRange range)
{
    // The type names are UTF-16 and do not fit the narrow trace text, so the ID names the part, in
    // decimal: 0xC2803A appears as 12746810.
    SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(part.id));
    Bench b(mode, part);
    auto& h = b.h;
    const uint32_t length = range.end - range.start;
    const auto image = Pattern(length, range.start ^ part.id);
    h.setProgramBuffer(image);
    h.setImage(image);
    h.ctx().runtime.OperationRange = range;
    // Interface writes: on and off in octal; verify and blank check end with the
    // SPI-framed 0x00 too.
    auto step = [&](const char* name, bool expected, bool result, bool closing = false) {
        EXPECT_EQ(result, expected) << name;
        b.expectRestState(name);
        // An octal blank check or verify thus makes 2 + 1 = 3 writes, an octal program or read 2,
        // an SPI blank check or verify 1, and an SPI program or read 0.
        EXPECT_EQ(b.chip().interfaceWrites, (mode.octal ? 2u : 0u) + (closing ? 1u : 0u)) << name;
        b.chip().interfaceWrites = 0;
        EXPECT_FALSE(h.traceFault()) << name << ": " << h.traceFault().value_or("");
        h.clearTrace();
    };
    // Clears the trace but not `interfaceWrites`, so the first step also requires that loading the
    // library caused no such write.
    h.clearTrace();
    step("blank check before", true, h.blankCheck(range), true);
    step("program", true, h.program(range));
    auto content = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + range.start));
    // The bytes just before and just after the range must still be erased. Each check is skipped
    // where the range touches that end of the chip, because there is no such byte to look at.
    if (range.start) {
        EXPECT_EQ(content[range.start - 1], 0xFF);
    }
    if (range.end < part.size) {
        EXPECT_EQ(content[range.end], 0xFF);
    }
    step("verify", true, h.verify(range, range), true);
    step("read", true, h.read(range));
    EXPECT_TRUE(h.readStore(length) == image);
    step("blank check after", false, h.blankCheck(range), true);
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
}

// ---------------------------------------------------------------------------
// Transfers

TEST(Mx66umTransfers, EveryPartAcrossAWindowBoundaryAndAtItsEnd)
{
    for (const auto& part : kParts)
        for (const Mode* mode : {&kVarn, &kZellSpi, &kZellOctal}) {
            // Crosses 16 MiB with 0x1000 bytes below and 0x1100 above. The upper part is eight and
            // a half units of 512 bytes, so the transfer does not end on a whole unit.
            RoundTrip(part, *mode, {0xFFF000, 0x1001100});
            RoundTrip(part, *mode, {part.size - 0x2000, part.size});
        }
}

// Progress per unit in a read of one window; a read across windows leaves it until
// it sets 100 at its end (a failure in the second window leaves it untouched).
TEST(Mx66umTransfers, AWindowedReadSetsNoProgressUntilItsEnd)
{
    Bench b(kZellOctal);
    auto& h = b.h;
    const CAddressRange across{16 * MiB - 0x10000, 16 * MiB + 0x10000};  // 128 units in each window
    // 37 is just a recognisable value: finding it again after the failure shows that the read left
    // the progress alone.
    h.ctx().chip.setProgress(37);
    // With 128 units of 512 bytes per window, packet 200 falls in the second window, after the
    // first has been read whole.
    h.programmer().failNthBulkPacket(200);
    EXPECT_FALSE(h.read(across));
    EXPECT_EQ(h.ctx().chip.getProgress(), 37);
    b.expectRestState("failed windowed read");
    // 0x40000 bytes are 512 units, so a failure at packet 400 comes at about 78 percent, and the
    // progress has to be above 50 by then.
    h.programmer().failNthBulkPacket(400);
    EXPECT_FALSE(h.read({0, 0x40000}));  // 512 units in one window
    EXPECT_GT(h.ctx().chip.getProgress(), 50);
    h.ctx().chip.setProgress(37);
    EXPECT_TRUE(h.read(across));
    EXPECT_EQ(h.ctx().chip.getProgress(), 100);
}

TEST(Mx66umTransfers, AProgramInOctalThenAVerifyInSpi)
{
    Bench b(kZellOctal);
    auto& h = b.h;
    const auto image = Pattern(0x3000, 4);
    h.setProgramBuffer(image);
    h.setImage(image);
    h.ctx().runtime.OperationRange = {0x10000, 0x13000};
    ASSERT_TRUE(h.program({0x10000, 0x13000}));
    h.ctx().serialFlash.is_EnReadOctalIO = false;
    h.clearTrace();
    EXPECT_TRUE(h.verify({0x10000, 0x13000}, {0x10000, 0x13000}));
    for (const auto& f : h.chipFrames()) EXPECT_EQ(f.lanes, wire::kSingle);
    b.expectRestState("verify");
}

// With the octal option and SPIClock 2 a read runs in I/O mode 0x89 at clock code
// 0x0303 and ends in I/O mode 0 at clock 2; without it only the start-of-operation
// write touches configuration register 2.
TEST(Mx66umTransfers, ReadFramingWithOctalOnAndOff)
{
    {
        Bench b(kZellOctal);
        b.h.clearTrace();
        ASSERT_TRUE(b.h.read({0, 0x1000}));
        EXPECT_EQ(b.requests(wire::kSetIoMode), (std::vector<uint16_t>{0x89, 0x89, 0}));
        EXPECT_EQ(b.requests(wire::kSetSpiClock), (std::vector<uint16_t>{0x0303, 2, 2}));
        using W = Bench::Cr2Write;
        // First comes the start-of-operation write. Then 0x02 goes to address 0 in SPI framing,
        // because the chip is still in SPI, and at the end 0x00 goes to the same address in octal
        // framing, because by then the chip listens in octal.
        EXPECT_EQ(b.cr2Writes(), (std::vector<W>{{0x300, 0x06, false}, {0, 0x02, false}, {0, 0x00, true}}));
    }
    {
        Bench b(kZellSpi);
        b.h.clearTrace();
        ASSERT_TRUE(b.h.read({0, 0x1000}));
        using W = Bench::Cr2Write;
        EXPECT_EQ(b.cr2Writes(), (std::vector<W>{{0x300, 0x06, false}}));
        EXPECT_EQ(b.requests(wire::kSetIoMode), (std::vector<uint16_t>{0}));
    }
}

TEST(Mx66umTransfers, EveryClockCodeAndOutOfRangeValues)
{
    const uint16_t expected[8] = {0x0301, 0x0207, 0x0303, 0x0B0B, 0x1818, 0x3131, 0x3E3E, 0x7C7C};
    for (int code = 0; code < 8; ++code) {
        Bench b(kZellOctal);
        b.h.ctx().chip.SPIClock = code;
        b.h.clearTrace();
        ASSERT_TRUE(b.h.read({0, 0x200})) << code;
        EXPECT_EQ(b.requests(wire::kSetSpiClock).front(), expected[code]) << code;
        b.expectRestState("read");
    }
    // -1 and 8 lie just outside the table. 0x10000 becomes 0 when cut to 16 bits, so the library
    // has to test the full value before narrowing it.
    for (int code : {-1, 8, 0x10000}) {
        Bench b(kZellOctal);
        b.h.ctx().chip.SPIClock = code;
        b.h.setProgramBuffer(Pattern(0x200, 1));
        b.h.setImage(Pattern(0x200, 1));
        b.h.clearTrace();
        ClearMessages();
        EXPECT_FALSE(b.h.read({0, 0x200})) << code;
        EXPECT_FALSE(b.h.verify({0, 0x200}, {0, 0x200})) << code;
        EXPECT_FALSE(b.h.blankCheck({0, 0x200})) << code;
        EXPECT_FALSE(b.h.program({0, 0x200})) << code;
        EXPECT_FALSE(b.h.get(chip::exports::beforeRead)(&b.h.ctx(), 0)) << code;
        EXPECT_TRUE(b.h.programmer().trace().empty()) << code;
        EXPECT_FALSE(Messages().empty());
        EXPECT_FALSE(b.chip().inDopi());
    }
}

TEST(Mx66umTransfers, BeforeReadSwitchesOnAndTheReadSwitchesOff)
{
    Bench b(kZellOctal);
    auto& h = b.h;
    auto content = h.content();
    const auto image = Pattern(0x2000, 9);
    std::copy(image.begin(), image.end(), content.begin() + 0x4000);
    h.setContent(content);
    ASSERT_TRUE(h.get(chip::exports::beforeRead)(&h.ctx(), 0));
    EXPECT_TRUE(b.chip().inDopi());
    // The first read finds the chip switched by beforeRead and switches it off at its end. Hence
    // the second has to switch on and off by itself, and afterRead must cope with a chip that is
    // already back in SPI.
    EXPECT_TRUE(h.read({0x4000, 0x6000}));
    EXPECT_EQ(h.readStore(0x2000), image);
    EXPECT_TRUE(h.read({0x4000, 0x6000})) << "a second read switches itself";
    ASSERT_TRUE(h.get(chip::exports::afterRead)(&h.ctx(), 0));
    b.expectRestState("afterRead");
}

TEST(Mx66umOctal, EnableOctalReturnsTheWritesResult)
{
    Bench b(kZellSpi);
    auto& h = b.h;
    auto enable = h.get(chip::exports::EnableOctal);
    ASSERT_TRUE(enable);
    ASSERT_TRUE(enable(true, 0));
    EXPECT_TRUE(b.chip().inDopi());
    // The chip is now in octal and the programmer in I/O mode 0. A command sent in this state
    // would not be understood, which is why the switch back has to change the programmer first.
    EXPECT_EQ(h.programmer().ioMode(), 0);
    // Called in I/O mode 0, the switch back takes the programmer to octal for its
    // write and leaves it in I/O mode 0 again.
    h.clearTrace();
    EXPECT_TRUE(enable(false, 0));
    EXPECT_FALSE(b.chip().inDopi());
    b.expectRestState("EnableOctal(false)");
    // Without this flag the loop would pass even when no 0x72 frame was sent at all.
    bool seen = false;
    for (const auto& f : h.chipFrames())
        if (f.opcode() == 0x72) {
            seen = true;
            EXPECT_EQ(f.lanes, wire::kOctalDtr);
            const std::vector<uint8_t> head(f.head.begin(), f.head.begin() + f.headLength);
            // 0x8D is 0x72 inverted (0x72 ^ 0xFF). Four address bytes follow, then the value 0x00
            // twice, because octal DTR moves two bytes per clock.
            EXPECT_EQ(head, (std::vector<uint8_t>{0x72, 0x8D, 0, 0, 0, 0, 0x00, 0x00})) << "opcode first on the bus";
        }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(b.chip().cr2Stuck == false);
    b.chip().cr2Stuck = false;
    b.chip().faults().bitsNeverSet[0] = 0x02;  // write enable never taken
    // With the write-enable bit stuck at 0 the register write cannot take place, and that has to
    // reach the caller as false.
    EXPECT_FALSE(enable(true, 0));
}

// ---------------------------------------------------------------------------
// Protection

TEST(Mx66umProtection, NormalModeUnprotectsWithZeroAndProtectsWithFC)
{
    Bench b(kZellOctal);
    auto& h = b.h;
    b.chip().setStatusRegisters(0x3C, 0);
    h.ctx().serialFlash.is_ProtectAfterOperation = true;
    h.setProgramBuffer(Pattern(0x1000, 2));
    h.clearTrace();
    ASSERT_TRUE(h.program({0, 0x1000}));
    std::vector<uint8_t> written;
    for (const auto& [index, value] : StatusWrites(h.chipFrames())) written.push_back(value);
    // The order is part of the check: 0x00 lifts the protection before the program, and 0xFC sets
    // bits 2 to 7 after it.
    EXPECT_EQ(written, (std::vector<uint8_t>{0x00, 0xFC}));
    EXPECT_EQ(b.chip().statusRegister1() & 0xFC, 0xFC);
    EXPECT_EQ(h.content()[0], Pattern(0x1000, 2)[0]);
}

TEST(Mx66umProtection, IndividualModeByPermissionOnceTheModeWasTold)
{
    // The chip is in individual mode in all three runs. What varies is whether PrependWPModeInfo
    // has reported that mode (`told`) and what EnableUnprotectWPMode was given (`permitted`);
    // `expected` is the result of the program.
    auto run = [](bool told, bool permitted, bool expected) {
        SCOPED_TRACE(std::string("told=") + (told ? "yes" : "no") + " permitted=" + (permitted ? "yes" : "no"));
        Bench b(kZellOctal, kParts[0], {{"wpsel", "yes", 0}});
        auto& h = b.h;
        h.get(chip::exports::EnableUnprotectWPMode)(permitted);
        EXPECT_EQ(h.ctx().serialFlash.EnableUnprotectWPMode, permitted);
        ClearMessages();
        if (told) {
            h.get(chip::exports::PrependWPModeInfo)(0);
            EXPECT_EQ(Messages().front(), std::u16string(chipdrv::texts::kIndividualMode));
        }
        EXPECT_TRUE(h.get(chip::exports::IsIndividualWPMode)(0));
        h.setProgramBuffer(Pattern(0x1000, 3));
        h.clearTrace();
        EXPECT_EQ(h.program({0, 0x1000}), expected);
        // 0x98 is the unlock command. It may be sent only when the mode has been told and the
        // permission given; one of the two is not enough.
        EXPECT_EQ(b.framesOf(0x98) > 0, told && permitted);
        EXPECT_EQ(h.content()[0] != 0xFF, expected);
        b.expectRestState("program");
    };
    run(false, true, false);  // the status path: the locked blocks refuse the program
    run(true, false, false);
    run(true, true, true);
}

TEST(Mx66umProtection, ARefusedUnlockFailsTheOperation)
{
    Bench b(kZellOctal, kParts[0], {{"wpsel", "yes", 0}});
    auto& h = b.h;
    h.get(chip::exports::EnableUnprotectWPMode)(true);
    h.get(chip::exports::PrependWPModeInfo)(0);
    // Set after the mode has been told, so that the library is on the unlock path when write
    // enable stops being taken.
    b.chip().faults().bitsNeverSet[0] = 0x02;
    h.setProgramBuffer(Pattern(0x1000, 3));
    EXPECT_FALSE(h.program({0, 0x1000}));
    EXPECT_FALSE(h.chipErase());
    EXPECT_FALSE(h.batchErase({0}));
}

TEST(Mx66umProtection, AFailedSecurityReadCountsAsTheNormalMode)
{
    Bench b(kZellSpi, kParts[0], {{"wpsel", "yes", 0}});
    auto& h = b.h;
    h.get(chip::exports::EnableUnprotectWPMode)(true);
    h.get(chip::exports::PrependWPModeInfo)(0);
    // The count of 2 depends on the register read being the first exchange of the call: a request
    // added ahead of it would move the fault elsewhere.
    h.programmer().failNthControlRequest(2);  // the answer of the security-register read
    EXPECT_FALSE(h.get(chip::exports::IsIndividualWPMode)(0));
    // The fault is spent, so the same call now succeeds: a failed read must not be remembered as
    // the mode.
    EXPECT_TRUE(h.get(chip::exports::IsIndividualWPMode)(0));
    // The erase's unprotect takes the status path, which leaves the individual locks.
    h.clearTrace();
    h.programmer().failNthControlRequest(2);
    EXPECT_FALSE(h.chipErase());
    EXPECT_EQ(b.framesOf(0x98), 0u);
    h.clearTrace();
    EXPECT_TRUE(h.chipErase());
    EXPECT_GT(b.framesOf(0x98), 0u);
}

TEST(Mx66umProtection, AModeReportWithoutItsRegisterOpensNoIndividualPath)
{
    Bench b(kZellSpi, kParts[0], {{"wpsel", "yes", 0}});
    auto& h = b.h;
    h.get(chip::exports::EnableUnprotectWPMode)(true);
    ClearMessages();
    h.programmer().failNthControlRequest(2);  // the answer of the security-register read
    h.get(chip::exports::PrependWPModeInfo)(0);
    // With no register value there is nothing to report, and the library must not count the mode
    // as told either, which the program below shows.
    EXPECT_TRUE(Messages().empty());
    h.setProgramBuffer(Pattern(0x1000, 3));
    h.clearTrace();
    EXPECT_FALSE(h.program({0, 0x1000})) << "the status path leaves the individual locks";
    EXPECT_EQ(b.framesOf(0x98), 0u);
    // Told once the register reads: the unlock path opens.
    h.get(chip::exports::PrependWPModeInfo)(0);
    EXPECT_TRUE(h.program({0, 0x1000}));
    EXPECT_GT(b.framesOf(0x98), 0u);
}

TEST(Mx66umProtection, TheWriteProtectExportsLogTheirEntry)
{
    LogCapture log;
    Bench b(kZellSpi);
    b.h.get(chip::exports::PrependWPModeInfo)(0);
    b.h.get(chip::exports::EnableUnprotectWPMode)(true);
    b.h.get(chip::exports::IsIndividualWPMode)(0);
    // The export lines repeat the declaration with its default arguments, while the class lines
    // show the value passed, hence boEnable=1 in one and boEnable=true in the other. A count of
    // exactly one also catches an entry that is logged twice.
    for (const char* line : {"CHIPDRV_MX66UM_OCTAL_API void Chip_PrependWPModeInfo(int USBIndex=0)",
                             "CHIPDRV_MX66UM_OCTAL_API void Chip_EnableUnprotectWPMode(bool boEnable=1)",
                             "CMX66UM_Octal::EnableUnprotectWPMode(boEnable=true)",
                             "CHIPDRV_MX66UM_OCTAL_API void Chip_IsIndividualWPMode(int USBIndex=0)",
                             "CMX66UM_Octal::IsIndividualWPMode(Index=0)"})
        EXPECT_EQ(log.count(line), 1u) << line;
}

TEST(Mx66umProtection, PersistentLocksAreErasedByTheUnlock)
{
    Bench b(kZellSpi, kParts[0], {{"wpsel", "yes", 0}, {"spb_locked", "yes", 0}});
    auto& h = b.h;
    h.get(chip::exports::EnableUnprotectWPMode)(true);
    h.get(chip::exports::PrependWPModeInfo)(0);
    // The chip erase is what triggers the unlock here; afterwards the persistent lock at address 0
    // must be gone, not merely bypassed.
    ASSERT_TRUE(h.chipErase());
    EXPECT_FALSE(b.chip().persistentLocked(0));
}

// ---------------------------------------------------------------------------
// Erases, bad input, failures

TEST(Mx66umErase, SectorsAndChip)
{
    Bench b(kZellSpi);
    auto& h = b.h;
    h.fill(0x00);
    // Erases one 64 KiB block, 0x1010000 to 0x101FFFF. 0x0010000, checked below, is the same
    // address without its top byte and must keep its 0x00.
    ASSERT_TRUE(h.batchErase({0x1010000}));
    EXPECT_FALSE(h.traceFault()) << h.traceFault().value_or("");
    auto content = h.content();
    EXPECT_EQ(content[0x1010000], 0xFF);
    EXPECT_EQ(content[0x101FFFF], 0xFF);
    EXPECT_EQ(content[0x1020000], 0x00);
    EXPECT_EQ(content[0x0010000], 0x00);
    EXPECT_FALSE(h.batchErase({64 * MiB}));
    ASSERT_TRUE(h.chipErase());
    EXPECT_FALSE(h.traceFault()) << h.traceFault().value_or("");
    EXPECT_EQ(h.content()[0x20000], 0xFF);
}

TEST(Mx66umFailures, BadInputIsRefusedBeforeAnyChipTraffic)
{
    Bench b(kZellOctal);
    ExpectBadInputRefused(b.h, kParts[0].size);
}

TEST(Mx66umFailures, InjectedFaultsFailTheExport)
{
    {
        SCOPED_TRACE("configuration register write not taken");
        Bench b(kZellOctal);
        b.chip().cr2Stuck = true;
        EXPECT_FALSE(b.h.blankCheck({0, 0x1000}));
        // The programmer has to return to I/O mode 0 even though the chip refused the switch, or
        // the next SPI command would go out in octal.
        EXPECT_EQ(b.h.programmer().ioMode(), 0);
    }
    {
        SCOPED_TRACE("stuck WIP in DOPI");
        Bench b(kZellOctal);
        b.h.setProgramBuffer(Pattern(0x1000, 5));
        ASSERT_TRUE(b.h.get(chip::exports::EnableOctal)(true, 0));
        // The chip turns busy only with its next write, so the first switch back may still
        // succeed. The assertion below therefore joins two calls with &&: it passes when either
        // fails, and the second call is not made if the first has already failed.
        b.chip().faults().stuckBusy = true;
        ::Dev_SetIOMode(wire::kIoOctalMx66, 0);
        // The chip stays busy after its next write: the DOPI write-enable wait fails.
        EXPECT_FALSE(b.h.get(chip::exports::EnableOctal)(false, 0) && b.h.get(chip::exports::EnableOctal)(false, 0));
    }
    {
        SCOPED_TRACE("bulk failure at packet k");
        Bench b(kZellOctal);
        b.h.setProgramBuffer(Pattern(0x40000, 6));
        b.h.setImage(Pattern(0x40000, 6));
        b.h.ctx().runtime.OperationRange = {0, 0x40000};
        b.h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(b.h.program({0, 0x40000}));
        b.expectRestState("failed program");
        b.h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(b.h.read({0, 0x40000}));
        b.expectRestState("failed read");
        b.h.programmer().failNthBulkPacket(2);
        EXPECT_FALSE(b.h.blankCheck({0, 0x40000}));
        b.expectRestState("failed blank check");
    }
    {
        SCOPED_TRACE("closed link");
        Bench b(kZellOctal);
        b.h.setProgramBuffer(Pattern(0x1000, 6));
        CUSB_CloseUSB();
        // Cleared after the link is closed, so that the closing itself cannot count as traffic of
        // the three exports.
        b.h.clearTrace();
        EXPECT_FALSE(b.h.program({0, 0x1000}));
        EXPECT_FALSE(b.h.read({0, 0x1000}));
        EXPECT_FALSE(b.h.chipErase());
        EXPECT_TRUE(b.h.programmer().trace().empty());
    }
}

}  // namespace
}  // namespace kova::test
