// A strict generic SPI NAND flash built from the datasheets of common parts
// (Micron MT29F, Winbond W25N, GigaDevice GD5F): pages with spare areas behind a
// cache; page read to cache (0x13) and read from cache (0x03, 0x0B, 0x3B, 0x6B);
// program load, random load and execute (0x02/0x32, 0x84/0x34, 0x10); block erase
// (0xD8); get and set feature (0x0F, 0x1F) on the block-lock (A0), configuration
// (B0), status (C0) and die-select (D0) registers; on-die ECC that corrects up to
// the record's error bits per 512-byte unit and reports it; factory bad-block marks
// at the record's BBMark column; grown bad blocks and bit flips by fault injection;
// stacked dies selected by feature D0 or by the die-select command 0xC2.
//
// Raw layout of content(): die by die, block by block, page by page, each page its
// main area followed by its spare area. Row addresses count pages within a die.
#pragma once
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "kova/emu/InstructionChip.h"

namespace kova::emu {

struct NandProfile {
    std::vector<uint8_t> id;           // 0x9F answer, repeated
    bool idDummyByte = true;           // one dummy byte between 0x9F and the ID
    uint32_t minMillivolts = 2700;
    uint32_t maxMillivolts = 3600;
    uint32_t pageSize = 2048;
    uint32_t spareSize = 64;
    uint32_t pagesPerBlock = 64;
    uint32_t blocksPerDie = 1024;
    uint32_t dies = 1;
    enum class DieSelect : uint8_t { Feature, Command };
    DieSelect dieSelect = DieSelect::Feature;  // D0 bit 6, or 0xC2 with the die number
    uint32_t eccBits = 8;              // errors corrected per ECC unit
    uint32_t eccUnit = 512;            // bytes of the raw page per ECC unit
    uint32_t badBlockMarkColumn = 2048;
    // Spare-area runs the on-die ECC writes its parity into (offsets from the spare start).
    std::vector<uint32_t> parityOffsets;
    uint32_t parityLength = 0;
    uint8_t lockAtPowerUp = 0x7C;      // A0 after power-on (BP3..BP0 and TB set: all locked)
    uint8_t configAtPowerUp = 0x10;    // B0 after power-on (ECC enabled)
    uint8_t continuousReadBits = 0;    // B0 bits that turn continuous read on (MT29F4G/8G: 0x03)
    // W25N ...IT parts: continuous read while BUF (B0 bit 3) is clear, as after power-up;
    // the column bytes of a read are then dummy bytes.
    bool continuousWhileBufferClear = false;
    // W25N: WP-E (A0 bit 1) turns the quad transfers off.
    bool writeProtectEnableBlocksQuad = false;
    // GD5F, UC25N: the quad transfers need this bit of B0 (QE).
    uint8_t quadEnableBit = 0;
    std::chrono::microseconds pageRead{50};
    std::chrono::microseconds pageProgram{300};
    std::chrono::microseconds blockErase{2'000};
};

// The profile of a chip record: ID, geometry, ECC, parity runs and supply range
// from it; dies and continuous read by part family.
NandProfile GenericNandProfile(const memory::memory_id& record);

class SpiNandChip : public InstructionChip {
public:
    static constexpr uint8_t kFeatureLock = 0xA0, kFeatureConfig = 0xB0, kFeatureStatus = 0xC0, kFeatureDie = 0xD0;
    static constexpr uint8_t kConfigEcc = 0x10, kConfigBuffer = 0x08;
    static constexpr uint8_t kDieBit = 0x40;

    SpiNandChip(memory::memory_id record, NandProfile profile, std::unique_ptr<ContentStore> content,
                double timeScale);

    const NandProfile& profile() const { return profile_; }
    uint32_t rawPageSize() const { return profile_.pageSize + profile_.spareSize; }
    uint64_t rawBlockSize() const { return uint64_t(rawPageSize()) * profile_.pagesPerBlock; }
    uint32_t blockCount() const { return profile_.blocksPerDie * profile_.dies; }
    // Raw address of a column of a page (block counted over the whole chip).
    uint64_t pageAddress(uint32_t block, uint32_t page, uint32_t column = 0) const;

    unsigned selectedDie() const { return die_; }
    // The registers of a die as get feature answers them.
    uint8_t feature(uint8_t address, unsigned die) const;
    // Sets a register directly (test set-up); status bits other than the fail bits stay modelled.
    void setFeature(uint8_t address, uint8_t value, unsigned die = 0);

    // Factory bad block: the mark (0x00) in the spare areas of its first two pages.
    void markFactoryBad(uint32_t block);
    bool hasBadBlockMark(uint32_t block) const;
    // Grown bad block: every program and erase of it fails (P_FAIL / E_FAIL).
    void failBlock(uint32_t block) { failing_.insert(block); }
    // The parity bytes the on-die ECC writes for a page's main area.
    std::vector<uint8_t> parityOf(std::span<const uint8_t> mainArea) const;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    unsigned addressModeBytes() const override { return 2; }  // column address
    void resetVolatileState() override;

private:
    struct Die {
        std::vector<uint8_t> cache;
        uint8_t lock = 0;
        uint8_t config = 0;
        uint8_t failBits = 0;   // E_FAIL | P_FAIL
        uint8_t eccStatus = 0;
        bool wel = false;
        uint32_t continuousPage = 0;  // next page a continuous read streams
    };
    void define(uint8_t opcode, Instruction instruction) { instructions_[opcode] = std::move(instruction); }
    void defineInstructions();
    Die& die() { return dies_[die_]; }
    const Die& die() const { return dies_[die_]; }
    uint32_t pagesPerDie() const { return profile_.pagesPerBlock * profile_.blocksPerDie; }
    // Block of the chip that a die-local row lies in.
    uint32_t blockOfRow(uint32_t row) const { return die_ * profile_.blocksPerDie + row % pagesPerDie() / profile_.pagesPerBlock; }
    uint64_t rowAddress(uint32_t row) const;
    bool isLocked(uint32_t block) const;
    bool continuousRead() const
    {
        return (profile_.continuousReadBits && (die().config & profile_.continuousReadBits)) ||
               (profile_.continuousWhileBufferClear && !(die().config & kConfigBuffer));
    }
    bool quadAllowed() const;
    void setFeatureByHost(uint8_t address, uint8_t value);
    void pageRead(uint32_t row);
    void programExecute(uint32_t row);
    void blockErase(uint32_t row);
    void outputCache(Frame& f, std::span<uint8_t> out);
    void loadCache(Frame& f, std::span<const uint8_t> data, bool reset);

    NandProfile profile_;
    std::array<std::optional<Instruction>, 256> instructions_;
    std::vector<Die> dies_;
    unsigned die_ = 0;
    std::set<uint32_t> failing_;
};

}  // namespace kova::emu
