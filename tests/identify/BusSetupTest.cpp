// Bus set-up: the I/O code rules and the command-table rows as tables, the I/O
// selection as the engine applies it, the SPI clock and the VuRodu entry.
#include "BusSetup.h"
#include "IdentifyFixture.h"
#include "ProjectTestAccess.h"
#include "kova/emu/NorFamilies.h"

namespace kova::test {
namespace {

using engine::ChooseIoCode;
using engine::ParseIoMethod;

// Each row runs the method text through ParseIoMethod and hands the result to ChooseIoCode
// together with the request, direction, flash type and single-IO switch. The outcome is a code
// that later selects a command row.
TEST(BusSetupRules, IoCodeForEachRequestAndMethod)
{
    struct Case {
        bool programming;
        // The octal requests 136 and 137 are 0x88 and 0x89 in decimal, the same numbers the code
        // column uses in hex.
        int32_t requested;
        const char16_t* method;
        // For octal requests the type decides which code comes out, not the number asked for: 136
        // with an MX66UM type gives 0x89, and 137 with an MT35XU type gives 0x88. When
        // programming, a type of neither kind gives 0.
        const char16_t* type;
        // Overrides the method. The read of OPOD_RW on MX66UM gives 0x89 without it and 0 with it.
        bool forceSingle;
        uint16_t code;
    };
    // A request is an upper wish that the method can lower. Programming with request 3 gives 1 for
    // SPDD_DW and 0 for QPQD_DW. Requests 3 and 4 are not kept apart either: request 3 on OPOD_QW
    // gives 4, and request 4 on SPQD_QW gives 3.
    const Case cases[] = {
        // Dual requests.
        {true, 1, u"SPQD_DW", u"", false, 1},
        {true, 2, u"SPQD_QW", u"", false, 0},
        {false, 2, u"QPQD_QW", u"", false, 1},
        {false, 1, u"SPSD_RW", u"", false, 0},
        // Quad requests.
        {true, 3, u"SPDD_DW", u"", false, 1},
        {true, 4, u"SPQD_QW", u"", false, 3},
        {true, 4, u"QPQD_RSWQW", u"", false, 4},
        {true, 3, u"OPOD_QW", u"", false, 4},
        {true, 3, u"QPQD_DW", u"", false, 0},
        {false, 4, u"QPQD_RSWQW", u"", false, 4},
        {false, 3, u"SPOD_OW", u"", false, 3},
        {false, 3, u"OPOD_OW", u"", false, 4},
        {false, 4, u"SPSD_RW", u"", false, 0},
        // Octal requests.
        {true, 136, u"SPOD_OW", u"MX66UM2G45G", false, 0x89},
        {true, 137, u"SPOD_OW", u"MT35XU512ABA", false, 0x88},
        {true, 137, u"SPOD_OW", u"OTHER", false, 0},
        {true, 136, u"OPOD_RSWOW", u"MT35XU02G", false, 0x88},
        {true, 136, u"OPOD_RSWOW", u"MX66LM1G", false, 0x89},
        {true, 136, u"QPQD_QW", u"MT35X", false, 4},
        {true, 136, u"QPQD_RW", u"MT35X", false, 0},
        {false, 137, u"OPOD_RW", u"MT35XU512ABA", false, 0x88},
        {false, 137, u"OPOD_RW", u"MX66UM", false, 0x89},
        {false, 136, u"SPOD_RW", u"MX66UM", false, 0x89},
        {false, 137, u"OPOD_RW", u"MX66UM", true, 0},
        {false, 136, u"SPQD_RW", u"", false, 3},
        // Any other request.
        {true, 5, u"QPQD_QW", u"", false, 0},
        {false, 0, u"QPQD_QW", u"", false, 0},
    };
    for (const auto& c : cases) {
        const auto method = ParseIoMethod(c.method);
        // The method is dereferenced in the next statement, so one that did not parse has to end
        // the test here.
        ASSERT_TRUE(method);
        EXPECT_EQ(ChooseIoCode(c.programming, c.requested, *method, c.type, c.forceSingle), c.code)
            << (c.programming ? "program " : "read ") << c.requested << " "
            << platform::Utf16ToUtf8(c.method) << " " << platform::Utf16ToUtf8(c.type);
    }
    EXPECT_FALSE(ParseIoMethod(u"SPSD")) << "one part";
    // Text after a second underscore is dropped and does not make the method invalid.
    EXPECT_EQ(ParseIoMethod(u"QPQD_RSWQW_X")->widths, u"RSWQW");
}

// modeWrite, modeRead, WriteCom, ReadCom, AddrLen, ReadDummyLen.
using Six = std::array<uint8_t, 6>;
Six SixOf(const Context::CSerialFlashCmdTable& t)
{
    // The order must stay that of the expected bytes in the table below; all six have the same
    // type, so a swap would compile.
    return {t.modeWrite, t.modeRead, t.WriteCom, t.ReadCom, t.AddrLen, t.ReadDummyLen};
}

// A byte of 0xAA in an expected row means that ApplyCommandRow must leave it alone. Many rows set
// only some of the six, and the driver's own values have to show through in the others.
TEST(BusSetupRules, CommandRowsByFamilyAndCode)
{
    // Starting bytes that no row holds, so untouched bytes show.
    Context::CSerialFlashCmdTable start;
    start.modeWrite = start.modeRead = start.WriteCom = start.ReadCom = start.AddrLen = start.ReadDummyLen = 0xAA;
    const Six untouched{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    struct Case {
        // Families match without regard to case, as the row for s25flxxx shows, but otherwise by
        // the full name: the _Large and _2Die forms have rows of their own.
        const char16_t* family;
        // Within a family the type can change the row, down to its suffix: for code 4, W25Q512JV
        // programs with 0x32 and W25Q512JV-IM with 0x34.
        const char16_t* type;
        uint16_t code;
        // Matters for MT35X_Large with code 0, where it changes the read mode from 0x05 to 0x01
        // and the read opcode from 0x0B to 0x03.
        bool varn;
        Six expected;
    };
    const Case cases[] = {
        {u"S25FLxxx", u"", 0, false, {0x01, 0x01, 0x02, 0x03, 0xAA, 0xAA}},
        {u"s25flxxx", u"", 3, false, {0xAA, 0x09, 0x02, 0xEB, 0x03, 0x03}},
        {u"S25FLxxx", u"", 1, false, untouched},
        {u"S25FLxxx_Large", u"", 2, false, {0xAA, 0xAA, 0x12, 0x3C, 0xAA, 0xAA}},
        {u"N25Qxxx_Large", u"", 1, false, {0xAA, 0xAA, 0xD2, 0x3B, 0x03, 0x05}},
        // The multi-die and Skylane drivers turn the 3-byte dual read into its 4-byte form themselves.
        {u"N25Qxxx_Large_2Die", u"", 1, false, {0xAA, 0xAA, 0xA2, 0x3B, 0xAA, 0xAA}},
        {u"N25Qxxx_Large_4Die", u"", 1, false, {0xAA, 0xAA, 0xA2, 0x3B, 0xAA, 0xAA}},
        {u"N25Qxxx_Large_Skylane", u"", 1, false, {0xAA, 0xAA, 0xA2, 0x3B, 0xAA, 0xAA}},
        {u"N25Qxxx_Large_Skylane", u"", 0, false, {0x0C, 0x05, 0x02, 0x0B, 0xAA, 0xAA}},
        // Quad reads of the 3-byte window reads: three address bytes with 0xEB.
        {u"N25Qxxx_Large_4Die", u"", 4, false, {0xAA, 0x09, 0x38, 0xEB, 0x03, 0x05}},
        {u"N25Qxxx_Large_Skylane", u"", 3, false, {0xAA, 0x09, 0x38, 0xEB, 0x03, 0x05}},
        {u"MT35X_Large", u"", 0, false, {0x0C, 0x05, 0x02, 0x0B, 0xAA, 0xAA}},
        {u"MT35X_Large", u"", 0, true, {0x0C, 0x01, 0x02, 0x03, 0xAA, 0xAA}},
        {u"MT35X_Large_2Die", u"", 0x88, false, {0x82, 0x82, 0x84, 0x7C, 0x04, 0x08}},
        {u"MX66UM_Octal", u"", 0x89, false, {0x81, 0x81, 0x12, 0xEE, 0x04, 0x08}},
        {u"W25Pxx", u"", 2, false, {0x01, 0x02, 0x02, 0xBB, 0xAA, 0xAA}},
        {u"W25Pxx_Large", u"W25Q128JV", 0, false, {0x09, 0x04, 0x02, 0x0B, 0xAA, 0xAA}},
        {u"W25Pxx_Large", u"W25Q256JV-IQ", 0, false, {0x09, 0x04, 0x12, 0x0C, 0xAA, 0xAA}},
        {u"W25Pxx_Large", u"W25Q512JV", 4, false, {0xAA, 0x09, 0x32, 0x6B, 0x04, 0x04}},
        {u"W25Pxx_Large", u"W25Q512JV-IM", 4, false, {0xAA, 0x09, 0x34, 0x6B, 0x04, 0x04}},
        {u"W25Nxxx", u"", 0, false, untouched},  // "(default)": the fallback row
        {u"W25Nxxx", u"", 3, false, {0xAA, 0x02, 0x32, 0x6B, 0xAA, 0xAA}},
        {u"GD5F1GQ4xCx", u"", 1, false, {0xAA, 0xAA, 0x02, 0xBB, 0xAA, 0x05}},
        {u"PM25LVxxx", u"", 0, false, {0xAA, 0x01, 0x02, 0x03, 0x03, 0x04}},
        {u"MX25Lxxx_PP32", u"", 0, false, {0x0A, 0x02, 0xFF, 0xFF, 0xAA, 0xAA}},
        {u"25xFxx", u"SST25VF016B", 0, false, {0x04, 0x01, 0x02, 0x03, 0xAA, 0xAA}},
        {u"25xFxx", u"SST25vw040", 0, false, {0x04, 0x01, 0x02, 0x03, 0xAA, 0xAA}},
        {u"25xFxx", u"SST25LF020A", 0, false, {0x03, 0x01, 0x02, 0x03, 0xAA, 0xAA}},
        // Families without a row of their own: the fallback row fills only bytes
        // the driver left at the context defaults (none here).
        {u"AT25Fxxx", u"", 0, false, untouched},
        {u"AT25Fxxx", u"", 3, false, untouched},
        {u"S25FLxxxS", u"", 4, false, untouched},
        {u"W25Qxx_Large", u"", 0x88, false, untouched},
        // Codes without a group.
        {u"MT35X_Large", u"", 0x86, false, untouched},
        {u"W25Pxx", u"", 5, false, untouched},
    };
    for (const auto& c : cases) {
        // Each row begins from a fresh copy; otherwise bytes set by an earlier row would pass for
        // bytes set by this one.
        Context::CSerialFlashCmdTable table = start;
        const std::u16string family = c.family, type = c.type;
        engine::ApplyCommandRow(table, c.code, {family, type, c.varn});
        EXPECT_EQ(SixOf(table), c.expected) << platform::Utf16ToUtf8(family) << " code " << c.code;
        EXPECT_EQ(table.chipErase, start.chipErase) << "only the six bytes";
    }
}

// Runs the I/O selection through a whole engine and an emulated programmer, and looks at its four
// visible effects: messages, mode requests, flags and the command table.
class BusSetup : public IdentifyFixture {
protected:
    // The emulated part stays a W25Q16JV while the identity given to Init may name another family.
    // That is enough here, because the tests look at what the engine chose and not at data read
    // from the chip.
    void bind(const std::string& model, memory::memory_id chip, int32_t requested,
              Context::STARTUP_MODE target = Context::STARTUP_APPLI_TQ_1)
    {
        loadProgrammer(model, Chip("app1", "W25Q16JV"));
        makeEngine(target);
        ASSERT_TRUE(engine_->Init(chip, 0));
        // The same setting serves both directions: the tests call SetIOMode for reading as well as
        // programming and change nothing else. Each bind makes a new engine, so it has to be set
        // again every time.
        engine_->get_context().chip.Program_IOMode = requested;
        // Called for its side effect of emptying the collected messages. With the trace cleared as
        // well, what a test sees afterwards comes from its own calls.
        messages();
        programmer().clearTrace();
    }
    Context::CSerialFlashContext& flash() { return engine_->get_context().serialFlash; }
    // Read comes before write and quad before octal; the expected arrays follow this order, and an
    // empty initializer stands for all four false.
    std::array<bool, 4> flags()
    {
        return {flash().is_EnReadQuadIO, flash().is_EnWriteQuadIO, flash().is_EnReadOctalIO,
                flash().is_EnWriteOctalIO};
    }
    std::vector<uint16_t> ioModesSent()
    {
        // The values come in the order they were sent. An empty result means that no mode request
        // went out, which is different from sending mode 0.
        std::vector<uint16_t> modes;
        for (const auto& entry : controls(wire::kSetIoMode)) modes.push_back(entry.value);
        return modes;
    }
    // The identity is taken by value, so the caller's chip stays as it was. The method drives the
    // choice of code and Class picks the family's command row.
    static memory::memory_id WithIo(memory::memory_id chip, const std::u16string& io, const std::u16string& family)
    {
        chip.ProgramIOMethod = io;
        chip.Class = family;
        return chip;
    }
};

TEST_F(BusSetup, QuadInCircuitDualInTheSocket)
{
    const auto chip = WithIo(TestChip(), u"QPQD_RSWQW", u"W25Pxx");
    // The chip supports quad both ways, so programming and reading must give the same result.
    for (bool programming : {true, false}) {
        bind("Zell", chip, 4);
        engine_->SetIOMode(programming, 0);
        EXPECT_EQ(messages(), std::vector<std::u16string>{u"Quad IO is set."});
        EXPECT_EQ(ioModesSent(), std::vector<uint16_t>{4});
        // Both quad flags are set whichever direction was asked for, so one call prepares reads
        // and writes alike.
        EXPECT_EQ(flags(), (std::array<bool, 4>{true, true, false, false}));
        EXPECT_EQ(flash().SerialFlashCmdTable.ReadCom, 0x6B);

        bind("Zell", chip, 4, Context::STARTUP_SOCKET);
        engine_->SetIOMode(programming, 0);
        EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Warning: Socket mode can not support Quad IO.",
                                                           u"Dual IO is set."}));
        // The socket lowers request 4 to mode 2 instead of refusing it. The W25Pxx row for code 2
        // reads with 0xBB, where the quad row gave 0x6B.
        EXPECT_EQ(ioModesSent(), std::vector<uint16_t>{2});
        EXPECT_EQ(flags(), (std::array<bool, 4>{}));
        EXPECT_EQ(flash().SerialFlashCmdTable.ReadCom, 0xBB);
    }
}

