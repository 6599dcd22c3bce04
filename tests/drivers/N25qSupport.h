// What the tests of the Micron N25Q/MT25Q drivers (chipdrv_n25qxxx_large_2die,
// _4die, _skylane) build and read from the emulator's trace.
#pragma once
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DriverHarness.h"
#include "kova/emu/LargeNorChips.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/usblink.h"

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

inline void AllowUnprotect(CKovaContext& ctx, bool allowed = true)
{
    ctx.chip.ApplyUnProtectBlock = allowed;
    ctx.serialFlash.ApplyUnProtectBlock = allowed;
}

// Chip frames with their first bytes.
inline std::vector<std::vector<uint8_t>> Heads(const std::vector<emu::TraceEntry>& frames, uint8_t opcode)
{
    std::vector<std::vector<uint8_t>> heads;
    for (const auto& f : frames)
        if (f.opcode() == opcode) heads.emplace_back(f.head.begin(), f.head.begin() + f.headLength);
    return heads;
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
        h.renewReadStore(c.range.end - c.range.start);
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
        h.renewReadStore(0x40000);
        h.programmer().failNthBulkPacket(3);
        EXPECT_FALSE(h.read({0, 0x40000}));
        h.programmer().failNthBulkPacket(2);
        EXPECT_FALSE(h.blankCheck({0, 0x40000}));
    }
    {
        SCOPED_TRACE("closed link");
        DriverHarness& h = fresh();
        h.setProgramBuffer(Pattern(0x1000, 6));
        h.renewReadStore(0x1000);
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
