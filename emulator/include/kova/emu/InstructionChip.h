// The frame machinery shared by chips that take instructions: opcode, address,
// dummy cycles and data phases within one chip-select frame, supply range,
// power-on state and a modelled busy time. A chip model supplies its instruction
// set per framing (single, quad or octal commands) and its effects.
#pragma once
#include <chrono>
#include <functional>
#include <optional>

#include "kova/emu/Chip.h"
#include "kova/platform/Delay.h"

namespace kova::emu {

class InstructionChip : public MemoryChip {
public:
    struct Frame;
    using OutputFn = std::function<void(Frame&, std::span<uint8_t>)>;
    using InputFn = std::function<void(Frame&, std::span<const uint8_t>)>;
    using CompleteFn = std::function<void(Frame&)>;
    struct Instruction {
        enum class Address : uint8_t { None, Three, Four, ByMode };
        Address address = Address::None;
        uint16_t dummyCycles = 0;
        Lanes addressLanes = wire::kSingle;
        Lanes dataLanes = wire::kSingle;
        bool allowedWhileBusy = false;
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
        Instruction& withAddress(Address bytes, Lanes lanes = wire::kSingle);
        Instruction& withDummy(uint16_t cycles);
        Instruction& withDataLanes(Lanes lanes);
    };
    struct Frame {
        enum class Phase : uint8_t { Opcode, Address, Dummy, Data, Ignored };
        Phase phase = Phase::Opcode;
        uint8_t opcode = 0;
        Lanes commandLanes;
        const Instruction* instruction = nullptr;
        uint8_t addressBytes = 0;    // expected
        uint8_t addressReceived = 0;
        uint64_t address = 0;
        unsigned dummyLeft = 0;      // cycles
        uint64_t dataCount = 0;      // data bytes moved before the current call
        uint64_t extraBytes = 0;     // bytes after an instruction that takes no data
        uint32_t scratch = 0;        // for the chip model's own use

        bool addressComplete() const { return addressReceived == addressBytes; }
    };

    void setSupply(uint32_t vccMillivolts) final;
    void select() final;
    void deselect() final;
    void write(std::span<const uint8_t> bytes, Lanes lanes) final;
    void read(std::span<uint8_t> bytes, Lanes lanes) final;
    void idleCycles(unsigned cycles, Lanes lanes) final;

    bool isBusy() const override;
    bool isPowered() const { return powered_; }
    uint32_t minMillivolts() const { return minMillivolts_; }
    uint32_t maxMillivolts() const { return maxMillivolts_; }

protected:
    InstructionChip(memory::memory_id record, std::unique_ptr<ContentStore> content, uint32_t minMillivolts,
                    uint32_t maxMillivolts, double timeScale);

    // The instruction an opcode starts in the given framing; nullptr when the chip
    // does not take it now (the frame is then ignored).
    virtual const Instruction* findInstruction(uint8_t opcode, Lanes lanes) = 0;
    // Address bytes of Address::ByMode instructions.
    virtual unsigned addressModeBytes() const { return 3; }
    // Volatile state to its values after power-on (called at every power-on).
    virtual void resetVolatileState() {}

    // Busy for the datasheet typical time times the bench's time scale.
    void startBusy(std::chrono::microseconds typical);
    void clearBusy() { busyUntil_.reset(); }
    double timeScale() const { return timeScale_; }

private:
    void consume(std::span<const uint8_t> bytes, Lanes lanes);
    void beginInstruction(uint8_t opcode, Lanes lanes);
    void enterPhaseAfterAddress();

    uint32_t minMillivolts_;
    uint32_t maxMillivolts_;
    double timeScale_;
    bool powered_ = false;
    bool selected_ = false;
    Frame frame_;
    std::optional<platform::Clock::time_point> busyUntil_;
};

}  // namespace kova::emu
