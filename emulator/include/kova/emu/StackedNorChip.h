// Serial NOR dies stacked behind one chip select (Winbond SpiStack: W25M512JV, the
// two-die W25Q01JV). A front takes the Software Die Select instruction (C2h and the
// die number) at any time, whatever the dies are doing; every other frame goes to
// the active die. Die 0 is active after power-up. Each die is a whole chip of its
// own: status registers, quad-enable bit, block protection, 4-byte address mode,
// busy time (one die may program while the other is read), and the addresses it
// takes wrap at its own size. The content array is the dies' arrays one after the
// other.
//
//   model       classes                         dies
//   w25m-stack  W25Mxx_Large, W25Pxx_Large_2Die two W25Q256JV / W25Q512JV-class dies of
//                                               half the chip each: BP3..BP0 and TB in
//                                               status register 1, QE and CMP in register
//                                               2 (01h with one or two bytes, 31h, 35h),
//                                               a third register, B7h/E9h without write
//                                               enable, the extended address register
#pragma once
#include <memory>
#include <vector>

#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

class StackedNorChip final : public MemoryChip {
public:
    static constexpr uint8_t kDieSelect = 0xC2;

    StackedNorChip(memory::memory_id record, std::unique_ptr<ContentStore> content,
                   std::vector<std::unique_ptr<SerialNorChip>> dies);

    size_t dieCount() const { return dies_.size(); }
    SerialNorChip& die(size_t index) { return *dies_.at(index); }
    const SerialNorChip& die(size_t index) const { return *dies_.at(index); }
    unsigned activeDie() const { return active_; }

    void setSupply(uint32_t vccMillivolts) override;
    void select() override;
    void deselect() override;
    void write(std::span<const uint8_t> bytes, Lanes lanes) override;
    void read(std::span<uint8_t> bytes, Lanes lanes) override;
    void idleCycles(unsigned cycles, Lanes lanes) override;
    void setWriteProtectPin(bool high) override;
    // The active die's.
    bool settledBusy() const override;
    std::optional<std::chrono::steady_clock::time_point> busyEnd() const override { return dies_[active_]->busyEnd(); }
    void resumeAt(std::chrono::steady_clock::time_point end) override { dies_[active_]->resumeAt(end); }
    FrameReport lastFrame() const override;
    void setBusyProfile(BusyProfile profile) override;

protected:
    void settle() override;

private:
    enum class Route : uint8_t { Undecided, Die, DieSelect };
    SerialNorChip& active() { return *dies_[active_]; }
    void routeToDie();

    std::vector<std::unique_ptr<SerialNorChip>> dies_;
    unsigned active_ = 0;
    bool powered_ = false;
    Route route_ = Route::Undecided;
    std::vector<uint8_t> selectBytes_;
    SerialNorChip* frameDie_ = nullptr;  // the die that took the last frame
    FrameReport report_;                 // of the last die-select frame
};

}  // namespace kova::emu
