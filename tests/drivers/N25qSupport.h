// What the tests of the Micron N25Q/MT25Q drivers (chipdrv_n25qxxx_large_2die,
// _4die, _skylane) build and read from the emulator's trace.
#pragma once
#include <utility>
#include <vector>

#include "DriverHarness.h"
#include "kova/emu/LargeNorChips.h"
#include "kova/lib/WireProtocol.h"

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

}  // namespace kova::test
