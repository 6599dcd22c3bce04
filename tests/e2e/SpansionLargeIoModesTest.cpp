// The S25FL256S through the engine at every programming I/O mode the user can
// pick, in the socket (two data lines at most) and on application memory 1 (four):
// an image across the 16 MB line programmed, verified and read back, and the page
// programs the chip saw. A 3-byte page program reaches the upper 16 MB through
// the bank register and carries three address bytes; the 4-byte ones carry four.
#include "EndToEndFixture.h"
#include "kova/emu/ProtectionFamilies.h"

namespace kova::test {
namespace {

struct Case {
    const char* name;
    int32_t ioMode;  // Program_IOMode
    int slot;        // 3 the socket, 0 application memory 1
    uint8_t programOpcode;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A page program as the chip took it: the address it names (for the 3-byte opcodes
// with the bank register's bits above) and the data bytes after the address.
struct PageProgram {
    uint8_t opcode;
    uint32_t address;
    uint64_t dataBytes;
};

class S25fl256sIoModes : public EndToEndFixture, public ::testing::WithParamInterface<Case> {
protected:
    // Every chip frame through the trace checks; the page programs recorded.
    void watchProgramFrames()
    {
        checker_.reset();
        watching_ = true;
        programmer().setTraceConsumer([this](const emu::TraceEntry& e) {
            checker_.take(e);
            if (e.kind != emu::TraceEntry::Kind::ChipFrame || e.request != slot_) return;
            const uint8_t op = e.opcode();
            if (op == 0x17 && e.headLength >= 2) bank_ = e.head[1] & 0x01;
            const unsigned addressBytes = op == 0x12 || op == 0x34 ? 4 : op == 0x02 || op == 0x32 || op == 0x38 ? 3 : 0;
            if (!addressBytes) return;
            const uint32_t address =
                addressBytes == 4 ? e.address(4) : (uint32_t(bank_) << 24 | e.address(3));
            pages_.push_back({op, address, e.bytesOut - 1 - addressBytes});
        });
    }
    void TearDown() override
    {
        if (watching_) programmer().setTraceConsumer({});
        EndToEndFixture::TearDown();
    }

    emu::TraceChecker checker_;
    bool watching_ = false;
    uint8_t bank_ = 0;
    std::vector<PageProgram> pages_;
};

TEST_P(S25fl256sIoModes, AnImageAcrossTheSixteenMegabyteLineIsProgrammedVerifiedAndReadBack)
{
    const Case& c = GetParam();
    slot_ = c.slot;
    start(u"S25FL256S");
    ctx().chip.Program_IOMode = c.ioMode;
    const uint32_t from = 0xFF0000, length = 0x20000;
    const auto image = Counting(length, 5);
    ctx().Prog_PartialProgram = true;
    ctx().Prog_CustomizedAddrFrom = from;
    ctx().Prog_CustomizedDataLength = length;
    ctx().Prog_PaddingCharacterWhenProgrammingWholeChip = 0x5A;
    ASSERT_TRUE(load(image));

    watchProgramFrames();
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    EXPECT_EQ(checker_.fault(), std::nullopt);
    EXPECT_TRUE(contains(messages(), u"Programming OK."));
    // Whole pages from the range's start to the chip's end (the fill after the
    // image), each where the chip put it, with its own opcode.
    const uint32_t size = chip_.ChipSizeInByte;
    ASSERT_EQ(pages_.size(), (size - from) / 256);
    for (size_t i = 0; i < pages_.size(); ++i) {
        const PageProgram& p = pages_[i];
        ASSERT_EQ(p.opcode, c.programOpcode) << "page " << i;
        ASSERT_EQ(p.address, from + i * 256) << "page " << i;
        ASSERT_EQ(p.dataBytes, 256u) << "page " << i;
    }
    std::vector<uint8_t> expected(size, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin() + from);
    std::fill(expected.begin() + from + length, expected.end(), 0x5A);
    EXPECT_TRUE(chipContent() == expected) << "the chip's content";

    ASSERT_TRUE(run(CProject::VERIFY));
    EXPECT_TRUE(contains(messages(), u"Verify OK."));
    ASSERT_TRUE(read(from, length));
    EXPECT_EQ(engine_->programmer(0).readData, image);
    auto& chip = dynamic_cast<emu::SpansionChip&>(*programmer().chip(slot_));
    EXPECT_EQ(chip.configurationRegister() & 0x02, 0) << "the quad bit as found";
}

// The modes without a program of their own width program in single I/O (page
// program 02 in the bank windows); quad requests get the 4-byte quad page program
// where four data lines are wired and the 4-byte page program in the socket.
const Case kCases[] = {
    {"SocketDefault", 0, 3, 0x02},    {"SocketDual1", 1, 3, 0x02},  {"SocketDual2", 2, 3, 0x02},
    {"SocketQuad3", 3, 3, 0x12},      {"SocketQuad4", 4, 3, 0x12},  {"SocketFive", 5, 3, 0x02},
    {"SocketOctal88", 0x88, 3, 0x12}, {"SocketOctal89", 0x89, 3, 0x12},
    {"BoardDefault", 0, 0, 0x02},     {"BoardDual1", 1, 0, 0x02},   {"BoardDual2", 2, 0, 0x02},
    {"BoardQuad3", 3, 0, 0x34},       {"BoardQuad4", 4, 0, 0x34},   {"BoardFive", 5, 0, 0x02},
    {"BoardOctal88", 0x88, 0, 0x34},  {"BoardOctal89", 0x89, 0, 0x34},
};

INSTANTIATE_TEST_SUITE_P(Modes, S25fl256sIoModes, ::testing::ValuesIn(kCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace kova::test
