// chipdrv_s70fsxxx_large against the emulated S70FS (two S25FS-S dies behind one
// chip select): the any-register commands per die, protection of both dies, the die
// and batch erases, the programmer model, its own waits and the refusals.
#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "kova/emu/LargeNorChips.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"

namespace kova::test {
namespace {

// The second die starts at half of this, 0x4000000. The top byte of a four-byte address is
// therefore 0x00 for the first die and 0x04 for the second, which is how the expected frames below
// name a die.
constexpr uint32_t k128MiB = 128 * MiB;
constexpr const char* kS70fsLibrary = "chipdrv_s70fsxxx_large";

// The id 0x010221 is the same as in the S70FL01GS record of the other test, so the class and the
// library are what tell the two parts apart.
memory_id S70fsRecord(std::u16string type = u"S70FS01GS")
{
    memory_id r = SerialNorRecord({.type = std::move(type),
                                   .chipClass = u"S70FSxxx_Large",
                                   .library = u"chipdrv_s70fsxxx_large",
                                   .id = 0x010221,
                                   .size = k128MiB,
                                   .sectorSize = 0x40000,
                                   .pageSize = 512,
                                   .voltage = u"1.8"});
    r.AddrWidth = 4;
    return r;
}

// The cast is to a reference, so a harness holding any other chip model throws here instead of
// giving a null pointer to use later.
emu::S70fsChip& Chip(DriverHarness& h) { return dynamic_cast<emu::S70fsChip&>(h.chip()); }

// Keeps the frames with this opcode in trace order and cuts each to at most length bytes. For 0x71
// a length of 6 gives opcode, four address bytes and the value written, and for 0x65 a length of 5
// stops after the address. A shorter frame keeps its own length and so does not equal a full
// expected head.
std::vector<std::vector<uint8_t>> Heads(const std::vector<emu::TraceEntry>& frames, uint8_t opcode, size_t length)
{
    std::vector<std::vector<uint8_t>> heads;
    for (const auto& f : frames)
        if (f.opcode() == opcode)
            heads.emplace_back(f.head.begin(), f.head.begin() + std::min<size_t>(length, f.headLength));
    return heads;
}

// Needs an exact match of one whole head, length included. It says nothing about order or about
// how often the head occurs.
bool Contains(const std::vector<std::vector<uint8_t>>& heads, const std::vector<uint8_t>& head)
{
    return std::find(heads.begin(), heads.end(), head) != heads.end();
}

// The harness is built by use() and not by the fixture's constructor, because tests differ in
// record, programmer and bench options. h() dereferences an empty pointer until use() has run, and
// a second use() replaces the bench and all its state.
class S70fs : public ::testing::Test {
protected:
    void use(memory_id record = S70fsRecord(), emu::ProgrammerModel model = emu::ProgrammerModel::Zell,
             BusySetup busy = {}, std::vector<emu::BenchOption> options = {})
    {
        // Assignment alone would construct the new harness while the old one still exists, so the
        // old one has to be released first.
        h_.reset();  // one bench at a time
        h_ = std::make_unique<DriverHarness>(std::vector<ChipSetup>{{std::move(record), "", std::move(options), 3}},
                                             model, busy);
        // The supply has to match the record's 1.8 V before the library is loaded and talks to the
        // part.
        ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 18, 0));  // 1.8 V
        ASSERT_TRUE(h_->load(kS70fsLibrary));
        h_->ctx().chip.ApplyUnProtectBlock = true;
        h_->ctx().serialFlash.ApplyUnProtectBlock = true;
    }
    DriverHarness& h() { return *h_; }

    std::unique_ptr<DriverHarness> h_;
};

TEST_F(S70fs, BindingWritesTheFamilysCommandBytes)
{
    use();
    // The chip erase opcode 0xFE takes an address, unlike a plain chip erase, and is sent once for
    // each die.
    const auto& t = h().ctx().serialFlash.SerialFlashCmdTable;
    EXPECT_EQ((std::vector<int>{t.WREN, t.chipErase, t.modeWrite, t.modeRead, t.blockErase, t.WriteCom, t.ReadCom}),
              (std::vector<int>{0x06, 0xFE, 0x0D, 0x04, 0xD8, 0x12, 0x0C}));
}

