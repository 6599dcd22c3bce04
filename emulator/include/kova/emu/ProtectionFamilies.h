// Serial NOR families whose protection goes beyond the block-protect bits of the
// generic model, each from its datasheets. Chips get them by the model name in the
// bench or, without one, by their record's Class (ProtectionFamilyModelOfClass).
//
//   model     classes                        behaviour
//   sst25a    25xFxxA                        SST25VF0xxA: BP0, BP1 and the status lock
//                                            BPL (bit 7, with WP# low the status is
//                                            read-only); the status write is armed by
//                                            write enable or by EWSR (0x50); byte
//                                            auto-address-increment programming (0xAF)
//                                            ended by write disable; AAI in status bit 6
//   sst25b    25xFxxB, 25xFxx                as sst25a with BP0..BP3 and word
//                                            auto-address-increment (0xAD)
//   sst25c    25xFxxC                        as sst25b with page programming only
//   sst26     26VFxxC                        SST26VF/WF: a block-protection register, every
//                                            block write-locked at power-up; global unlock
//                                            0x98, read 0x72, write 0x42, lock-down 0x8D
//                                            (WPLD, status bit 4: the register is frozen
//                                            until power goes); blocks of 8 KB x 4, 32 KB,
//                                            64 KB ..., 32 KB, 8 KB x 4 for 0xD8; busy
//                                            shows in status bits 0 and 7
//   s25fl     S25FLxxx*, S25Hxxx_Large,      Spansion (S25FL-S): configuration register
//             S25FLxxxL_Large,               (0x35; quad enable bit 1; TBPARM bit 2, BPNV
//             S25FLxxx_Large                 bit 3 and TBPROT bit 5 one-time programmable)
//                                            written after status register 1 in one status
//                                            write; status register 2 (0x07); bank register
//                                            (0x16 read, 0x17 write without write enable:
//                                            bank bits 1..0 above a 3-byte address, EXTADD
//                                            bit 7 makes the 3-byte opcodes take four
//                                            address bytes; fault register 3) and
//                                            0xB7/0xB8; the 4-byte opcodes ignore the bank;
//                                            dynamic protection bits per sector (0xE0 read,
//                                            0xE1 write, 4-byte address; 4 KB parameter
//                                            sectors in the 128 KB that TBPARM selects on
//                                            hybrid parts), all protected at power-up on
//                                            "Secure" parts (option dyb_protected: yes or
//                                            no for any part); a refused program or erase
//                                            (protected sector, block-protect bits or DYB
//                                            for a chip erase) sets P_ERR (status bit 6) or
//                                            E_ERR (bit 5) and keeps WIP set, the chip
//                                            taking nothing but status reads until the
//                                            clear-status instruction 0x30
//   s70fl     S70FLxxx_Large                 S70FL-S: two s25fl dies of half the record's
//                                            size on the programmer's two chip selects
//                                            (application memory 1 and 2), each addressed
//                                            from 0; the bench puts the part on
//                                            application memory 1 and its second die on
//                                            application memory 2 (the socket, a single chip
//                                            select, cannot hold it)
//   mx25wp    MX25Lxxx, MX25Lxxx_Large,      Macronix: security register (0x2B; WPSEL bit
//             MX25Rxxx, MX25VxxxF            7), 0x68 sets WPSEL for good (option wpsel:
//                                            set from the start); in individual mode the
//                                            block-protect bits count for nothing and
//                                            every block carries a lock bit, all locked
//                                            at power-up (4 KB units in the first and
//                                            last 64 KB, 64 KB units elsewhere): 0x36 lock
//                                            one, 0x39 unlock one, 0x3C read one, 0x7E
//                                            lock all, 0x98 unlock all; configuration
//                                            register (0x15, option config_bytes 1 or 2)
//                                            written after status register 1 in one
//                                            status write, its TB bit (3) one-time
//                                            programmable; quad page program 0x38
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kova/emu/ChipModels.h"
#include "kova/emu/NorFamilies.h"

namespace kova::emu {

// The model a chip family of these families gets when the bench names none; empty
// for other classes.
std::string ProtectionFamilyModelOfClass(const std::u16string& lowerCaseClass);
// The models by name; empty for other names.
ChipModelFactory ProtectionFamilyChipModel(const std::string& model);

class Sst25Chip : public SerialNorChip {
public:
    enum class AutoIncrement : uint8_t { None, Byte, Word };
    Sst25Chip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale,
              AutoIncrement aai);

    uint8_t statusRegister1() const override;
    bool inAutoIncrement() const { return aaiActive_; }
    size_t autoIncrementUnit(uint8_t opcode) const override;
    size_t continueAutoIncrement(uint8_t opcode, std::span<const uint8_t> data) override;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;

private:
    uint8_t autoIncrementOpcode() const;
    // Units from the sequence's next address on that a run may program: up to the
    // end of the array or the first protected unit.
    size_t programmableUnits(size_t units) const;
    // Past the last unprotected address the part leaves the sequence and drops write
    // enable, programming nothing.
    void endSequence();
    void programNext();

    AutoIncrement aai_;
    Instruction aaiFirst_;  // opcode, address, data
    Instruction aaiNext_;   // opcode, data
    bool aaiActive_ = false;
    uint64_t aaiAddress_ = 0;
    bool statusArmed_ = false;     // EWSR right before
    bool statusWriteArmed_ = false;
    std::vector<uint8_t> aaiData_;
};

class Sst26Chip : public SerialNorChip {
public:
    Sst26Chip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale);

    uint8_t statusRegister1() const override;
    bool isProtected(uint64_t address, uint64_t length) const override;
    bool blockLocked(uint64_t address) const;
    bool lockedDown() const { return lockDown_; }
    // Start and size of the erase block holding address.
    std::pair<uint64_t, uint64_t> blockOf(uint64_t address) const;
    // The block-protection register as 0x72 answers it.
    std::vector<uint8_t> protectionRegister() const;

