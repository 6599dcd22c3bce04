// chipdrv_s25fsxxxs_large against the emulated S25FS512S: registers by address,
// the address length in CR2V, hybrid sectors, and the dynamic, persistent and
// password protection of "Secure" parts.
#include <gtest/gtest.h>

#include "LargeSpansionSupport.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {
namespace {

constexpr uint32_t kS25fsChip = 64 * MiB;
constexpr uint32_t kCr2v = 0x800003;
// The test's password (the chip's, given to the bench, and the user's setting).
const std::vector<uint8_t> kPassword = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F};
constexpr char kPasswordOption[] = "A55AC33C9669F00F";

memory_id S25fs512s(std::u16string type = u"S25FS512S")
{
    memory_id r =
        ChipRecord(std::move(type), u"S25FSxxxS_Large", u"chipdrv_s25fsxxxs_large", 0x010220, kS25fsChip, 0x40000, 512);
    r.BlockSizeInByte = 0x40000;
    return r;
}

class S25fs {
public:
    explicit S25fs(memory_id record = S25fs512s(), std::vector<emu::BenchOption> options = {})
        : h({{std::move(record), "", std::move(options), 0}})
    {
        EXPECT_TRUE(h.load("chipdrv_s25fsxxxs_large"));
    }
    emu::S25fsChip& chip() { return dynamic_cast<emu::S25fsChip&>(*h.programmer().chip(0)); }
    void fill(uint8_t value) { h.fill(value); }
    size_t frames(uint8_t opcode) { return CountOpcode(h.chipFrames(), opcode); }
    bool beforeRead() { return h.get(chip::exports::beforeRead)(&h.ctx(), 0); }
    DriverHarness h;
};

// A secure part in password mode, its persistent bits all set.
S25fs SecurePassword()
{
    return S25fs(S25fs512s(u"S25FS512S Secure"),
                 {{"ppb_protected", "yes", 0}, {"password", kPasswordOption, 0}});
}

TEST(S25fsLarge, TheTableIsWrittenAndTheAddressLengthFollowsCr2v)
{
    S25fs s;
    const auto& t = s.h.ctx().serialFlash.SerialFlashCmdTable;
    EXPECT_EQ(std::vector<uint8_t>({t.RDSR, t.RDSR2, t.WRSR, t.modeWrite, t.modeRead, t.blockErase, t.WriteCom,
                                    t.ReadCom}),
              std::vector<uint8_t>({0x05, 0x35, 0x01, 9, 4, 0xDC, 0x12, 0x0C}));
    ASSERT_EQ(s.chip().registerAt(kCr2v) & 0x80, 0);
    s.h.clearTrace();
    ASSERT_TRUE(s.beforeRead());
    EXPECT_EQ(s.chip().registerAt(kCr2v), 0x88);
    auto writes = s.h.chipFrames();
    auto wrar = std::find_if(writes.begin(), writes.end(), [](const auto& f) { return f.opcode() == 0x71; });
    ASSERT_NE(wrar, writes.end());
    EXPECT_EQ(wrar->headLength, 5u) << "3-byte form while the chip takes three";

    // Again, now in 4-byte mode: the 4-byte form.
    s.h.clearTrace();
    ASSERT_TRUE(s.beforeRead());
    writes = s.h.chipFrames();
    wrar = std::find_if(writes.begin(), writes.end(), [](const auto& f) { return f.opcode() == 0x71; });
    ASSERT_NE(wrar, writes.end());
    EXPECT_EQ(wrar->headLength, 6u);

    // Power cycle: CR2V back from its non-volatile copy.
    s.chip().setSupply(0);
    s.chip().setSupply(3300);
    EXPECT_EQ(s.chip().registerAt(kCr2v) & 0x80, 0);

    // CR2V bit 7 never sets: false after three reads.
    s.chip().faults().bitsNeverSet[2] = 0x80;
    s.h.clearTrace();
    EXPECT_FALSE(s.beforeRead());
    size_t checks = 0;
    for (const auto& f : s.h.chipFrames())
        if (f.opcode() == 0x65 && f.headLength >= 5 && f.address(4) == kCr2v) ++checks;
    EXPECT_EQ(checks, 3u);
}

