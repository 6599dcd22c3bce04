// What the tests of the Micron N25Q/MT25Q drivers (chipdrv_n25qxxx_large_2die,
// _4die, _skylane) build and read from the emulator's trace.
#pragma once
#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "kova/emu/LargeNorChips.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/usblink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {

inline memory_id N25qRecordOf(std::u16string type, std::u16string chipClass, std::u16string library, uint32_t size,
                              std::u16string voltage = u"3.3")
{
    memory_id r = SerialNorRecord({.type = std::move(type),
                                   .chipClass = std::move(chipClass),
                                   .library = std::move(library),
                                   .id = 0x20BA20,
                                   .size = size,
                                   .voltage = std::move(voltage)});
    r.AddrWidth = size > 0x1000000 ? 4 : 3;
    return r;
}

inline emu::N25qStackChip& Stack(DriverHarness& h) { return dynamic_cast<emu::N25qStackChip&>(h.chip()); }

inline void AllowAutoUnprotect(CKovaContext& ctx, bool allowed = true)
{
    ctx.chip.ApplyUnProtectBlock = allowed;
    ctx.serialFlash.ApplyUnProtectBlock = allowed;
}

// Binds one of the N25Q drivers to a new bench (one chip, on slot 3) on every use().
class N25qDriverTest : public ::testing::Test {
protected:
    explicit N25qDriverTest(const char* library) : library_(library) {}

    void use(memory_id record, std::vector<emu::BenchOption> options = {},
             emu::ProgrammerModel model = emu::ProgrammerModel::Zell, BusySetup busy = {})
    {
        h_.reset();  // one bench at a time
        h_ = std::make_unique<DriverHarness>(std::vector<ChipSetup>{{std::move(record), "", std::move(options), 3}},
                                             model, busy);
        ASSERT_TRUE(h_->load(library_));
        AllowAutoUnprotect(h_->ctx());
    }
    DriverHarness& h() { return *h_; }

    // The non-volatile lock bits of "MT25QU256ABA8E" (`bind` binds a 32 MB one) go
    // only when unprotecting with leave.
    void expectNonvolatileLocksGoOnlyWhenAllowed(const std::function<void()>& bind);

    std::unique_ptr<DriverHarness> h_;

private:
    const char* library_;
};

// Chip frames with their first bytes.
inline std::vector<std::vector<uint8_t>> Heads(const std::vector<emu::TraceEntry>& frames, uint8_t opcode)
{
    std::vector<std::vector<uint8_t>> heads;
    for (const auto& f : frames)
        if (f.opcode() == opcode) heads.emplace_back(f.head.begin(), f.head.begin() + f.headLength);
    return heads;
}

inline void N25qDriverTest::expectNonvolatileLocksGoOnlyWhenAllowed(const std::function<void()>& bind)
{
    constexpr uint32_t kLockedAt = 30u << 20;
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        bind();
        AllowAutoUnprotect(h().ctx(), allowed);
        h().ctx().serialFlash.is_ProtectAfterOperation = true;
        Stack(h()).setNonvolatileLock(kLockedAt, true);
        h().setProgramBuffer(Pattern(0x100, 1));
        h().clearTrace();
        EXPECT_TRUE(h().program({0, 0x100}));
        EXPECT_EQ(Heads(h().chipFrames(), 0xE4).size(), allowed ? 1u : 0u);
        EXPECT_EQ(Stack(h()).nonvolatileLocked(kLockedAt), !allowed);
    }
}

inline std::vector<std::pair<uint32_t, uint32_t>> ReadSetups(const std::vector<emu::TraceEntry>& trace)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& e : trace)
        if (e.kind == emu::TraceEntry::Kind::Setup && e.value == wire::kNorRead)
            if (auto s = wire::NorReadSetup::decode(e.headBytes())) ranges.emplace_back(s->start, s->end);
    return ranges;
}

inline std::vector<std::pair<uint32_t, uint32_t>> WriteSetups(const std::vector<emu::TraceEntry>& trace)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& e : trace)
        if (e.kind == emu::TraceEntry::Kind::Setup && e.value == wire::kNorWrite)
            if (auto s = wire::NorWriteSetup::decode(e.headBytes())) ranges.emplace_back(s->start, s->end);
    return ranges;
}

// Blank check, program, verify and read of `range` with `image`: the image lands in
// place with erased bytes on either side, and reads back.
inline void ExpectRoundTrip(DriverHarness& h, CAddressRange range, uint32_t chipSize, const std::vector<uint8_t>& image)
{
    h.setProgramBuffer(image);
    h.setImage(image);
    h.ctx().runtime.OperationRange = range;
    ASSERT_TRUE(h.blankCheck(range));
    ASSERT_TRUE(h.program(range));
    const auto content = h.content();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin() + range.start));
    if (range.start) {
        EXPECT_EQ(content[range.start - 1], 0xFF);
    }
    if (range.end < chipSize) {
        EXPECT_EQ(content[range.end], 0xFF);
    }
    EXPECT_TRUE(h.verify(range, range));
    ASSERT_TRUE(h.read(range));
    EXPECT_TRUE(h.readStore(range.end - range.start) == image);
}

// A read and what it must show: the extended-address writes (C5 n), the set-up
// ranges and the bytes.
struct WindowRead {
    CAddressRange range;
    std::vector<std::vector<uint8_t>> earWrites;
    std::vector<std::pair<uint32_t, uint32_t>> setups;
};

inline void ExpectWindowReads(DriverHarness& h, const std::vector<uint8_t>& content, std::span<const WindowRead> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.start);
        h.clearTrace();
        ASSERT_TRUE(h.read(c.range));
        EXPECT_EQ(Heads(h.chipFrames(), 0xC5), c.earWrites);
        EXPECT_EQ(ReadSetups(h.programmer().trace()), c.setups);
        EXPECT_TRUE(h.readStore(c.range.end - c.range.start) ==
                    std::vector<uint8_t>(content.begin() + c.range.start, content.begin() + c.range.end));
    }
}

// A failing bulk packet fails program, read and blank check; a closed link fails
// every export before any traffic. `fresh` gives a newly bound bench each time.
inline void ExpectBulkAndLinkFailures(const std::function<DriverHarness&()>& fresh)
{
    {
        SCOPED_TRACE("bulk failure at packet k");
        DriverHarness& h = fresh();
        h.setProgramBuffer(Pattern(0x40000, 6));
        h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(h.program({0, 0x40000}));
        EXPECT_FALSE(h.nor().fourByteMode()) << "4-byte mode left after the failure";
        h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(h.read({0, 0x40000}));
        h.programmer().failNthBulkPacket(2);
        EXPECT_FALSE(h.blankCheck({0, 0x40000}));
    }
    {
        SCOPED_TRACE("closed link");
        DriverHarness& h = fresh();
        h.setProgramBuffer(Pattern(0x1000, 6));
        CUSB_CloseUSB();
        h.clearTrace();
        EXPECT_FALSE(h.program({0, 0x1000}));
        EXPECT_FALSE(h.read({0, 0x1000}));
        EXPECT_FALSE(h.chipErase());
        EXPECT_FALSE(h.batchErase({0}));
        EXPECT_TRUE(h.programmer().trace().empty());
    }
}

}  // namespace kova::test
