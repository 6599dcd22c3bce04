// A DataFlash (AT45DB) chip built from the AT45DB D and E datasheets: pages of a
// "standard" size (264, 528 or 1056 bytes) or, once configured, of the binary size
// (256, 512, 1024); the page-address form of standard pages (page x stride +
// offset, stride 512, 1024 or 2048) and linear addresses with binary pages; the
// status register read by 0xD7 (ready, compare, density, protection, page size);
// continuous array reads 0x0B / 0x03 across pages; two SRAM buffers (write
// 0x84/0x87, read 0xD4/0xD6/0xD1/0xD3, to main memory with built-in erase 0x83/0x86
// or without 0x88/0x89, page to buffer 0x53/0x55, compare 0x60/0x61); main memory
// page program through a buffer 0x82/0x85; page 0x81, block 0x50, sector 0x7C and
// chip erase (C7 94 80 9A); sector protection enabled and disabled by the
// sequences 3D 2A 7F A9 / 3D 2A 7F 9A (protected sectors ignore program and
// erase); the binary page configuration 3D 2A 80 A6 (and back to standard pages by
// 3D 2A 80 A7 on the E parts); ID 0x9F.
//
// Geometry from the chip record: PageSizeInByte is the binary page size of parts
// that have both (ChipSizeInByte is then pages x binary page) or the standard page
// size of parts that have only that; BlockSizeInByte / PageSizeInByte gives the
// pages of one sector. Sector 0 is split into 0a (the first 8 pages, one block)
// and 0b (the rest).
//
// Bench options: binary_pages (the chip is configured for binary pages),
// protected (sector protection enabled at the start), reconfigurable (the page
// size may be set back to standard: default on for the AT45DBxxxE class).
#pragma once
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "kova/emu/ChipModels.h"
#include "kova/emu/InstructionChip.h"

namespace kova::emu {

struct DataFlashGeometry {
    uint32_t pages = 0;
    uint32_t standardPageSize = 264;
    uint32_t binaryPageSize = 256;  // 0: the part has standard pages only
    uint32_t pagesPerSector = 256;

    // The stride of the page-address form: the power of two above the standard page.
    uint32_t stride() const;
    uint32_t sectorCount() const { return pagesPerSector ? (pages + pagesPerSector - 1) / pagesPerSector : 1; }
    static DataFlashGeometry OfRecord(const memory::memory_id& record);
};

struct DataFlashProfile {
    DataFlashGeometry geometry;
    bool binaryPages = false;
    bool protectionEnabled = false;
    bool reconfigurable = false;
    uint32_t minMillivolts = 2500;
    uint32_t maxMillivolts = 3600;
    // Datasheet typical times.
    std::chrono::microseconds pageEraseAndProgram{17'000};
    std::chrono::microseconds pageProgram{3'000};
    std::chrono::microseconds pageErase{15'000};
    std::chrono::microseconds blockErase{45'000};
    std::chrono::microseconds sectorErase{1'600'000};
    std::chrono::microseconds chipErase{25'000'000};
    std::chrono::microseconds bufferTransfer{200};
    std::chrono::microseconds configurationWrite{17'000};
};

DataFlashProfile DataFlashProfileOf(const memory::memory_id& record);
class DataFlashChip;
// The "dataflash" chip model (the default of the AT45DB classes).
std::unique_ptr<MemoryChip> BuildDataFlashChip(const ChipBuildRequest& request, BenchError& error);

class DataFlashChip : public InstructionChip {
public:
    static constexpr uint8_t kReady = 0x80;
    static constexpr uint8_t kCompareDiffers = 0x40;
    static constexpr uint8_t kProtect = 0x02;
    static constexpr uint8_t kBinaryPages = 0x01;

    DataFlashChip(memory::memory_id record, DataFlashProfile profile, std::unique_ptr<ContentStore> content,
                  double timeScale);

    const DataFlashGeometry& geometry() const { return profile_.geometry; }
    uint8_t status() const;
    bool binaryPages() const { return binaryPages_; }
    // Bytes of a page as the chip is configured now.
    uint32_t pageSize() const;
    // What a continuous read of the whole array gives: each page's bytes of the
    // current page size, page after page.
    std::vector<uint8_t> addressedContent() const;
    void setAddressedContent(const std::vector<uint8_t>& bytes);

    bool protectionEnabled() const { return protectionEnabled_ || !writeProtectPin(); }
    // Test set-up: sector protection on or off as by its command sequence.
    void setProtectionEnabled(bool on) { protectionEnabled_ = on; }
    // The sector protection register: one byte per sector (0xFF protected, 0x00
    // not; sector 0 by bits 7-6 for 0a and 5-4 for 0b). All sectors at the start.
    std::vector<uint8_t>& sectorProtectionRegister() { return sectorRegister_; }
    bool pageProtected(uint32_t page) const;
    const std::array<std::vector<uint8_t>, 2>& buffers() const { return buffers_; }

    uint64_t bytesFrom(uint64_t address) const override;

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;

private:
    struct Location {
        uint32_t page;
        uint32_t offset;
    };
    Location locate(uint64_t address) const;
    uint64_t physical(uint32_t page, uint32_t offset) const;
    // The buffer offset is the address's in-page offset field.
    uint32_t bufferOffset(uint64_t address) const { return locate(address).offset; }
    void defineInstructions();
    void defineBuffers();
    void defineErases();
    void defineSequences();
    Instruction pageFromBuffer(int buffer, bool erase);
    // Acts on the pages [first, first + count) that are not protected.
    void erasePages(uint32_t first, uint32_t count, std::chrono::microseconds typical);
    void writePage(uint32_t page, const std::vector<uint8_t>& data, bool erase);
    void collect(const Frame& f, std::span<const uint8_t> in);
    void runSequence(const std::vector<uint8_t>& bytes);

    DataFlashProfile profile_;
    std::array<std::optional<Instruction>, 256> instructions_;
    std::array<std::vector<uint8_t>, 2> buffers_;
    std::vector<uint8_t> sectorRegister_;
    bool binaryPages_ = false;
    bool protectionEnabled_ = false;
    bool compareDiffers_ = false;
    std::vector<uint8_t> sequence_;
};

}  // namespace kova::emu