TEST_F(BusSetup, SingleWhenTheMethodHasOnePart)
{
    bind("Zell", WithIo(TestChip(), u"SPSD", u"W25Pxx"), 4);
    const auto before = flash().SerialFlashCmdTable;
    // Raised beforehand to show that the fall back to single IO clears flags left by an earlier
    // selection. The mode request is still sent, with value 0.
    flash().is_EnReadQuadIO = true;
    engine_->SetIOMode(true, 0);
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Single IO is set."});
    EXPECT_EQ(ioModesSent(), std::vector<uint16_t>{0});
    EXPECT_EQ(flash().SerialFlashCmdTable, before) << "the table is not touched";
    EXPECT_EQ(flags(), (std::array<bool, 4>{}));
}

TEST_F(BusSetup, AVarnOnlyClearsTheFlags)
{
    bind("Varn", WithIo(TestChip(), u"QPQD_RSWQW", u"W25Pxx"), 4);
    flash().is_EnWriteOctalIO = true;
    // The W25Pxx row for this request would put 0x6B here, so finding 0x3B afterwards proves that
    // no row was applied.
    flash().SerialFlashCmdTable.ReadCom = 0x3B;
    engine_->SetIOMode(false, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(ioModesSent().empty());
    EXPECT_EQ(flash().SerialFlashCmdTable.ReadCom, 0x3B);
    EXPECT_EQ(flags(), (std::array<bool, 4>{}));
}

TEST_F(BusSetup, OctalFamiliesLeaveTheProgrammersModeToTheirDriver)
{
    bind("Zell", WithIo(TestChip(), u"OPOD_RSWOW", u"MT35X_Large"), 0x88);
    engine_->SetIOMode(true, 0);
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Octal IO is set."});
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, false, true, true}));
    EXPECT_EQ(flash().SerialFlashCmdTable.ReadCom, 0x7C);
    // The flags and the command table are set as for any other mode, but the engine sends no mode
    // request for this family. Code that needs the programmer switched cannot rely on SetIOMode
    // for it.
    EXPECT_TRUE(ioModesSent().empty());

    bind("Zell", WithIo(TestChip(), u"OPOD_RSWOW", u"MT35X_Large"), 0x89);
    // Has to follow bind, which replaces the engine and its context. The switch wins over the
    // octal request, and only the message tells the user so.
    engine_->get_context().serialFlash.is_ForceSingleIO = true;
    engine_->SetIOMode(false, 0);
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Single IO is set."});
}

