// Where an SPI-NAND image goes on the chip: the skip plan that steps its blocks
// over bad blocks, the raw range an image covers, and the checks of that range.
// Addresses and sizes are raw (pages with their spare areas); rawBlockSize is one
// block with the spare areas of its pages.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kova/KovaContext.h"

namespace kova::engine {

// Images of the NAND set: the partitions of the partition file, or the image files.
uint32_t NandImageCount(const Context::CFileContext& file);

// The element of a per-image list, or `fallback` when the list is shorter.
template <class List, class T = typename List::value_type>
T ImageValue(const List& list, size_t index, T fallback = T())
{
    return index < list.size() ? T(list[index]) : fallback;
}

// Runs of good blocks that hold an image of blockCount blocks from startBlock:
// parallel lists of run start addresses and run lengths (bytes), and the number
// of bad blocks stepped over. One run covers the image when it is not placed over
// bad blocks or none lies inside it. badBlocks: ascending block numbers.
struct BadBlockSkipPlan {
    std::vector<uint64_t> addresses;
    std::vector<uint64_t> lengths;
    uint8_t skippedBlocks = 0;
};
BadBlockSkipPlan PlanBadBlockSkip(uint32_t startBlock, uint32_t blockCount, bool placeOverBadBlocks,
                                  std::span<const uint16_t> badBlocks, uint32_t rawBlockSize);

// The raw range of image imgCnt: from its first block over its blocks and, when it
// is placed over bad blocks, the bad blocks the skip plan steps over; an image
// without a block count covers its own size.
struct NandImageRange {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t length = 0;
};
NandImageRange PlanNandImageRange(const Context::CFileContext& file, uint32_t imgCnt, uint8_t skippedBlocks,
                                  uint32_t rawBlockSize);

// Why the range cannot take the image (the user's text), or empty. chipSize: raw.
std::u16string CheckNandImageRange(const Context::CFileContext& file, uint32_t imgCnt, const NandImageRange& range,
                                   std::span<const uint16_t> badBlocks, uint8_t skippedBlocks, uint32_t rawBlockSize,
                                   uint32_t chipSize);

}  // namespace kova::engine