protected:
    void resetVolatileState() override;
    bool refusesChipErase() const override;

private:
    struct Block {
        uint64_t start;
        uint64_t size;
        bool writeLock;
        bool readLock;
        bool hasReadLock;
    };
    void buildBlocks();
    void lockAll();
    size_t indexOf(uint64_t address) const;
    void writeProtectionRegister(std::span<const uint8_t> bytes);

    std::vector<Block> blocks_;
    std::vector<uint8_t> bprInput_;
    bool lockDown_ = false;
};

class SpansionChip : public SerialNorChip {
public:
    struct Settings {
        bool dybProtectedAtPowerUp = false;  // option dyb_protected
        // An S25FL-P die: 3-byte addresses only, no bank register, no error bits,
        // dynamic protection only on "Secure" fixtures.
        bool classicP = false;
        bool dyb = true;
    };
    SpansionChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                 double timeScale, Settings settings);

    uint8_t configurationRegister() const { return cr_; }
    void setConfigurationRegister(uint8_t value);
    bool dybProtected(uint64_t address) const;
    bool extendedAddressing() const { return fourByte_; }
    // The bank register as 0x16 answers it.
    uint8_t bankRegister() const;
    bool isProtected(uint64_t address, uint64_t length) const override;
    // With P_ERR and E_ERR; WIP stays set while either is.
    uint8_t statusRegister1() const override;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    unsigned addressModeBytes() const override { return fourByte_ ? 4 : 3; }
    void resetVolatileState() override;
    bool refusesChipErase() const override;

private:
    // The DYB unit holding address: 4 KB parameter sectors in the parameter area,
    // else the record's block.
    std::pair<uint64_t, uint64_t> dybUnit(uint64_t address) const;

    Settings settings_;
    uint8_t cr_ = 0;
    bool fourByte_ = false;
    std::vector<bool> dyb_;  // per sector of the record (the smallest unit)
    std::array<uint8_t, 2> input_{};
};

// S25FS-S: the configuration lives in registers reached by address (RDAR 0x65 with
// one dummy byte, WRAR 0x71 after write enable): non-volatile SR1NV..CR4NV at
// 0x000000-05 and their volatile copies at 0x800000-05, reloaded at power-up. CR2V
// bit 7 sets the address length of every command, CR1V bit 1 is the quad bit,
// CR3V bit 5 the blank check. Hybrid sectors: eight 4 KB sectors (0x20/0x21) at the
// bottom, a 224 KB sector, then 256 KB sectors (0xD8/0xDC). Persistent protection
// (PPB, non-volatile, erased by 0xE4) beside the dynamic one; in password mode the
// PPB lock holds from power-up until 0xE9 brings the right eight bytes (a wrong
// password sets P_ERR).
class S25fsChip : public SpansionChip {
public:
    struct Settings {
        bool dybProtectedAtPowerUp = false;  // option dyb_protected
        bool ppbProtected = false;           // option ppb_protected: every PPB bit set
        std::optional<std::array<uint8_t, 8>> password;  // option password (16 hex digits)
    };
    S25fsChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale,
              Settings settings);

    // The register map byte at `address` (RDAR); 0xFF outside it.
    uint8_t registerAt(uint32_t address) const;
    bool ppbProtected(uint64_t address) const;
    bool ppbLocked() const { return ppbLock_; }
    bool isProtected(uint64_t address, uint64_t length) const override;

protected:
    unsigned addressModeBytes() const override { return (volatile_[3] & 0x80) ? 4 : 3; }
    void resetVolatileState() override;
    bool refusesChipErase() const override;

private:
    void writeRegister(uint32_t address, uint8_t value);
    // The erase unit holding address: 4 KB sectors, the 224 KB one, 256 KB sectors.
    std::pair<uint64_t, uint64_t> sectorOf(uint64_t address) const;

    Settings settings_;
    std::array<uint8_t, 6> nonVolatile_{0x00, 0x00, 0x00, 0x08, 0x00, 0x08};
    std::array<uint8_t, 6> volatile_{};
    std::vector<bool> ppb_;  // per 4 KB
    bool ppbLock_ = false;
    std::array<uint8_t, 9> input_{};
};

class MacronixWpChip : public MacronixChip {
public:
    struct Settings {
        bool wpsel = false;         // option wpsel
        unsigned configBytes = 1;   // option config_bytes
    };
    MacronixWpChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                   double timeScale, Settings settings);

    // WPSEL (bit 7) with the P_FAIL and E_FAIL bits of the last refused write.
    uint8_t securityRegister() const { return uint8_t((wpsel_ ? 0x80 : 0x00) | errorBits()); }
    bool individualMode() const { return wpsel_; }
    bool blockLocked(uint64_t address) const;
    size_t lockedCount() const;
    const std::array<uint8_t, 2>& configuration() const { return cr_; }
    void setConfiguration(uint8_t cr1, uint8_t cr2) { cr_ = {cr1, cr2}; }
    bool isProtected(uint64_t address, uint64_t length) const override;

protected:
    void resetVolatileState() override;
    bool refusesChipErase() const override;

private:
    size_t lockIndex(uint64_t address) const;

    Settings settings_;
    bool wpsel_ = false;
    std::array<uint8_t, 2> cr_{};
    std::array<uint8_t, 3> input_{};
    std::vector<bool> locks_;  // per 4 KB: the unit of an address is the 4 KB or 64 KB around it
};

}  // namespace kova::emu