TEST_F(S70fs, TheAnyRegisterCommandsReachBothDiesInTheRegisterConfiguration1Chooses)
{
    // cr1 is configuration register 1 and statusHigh the second address byte of the status
    // register it selects. With 0x08 the block protection is volatile and the register is at
    // 0x800000, otherwise it is at 0x000000.
    struct Case {
        const char* name;
        uint8_t cr1;
        uint8_t statusHigh;  // 0x00 non-volatile status register, 0x80 volatile
    };
    for (const Case& c : {Case{"non-volatile protection", 0x00, 0x00}, Case{"volatile protection", 0x08, 0x80}}) {
        SCOPED_TRACE(c.name);
        use();
        for (unsigned die = 0; die < 2; ++die) {
            Chip(h()).setConfiguration(die, c.cr1);
            Chip(h()).setNonvolatileStatus(die, 0x1C);
        }
        // The volatile bits come from the non-volatile ones at power-up.
        ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 0, 0));
        // Switching the supply off and on makes the model load its volatile registers from the
        // values just set. Without it the second case would start with its volatile protection
        // bits still as they were.
        ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 18, 0));
        h().ctx().serialFlash.is_ProtectAfterOperation = true;
        h().setProgramBuffer(Pattern(0x200, 1));
        h().clearTrace();
        // The 512 bytes lie on the second die alone, yet the checks below ask for register traffic
        // to both. Protection is lifted and restored for the whole part, whatever the range.
        ASSERT_TRUE(h().program({0x4000000, 0x4000200}));
        const auto frames = h().chipFrames();
        const auto reads = Heads(frames, 0x65, 5), writes = Heads(frames, 0x71, 6);
        for (uint8_t die : {0x00, 0x04}) {
            SCOPED_TRACE(int(die));
            EXPECT_TRUE(Contains(reads, {0x65, die, 0x00, 0x00, 0x02}));             // CR1NV
            EXPECT_TRUE(Contains(reads, {0x65, die, c.statusHigh, 0x00, 0x00}));     // the status register
            EXPECT_TRUE(Contains(writes, {0x71, die, c.statusHigh, 0x00, 0x00, 0x00}));  // unprotected
            EXPECT_TRUE(Contains(writes, {0x71, die, c.statusHigh, 0x00, 0x00, 0x9C}));  // protected again
        }
        // The shift turns the address byte into a register address, 0x80 becoming 0x800000, so the
        // register that was chosen is the one read back.
        for (unsigned die = 0; die < 2; ++die)
            EXPECT_EQ(Chip(h()).anyRegister(die, c.statusHigh << 16) & 0x9C, 0x9C);
        EXPECT_TRUE(Contains(reads, {0x65, 0x00, 0x80, 0x00, 0x03}));  // CR2V: 4-byte mode confirmed
    }
}

TEST_F(S70fs, AChipEraseErasesBothDiesOfAProtectedPart)
{
    use();
    for (unsigned die = 0; die < 2; ++die) Chip(h()).setNonvolatileStatus(die, 0x1C);
    h().ctx().serialFlash.is_ProtectAfterOperation = true;
    h().fill(0x00);
    h().clearTrace();
    ASSERT_TRUE(h().chipErase());
    EXPECT_FALSE(h().traceFault()) << h().traceFault().value_or("");
    // The list is compared whole, so there must be exactly one erase per die, the first die before
    // the second.
    EXPECT_EQ(Heads(h().chipFrames(), 0xFE, 5),
              (std::vector<std::vector<uint8_t>>{{0xFE, 0, 0, 0, 0}, {0xFE, 4, 0, 0, 0}}));
    const auto content = h().content();
    EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](uint8_t b) { return b == 0xFF; }));
    for (unsigned die = 0; die < 2; ++die) EXPECT_EQ(Chip(h()).anyRegister(die, 0) & 0x9C, 0x9C);
}