// Program, verify, read and blank check of the whole part, then chip and batch
// erase over the hybrid map (eight 4 KB sectors, the 224 KB rest, 256 KB sectors).
TEST(S25fsLarge, RoundTripAndErasesOverTheHybridMap)
{
    S25fs s;
    auto& ctx = s.h.ctx();
    AllowUnprotect(ctx, false);
    const auto image = Pattern(kS25fsChip, 9);
    s.h.setProgramBuffer(image);
    ASSERT_TRUE(s.h.program({0, kS25fsChip}));
    EXPECT_TRUE(s.h.content() == image);
    s.h.setImage(image);
    EXPECT_TRUE(s.h.verify({0, kS25fsChip}, {0, kS25fsChip}));
    ASSERT_TRUE(s.h.read({0x10, 0x20010}));
    EXPECT_TRUE(s.h.readStore(0x20000) == std::vector<uint8_t>(image.begin() + 0x10, image.begin() + 0x20010));

    s.h.clearTrace();
    ASSERT_TRUE(s.h.chipErase());
    EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
    EXPECT_EQ(s.frames(0x20), 8u);
    EXPECT_EQ(s.frames(0xDC), kS25fsChip / 0x40000);
    EXPECT_TRUE(s.h.blankCheck({0, kS25fsChip}));

    s.fill(0x00);
    s.h.clearTrace();
    ASSERT_TRUE(s.h.batchErase({0x40000, 0}));
    EXPECT_FALSE(s.h.traceFault()) << s.h.traceFault().value_or("");
    const auto content = s.h.content();
    EXPECT_TRUE(std::all_of(content.begin(), content.begin() + 0x80000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(content[0x80000], 0x00);
    EXPECT_EQ(s.frames(0x20), 16u);
    EXPECT_EQ(s.frames(0xDC), 2u);
    EXPECT_FALSE(s.h.batchErase({kS25fsChip}));
}

// The busy wait: Timeout x 3 polls of 100 ms, then false.
TEST(S25fsLarge, TheBusyBudgetIsThreePollsASecondOfTimeout)
{
    S25fs s;
    s.chip().faults().stuckBusy = true;  // the first erase never ends
    const auto start = platform::Now();
    EXPECT_FALSE(s.h.chipErase());
    const auto waited = platform::Now() - start;
    const auto budget = std::chrono::milliseconds(s.h.record().Timeout * 3 * 100);
    EXPECT_GE(waited, budget);
    EXPECT_LT(waited, budget + std::chrono::milliseconds(500));
}

// Automatic unprotection off: nothing persistent is touched, the program fails at
// the protected sectors and the PPB stays.
TEST(S25fsLarge, UnprotectOffLeavesThePersistentProtection)
{
    S25fs s(S25fs512s(u"S25FS512S Secure"), {{"ppb_protected", "yes", 0}});
    AllowUnprotect(s.h.ctx(), false);
    s.h.ctx().serialFlash.ApplyUnProtectBlock = false;
    s.h.setProgramBuffer(Pattern(0x1000, 3));
    s.h.clearTrace();
    EXPECT_FALSE(s.h.program({0, 0x1000}));
    EXPECT_EQ(s.frames(0xE4), 0u);
    EXPECT_EQ(s.frames(0xE1), 0u);
    EXPECT_TRUE(s.chip().ppbProtected(0));
}

// Allowed, in persistent mode: the walk and the PPB erase, then the part ends
// protected while the user's re-protect setting stays off.
TEST(S25fsLarge, ASecureUnprotectEndsProtectedWithoutChangingTheSetting)
{
    S25fs s(S25fs512s(u"S25FS512S Secure"), {{"ppb_protected", "yes", 0}});
    AllowUnprotect(s.h.ctx(), false);
    const auto image = Pattern(0x1000, 4);
    s.h.setProgramBuffer(image);
    ASSERT_TRUE(s.h.program({0x100000, 0x101000}));
    EXPECT_FALSE(s.chip().ppbProtected(0));
    EXPECT_EQ(s.chip().statusRegister1() & 0x9C, 0x9C);  // bit 5 is E_ERR on these parts
    EXPECT_FALSE(s.h.ctx().serialFlash.is_ProtectAfterOperation);
    const auto content = s.h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + 0x100000));
}

