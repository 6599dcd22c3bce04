// Image loading in the production program: its image dialog loads one file, for
// an SPI-NAND chip as image 0 of the NAND set, placed from block 0 over as many
// blocks as the file fills. The set is then loaded as the main program loads one.
#pragma once
#include <optional>
#include <string>

#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

namespace kova::engine {
class CProject;
}

namespace kova::engine::production {

// Describes the set of one image from the file and loads it; a file that cannot be
// read or is larger than the chip leaves the loaded set as it was.
bool LoadSiteNandFile(CProject& project, const std::u16string& path);

// The NAND set of one image at path from block 0 over `blocks` blocks.
void DescribeOneNandImage(Context::CFileContext& file, const std::u16string& path, uint64_t blocks, bool withSpare,
                          const memory::memory_id& chip);

// Before a run's sites start (the calling thread): the loaded serial-flash image as
// the NAND image a programmer's SPI-NAND chip receives, from block 0 over the data
// blocks it fills on that chip, without spare bytes. The loaded set's description
// follows it (the drivers read it); the returned copy, the programmer's part of the
// run's plan, holds its block count. None when there is no image or the chip has
// no geometry.
std::optional<Context::CFileContext> DescribeSerialImageForNand(CProject& project, int programmer);

}  // namespace kova::engine::production
