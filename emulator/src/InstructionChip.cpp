#include "kova/emu/InstructionChip.h"

#include <algorithm>
#include <utility>

#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

// Frames start from a copy of this constant: a blank frame built in place would be
// read back over its own narrow stores, which stalls every chip select.
constexpr InstructionChip::Frame kNewFrame{};

}  // namespace

InstructionChip::InstructionChip(memory::memory_id record, std::unique_ptr<ContentStore> content,
                                 uint32_t minMillivolts, uint32_t maxMillivolts, double timeScale)
    : MemoryChip(std::move(record), std::move(content)),
      minMillivolts_(minMillivolts),
      maxMillivolts_(maxMillivolts),
      timeScale_(timeScale)
{
}

InstructionChip::Instruction InstructionChip::Instruction::Answering(OutputFn output, bool allowedWhileBusy)
{
    Instruction in;
    in.output = std::move(output);
    in.allowedWhileBusy = allowedWhileBusy;
    return in;
}

InstructionChip::Instruction InstructionChip::Instruction::Acting(CompleteFn complete)
{
    Instruction in;
    in.complete = std::move(complete);
    return in;
}

InstructionChip::Instruction InstructionChip::Instruction::Taking(InputFn input, CompleteFn complete)
{
    Instruction in;
    in.input = std::move(input);
    in.complete = std::move(complete);
    return in;
}

InstructionChip::Instruction InstructionChip::Instruction::TakingByte(CompleteFn complete)
{
    return Taking(
        [](Frame& f, std::span<const uint8_t> data) {
            if (f.dataCount == 0 && !data.empty()) f.scratch = data[0];
        },
        std::move(complete));
}

InstructionChip::Instruction& InstructionChip::Instruction::withAddress(Address bytes, Lanes lanes)
{
    address = bytes;
    addressLanes = lanes;
    return *this;
}

InstructionChip::Instruction& InstructionChip::Instruction::withDummy(uint16_t cycles)
{
    dummyCycles = cycles;
    return *this;
}

InstructionChip::Instruction& InstructionChip::Instruction::withDataLanes(Lanes lanes)
{
    dataLanes = lanes;
    return *this;
}

void InstructionChip::setSupply(uint32_t vccMillivolts)
{
    // Outside its range (above included) a chip does not work: no answer, and its
    // volatile state is lost as when unpowered.
    const bool powered = vccMillivolts >= minMillivolts_ && vccMillivolts <= maxMillivolts_;
    if (powered == powered_) return;
    if (!powered) {
        // Finished work has taken effect; work still running leaves its unit damaged.
        settle();
        if (pending_) {
            auto cells = array();
            const uint64_t to = std::min<uint64_t>(pending_->to, cells.size());
            for (uint64_t a = pending_->from; a < to; ++a) cells[a] ^= kDamageFlips;
            pending_.reset();
        }
    }
    powered_ = powered;
    frame_ = kNewFrame;
    frame_.phase = Frame::Phase::Ignored;
    clearBusy();
    pending_.reset();
    resetVolatileState();
}

void InstructionChip::settle()
{
    // One reading of the clock decides: busy ends and its work takes effect together,
    // so no answer can show the busy bit cleared beside a latch the work still has to
    // clear (or the content before the work).
    if (!busyUntil_ || platform::Now() < *busyUntil_) return;
    busyUntil_.reset();
    if (!pending_) return;
    // Taken out first: the effect may read the content, which settles again.
    auto work = std::move(*pending_);
    pending_.reset();
    if (work.effect) work.effect();
}

void InstructionChip::select()
{
    settle();
    selected_ = true;
    frame_ = kNewFrame;
    report_ = FrameReport{};
    if (!powered_) {
        frame_.phase = Frame::Phase::Ignored;
    } else if (const Instruction* in = continuingInstruction()) {
        frame_.continuing = true;
        frame_.opcode = 0;
        startInstruction(in);
    }
}