// Password mode: the flag without bytes, bytes of the wrong length, the wrong
// password and the right one; the bytes reach no log line or message.
TEST(S25fsLarge, PasswordUnlock)
{
    LogCapture log;
    S25fs s = SecurePassword();
    auto& ctx = s.h.ctx();
    AllowUnprotect(ctx, false);
    ctx.chip.is_DYBUnlock = true;
    s.h.setProgramBuffer(Pattern(0x200, 5));
    struct Case {
        const char* name;
        std::vector<uint8_t> password;
        const char16_t* message;  // nullptr: none
        size_t unlocks;
    };
    std::vector<uint8_t> wrong = kPassword;
    wrong[7] ^= 0x01;
    const Case cases[] = {
        {"none given", {}, u"Pass word not inputed!", 0},
        {"wrong length", {kPassword.begin(), kPassword.begin() + 7}, u"The password must be 8 bytes long.", 0},
        {"wrong password", wrong, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.chip.chipList = c.password;
        ClearMessages();
        s.h.clearTrace();
        EXPECT_FALSE(s.h.program({0, 0x200}));
        EXPECT_EQ(s.frames(0xE9), c.unlocks);
        EXPECT_EQ(s.frames(0xE4), 0u);
        if (c.message) {
            const auto m = Messages();
            EXPECT_NE(std::find(m.begin(), m.end(), c.message), m.end());
        }
        EXPECT_TRUE(s.chip().ppbLocked());
        EXPECT_TRUE(s.chip().ppbProtected(0));
    }
    ctx.chip.chipList = kPassword;
    ClearMessages();
    ASSERT_TRUE(s.h.program({0, 0x200}));
    EXPECT_FALSE(s.chip().ppbProtected(0));
    EXPECT_EQ(s.h.content()[0x1FF], Pattern(0x200, 5)[0x1FF]);

    const std::string text = log.text();
    for (const char* secret : {"a55ac33c", "A55AC33C", "0xa5", "0x5a,", "165,90", "0xc3"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    for (const auto& m : Messages()) EXPECT_EQ(m.find(u"\xA5"), std::u16string::npos);
}

TEST(S25fsLarge, FailuresEndWithFalse)
{
    {
        SCOPED_TRACE("quad bit never set");
        S25fs s;
        s.h.ctx().serialFlash.is_EnReadQuadIO = true;
        s.chip().faults().bitsNeverSet[1] = 0x02;
        EXPECT_FALSE(s.beforeRead());
    }
    {
        SCOPED_TRACE("bulk failure at packet 5");
        S25fs s;
        s.h.setProgramBuffer(Pattern(0x4000, 1));
        s.h.programmer().failNthBulkPacket(5);
        EXPECT_FALSE(s.h.program({0, 0x4000}));
    }
    {
        SCOPED_TRACE("closed link and bad input");
        S25fs s;
        s.h.clearTrace();
        EXPECT_FALSE(s.h.read({0x2000, 0x1000}));
        EXPECT_FALSE(s.h.program({kS25fsChip, kS25fsChip + 0x100}));
        EXPECT_FALSE(s.h.batchErase({0, kS25fsChip}));
        CUSB_CloseUSB();
        EXPECT_FALSE(s.h.chipErase());
        EXPECT_FALSE(s.beforeRead());
        EXPECT_TRUE(s.h.programmer().trace().empty());
    }
}

}  // namespace
}  // namespace kova::test
