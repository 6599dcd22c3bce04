// Stacked serial NOR parts above 16 MiB, each from its datasheet.
//
//   model  classes               behaviour
//   n25q   N25Qxxx_Large_2Die    Micron N25Q/MT25Q dies stacked behind one chip select
//          (option dies, 2 by    (option dies): status register SRWD b7, BP3 b6, TB b5,
//          default)              BP2..BP0 b4..b2 in 64 KB units; flag status register
//                                0x70 (ready b7, erase error b5, program error b4,
//                                4-byte mode b0; fail bits set by a refused program or
//                                erase); volatile and enhanced volatile configuration
//                                registers of the M25P model; non-volatile configuration
//                                register 0xB5/0xB1 (16 bits, low byte first, written
//                                after write enable with its own busy time; at power-up
//                                bit 0 clear enters 4-byte mode and bits 3, 2, 4 clear
//                                the quad, dual and hold bits of the enhanced register);
//                                extended address register 0xC8/0xC5 (ignored in 4-byte
//                                mode; chip faults: register 1); die erase 0xC4 with 3
//                                or 4 address bytes, refused when any part of the die is
//                                protected, and no chip erase on a stack; lock bits per
//                                64 KB sector: volatile (0xE5 write after write enable,
//                                0xE8 read; "Secure" parts power up locked), non-volatile
//                                (0xE2 program, 0xE3 read, 0xE4 erase all); quad
//                                transfers need no enable bit
//   s70fs  S70FSxxx_Large        Spansion S70FS: two S25FS-S dies behind one chip select,
//                                the die chosen by address bit 26; registers by read
//                                any register 0x65 (four address bytes, 8 dummy
//                                cycles) and write any register 0x71 (after write
//                                enable): SR1NV 0x000000, CR1NV 0x000002 (bit 3: the
//                                block-protect bits are the volatile ones; bit 5 TBPROT;
//                                one-time programmable bits only set), SR1V 0x800000
//                                (SRWD b7, P_ERR b6, E_ERR b5, BP2..BP0 b4..b2, WEL,
//                                WIP), CR1V 0x800002, CR2V 0x800003 (b7 4-byte mode); a
//                                die's top address byte 0x00 or 0x04; status register 1
//                                (0x05) shows both dies; write enable reaches both dies;
//                                die erase 0xFE with four address bytes, 4 KB erase
//                                0x20/0x21, sector erase 0xD8/0xDC, no chip erase; DYB
//                                per sector (0xE0 read, 0xE1 write; "Secure" parts and
//                                option dyb_protected: all protected at power-up); a
//                                refused program or erase sets P_ERR or E_ERR (cleared
//                                by 0x30 or the next one taken)
#pragma once
#include <vector>

#include "kova/emu/QuadFamilyChips.h"

namespace kova::emu {

class N25qStackChip : public M25pChip {
public:
    N25qStackChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                  double timeScale, unsigned dies);

    unsigned dies() const { return dies_; }
    uint64_t dieSize() const { return size() / dies_; }
    uint8_t flagStatus() const;
    uint16_t nonvolatileConfig() const { return nvcr_; }
    void setNonvolatileConfig(uint16_t value) { nvcr_ = value; }
    bool volatileLocked(uint64_t address) const;
    bool nonvolatileLocked(uint64_t address) const;
    void setNonvolatileLock(uint64_t address, bool locked);
    bool isProtected(uint64_t address, uint64_t length) const override;
    bool quadEnabled() const override { return true; }

    static constexpr uint64_t kLockUnit = 0x10000;
    // Test fault: volatile lock writes are taken (WEL cleared) but change no lock.
    bool volatileLocksStuck = false;

protected:
    void resetVolatileState() override;
    uint8_t evcrAtPowerUp() const override;
    bool refusesChipErase() const override { return blockProtectValue() != 0; }

private:
    unsigned blockProtectValue() const;
    size_t lockIndex(uint64_t address) const { return size_t(address / kLockUnit); }
    bool anyLocked(uint64_t address, uint64_t length) const;
    void defineRegisters();
    void defineLocks();

    unsigned dies_;
    uint16_t nvcr_ = 0xFFFF;
    std::vector<bool> locks_;
    std::vector<bool> nvLocks_;
    std::array<uint8_t, 4> input_{};
};

class S70fsChip : public SerialNorChip {
public:
    S70fsChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale,
              bool dybProtectedAtPowerUp);

    static constexpr unsigned kDies = 2;
    uint64_t dieSize() const { return size() / kDies; }
    // A register of a die by its any-register address (low 24 bits).
    uint8_t anyRegister(unsigned die, uint32_t address) const;
    void setNonvolatileStatus(unsigned die, uint8_t value) { sr1nv_[die] = value & kStatusBits; }
    void setConfiguration(unsigned die, uint8_t value) { cr1_[die] = value; }
    bool dybProtected(uint64_t address) const;
    uint8_t statusRegister1() const override;
    bool isProtected(uint64_t address, uint64_t length) const override;
    bool quadEnabled() const override { return cr1_[0] & 0x02; }

    static constexpr uint8_t kStatusBits = 0x9C;  // SRWD, BP2..BP0

protected:
    void resetVolatileState() override;

private:
    uint8_t blockProtect(unsigned die) const;
    // The sector of the dynamic protection bits (the record's sector).
    uint32_t dybUnit() const { return record().SectorSizeInByte ? record().SectorSizeInByte : 0x40000; }
    void writeRegister(unsigned die, uint32_t address, uint8_t value);

    bool dybAtPowerUp_;
    std::array<uint8_t, kDies> sr1nv_{};
    std::array<uint8_t, kDies> sr1v_{};
    std::array<uint8_t, kDies> cr1_{};
    std::vector<bool> dyb_;
};

}  // namespace kova::emu