void InstructionChip::deselect()
{
    const bool heard = selected_ && powered_;
    if (heard && frame_.phase != Frame::Phase::Ignored && frame_.instruction && frame_.instruction->complete)
        frame_.instruction->complete(frame_);
    if (!heard || frame_.phase == Frame::Phase::Ignored) report_.outcome = FrameReport::Outcome::Ignored;
    // Nothing reads the frame until select() starts the next one afresh.
    selected_ = false;
}

void InstructionChip::write(std::span<const uint8_t> bytes, Lanes lanes)
{
    if (selected_ && powered_) consume(bytes, lanes);
}

void InstructionChip::read(std::span<uint8_t> bytes, Lanes lanes)
{
    using Phase = Frame::Phase;
    size_t i = 0;
    if (selected_ && powered_) {
        // Reading before the data phase: the programmer holds its outputs high, so
        // the chip takes 0xFF for the address and dummy bytes it still expects.
        static constexpr uint8_t kHigh = 0xFF;
        while (i < bytes.size() && (frame_.phase == Phase::Address || frame_.phase == Phase::Dummy)) {
            consume({&kHigh, 1}, lanes);
            bytes[i++] = 0xFF;
        }
        const Instruction* in = frame_.instruction;
        if (i < bytes.size() && frame_.phase == Phase::Data && in->output && lanes == in->dataLanes) {
            // A status poll held open sees the busy time end.
            settle();
            auto rest = bytes.subspan(i);
            in->output(frame_, rest);
            frame_.dataCount += rest.size();
            return;
        }
    }
    std::fill(bytes.begin() + long(i), bytes.end(), uint8_t(0xFF));
}

void InstructionChip::idleCycles(unsigned cycles, Lanes)
{
    if (!selected_ || !powered_ || frame_.phase != Frame::Phase::Dummy) return;
    frame_.dummyLeft -= std::min(2 * cycles, frame_.dummyLeft);
    if (frame_.dummyLeft == 0) frame_.phase = Frame::Phase::Data;
}

void InstructionChip::startBusy(const BusyTime& time, Work work)
{
    if (beginBusy(time))
        pending_ = std::move(work);
    else if (work.effect)
        work.effect();
}

// The end of the last busy period the firmware saw finished, plus the host's pause
// since then: the emulator's thread waking late is never counted (the next deadline
// stays where the chip's times put it), nor a pause short enough for the host's next
// transfer to overlap the busy time on a real board's buffers. Longer pauses of the
// host's own count in full; work nobody waited for starts now.
platform::Clock::time_point InstructionChip::workStart()
{
    constexpr auto kOverlappedPause = std::chrono::milliseconds(2);
    const platform::Clock::time_point now = platform::Now();
    const auto resume = std::exchange(resume_, std::nullopt);
    if (!resume) return now;
    const auto pause = now - resume->seen;
    return pause <= kOverlappedPause ? resume->end : resume->end + pause;
}

bool InstructionChip::beginBusy(const BusyTime& time, size_t units)
{
    chargeBusy(time.typical * int64_t(units));
    report_.startedWork = true;
    if (faults().stuckBusy) {
        busyUntil_ = platform::Clock::time_point::max();
        return true;
    }
    // A scale that would carry the end past the clock's range keeps the chip busy
    // for a year instead (the conversion would overflow).
    constexpr double kLongestMicroseconds = 365.0 * 24 * 3600 * 1e6;
    double scaled = 0;
    if (units == 1) {
        scaled = double(drawBusyTime(time).count()) * timeScale_;
    } else if (timeScale_ > 0) {
        for (size_t k = 0; k < units; ++k) scaled += double(drawBusyTime(time).count()) * timeScale_;
    }
    scaled = std::min(scaled, kLongestMicroseconds);
    if (!(scaled > 0)) {
        busyUntil_.reset();
        return false;
    }
    busyUntil_ = workStart() + std::chrono::duration_cast<platform::Clock::duration>(
                                   std::chrono::duration<double, std::micro>(scaled));
    return true;
}