TEST(BusSetupRules, FallbackSingleRowKeepsTheFamilysOwnOpcodes)
{
    // This family has no row of its own, so the fallback row is used, and the empty type plays no
    // part in that.
    const std::u16string family = u"AT25Fxxx", type;
    // A driver that keeps the context defaults gets the whole fallback row.
    Context::CSerialFlashCmdTable table;
    engine::ApplyCommandRow(table, 0, {family, type, false});
    EXPECT_EQ(SixOf(table), (Six{0x01, 0x02, 0x02, 0x0B, 0x03, 0x00}));
    // One with its own read (mode 1, opcode 03: no fast read) and program mode keeps
    // them; only the program opcode it left open is filled.
    Context::CSerialFlashCmdTable own;
    // These three values differ from the fallback's 0x01, 0x02 and 0x0B, so any of them that was
    // overwritten would show in the comparison.
    own.modeWrite = 0x05;
    own.modeRead = 0x01;
    own.ReadCom = 0x03;
    engine::ApplyCommandRow(own, 0, {family, type, false});
    EXPECT_EQ(SixOf(own), (Six{0x05, 0x01, 0x02, 0x03, 0x03, 0x00}));
}

TEST_F(BusSetup, EveryCommandSetUpStartsFromTheDriversBytes)
{
    bind("Zell", WithIo(TestChip(), u"QPQD_RSWQW", u"W25QxxA"), 4);
    // A reference into the engine's context, so the checks after the second set-up see the new
    // bytes without fetching the table again.
    auto& table = flash().SerialFlashCmdTable;
    engine_->SetIOMode(false, 0);
    EXPECT_EQ(table.ReadDummyLen, 0x04);
    EXPECT_EQ(table.chipErase, 0x60) << "the driver's family bytes stay";
    // The second set-up must not build on the first. If it did, the dummy length would still be
    // the 0x04 of the quad read; going back to 0x00 shows that the driver's bytes were restored
    // before the row was applied.
    ProjectTestAccess::SetProgramReadCom(*engine_, 0, 0);
    EXPECT_EQ(SixOf(table), (Six{0x01, 0x02, 0x02, 0x0B, 0x04, 0x00})) << "the driver's AddrLen and dummy length";
}

