// Serial NOR families with the quad-enable bit in the second status register and
// registers of their own, each built from its datasheet on SerialNorChip.
//
//   model  classes   behaviour
//   p25q   P25Qxx    quad command mode (QPI): 38h enters it while the quad-enable bit
//                    is set, FFh leaves it; in QPI every instruction is clocked on four
//                    lines and single-line ones are ignored. A configuration register
//                    (read 15h, written 11h after write enable) whose bit 7 selects
//                    dual page mode: page programs of 512 bytes
//   m25p   M25Pxx    the volatile configuration register (write 81h, read 85h, FBh
//                    after power-up) and the enhanced volatile configuration register
//                    (write 61h, read 65h, DFh after power-up) of N25Q parts; both
//                    writes need write enable (chip faults: register 2 is the VCR,
//                    3 the EVCR)
#pragma once
#include <array>

#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

class P25qChip : public SerialNorChip {
public:
    P25qChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale);

    bool inQpi() const { return qpi_; }
    uint8_t configRegister() const { return config_; }
    bool dualPage() const { return config_ & kDualPage; }
    // Sets the non-volatile configuration register directly (test set-up).
    void setConfigRegister(uint8_t value) { config_ = value & kDualPage; }

    static constexpr uint8_t kDualPage = 0x80;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;

private:
    bool qpi_ = false;
    uint8_t config_ = 0;
    // The program instructions in dual page mode, by opcode.
    std::array<std::optional<Instruction>, 2> dualPagePrograms_;
    // The instruction of the current frame as QPI clocks it.
    Instruction qpiInstruction_;
};

class M25pChip : public SerialNorChip {
public:
    M25pChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale);

    uint8_t volatileConfig() const { return vcr_; }
    uint8_t enhancedVolatileConfig() const { return evcr_; }

    static constexpr uint8_t kVcrAtPowerUp = 0xFB;
    static constexpr uint8_t kEvcrAtPowerUp = 0xDF;

protected:
    void resetVolatileState() override;
    // The power-up value of the enhanced volatile configuration register.
    virtual uint8_t evcrAtPowerUp() const { return kEvcrAtPowerUp; }

private:
    // faultIndex: the register's entry in the chip faults' bit masks.
    void defineVolatileRegister(uint8_t write, uint8_t read, uint8_t& reg, unsigned faultIndex);

    uint8_t vcr_ = kVcrAtPowerUp;
    uint8_t evcr_ = kEvcrAtPowerUp;
};

}  // namespace kova::emu
