// The frame machinery shared by chips that take instructions: opcode, address,
// dummy cycles and data phases within one chip-select frame, supply range,
// power-on state, a modelled busy time with work that takes effect when it ends
// (and leaves damaged content when the power goes first), and the report of each
// frame. A chip model supplies its instruction set per framing (single, quad or
// octal commands) and its effects.
#pragma once
#include <chrono>
#include <functional>
#include <optional>

#include "kova/emu/Chip.h"
#include "kova/platform/Delay.h"

namespace kova::emu {

// Work that a frame starts: `effect` runs when the busy time ends; a power loss
// before that damages [from, to) of the array instead (empty: nothing to damage).
struct BusyWork {
    std::function<void()> effect;
    uint64_t from = 0;
    uint64_t to = 0;
};

class InstructionChip : public MemoryChip {
public:
    struct Frame;
    using OutputFn = std::function<void(Frame&, std::span<uint8_t>)>;
    using InputFn = std::function<void(Frame&, std::span<const uint8_t>)>;
    using CompleteFn = std::function<void(Frame&)>;
    struct Instruction {
        enum class Address : uint8_t { None, Three, Four, ByMode };
        Address address = Address::None;
        // The opcode is followed by its complement (octal DTR command framing); a
        // frame whose second byte is not the complement is ignored.
        bool complementedOpcode = false;
        // The opcode is sent twice (MT35X octal command framing).
        bool repeatedOpcode = false;
        uint16_t dummyCycles = 0;
        Lanes addressLanes = wire::kSingle;
        Lanes dataLanes = wire::kSingle;
        bool allowedWhileBusy = false;
        // The first byte of the dummy phase carries mode bits (Frame::mode; 0xFF when
        // the programmer clocks idle cycles there).
        bool modeBits = false;
        // Data the chip drives (data phase); absent: the chip drives nothing.
        OutputFn output;
        // Data the programmer drives (data phase); absent: extra bytes are counted.
        InputFn input;
        // Chip select released after the instruction was understood.
        CompleteFn complete;

        // The common shapes: the chip answers; the instruction acts when chip select
        // is released; the programmer sends data.
        static Instruction Answering(OutputFn output, bool allowedWhileBusy = false);
        static Instruction Acting(CompleteFn complete);
        static Instruction Taking(InputFn input, CompleteFn complete);
        // Taking one byte: the first data byte goes to Frame::scratch.
        static Instruction TakingByte(CompleteFn complete);
        Instruction& withAddress(Address bytes, Lanes lanes = wire::kSingle);
        Instruction& withDummy(uint16_t cycles);
        Instruction& withDataLanes(Lanes lanes);
    };
    struct Frame {
        enum class Phase : uint8_t { Opcode, OpcodeComplement, Address, Dummy, Data, Ignored };
        Phase phase = Phase::Opcode;
        uint8_t opcode = 0;
        Lanes commandLanes;
        const Instruction* instruction = nullptr;
        uint8_t addressBytes = 0;    // expected
        uint8_t addressReceived = 0;
        uint64_t address = 0;
        unsigned dummyLeft = 0;      // clock edges (two per cycle)
        uint64_t dataCount = 0;      // data bytes moved before the current call
        uint64_t extraBytes = 0;     // bytes after an instruction that takes no data
        uint32_t scratch = 0;        // for the chip model's own use
        uint8_t mode = 0xFF;         // the mode bits (Instruction::modeBits)
        bool modeTaken = false;
        bool continuing = false;     // began without an opcode (continuous read)

        bool addressComplete() const { return addressReceived == addressBytes; }
    };

    void setSupply(uint32_t vccMillivolts) final;
    void select() final;
    void deselect() final;
    void write(std::span<const uint8_t> bytes, Lanes lanes) final;
    void read(std::span<uint8_t> bytes, Lanes lanes) final;
    void idleCycles(unsigned cycles, Lanes lanes) final;

    bool settledBusy() const override { return busyUntil_.has_value(); }
    std::optional<platform::Clock::time_point> busyEnd() const override
    {
        if (busyUntil_ == platform::Clock::time_point::max()) return std::nullopt;  // stuck busy
        return busyUntil_;
    }
    void resumeAt(platform::Clock::time_point end) override { resume_ = Resume{end, platform::Now()}; }
    bool isPowered() const { return powered_; }
    FrameReport lastFrame() const override { return report_; }

    // Each byte of a unit whose program or erase the power cut short reads as its
    // old value with these bits flipped: neither the old nor the new content.
    static constexpr uint8_t kDamageFlips = 0x5A;

protected:
    InstructionChip(memory::memory_id record, std::unique_ptr<ContentStore> content, uint32_t minMillivolts,
                    uint32_t maxMillivolts, double timeScale);

    // The instruction an opcode starts in the given framing; nullptr when the chip
    // does not take it now (the frame is then ignored).
    virtual const Instruction* findInstruction(uint8_t opcode, Lanes lanes) = 0;
    // Address bytes of Address::ByMode instructions.
    virtual unsigned addressModeBytes() const { return 3; }
    // The instruction a frame continues without an opcode (a read in continuous
    // mode), or nullptr: frames begin with an opcode.
    virtual const Instruction* continuingInstruction() { return nullptr; }
    // A continuing frame whose first byte came on other lanes than its address.
    virtual void continuationBroken(uint8_t firstByte, Lanes lanes) {}
    // Volatile state to its values after power-on (called at every power-on).
    virtual void resetVolatileState() {}

    using Work = BusyWork;
    // Busy for the time the busy profile draws from `time`, times the bench's time
    // scale (0: no busy time, the work takes effect at once); the frame is reported
    // as one that started work.
    void startBusy(const BusyTime& time, Work work = {});
    // The same for work on [from, to) given as a callable: where it takes effect at
    // once (no busy time) it runs without being wrapped, so the transfer path at
    // time scale 0 allocates nothing for it.
    // `units` like operations one after the other, each busy for its own time, as
    // one: their times add up (each drawn and charged), and `effect` takes effect
    // when the last ends.
    template <class Effect>
    void startBusy(const BusyTime& time, Effect&& effect, uint64_t from, uint64_t to, size_t units = 1)
    {
        if (beginBusy(time, units))
            pending_.emplace(Work{std::forward<Effect>(effect), from, to});
        else
            effect();
    }
    void clearBusy() { busyUntil_.reset(); }
    double timeScale() const { return timeScale_; }
    // The frame in progress was understood but not carried out.
    void refuseFrame() { report_.outcome = FrameReport::Outcome::Refused; }
    void settle() override;

private:
    // Charges and reports the busy time and sets its end; false when there is none
    // (the work takes effect at once).
    bool beginBusy(const BusyTime& time, size_t units = 1);
    platform::Clock::time_point workStart();
    void consume(std::span<const uint8_t> bytes, Lanes lanes);
    void beginInstruction(uint8_t opcode, Lanes lanes);
    void startInstruction(const Instruction* in);
    void enterPhaseAfterOpcode();
    void enterPhaseAfterAddress();

    uint32_t minMillivolts_;
    uint32_t maxMillivolts_;
    double timeScale_;
    bool powered_ = false;
    bool selected_ = false;
    Frame frame_;
    std::optional<platform::Clock::time_point> busyUntil_;
    // Where the firmware last resumed: the end of the work it saw finished, and when.
    struct Resume {
        platform::Clock::time_point end, seen;
    };
    std::optional<Resume> resume_;
    std::optional<Work> pending_;
    FrameReport report_;
};

}  // namespace kova::emu
