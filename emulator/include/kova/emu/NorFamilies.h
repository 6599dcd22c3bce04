// Vendor families of serial NOR flash and the two special targets that the plain
// chip drivers serve, each built from its datasheet on the generic SerialNorChip.
// Chips get them by the model name in the bench ("model = atxp") or, without one,
// by their record's Class (FamilyModelOfClass).
//
//   model      classes                    behaviour
//   pm25lv     PM25LVxxx, PM25Wxxx        BP0..BP3 in bits 2-5, quad enable in bit 6, no
//                                          second status register
//   mx25l      MX25Lxxx_PP32              as pm25lv, quad page program 0x38 (4PP) in
//                                          place of 0x32; QPI (0x35 enter, 0xF5 leave);
//                                          continuous read by P7:4 = ~P3:0; a refused
//                                          write keeps WEL and sets P_FAIL/E_FAIL in
//                                          the security register (0x2B); above 16 MiB
//                                          the extended address register
//   w25q       (named by the bench or by    W25Q: SEC, TB, BP2..BP0 in status register 1,
//              the quad-enable families)   CMP and QE in register 2, a third register
//                                          (0x15/0x11); QPI (0x38 enter, 0xFF leave, QE
//                                          needed); continuous read by M5:4 = 10b;
//                                          above 16 MiB the extended address register
//   w25q128jw  (parts named W25Q128JW,     as w25q; the third register holds HOLD/RST,
//              whatever their class)       DRV1:DRV0 and WPS, shipped with DRV = 11b
//   at25fs     AT25FSxxx                  BP0..BP2, WPEN in bit 7, no second status
//                                          register, no top/bottom bit
//   at25f      AT25Fxxx                   BP0, BP1 (a quarter, half or all from the top),
//                                          WPEN; ID 0x15, sector erase 0x52 of the record's
//                                          sector size, chip erase 0x62; read 0x03 only
//   atxp       ATXPxxx                    AT25DF/AT26DF: 64 KB sectors each with its own
//                                          protection (the AT25DF041A: 7 x 64 KB, 32, 8,
//                                          8 and 16 KB), all protected at power-up; a
//                                          refused write drops WEL, no error bit; status
//                                          bits SWP (2-3), WPP (4), SPRL (7); global
//                                          protect/unprotect by a status write; 0x36/0x39
//                                          protect/unprotect a sector, 0x3C reads it
//   m45pe      M45PExx                    page write 0x0A, page erase 0xDB, sector erase
//                                          0xD8; no status write, no chip erase
//   mx25l2026  MX25L2026                  locked against every write at power-up until
//                                          the four one-byte instructions C3 A5 C3 A5
//   mcf        MCF                        a microcontroller's flash behind its VuRodu
//                                          interface: answers nothing until the entry
//                                          (I/O pins 0x608 then 0x609); 0x01 sets its
//                                          clock divider
//   ice65      iCE65                      an FPGA in slave SPI configuration: after its
//                                          configuration reset the next frame's bytes are
//                                          its configuration (kept as the chip content);
//                                          it answers every read with 0xFF
#pragma once
#include <string>
#include <vector>

#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

// The model a chip family gets when the bench names none; empty: the generic one.
std::string FamilyModelOfClass(const std::u16string& chipClass);
// The model of a part whose registers its family's model lacks, by its type name
// (before its class); empty for other parts.
std::string FamilyModelOfPart(const std::u16string& typeName);

class MacronixChip : public SerialNorChip {
public:
    MacronixChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                 double timeScale);
};

class At25fChip : public SerialNorChip {
public:
    At25fChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale);
};

class AtxpChip : public SerialNorChip {
public:
    struct Settings {
        bool powerUpProtected = true;  // option power_up_protected
        bool chipErase = true;         // option chip_erase: the part takes 0x60/0xC7
    };
    AtxpChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale,
             Settings settings);

    uint8_t statusRegister1() const override;
    bool isProtected(uint64_t address, uint64_t length) const override;
    bool sectorProtected(uint64_t address) const;
    bool protectionLocked() const { return sprl_; }

protected:
    void resetVolatileState() override;
    bool refusesChipErase() const override;

private:
    void defineProtection();
    void protectAll(bool on);
    size_t sectorOf(uint64_t address) const;

    Settings settings_;
    std::vector<uint64_t> sectorStarts_;  // the protection sectors, ascending from 0
    std::vector<bool> sectors_;
    bool sprl_ = false;
};

class M45peChip : public SerialNorChip {
public:
    M45peChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale);

private:
    void definePageWrite();
    std::vector<uint8_t> page_;
    std::vector<bool> sent_;
};

class Mx25l2026Chip : public SerialNorChip {
public:
    Mx25l2026Chip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                  double timeScale);
    bool isLocked() const { return locked_; }
    bool isProtected(uint64_t address, uint64_t length) const override;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;
    bool refusesChipErase() const override;
    bool refusesStatusWrite() const override { return locked_; }

private:
    bool locked_ = true;
    size_t unlockStep_ = 0;
};

class McfTarget : public SerialNorChip {
public:
    McfTarget(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content, double timeScale);
    bool inVuRodu() const { return entered_; }
    uint8_t clockDivider() const { return divider_; }
    void setIoPins(unsigned pattern) override;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;

private:
    bool entered_ = false;
    unsigned lastPins_ = 0;
    uint8_t divider_ = 0;
};

class Ice65Target : public MemoryChip {
public:
    Ice65Target(memory::memory_id record, std::unique_ptr<ContentStore> content);

    bool isConfigured() const { return configured_; }
    // Bytes of the last configuration stream (at the start of content()).
    uint64_t configurationLength() const { return configurationLength_; }

    void setSupply(uint32_t vccMillivolts) override;
    void select() override;
    void deselect() override;
    void write(std::span<const uint8_t> bytes, Lanes lanes) override;
    void read(std::span<uint8_t> bytes, Lanes lanes) override;
    void idleCycles(unsigned, Lanes) override {}
    void configurationReset() override;
    bool settledBusy() const override { return false; }

private:
    bool powered_ = false;
    bool awaiting_ = false;   // the next frame is a configuration
    bool recording_ = false;
    bool configured_ = false;
    uint64_t received_ = 0;
    uint64_t configurationLength_ = 0;
};

}  // namespace kova::emu
