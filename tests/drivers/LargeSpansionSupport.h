// What the tests of the large Spansion drivers (chipdrv_s25flxxx_large,
// chipdrv_s70flxxx_large) read from the emulator's trace, and their context set-ups.
#pragma once
#include <tuple>
#include <vector>

#include "DriverHarness.h"
#include "kova/emu/ProtectionFamilies.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"
#include "kova/testsupport/Trace.h"

namespace kova::test {

// A set-up packet of a bulk read or program: the announced range, mode and opcode.
struct Announced {
    uint32_t start, end;
    uint8_t mode, opcode;
    bool operator==(const Announced&) const = default;
};

inline std::vector<Announced> Setups(const std::vector<emu::TraceEntry>& trace)
{
    std::vector<Announced> out;
    for (const auto& e : trace) {
        if (e.kind != emu::TraceEntry::Kind::Setup) continue;
        if (e.request == wire::kNorRead) {
            if (auto s = wire::NorReadSetup::decode(e.headBytes())) out.push_back({s->start, s->end, s->mode, s->opcode});
        } else if (e.request == wire::kNorWrite) {
            if (auto s = wire::NorWriteSetup::decode(e.headBytes())) out.push_back({s->start, s->end, s->mode, s->opcode});
        }
    }
    return out;
}

// The address bytes each program set-up announced.
inline std::vector<uint8_t> ProgramAddressBytes(const std::vector<emu::TraceEntry>& trace)
{
    std::vector<uint8_t> out;
    for (const auto& e : trace)
        if (e.kind == emu::TraceEntry::Kind::Setup && e.request == wire::kNorWrite)
            if (auto s = wire::NorWriteSetup::decode(e.headBytes())) out.push_back(s->addressBytes);
    return out;
}

// The values written to the bank register (BRWR 0x17) on chip slot `slot`.
inline std::vector<uint8_t> BankWrites(const std::vector<emu::TraceEntry>& frames, int slot)
{
    std::vector<uint8_t> values;
    for (const auto& f : frames)
        if (f.request == slot && f.opcode() == 0x17 && f.headLength >= 2) values.push_back(f.head[1]);
    return values;
}

// The die selections (control request 4) in order: 0 the first die, 2 the second.
inline std::vector<uint16_t> TargetSelections(const std::vector<emu::TraceEntry>& trace)
{
    return ControlValues(trace, wire::kSetTargetFlash);
}

// The erase requests with four address bytes (opcode, address).
inline std::vector<std::pair<uint8_t, uint32_t>> AddressedErases(const std::vector<emu::TraceEntry>& trace)
{
    std::vector<std::pair<uint8_t, uint32_t>> erases;
    for (const auto& e : trace)
        if (e.kind == emu::TraceEntry::Kind::Control && !e.in && e.request == wire::kSpiCommand && e.headLength == 5 &&
            e.head[0] == 0xDC)
            erases.emplace_back(e.head[0], e.address(4));
    return erases;
}

// The programmer in quad I/O and the quad flags set.
inline void QuadTransfers(CKovaContext& ctx, bool read, bool write)
{
    Dev_SetIOMode(3, 0);
    ctx.serialFlash.is_EnReadQuadIO = read;
    ctx.serialFlash.is_EnWriteQuadIO = write;
}

inline emu::SpansionChip& SpansionDie(DriverHarness& h, int slot)
{
    return dynamic_cast<emu::SpansionChip&>(*h.programmer().chip(slot));
}

// A two-die part on the programmer's two chip selects (application memory 1 and
// 2, each die addressed from 0), its plug-in loaded.
class TwoChipSelectPart {
public:
    TwoChipSelectPart(memory_id record, const char* library, emu::ProgrammerModel model)
        : h({{std::move(record), "", {}, 0}}, model)
    {
        EXPECT_TRUE(h.load(library));
        h.ctx().board[0].Is_Varn = model == emu::ProgrammerModel::Varn;
    }
    emu::SpansionChip& die(int d) { return SpansionDie(h, d == 0 ? 0 : 2); }
    std::vector<uint8_t> content(int d) { return h.programmer().chipContent(d == 0 ? 0 : 2); }
    // The whole part's content, the first die's then the second's.
    std::vector<uint8_t> whole()
    {
        auto bytes = content(0);
        const auto second = content(1);
        bytes.insert(bytes.end(), second.begin(), second.end());
        return bytes;
    }
    DriverHarness h;
};

}  // namespace kova::test
