// A strict generic SPI NOR flash built from the datasheets of common parts: IDs
// (9F, 90, AB, AF in quad-command framing), status registers with WIP, WEL,
// block-protect, top/bottom, status-write-protect and quad-enable bits, write
// enable and disable, page program wrapping in its page, sector/block/chip erase,
// read and fast read, dual and quad reads and quad program behind the quad-enable
// bit, 4-byte mode and 4-byte opcodes, deep power-down, software reset and a
// power-up continuous-read state left by four 0xFF bytes. Rows of its profile add
// what vendors vary: the continuous-read mode bits of the dual and quad I/O reads,
// QPI entry and exit, the extended address register of parts above 16 MiB, the
// SEC and CMP block-protect bits and a third status register, the refusal of a
// write. Vendor models derive from it and change its profile or instruction set.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "kova/emu/InstructionChip.h"

namespace kova::emu {

struct NorProfile {
    std::vector<uint8_t> rdid;          // 9F answer (up to 6 bytes), repeated
    uint8_t manufacturerId = 0;         // 90 answer
    uint8_t deviceId = 0;               // 90 and AB answer
    uint32_t minMillivolts = 2700;
    uint32_t maxMillivolts = 3600;
    uint32_t pageSize = 256;
    uint32_t sectorSize = 4096;
    uint32_t blockSize = 65536;
    bool fourByteAddressing = false;    // B7/E9 and the 4-byte opcodes
    bool fourByteAtPowerUp = false;     // in 4-byte address mode after power-up
    bool multiIoId = true;              // AF answers in quad-command framing
    bool powerUpContinuousRead = false; // needs four 0xFF bytes after power-on
    // None: neither a quad-enable bit nor a second status register.
    enum class QuadEnable : uint8_t { StatusRegister2Bit1, StatusRegister1Bit6, None };
    QuadEnable quadEnable = QuadEnable::StatusRegister2Bit1;
    uint8_t protectBits = 3;            // BP bits from status register 1 bit 2
    bool topBottomBit = true;           // TB right above the BP bits
    uint64_t protectUnit = 0;           // bytes protected by BP = 1 (0: chip size / 64)
    // Winbond-style rows of the block-protect table: SEC (status register 1 bit 6)
    // protects 4, 8, 16 or 32 KB instead of fractions of the chip; CMP (status
    // register 2 bit 6) protects the complement of what BP, TB and SEC select.
    bool sectorProtectBit = false;
    bool complementProtectBit = false;
    // A third status register (read 0x15, write 0x11) with its writable bits.
    bool statusRegister3 = false;
    uint8_t statusRegister3Writable = 0x64;  // WPS (bit 2), DRV1:0 (bits 6:5)
    uint8_t statusRegister3Shipped = 0;      // its non-volatile value as the part leaves the factory

