// The Micron MT35X octal serial NOR ("mt35x"; the chips of the MT35X_Large classes
// get it), from its datasheet:
//   - volatile configuration register (write 0x81 after write enable, read 0x85 with
//     eight dummy cycles; register reads answer their value over and over):
//     address 0 the I/O mode (0xFF or 0xDF extended SPI, 0xC7 or 0xE7 octal),
//     address 1 the dummy cycles of the memory reads (0x00 and 0x1F: the default,
//     8 in extended SPI and 16 in octal);
//   - in extended SPI the chip takes single-line frames only; in octal mode only
//     octal frames: the opcode twice, four address bytes, register reads after
//     eight dummy cycles, memory reads after the configured dummy cycles, every
//     phase on eight lines;
//   - flag status register 0x70 (bit 7 ready, bit 0 4-byte address mode), EN4B and
//     EX4B after write enable, extended address register (0xC5 / 0xC8);
//   - status register: SRWD bit 7, BP3 bit 6, TB bit 5, BP2..BP0 bits 4..2;
//   - 128 KB sectors (0xD8 by address mode, 0xDC with four address bytes), 4 KB
//     subsectors, chip erase, and on stacked parts die erase 0xC4 of the die
//     holding the address;
//   - a volatile lock bit per sector (write 0xE5, read 0xE8, bit 0) and a
//     non-volatile one (all erased by 0xE4); a locked sector refuses program and
//     erase, and chip and die erase are refused while a sector of theirs is locked;
//   - Vcc off restores the power-up state (extended SPI, 3-byte addresses,
//     dummy cycles 0x1F, extended address 0, volatile locks as at power-up).
// Options (besides those of "spi-nor"): dies = 1, 2 or 4 (default by the chip
// class); locked = yes (every volatile lock bit set at power-up); nv_locked = yes
// (every non-volatile lock bit set).
#pragma once
#include <array>
#include <optional>
#include <vector>

#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

class Mt35xChip : public SerialNorChip {
public:
    struct Options {
        unsigned dies = 1;
        bool lockedAtPowerUp = false;
        bool nonvolatileLocked = false;
    };
    Mt35xChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale,
              Options options);

    bool inOctal() const;
    uint8_t configurationRegister(unsigned address) const { return address < 2 ? vcr_[address] : 0xFF; }
    uint8_t flagStatus() const;
    unsigned dies() const { return options_.dies; }
    bool sectorLocked(uint64_t address) const;
    // Sets the volatile lock bit of the sector holding `address` (test set-up).
    void setVolatileLock(uint64_t address, bool locked);

    bool isProtected(uint64_t address, uint64_t length) const override;

    // Faults a test injects: writes of the extended address register, or of the I/O
    // mode (configuration register 0), are taken but leave the register as it was.
    bool extendedAddressStuck = false;
    bool ioModeStuck = false;
    // Writes of the I/O mode the chip took (a test reads and resets it).
    unsigned ioModeWrites = 0;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;
    bool refusesChipErase() const override;

private:
    void defineMicronInstructions();
    const Instruction* octalInstruction(uint8_t opcode);
    uint16_t octalReadDummy() const;
    size_t sectorOf(uint64_t address) const;
    bool anyLocked(uint64_t from, uint64_t to) const;
    std::pair<uint64_t, uint64_t> blockProtectedRange() const;

    Options options_;
    std::array<uint8_t, 2> vcr_{0xFF, 0x1F};
    std::vector<uint8_t> volatileLocks_;
    std::vector<uint8_t> nonvolatileLocks_;
    std::array<std::optional<Instruction>, 256> octal_;
};

}  // namespace kova::emu