void InstructionChip::beginInstruction(uint8_t opcode, Lanes lanes)
{
    frame_.opcode = opcode;
    frame_.commandLanes = lanes;
    // The chip decodes the opcode as it is at this instant.
    settle();
    const Instruction* in = findInstruction(opcode, lanes);
    if (!in || (settledBusy() && !in->allowedWhileBusy)) {
        frame_.phase = Frame::Phase::Ignored;
        return;
    }
    startInstruction(in);
}

void InstructionChip::startInstruction(const Instruction* in)
{
    frame_.instruction = in;
    switch (in->address) {
    case Instruction::Address::None: frame_.addressBytes = 0; break;
    case Instruction::Address::Three: frame_.addressBytes = 3; break;
    case Instruction::Address::Four: frame_.addressBytes = 4; break;
    case Instruction::Address::ByMode: frame_.addressBytes = uint8_t(addressModeBytes()); break;
    }
    frame_.dummyLeft = 2u * in->dummyCycles;
    if (in->complementedOpcode || in->repeatedOpcode)
        frame_.phase = Frame::Phase::OpcodeComplement;
    else
        enterPhaseAfterOpcode();
}

void InstructionChip::enterPhaseAfterOpcode()
{
    if (frame_.addressBytes)
        frame_.phase = Frame::Phase::Address;
    else
        enterPhaseAfterAddress();
}

void InstructionChip::enterPhaseAfterAddress()
{
    frame_.phase = frame_.dummyLeft ? Frame::Phase::Dummy : Frame::Phase::Data;
}

void InstructionChip::consume(std::span<const uint8_t> bytes, Lanes lanes)
{
    using Phase = Frame::Phase;
    size_t i = 0;
    while (i < bytes.size()) {
        switch (frame_.phase) {
        case Phase::Opcode:
            beginInstruction(bytes[i++], lanes);
            break;
        case Phase::OpcodeComplement:
            if (lanes != frame_.commandLanes ||
                bytes[i++] != (frame_.instruction->repeatedOpcode ? frame_.opcode : uint8_t(~frame_.opcode)))
                frame_.phase = Phase::Ignored;
            else
                enterPhaseAfterOpcode();
            break;
        case Phase::Address:
            if (lanes != frame_.instruction->addressLanes) {
                if (frame_.continuing && frame_.addressReceived == 0) continuationBroken(bytes[i], lanes);
                frame_.phase = Phase::Ignored;
                break;
            }
            while (i < bytes.size() && !frame_.addressComplete()) {
                frame_.address = (frame_.address << 8) | bytes[i++];
                ++frame_.addressReceived;
            }
            if (frame_.addressComplete()) enterPhaseAfterAddress();
            break;
        case Phase::Dummy:
            while (i < bytes.size() && frame_.dummyLeft > 0) {
                if (frame_.instruction->modeBits && !frame_.modeTaken) {
                    frame_.mode = bytes[i];
                    frame_.modeTaken = true;
                }
                frame_.dummyLeft -= std::min(lanes.edgesPerByte(), frame_.dummyLeft);
                ++i;
            }
            if (frame_.dummyLeft == 0) frame_.phase = Phase::Data;
            break;
        case Phase::Data: {
            const Instruction* in = frame_.instruction;
            auto rest = bytes.subspan(i);
            if (in->input) {
                if (lanes != in->dataLanes) {
                    frame_.phase = Phase::Ignored;  // the chip latched garbage
                    break;
                }
                in->input(frame_, rest);
                frame_.dataCount += rest.size();
            } else if (!in->output) {
                frame_.extraBytes += rest.size();
            }
            i = bytes.size();
            break;
        }
        case Phase::Ignored:
            i = bytes.size();
            break;
        }
    }
}

}  // namespace kova::emu
