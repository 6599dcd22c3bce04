#include "SiteImage.h"

#include <string>

#include "EngineLog.h"
#include "FileIO.h"
#include "ProgramNandPlan.h"
#include "Project.h"

namespace kova::engine::production {

namespace {

// Driver values of an image loaded without the NAND dialog: ECC data layout
// "Mode3", and the chip's own error-bit limit.
constexpr uint32_t kDefaultEccLayout = 3;

uint64_t BlocksFor(uint64_t length, uint64_t unit) { return unit == 0 ? 0 : (length + unit - 1) / unit; }

}  // namespace

void DescribeOneNandImage(Context::CFileContext& file, const std::u16string& path, uint64_t blocks, bool withSpare,
                          const memory::memory_id& chip)
{
    file.nand_UsePartitionFile = false;
    file.nand_imageCount = 1;
    file.nand_imageNames = {path};
    file.nand_startBlock = {0};
    file.nand_blockCount = {uint32_t(blocks)};
    file.nand_SpareAreaUseFile = {withSpare};
    file.nand_EccDataLayout = {kDefaultEccLayout};
    file.nand_MaxErrorBit = {chip.DefaultErrorBits};
}

std::optional<Context::CFileContext> DescribeSerialImageForNand(CProject& project, int programmer)
{
    Context::CFileContext& file = project.get_context().file;
    const memory::memory_id& chip = project.getChipId(programmer);
    const uint64_t dataBlock = chip.BlockSizeInByte;
    const uint64_t blocks = BlocksFor(file.size, dataBlock);
    const uint64_t rawBlock = project.blockSizeOf(programmer);
    if (file.size == 0 || rawBlock == 0 || blocks == 0) return std::nullopt;
    // The image store is the one every site reads; only its description differs.
    if (file.nand_size.empty() || NandImageCount(file) != 1 || file.nand_size[0] != file.size) {
        DescribeOneNandImage(file, file.CurrentFileInBuffer, blocks, false, chip);
        file.nand_size = {file.size};
        file.nand_imageOverBadBlocks = {file.nand_skipBadBlocks};
    }
    Context::CFileContext planned = file;
    planned.nand_blockCount = {uint32_t(blocks)};
    planned.nand_MaxErrorBit = {chip.DefaultErrorBits};
    return planned;
}

bool LoadSiteNandFile(CProject& project, const std::u16string& path)
{
    Context::CFileContext& file = project.get_context().file;
    uint64_t length = 0;
    std::string reason;
    if (!CFileIO::BinaryFileSize(path, length, &reason)) return project.ReportLoadFailure(path, reason);
    const bool withSpare = !file.nand_SpareAreaUseFile.empty() && file.nand_SpareAreaUseFile[0];
    const uint64_t rawBlock = project.blockSize();
    const uint64_t dataBlock = project.getChipId(0).BlockSizeInByte;
    const uint64_t chipBlocks = rawBlock ? project.chipSize() / rawBlock : 0;
    // The blocks the file fills: raw blocks when it carries the spare bytes, else data
    // blocks (each programmed into one raw block).
    const uint64_t blocks = BlocksFor(length, withSpare ? rawBlock : dataBlock);
    if (chipBlocks != 0 && blocks > chipBlocks) return project.ReportLoadFailure(path, CProject::kLargerThanChip);
    // The loaded set keeps its description unless this image is loaded.
    Context::CFileContext described = file;
    DescribeOneNandImage(described, path, blocks, withSpare, project.getChipId(0));
    if (!project.ReadNandFileContents(described)) return false;
    // The driver values come with this image (the dialogs' description has none).
    file.nand_EccDataLayout = described.nand_EccDataLayout;
    file.nand_MaxErrorBit = described.nand_MaxErrorBit;
    return true;
}

}  // namespace kova::engine::production
