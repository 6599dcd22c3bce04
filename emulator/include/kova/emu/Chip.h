// What sits on a chip select of an emulated programmer: an SPI device that sees
// the supply, chip select and clocked bytes, and a memory chip built on it that
// tests can inspect. Every kind of memory (serial NOR, DataFlash, SPI NAND, stacked
// dies, octal parts) is a MemoryChip; most build on InstructionChip (InstructionChip.h).
#pragma once
#include <chrono>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "kova/ChipRecord.h"
#include "kova/emu/BusyTime.h"
#include "kova/lib/WireProtocol.h"

namespace kova::emu {

using wire::Lanes;

// The device side of one chip select. Calls come from the programmer with its lock
// held; a device is never used from two threads at once.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // Vcc in millivolts, 0 = off.
    virtual void setSupply(uint32_t vccMillivolts) = 0;
    virtual void select() = 0;    // chip select asserted
    virtual void deselect() = 0;  // chip select released: the instruction takes effect
    // Bytes the programmer drives on the given lanes.
    virtual void write(std::span<const uint8_t> bytes, Lanes lanes) = 0;
    // Bytes the programmer samples; 0xFF where nothing drives the lines.
    virtual void read(std::span<uint8_t> bytes, Lanes lanes) = 0;
    // Clock cycles without data (dummy cycles).
    virtual void idleCycles(unsigned cycles, Lanes lanes) = 0;
    // The pattern the programmer drives on its I/O pins outside clocked frames
    // (the VuRodu entry of microcontroller targets); memories ignore it.
    virtual void setIoPins(unsigned pattern) {}
    // The programmer pulses the configuration reset of an FPGA target before it
    // sends a configuration stream; memories ignore it.
    virtual void configurationReset() {}
};

// Faults a test injects into a chip.
class ChipFaults {
public:
    // The next program, erase or register write never finishes: the chip stays busy
    // (ignoring all but status reads) until its power is switched off.
    bool stuckBusy = false;
    // Bits of status/configuration register n (0 = status register 1) that never set,
    // and bits that never clear once set.
    std::array<uint8_t, 4> bitsNeverSet{};
    std::array<uint8_t, 4> bitsNeverClear{};

    // Flips the bits of mask in the byte at address on its next `reads` reads
    // (0 = on every read).
    void flipOnRead(uint64_t address, uint8_t mask, uint32_t reads = 1);
    // Applies the flips to bytes read from [address, address + data.size()).
    void applyFlips(uint64_t address, std::span<uint8_t> data);
    bool setBlocked(unsigned reg, uint8_t bits) const { return reg < bitsNeverSet.size() && (bitsNeverSet[reg] & bits); }

private:
    struct BitFlip {
        uint64_t address;
        uint8_t mask;
        uint32_t reads;
    };
    std::vector<BitFlip> flips_;
};

class ContentStore;

// What became of the last chip-select frame; the trace records it with the frame.
struct FrameReport {
    enum class Outcome : uint8_t {
        Done,     // taken (or nothing to do)
        Ignored,  // not understood now: unknown opcode, wrong framing, busy, unpowered
        Refused,  // understood but not carried out: no write enable, a protected or
                  // malformed write (incomplete address or data, bytes too many)
    };
    Outcome outcome = Outcome::Done;
    bool startedWork = false;  // the frame started a program, erase or register write
};

// A memory chip: an SPI device with an array of content, a chip record and faults.
class MemoryChip : public SpiDevice {
public:
    ~MemoryChip() override;

    const memory::memory_id& record() const { return record_; }
    // The whole array (for SPI NAND the raw pages with their spare areas). Backed by
    // the chip's backing file when it has one, so changes persist. Work whose busy
    // time has passed takes effect first.
    std::span<uint8_t> content();
    std::span<const uint8_t> content() const;
    uint64_t size() const { return content().size(); }
    // Bytes a transfer can move from a chip address on: the rest of the array, or
    // less where the chip's addresses are not its byte offsets (DataFlash pages).
    virtual uint64_t bytesFrom(uint64_t address) const { return address < size() ? size() - address : 0; }

