// Image loading in the production program: its image dialog loads one file, for
// an SPI-NAND chip as image 0 of the NAND set, placed from block 0 over as many
// blocks as the file fills. The set is then loaded as the main program loads one.
#pragma once
#include <string>

namespace kova::engine {
class CProject;
}

namespace kova::engine::production {

// Describes the set of one image from the file and loads it; a file that cannot be
// read or is larger than the chip leaves the loaded set as it was.
bool LoadSiteNandFile(CProject& project, const std::u16string& path);

}  // namespace kova::engine::production
