#include "ProgramNandPlan.h"

#include <algorithm>

#include "ProgramText.h"

namespace kova::engine {

uint32_t NandImageCount(const Context::CFileContext& file)
{
    return file.nand_UsePartitionFile ? file.nand_partitionCount : file.nand_imageCount;
}

BadBlockSkipPlan PlanBadBlockSkip(uint32_t startBlock, uint32_t blockCount, bool placeOverBadBlocks,
                                  std::span<const uint16_t> badBlocks, uint32_t rawBlockSize)
{
    BadBlockSkipPlan plan;
    auto addRun = [&](uint64_t block, uint64_t count) {
        plan.addresses.push_back(block * rawBlockSize);
        plan.lengths.push_back(count * rawBlockSize);
    };
    const bool noneInside =
        badBlocks.empty() || badBlocks.back() < startBlock || uint64_t(startBlock) + blockCount < badBlocks.front();
    if (!placeOverBadBlocks || noneInside) {
        addRun(startBlock, blockCount);
        return plan;
    }
    uint64_t current = startBlock, left = blockCount;
    for (const uint32_t bad : badBlocks) {
        if (left == 0) break;
        if (bad < current) continue;
        if (bad > current) {
            const uint64_t run = std::min(bad - current, left);
            addRun(current, run);
            left -= run;
            current += run;
            if (left == 0) break;
        }
        current = bad + 1;  // a bad block is stepped over block by block
        ++plan.skippedBlocks;
    }
    if (left > 0) addRun(current, left);
    return plan;
}

NandImageRange PlanNandImageRange(const Context::CFileContext& file, uint32_t imgCnt, uint8_t skippedBlocks,
                                  uint32_t rawBlockSize)
{
    uint64_t blocks = ImageValue(file.nand_blockCount, imgCnt);
    if (ImageValue(file.nand_imageOverBadBlocks, imgCnt)) blocks += skippedBlocks;
    NandImageRange range;
    range.start = uint64_t(ImageValue(file.nand_startBlock, imgCnt)) * rawBlockSize;
    range.length = blocks * rawBlockSize;
    if (range.length == 0) range.length = ImageValue(file.nand_size, imgCnt);
    range.end = range.start + range.length;
    return range;
}

std::u16string CheckNandImageRange(const Context::CFileContext& file, uint32_t imgCnt, const NandImageRange& range,
                                   std::span<const uint16_t> badBlocks, uint8_t skippedBlocks, uint32_t rawBlockSize,
                                   uint32_t chipSize)
{
    const uint64_t lastOff = range.length - 1;
    const uint32_t imageSize = ImageValue(file.nand_size, imgCnt);
    const uint32_t startBlock = ImageValue(file.nand_startBlock, imgCnt);
    const uint32_t blockCount = ImageValue(file.nand_blockCount, imgCnt);
    auto beyondFile = [](uint64_t end) {
        return Text(boost::format("Error: End Address %1$#x beyond the end of file.\nOperation aborted!") %
                    uint32_t(end - 1));
    };

    if (range.start > chipSize - 1)
        return Text(boost::format("Error: Starting Address %1$#x > %2$#x(end of chip)\nOperation aborted") %
                    range.start % (chipSize - 1));
    if (!ImageValue(file.nand_imageOverBadBlocks, imgCnt)) {
        if (lastOff > imageSize)
            return Text(boost::format("Error: End Address %1$#x beyond the end of file(size: %2$#x bytes).\n"
                                      "Operation aborted!") %
                        (range.end - 1) % imageSize);
        return {};
    }
    if (badBlocks.empty() || startBlock + blockCount <= badBlocks.front()) return {};
    if (lastOff > imageSize + uint64_t(skippedBlocks) * rawBlockSize) return beyondFile(range.end);
    // Where the skip plan's last run ends.
    const uint64_t placedEnd = (uint64_t(startBlock) + blockCount + skippedBlocks) * rawBlockSize;
    if (placedEnd > chipSize) return beyondFile(placedEnd);
    return {};
}

}  // namespace kova::engine