    // Busy now (a program, erase or register write running). Work whose busy time
    // has passed takes effect first, so the answer and the content come from one
    // reading of the clock.
    bool isBusy()
    {
        settle();
        return settledBusy();
    }
    // Busy as of the last settle(): what the chip's answers show.
    virtual bool settledBusy() const = 0;
    // When the work now running ends on the steady clock: nothing when the chip is
    // idle, will not end by itself, or cannot tell. A programmer's firmware polls the
    // status in a tight loop and sees it change at that instant; the emulated one
    // waits until then instead of spinning through the polls.
    virtual std::optional<std::chrono::steady_clock::time_point> busyEnd() const { return std::nullopt; }
    // The emulated firmware saw the work that ended at `end` finished, now (after a
    // wait that woke late, or a poll that came late): the work it starts next begins
    // at `end` plus only the pause the host makes before it, as behind a firmware that
    // polls without pause. The chip's times run on a schedule of deadlines: however
    // late the emulator's own thread wakes, the next page takes it back, so the pace
    // over thousands of pages is the datasheet's.
    virtual void resumeAt(std::chrono::steady_clock::time_point /*end*/) {}
    // Auto-address-increment programming taken in bulk: a firmware sends the
    // instructions that continue a sequence back to back, each with the next unit of
    // data once the chip shows the last one finished. The unit (bytes) the chip takes
    // with `opcode` as such a run now; 0 when it takes none (not in the sequence, or
    // no such instruction): the firmware then sends each instruction by itself.
    virtual size_t autoIncrementUnit(uint8_t /*opcode*/) const { return 0; }
    // Within a chip-select frame, after autoIncrementUnit gave a unit: the units of
    // `data`, as that many instructions would act, each busy for its own time and
    // each starting when the last one ends. Answers the bytes taken: all of them, or
    // fewer when a unit's work never ends (a firmware stops there, waiting).
    virtual size_t continueAutoIncrement(uint8_t /*opcode*/, std::span<const uint8_t> /*data*/) { return 0; }
    // Level of the WP# pin (the programmer drives it high).
    virtual void setWriteProtectPin(bool high) { writeProtectHigh_ = high; }
    bool writeProtectPin() const { return writeProtectHigh_; }
    ChipFaults& faults() { return faults_; }
    const ChipFaults& faults() const { return faults_; }
    // The busy time the chip's programs, erases and register writes have cost so
    // far at time scale 1 (the datasheet times), whatever scale the bench runs at.
    std::chrono::microseconds chargedBusyTime() const { return chargedBusy_; }

    // The report of the frame that the last deselect() ended.
    virtual FrameReport lastFrame() const { return {}; }
    // Which busy time operations take from now on (the bench sets it).
    virtual void setBusyProfile(BusyProfile profile);
    const BusyProfile& busyProfile() const { return busyProfile_; }

protected:
    MemoryChip(memory::memory_id record, std::unique_ptr<ContentStore> content);
    void chargeBusy(std::chrono::microseconds typical) { chargedBusy_ += typical; }

    // The array without settling pending work (for the work itself).
    std::span<uint8_t> array();
    // Lets work whose busy time has passed take effect (see content()): the one
    // place a chip reads the clock for its busy state, so its status bits, its
    // latches and its content change together, at one instant, as on a real part.
    virtual void settle() {}
    // The busy time of one operation under the busy profile (before the time scale).
    std::chrono::microseconds drawBusyTime(const BusyTime& time);

private:
    memory::memory_id record_;
    std::unique_ptr<ContentStore> content_;
    ChipFaults faults_;
    bool writeProtectHigh_ = true;
    std::chrono::microseconds chargedBusy_{0};
    BusyProfile busyProfile_;
    std::mt19937 busyDraw_;
};

}  // namespace kova::emu
