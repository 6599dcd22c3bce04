// Loads the page of the hex grid that starts at a given 16-byte row: for serial
// NOR flash from the viewer's two buffers, for SPI NAND by reading whole raw
// blocks (pages with their spare areas) through the engine, optionally skipping
// the listed bad blocks. Also the grid's checksum texts, streamed over the buffers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "HexGridModel.h"
#include "kova/engine/EditorServices.h"

namespace kova::ui {

// What a NAND page load read: the raw ranges, for the log and the tests.
struct NandPageReads {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

class HexPageLoader {
public:
    HexPageLoader(engine::EditorServices& services, HexGridModel& grid) : services_(services), grid_(grid) {}

    // Loads both halves of the page whose first row is `row` (a half whose buffer
    // does not exist keeps its page). While the engine runs a step nothing is read
    // and the page stays as it is (false): the step may hold the chip to its end.
    bool load(uint32_t row);
    // The bytes a page shows: 256, or the whole chip when it is smaller.
    uint32_t pageLength() const;
    // The first row of the last page.
    uint32_t lastPageRow() const;

    // "<empty>" or the byte sum of the file buffer over the chip size (0xFF bytes when
    // no image is loaded), and of the shown chip page.
    std::pair<std::u16string, std::u16string> bufferChecksums() const;
    std::u16string fileStoreChecksum() const { return bufferChecksums().first; }

    // The raw block of a NAND chip (pages with their spare areas).
    uint32_t rawBlockSize() const;
    const NandPageReads& lastNandReads() const { return nandReads_; }

private:
    void loadNor(uint32_t row);
    void loadNand(uint32_t row);
    // Logical NAND block k as the chip block to read, skipping listed bad blocks.
    uint32_t mapBlock(uint32_t block) const;
    // Reads raw block `block` into dst (d bytes); 0xFF when the read fails.
    void readBlock(uint32_t block, std::vector<uint8_t>& dst);

    engine::EditorServices& services_;
    HexGridModel& grid_;
    NandPageReads nandReads_;
};

// The sum of `length` bytes of a buffer, read in pieces (0xFF bytes past its end).
uint32_t BufferByteSum(const engine::EditorServices& services, engine::EditBuffer buffer, uint64_t length);
// "%08X" of a byte sum.
std::u16string SumText(uint32_t sum);

}  // namespace kova::ui
