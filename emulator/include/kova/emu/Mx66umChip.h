// The Macronix MX25UM / MX66UM / MX66LM octal serial NOR ("mx66um"; the chips of
// the MX66UM_Octal class get it), from the MX25UM51245G and MX66UM1G45G
// datasheets:
//   - configuration register 2 (write 0x72 after write enable, read 0x71; four
//     address bytes in both modes): address 0 the interface (0x00 SPI, 0x02 octal
//     DTR, "DOPI"), address 0x300 the dummy-cycle code of the memory reads in DOPI
//     (code n: 20 - 2n cycles; 0x06: 8);
//   - in SPI the chip takes single-line frames only; in DOPI only octal DTR frames:
//     the opcode then its complement, four address bytes (register reads too, with
//     address 0 and four dummy cycles), data on eight lines at double rate; memory
//     read 0xEE and page program 0x12 there;
//   - status register: WIP, WEL, BP0..BP3 in bits 2..5 (bits 6 and 7 kept as
//     written); security register 0x2B with WPSEL in bit 7; in the individual mode
//     (WPSEL set) the block-protect bits count for nothing and every block has a
//     dynamic lock (all set at power-up; 0x98 clears them) and a persistent one
//     (0xE4 erases them all), each instruction after write enable;
//   - 4 KB (0x21), 64 KB (0xDC) sector erase with four address bytes, chip erase;
//   - Vcc off restores SPI, the default dummy-cycle code and the dynamic locks.
// Options (besides those of "mx25wp"): spb_locked = yes (every persistent lock set).
#pragma once
#include <array>
#include <optional>
#include <vector>

#include "kova/emu/ProtectionFamilies.h"

namespace kova::emu {

class Mx66umChip : public MacronixWpChip {
public:
    struct Options {
        MacronixWpChip::Settings wp;
        bool persistentLocked = false;
    };
    Mx66umChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale,
               Options options);

    bool inDopi() const { return interface_ == kDopi; }
    uint8_t configurationRegister2(uint32_t address) const;
    bool persistentLocked(uint64_t address) const;
    bool isProtected(uint64_t address, uint64_t length) const override;

    // Faults a test injects: writes of configuration register 2 are taken but leave
    // the register as it was.
    bool cr2Stuck = false;
    // Writes of the interface (configuration register 2 address 0) the chip took.
    unsigned interfaceWrites = 0;

    static constexpr uint8_t kSpi = 0x00, kDopi = 0x02;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;
    bool refusesChipErase() const override;

private:
    void defineOctalInstructions();
    const Instruction* dopiInstruction(uint8_t opcode);
    uint16_t dopiReadDummy() const { return uint16_t(20 - 2 * (dummyCode_ & 0x07)); }

    Options options_;
    uint8_t interface_ = kSpi;
    uint8_t dummyCode_ = 0;
    std::vector<uint8_t> persistent_;  // per 4 KB
    std::array<std::optional<Instruction>, 256> dopi_;
};

}  // namespace kova::emu