TEST_F(BusSetup, SpiClockOfThreeMegahertzParts)
{
    loadProgrammer("Zell", Chip("app1", "W25Q16JV"));
    makeEngine();
    // Set before Init, since Init is what passes the clock on to the programmer.
    engine_->get_context().chip.SPIClock = 5;
    ASSERT_TRUE(engine_->Init(TestChip(), 0));
    EXPECT_EQ(programmer().spiClock(), 5);

    auto mcf = TestChip(u"3.3V", u"MCF");
    // The 3MHz in the type name is what this part has over the one above, and the clock drops from
    // 5 to 3 with it.
    mcf.TypeName = u"MCF52210 3MHz";
    ASSERT_TRUE(engine_->Init(mcf, 0));
    EXPECT_EQ(programmer().spiClock(), 3);
    EXPECT_EQ(engine_->get_context().chip.SPIClock, 3) << "the preference is overwritten";
}

TEST_F(BusSetup, VuRoduEntrySequence)
{
    loadProgrammer("Zell", Chip("socket", "W25Q16JV"));
    makeEngine();
    // Wider than a byte on purpose: the message prints the full 0x105, while the status write
    // carries only the low byte, 0x05.
    engine_->get_context().VuRoduDIVValue = 0x105;
    messages();
    programmer().clearTrace();
    EXPECT_TRUE(engine_->EnableVuRoduAndSendDIV(0));
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Reset CS and I/O2 to enable VuRodu.",
                                                       u"Set the DIV value with 0x105.", u"Enable VuRodu OK."}));
    struct Step {
        uint8_t request;
        uint16_t value;
        std::vector<uint8_t> bytes;
        bool operator==(const Step&) const = default;
    };
    // The one trace is split in two. Control requests show what the engine asked of the
    // programmer, and chip frames show what the chip saw on the bus.
    std::vector<Step> steps;
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& e : programmer().trace()) {
        const std::vector<uint8_t> head(e.headBytes().begin(), e.headBytes().end());
        if (e.kind == emu::TraceEntry::Kind::Control) steps.push_back({e.request, e.value, head});
        if (e.kind == emu::TraceEntry::Kind::ChipFrame) frames.push_back(head);
    }
    // The order is the point of this test. Chip select goes to 0 first, the pin values 0x608 and
    // 0x609 differ in bit 0 alone, so one line falls and rises, and only then is the chip
    // released. The 0x06 instruction enables the status write 0x01 that follows it.
    const std::vector<Step> expected = {
        {wire::kSetChipSelect, 0, {}}, {wire::kSetIoPins, 0x608, {}}, {wire::kSetIoPins, 0x609, {}},
        {wire::kSetChipSelect, 1, {}}, {wire::kSpiCommand, 0, {0x06}}, {wire::kSpiCommand, 0, {0x01, 0x05}},
    };
    EXPECT_EQ(steps, expected);
    // The pins change inside one frame of the socket; then the two instructions.
    EXPECT_EQ(frames, (std::vector<std::vector<uint8_t>>{{}, {0x06}, {0x01, 0x05}}));

    engine_->get_context().VuRoduDIVValue = 7;
    programmer().clearTrace();
    // Counting from here, the second request is the first pin change. The call must report failure
    // even though the requests after it succeed.
    programmer().failNthControlRequest(2);
    EXPECT_FALSE(engine_->EnableVuRoduAndSendDIV(0));
    // A value of one digit is padded with a space, hence the gap in 0x 7.
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Reset CS and I/O2 to enable VuRodu.",
                                                       u"Set the DIV value with 0x 7.", u"Enable VuRodu Fail."}));
    EXPECT_EQ(controls(wire::kSpiCommand).size(), 2u) << "every step is tried after a failed one";
}

TEST_F(BusSetup, VuRoduEntryReachesTheMicrocontroller)
{
    // The microcontroller answers nothing until chip select is held low while I/O2
    // drops and rises; then the status write sets its clock divider.
    loadProgrammer("Zell", Chip("socket", "MCF52210 3MHz"));
    makeEngine();
    engine_->get_context().VuRoduDIVValue = 0x123;
    // The object needs a name: a temporary would be destroyed at the end of this statement, before
    // the entry sequence runs.
    power::CAutoVccPower vcc(0, power::VCC_3V3, engine_.get());
    // The cast gives null if the emulated part is not the microcontroller, so the test checks the
    // pointer before using it.
    auto* target = dynamic_cast<emu::McfTarget*>(programmer().chip(3));
    ASSERT_NE(target, nullptr);
    // Checked first so that the state found after the call can only come from the entry sequence.
    ASSERT_FALSE(target->inVuRodu());
    EXPECT_TRUE(engine_->EnableVuRoduAndSendDIV(0));
    EXPECT_TRUE(target->inVuRodu());
    EXPECT_EQ(target->clockDivider(), 0x23) << "the low byte of the divider value";
}

}  // namespace
}  // namespace kova::test
