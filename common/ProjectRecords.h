// Builders of the project file's records from the working context and the chip
// record. Each builder fills a zero-filled record field by field; none reads a
// file or the memory store.
#pragma once
#include <cstdint>
#include <string>

#include "ProjectFormat.h"
#include "kova/KovaContext.h"

namespace kova::project {

// What a NAND record needs of the engine besides the context and the chip record.
struct NandGeometry {
    uint32_t pageSizeWithSpare = 0;   // the engine's m_pageSize
    uint32_t blockSizeWithSpare = 0;  // the engine's m_blockSize
};

// Number of images the project holds: serial flash 1; NAND the partition count when
// the images come from a partition file, else the image count.
uint32_t ProjectImageCount(const Context::CKovaContext& ctx);
// Length of the serial-flash image as stored: the loaded size, cut to the chip
// size when the image is larger and TruncateToFit is set.
uint32_t SerialImageLength(const Context::CKovaContext& ctx, const memory::memory_id& chip);
// Path that GUI record i carries.
std::u16string GuiPath(const Context::CKovaContext& ctx, uint32_t i);

HeadInfo BuildHeadInfo(const Context::CKovaContext& ctx, const memory::memory_id& chip, uint32_t imageCount);
// `cmd`: the command table of the programmer the chip record belongs to.
ChipInfo BuildChipInfo(const Context::CKovaContext& ctx, const memory::memory_id& chip,
                       const Context::CSerialFlashCmdTable& cmd, uint32_t firmwareOffset, uint32_t firmwareLength,
                       const NandGeometry& nand);
GuiInfo BuildGuiInfo(const Context::CKovaContext& ctx, uint32_t i);
StringInfo BuildStringInfo(const std::u16string& projectName, const memory::memory_id& chip);
NandInfo BuildNandInfo(const Context::CKovaContext& ctx, const memory::memory_id& chip,
                       const Context::CSerialFlashCmdTable& cmd, const NandGeometry& nand, uint32_t i);
CnttstInfo BuildCnttstInfo();
CounterInfo BuildCounterInfo();
// The image descriptor of image i whose stream starts at streamOffset and holds
// `length` image bytes.
ImageInfo BuildImageInfo(const Context::CKovaContext& ctx, const memory::memory_id& chip, uint32_t i,
                         uint32_t streamOffset, uint32_t length);

// Program unit (chip-settings field 0x64): the piece size of NAND image streams.
uint16_t ProgramUnit(const Context::CSerialFlashCmdTable& cmd, const memory::memory_id& chip);
// Stores a NAND IC-information record's CRC over its first 126 bytes.
void SealNandInfo(NandInfo& record);

}  // namespace kova::project