TEST_F(S70fs, ABatchEraseErasesEight4KiBSectorsAndTheBlockBehindThem)
{
    use();
    h().fill(0x00);
    h().clearTrace();
    ASSERT_TRUE(h().batchErase({0x40000}));
    EXPECT_FALSE(h().traceFault()) << h().traceFault().value_or("");
    std::vector<std::vector<uint8_t>> requests;
    // Only five-byte erase requests count, which leaves the status polling and write enables
    // between them out of the comparison.
    for (const auto& e : h().programmer().trace())
        if (e.kind == emu::TraceEntry::Kind::Control && e.request == 1 && e.headLength == 5 &&
            (e.head[0] == 0x20 || e.head[0] == 0xD8))
            requests.emplace_back(e.head.begin(), e.head.begin() + 5);
    std::vector<std::vector<uint8_t>> expected;
    // Eight steps of 0x1000 run from 0x40000 to 0x47000, the third address byte going from 0x00 to
    // 0x70. The block erase that follows is addressed to 0x48000, just behind them, and clears the
    // rest of the 256 KB up to 0x7FFFF.
    for (uint8_t i = 0; i < 8; ++i) expected.push_back({0x20, 0x00, 0x04, uint8_t(i * 0x10), 0x00});
    expected.push_back({0xD8, 0x00, 0x04, 0x80, 0x00});
    EXPECT_EQ(requests, expected);
    const auto content = h().content();
    // The bytes just outside the sector are still zero, so the erase neither began early nor ran
    // on into the next sector.
    EXPECT_EQ(content[0x3FFFF], 0x00);
    EXPECT_EQ(content[0x40000], 0xFF);
    EXPECT_EQ(content[0x7FFFF], 0xFF);
    EXPECT_EQ(content[0x80000], 0x00);
}

TEST_F(S70fs, AnEraseTheChipRefusesFails)
{
    use(S70fsRecord(), emu::ProgrammerModel::Zell, {}, {{"dyb_protected", "yes", 0}});
    EXPECT_FALSE(h().batchErase({0x40000}));
    // The volatile status register still shows the error after the call, so the refusal came from
    // the chip and not from a check in the driver.
    EXPECT_EQ(Chip(h()).anyRegister(0, 0x800000) & 0x20, 0x20);  // E_ERR
    EXPECT_FALSE(h().chipErase());
}

TEST_F(S70fs, ASecurePartIsUnlockedSectorBySectorBeforeItIsErased)
{
    use(S70fsRecord(u"S70FS01GS Secure"));
    ASSERT_TRUE(Chip(h()).dybProtected(0x40000));
    ASSERT_TRUE(h().batchErase({0x40000}));
    EXPECT_FALSE(Chip(h()).dybProtected(0x40000));
    // A single sector was asked for, but the last byte of the second die is unlocked as well. The
    // unlock covers the whole part, not just the list.
    EXPECT_FALSE(Chip(h()).dybProtected(k128MiB - 1));
}

