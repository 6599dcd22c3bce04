// The image part of a project load: where each image lies in the project file,
// reading it into fresh memory stores with its checksums, and assembling the raw
// NAND chip image. Nothing here touches the working context: the loader swaps the
// new stores in only when every image was read.
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "ProjectFileReader.h"

namespace kova::project {

// A memory store freed on destruction unless released to its new owner.
class OwnedStore {
public:
    OwnedStore() = default;
    ~OwnedStore();
    OwnedStore(OwnedStore&& other) noexcept : handle_(other.release()) {}
    OwnedStore& operator=(OwnedStore&& other) noexcept;
    OwnedStore(const OwnedStore&) = delete;
    OwnedStore& operator=(const OwnedStore&) = delete;

    // A new store of `size` bytes (none for size 0); false when it cannot be made.
    bool allocate(uint64_t size);
    uint64_t get() const { return handle_; }
    uint64_t release();

private:
    uint64_t handle_ = 0;
};

// Byte sum and CRC-32 of a byte run, accumulated piece by piece.
class ImageSums {
public:
    void add(const uint8_t* data, size_t length);
    void addFill(uint8_t byte, uint64_t count);
    uint32_t sum() const { return sum_; }
    uint32_t crc32() const { return ~crcRegister_; }

private:
    uint32_t sum_ = 0;
    uint32_t crcRegister_ = 0xFFFFFFFF;
};

struct SerialImage {
    OwnedStore image;      // the image padded to the chip size
    OwnedStore edit;       // a second copy for the hex editor
    uint32_t length = 0;
    ImageSums data;        // over the image
    ImageSums padded;      // over the padded copy
};

// Where the serial-flash image lies in the project file.
struct SerialImagePlan {
    uint64_t offset = 0;      // the descriptor's field 0x20
    uint32_t length = 0;      // the header's image length
    uint64_t streamSpan = 0;  // bytes of the stream's pieces as written, filler included
};

// Plans the serial-flash image; false with the reason when its data or its stream's
// CRC block does not lie inside the file.
bool PlanSerialImage(const ProjectFileContents& contents, SerialImagePlan& plan, std::string& reason);
// Reads the planned image into two stores of max(length, chipSize) bytes, the rest
// filled with `fill`. The stream's CRC is recomputed on the way and must match its
// CRC block.
bool LoadSerialImage(std::istream& in, const SerialImagePlan& plan, uint32_t chipSize, uint8_t fill, SerialImage& out,
                     std::string& reason);

// The chip geometry a NAND load works with.
struct NandLoadGeometry {
    uint32_t pageWithSpare = 0;   // from the project (the engine's m_pageSize)
    uint32_t blockWithSpare = 0;  // from the project (the engine's m_blockSize)
    uint32_t page = 0;            // chip record PageSizeInByte
    uint32_t block = 0;           // chip record BlockSizeInByte
    uint32_t spare = 0;           // chip record SpareSizeInByte
    uint32_t chipSize = 0;        // chip record ChipSizeInByte (with spare areas)
    uint32_t chipBlocks() const { return blockWithSpare ? chipSize / blockWithSpare : 0; }
};

// Where image i lies in the file and how its store is laid out.
struct NandImagePlan {
    uint64_t offset = 0;       // in the project file
    uint64_t dataLength = 0;   // bytes taken from the file
    uint32_t length = 0;       // the descriptor's length (field 0x6C)
    uint32_t storeLength = 0;  // bytes the image covers in its store (nand_size)
    uint32_t allocLength = 0;  // size of its store
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
    bool withSpare = false;
    uint32_t index = 0;
    uint64_t streamSpan = 0;   // bytes of the stream's pieces as written, filler included
    bool checkCrc = false;     // no later image's stream was written over this one
};

struct NandImage {
    OwnedStore store;
    ImageSums data;
    ImageSums padded;          // over the store's first storeLength bytes
};

// The NAND sizes a project's own records give (its last IC-information record):
// the page and block with spare areas, and the page, block, spare and chip sizes of
// the chip it was written for. All 0 for a project of no images.
NandLoadGeometry RecordedNandGeometry(const ProjectFileContents& contents);
// Plans every image of a NAND project; false with the reason when an image lies
// outside the file or does not fit on the chip. Each image's stream CRC is checked
// unless a later image's stream was written over it, as the format allows.
bool PlanNandImages(const ProjectFileContents& contents, const NandLoadGeometry& geometry,
                    std::vector<NandImagePlan>& plans, std::string& reason);
bool LoadNandImage(std::istream& in, const NandImagePlan& plan, NandImage& out, std::string& reason);
// The images of a project whose records have been read, checked as a load checks
// them but without reading them into stores: each one's data and CRC block lie
// inside the file and its stream's CRC matches; NAND images are planned with the
// project's own geometry (RecordedNandGeometry). False with the reason.
bool CheckProjectImages(std::istream& in, const ProjectFileContents& contents, std::string& reason);
// Lays the images out on a raw chip image of chipSize bytes: images in start-block
// order, each page followed by its spare area, 0xFF everywhere else.
using ProgressFn = std::function<void(int percent)>;
bool AssembleNandChipImage(const std::vector<NandImagePlan>& plans, const std::vector<NandImage>& images,
                           const NandLoadGeometry& geometry, OwnedStore& chipImage, const ProgressFn& progress,
                           std::string& reason);

}  // namespace kova::project