    // The mode bits after the address of the dual and quad I/O reads (0xBB, 0xEB
    // and their 4-byte forms) that keep the chip in continuous read, where the next
    // frame begins with its address: Winbond M5:4 = 10b; Macronix P7:4 the
    // complement of P3:0. A frame beginning with 0xFF leaves it.
    enum class ContinuousRead : uint8_t { None, Winbond, Macronix };
    ContinuousRead continuousRead = ContinuousRead::Winbond;
    // QPI: the one-byte instructions that enter and leave it (0: no QPI), and
    // whether entering needs the quad-enable bit. In QPI every instruction comes
    // with its opcode, address and data on four lines.
    struct Qpi {
        uint8_t enter = 0;
        uint8_t exit = 0;
        bool needsQuadEnable = false;
    };
    Qpi qpi;
    // The extended address register (write 0xC5 after write enable, read 0xC8):
    // the address byte above the three sent in 3-byte address mode.
    bool extendedAddressRegister = false;
    // Datasheet typical and maximum times (a typical time alone gets
    // BusyTime::kMaximumOverTypical times it as its maximum).
    BusyTime pageProgram{std::chrono::microseconds(400), std::chrono::microseconds(3'000)};
    BusyTime sectorErase{std::chrono::microseconds(45'000), std::chrono::microseconds(400'000)};
    BusyTime block32Erase{std::chrono::microseconds(120'000), std::chrono::microseconds(1'600'000)};
    BusyTime blockErase{std::chrono::microseconds(150'000), std::chrono::microseconds(2'000'000)};
    BusyTime chipErase{std::chrono::microseconds(40'000'000), std::chrono::microseconds(200'000'000)};
    BusyTime statusWrite{std::chrono::microseconds(10'000), std::chrono::microseconds(15'000)};

    // What the part does with a program or erase it refuses (a protected address,
    // an incomplete address or data, bytes too many), from its datasheet. Most parts
    // keep the write-enable latch set, so a host sees the refusal there.
    struct Refusal {
        bool clearsWriteEnable = false;   // the latch drops as well (AT25DF)
        uint8_t errorRegister = 0;        // opcode reading the fail bits (0: none)
        uint8_t programFailBit = 0;       // set there by a refused program ...
        uint8_t eraseFailBit = 0;         // ... and by a refused erase; cleared by
                                          // the next program or erase taken
    };
    Refusal refusal;
};

// The generic profile of a chip record: IDs, geometry and supply range from it.
NorProfile GenericNorProfile(const memory::memory_id& record);
// The supply range of a chip record's Voltage text ("3.3", "1.8V", "1.65-3.6").
std::pair<uint32_t, uint32_t> SupplyRangeOfVoltageText(const std::u16string& voltage);

class SerialNorChip : public InstructionChip {
public:
    SerialNorChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                  double timeScale);

    const NorProfile& profile() const { return profile_; }
    virtual uint8_t statusRegister1() const;    // with WIP and WEL
    uint8_t statusRegister2() const { return sr2_; }
    bool writeEnabled() const { return wel_; }
    bool fourByteMode() const { return fourByteMode_; }
    bool inContinuousRead() const { return continuousRead_; }
    // In the continuous read of a dual or quad I/O read (its mode bits).
    bool inReadModeContinuation() const { return xipRead_ != nullptr; }
    bool inQpi() const { return qpi_; }
    uint8_t extendedAddress() const { return ear_; }
    uint8_t statusRegister3() const { return sr3_; }
    // Quad transfers are taken (the profile's quad-enable bit; parts without one
    // may take them always).
    virtual bool quadEnabled() const;
    // The fail bits of the error register (Refusal::errorRegister).
    uint8_t errorBits() const { return errorBits_; }
    // Sets the non-volatile status bits directly (test set-up).
    void setStatusRegisters(uint8_t sr1, uint8_t sr2, uint8_t sr3 = 0);
    // True when [address, address + length) touches a block-protected area.
    virtual bool isProtected(uint64_t address, uint64_t length) const;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    unsigned addressModeBytes() const override { return fourByteMode_ ? 4 : 3; }
    void resetVolatileState() override;
    const Instruction* continuingInstruction() override { return xipRead_; }
    void continuationBroken(uint8_t firstByte, Lanes lanes) override;
    // The array address of a frame: the extended address byte above a 3-byte
    // address where the part has that register, wrapped to the chip size.
    uint64_t arrayAddress(const Frame& f) const;

    // Adds or replaces an instruction of the single-line command set; undefine
    // removes one (the chip then ignores the opcode).
    void define(uint8_t opcode, Instruction instruction);
    void undefine(uint8_t opcode);
    // Makes a defined one-byte instruction need the write-enable latch, which it
    // then clears (EN4B and EX4B on the Micron parts whose datasheets ask for it);
    // without the latch the frame is refused.
    void requireWriteEnable(uint8_t opcode);
    uint8_t writableStatus1Bits() const;
    uint8_t writableStatus2Bits() const;
    void setWriteEnable(bool on);
    // The address byte above a 3-byte address (extended address or bank register).
    void setExtendedAddress(uint8_t value) { ear_ = value; }
    void setFourByteMode(bool on) { fourByteMode_ = on; }

    // Building blocks of vendor models: a page program (bits only cleared; refused
    // where isProtected), an erase of `unit` bytes around the address (refused
    // where isProtected) and a whole-chip erase (refused while refusesChipErase);
    // each needs WEL and clears it.
    // pageSize 0: the profile's.
    Instruction programInstruction(uint8_t opcode, Instruction::Address address = Instruction::Address::ByMode,
                                   uint32_t pageSize = 0);
    Instruction eraseInstruction(uint64_t unit, BusyTime time,
                                 Instruction::Address address = Instruction::Address::ByMode);
    Instruction chipEraseInstruction();
    // The erase of [base, base + length) that frame f asks for (an erase unit of
    // the part's own map): refused without write enable; refused by the part's
    // refusal row when the frame is malformed (address incomplete, bytes too many)
    // or the range protected; else the range is erased when the busy time ends.
    void eraseRange(const Frame& f, uint64_t base, uint64_t length, const BusyTime& time);
    // A status, configuration or other non-volatile register write that was taken:
    // `apply` sets the new values when the write's busy time ends (the profile's
    // status write time unless given) and write enable clears with it; power lost
    // before that leaves the old values.
    void startRegisterWrite(std::function<void()> apply);
    void startRegisterWrite(std::function<void()> apply, const BusyTime& time);
    virtual bool refusesChipErase() const;
    // A refused program (erase = false) or erase: the frame is reported refused and
    // the part's refusal row applies.
    void refuseWrite(bool erase);
    // A program or erase taken: the fail bits of the last one clear.
    void acceptWrite();
    // True while status writes are refused beyond the status-register protect bit.
    virtual bool refusesStatusWrite() const { return false; }

private:
    void defineInstructions();
    void defineReads();
    void defineProgramAndErase();
    void defineRegisters();
    void defineIdentification();
    void defineModes();
    const Instruction* qpiInstruction(uint8_t opcode);
    bool keepsContinuousRead(uint8_t mode) const;
    uint64_t wrap(uint64_t address) const { return address % size(); }
    void outputMemory(Frame& frame, std::span<uint8_t> out);
    uint8_t protectValue() const;
    std::pair<uint64_t, uint64_t> protectedRange() const;

    NorProfile profile_;
    std::array<std::optional<Instruction>, 256> instructions_;
    // The instruction set in QPI framing, made from instructions_ when QPI begins.
    std::array<std::optional<Instruction>, 256> qpiInstructions_;
    Instruction exitContinuousRead_;
    Instruction multiIoId_;
    std::vector<uint8_t> pageBuffer_;
    uint8_t sr1_ = 0;   // non-volatile bits of status register 1 (no WIP, no WEL)
    uint8_t sr2_ = 0;
    uint8_t errorBits_ = 0;
    uint8_t sr3_ = 0;
    uint8_t ear_ = 0;
    bool qpi_ = false;
    const Instruction* xipRead_ = nullptr;
    std::array<uint8_t, 2> statusInput_{};
    bool wel_ = false;
    bool fourByteMode_ = false;
    bool continuousRead_ = false;
    bool deepPowerDown_ = false;
    bool resetEnabled_ = false;
};

}  // namespace kova::emu