TEST_F(S70fs, OnAVarnProgrammerProgramAndReadAreRefusedAndVerifyReadsInMode5)
{
    use(S70fsRecord(), emu::ProgrammerModel::Varn);
    h().setProgramBuffer(std::vector<uint8_t>(0x200, 0));
    ClearMessages();
    h().clearTrace();
    EXPECT_FALSE(h().program({0, 0x200}));
    EXPECT_FALSE(h().read({0, 0x200}));
    EXPECT_EQ(Messages().size(), 2u);
    bool arrayTouched = false;
    // Register traffic is allowed before the refusal, so the check looks for the program and read
    // opcodes and does not ask for an empty trace.
    for (const auto& f : h().chipFrames()) arrayTouched = arrayTouched || f.opcode() == 0x12 || f.opcode() == 0x0C;
    EXPECT_FALSE(arrayTouched);

    h().setImage(std::vector<uint8_t>(0x200, 0xFF));
    h().ctx().runtime.OperationRange = {0, 0x200};
    h().clearTrace();
    // The results of verify and blank check are not looked at, since this part of the test is
    // about the transfer mode they announce.
    h().verify({0, 0x200}, {0, 0x200});
    h().blankCheck({0, 0x200});
    std::vector<uint8_t> modes;
    // Picks the read setups out of the trace and decodes their mode. Two entries are expected, one
    // from the verify and one from the blank check.
    for (const auto& e : h().programmer().trace())
        if (e.kind == emu::TraceEntry::Kind::Setup && e.value == wire::kNorRead)
            if (auto s = wire::NorReadSetup::decode(e.headBytes())) modes.push_back(s->mode);
    EXPECT_EQ(modes, (std::vector<uint8_t>{5, 5}));
}

TEST_F(S70fs, AWriteThatOutlastsTheTimeoutFailsInVirtualTime)
{
    auto record = S70fsRecord();
    record.Timeout = 2;  // seconds; a die erase takes minutes
    use(record, emu::ProgrammerModel::Zell, {1.0, {emu::BusyProfile::Kind::Maximum, 0}});
    // The clock is the virtual one, so the wait costs no real time. At least 2 seconds shows that
    // the driver used up the record's timeout, and less than 10 that it did not wait for the erase
    // to end.
    const auto start = platform::Now();
    EXPECT_FALSE(h().chipErase());
    const auto waited = platform::Now() - start;
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(S70fs, BadInputIsRefusedBeforeAnyChipAccess)
{
    auto record = S70fsRecord();
    // A timeout of zero is what gets the erase and program calls refused, as their addresses are
    // valid. The read has a reason of its own, since it ends 0x200 bytes past the part.
    record.Timeout = 0;
    use(record);
    h().setProgramBuffer(std::vector<uint8_t>(0x400, 0));
    h().clearTrace();
    EXPECT_FALSE(h().chipErase());
    EXPECT_FALSE(h().program({0, 0x200}));
    EXPECT_FALSE(h().batchErase({0}));
    EXPECT_FALSE(h().read({k128MiB - 0x200, k128MiB + 0x200}));
    EXPECT_TRUE(h().chipFrames().empty());
}

TEST_F(S70fs, ARangeAcrossTheDieBoundaryMovesEveryByte)
{
    use();
    // The range runs from 0x3FFFE0C to 0x40001F4, so it starts 12 bytes into the last page of the
    // first die and ends inside the first page of the second.
    const CAddressRange range{0x4000000 - 500, 0x4000000 + 500};  // no whole unit at either end
    const auto image = Pattern(1000, 5);
    h().setProgramBuffer(image);
    ASSERT_TRUE(h().program(range));
    ASSERT_TRUE(h().read(range));
    EXPECT_EQ(h().readStore(1000), image);
    const auto content = h().content();
    // The bytes next to the range share its partly filled pages and have to stay blank.
    EXPECT_EQ(content[range.start - 1], 0xFF);
    EXPECT_EQ(content[range.end], 0xFF);
}

TEST_F(S70fs, WholeChipProgramVerifyAndRead)
{
    use();
    const auto image = Pattern(k128MiB, 12);
    h().setImage(image);
    h().setProgramBuffer(image);
    // Verify is given its ranges as arguments, but the operation range in the context is set to
    // the same span beforehand.
    h().ctx().runtime.OperationRange = {0, k128MiB};
    ASSERT_TRUE(h().program(h().wholeChip()));
    EXPECT_TRUE(h().content() == image);
    EXPECT_TRUE(h().verify(h().wholeChip(), h().wholeChip()));
    ASSERT_TRUE(h().read(h().wholeChip()));
    EXPECT_TRUE(h().readStore(k128MiB) == image);
    EXPECT_FALSE(h().traceFault());
}

}  // namespace
}  // namespace kova::test
