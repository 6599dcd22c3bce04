/*
 * Turns the image part of a project file into memory stores in separate steps: plan, load and, for
 * NAND, assemble. Planning checks offsets and sizes against the file and the chip before anything
 * is allocated. Loading then copies the bytes in chunks, and each chunk feeds the store, the sums
 * and the stream's CRC. The check without loading uses the same planners and CRC routine but makes
 * no stores. Failures return false with a reason text, and stores made so far are freed with the
 * objects that own them.
 */
#include "ProjectImages.h"

#include <algorithm>

#include "Checksum.h"
#include "kova/lib/vmpool.h"

namespace kova::project {

namespace {

// Upper limit for one transfer. Buffers are cut to the data left when that is smaller, so a small
// image does not cost 4 MiB.
constexpr size_t kChunk = 4u << 20;
constexpr size_t kTailPiece = 1u << 16;  // the filler after an image is less than one piece
constexpr const char* kSerialImageName = "the image";

std::string text(uint64_t value) { return std::to_string(value); }
std::string nandImageName(uint32_t index) { return "image " + text(index); }

// The clear comes first because a read that ran into the end of the file leaves the fail bit set,
// and seekg would then do nothing. A short read also counts as a failure.
bool readAt(std::istream& in, uint64_t offset, uint8_t* dst, size_t length)
{
    in.clear();
    in.seekg(std::streamoff(offset));
    return bool(in.read(reinterpret_cast<char*>(dst), std::streamsize(length)));
}

// Fills [from, to) of a store with one byte value.
bool fillStore(uint64_t store, uint64_t from, uint64_t to, uint8_t byte)
{
    // An empty or reversed range gives an empty buffer and skips the loop, so it succeeds without
    // a write. Whenever the loop runs the buffer holds at least one byte, so each pass advances.
    std::vector<uint8_t> fill(size_t(std::min<uint64_t>(kChunk, to > from ? to - from : 0)), byte);
    for (uint64_t at = from; at < to;) {
        size_t n = size_t(std::min<uint64_t>(fill.size(), to - at));
        if (vm_write(store + at, fill.data(), n) != VM_OK) return false;
        at += n;
    }
    return true;
}

// The CRC block of a stream whose pieces end `span` bytes after `offset` must lie in
// the file.
bool crcBlockInFile(uint64_t fileSize, uint64_t offset, uint64_t span, const std::string& name, std::string& reason)
{
    // The offset is compared first so that the subtraction cannot wrap. Only the two CRC bytes
    // have to be present, not the whole 512-byte block: with a file of 1000 bytes and an offset of
    // 400, a span of 598 passes and 599 fails.
    if (offset <= fileSize && span + 2 <= fileSize - offset) return true;
    reason = "the CRC block of " + name + " at " + HexText(offset + span) + " lies past the end of the file";
    return false;
}

// Takes the rest of the stream's pieces (the filler after the data) from the file
// and compares the result with the stream's CRC block.
bool finishStreamCrc(std::istream& in, uint64_t offset, StreamCrc& crc, const std::string& name, std::string& reason)
{
    // Reading resumes at crc.taken(). After a load only the filler is left to read; with a fresh
    // StreamCrc the same loop reads the whole stream, which is how CheckProjectImages uses it.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(kTailPiece, crc.span() - crc.taken())));
    while (crc.taken() < crc.span()) {
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), crc.span() - crc.taken()));
        if (!readAt(in, offset + crc.taken(), buffer.data(), n)) {
            reason = "the stream of " + name + " cannot be read";
            return false;
        }
        crc.add(buffer.data(), n);
    }
    uint8_t block[2];
    if (!readAt(in, offset + crc.span(), block, sizeof block)) {
        reason = "the CRC block of " + name + " cannot be read";
        return false;
    }
    // The CRC is stored low byte first, so the bytes 34 12 give 0x1234. It is compared with the
    // low 16 bits of the running register.
    const uint16_t stored = uint16_t(block[0] | block[1] << 8);
    if (stored == crc.value()) return true;
    reason = "the data of " + name + " fails its CRC (the CRC block holds " + HexText(stored) + ", the data gives " +
             HexText(crc.value()) + ")";
    return false;
}

}  // namespace

OwnedStore::~OwnedStore()
{
    if (handle_) vm_free(handle_);
}

OwnedStore& OwnedStore::operator=(OwnedStore&& other) noexcept
{
    // Without this test a self-assignment would free the store and then keep its dead handle.
    if (this != &other) {
        if (handle_) vm_free(handle_);
        handle_ = other.release();
    }
    return *this;
}

// Any store already held is freed before the new one is requested. Size 0 succeeds and leaves the
// handle at 0, so success alone does not mean that a store exists.
bool OwnedStore::allocate(uint64_t size)
{
    *this = OwnedStore();
    if (size == 0) return true;
    handle_ = vm_alloc(size);
    return handle_ != 0;
}

// Zeroing the handle keeps the destructor from freeing the store; from here on the caller has to
// free it.
uint64_t OwnedStore::release()
{
    uint64_t handle = handle_;
    handle_ = 0;
    return handle;
}

// Both running values carry over between calls, so the result does not depend on how the data is
// cut into pieces.
void ImageSums::add(const uint8_t* data, size_t length)
{
    kova::AdvanceSumAndCrc32(sum_, crcRegister_, data, length);
}

// Counts filler into the sums without reading it back from a store; one buffer of at most 4 MiB is
// reused for the whole run.
void ImageSums::addFill(uint8_t byte, uint64_t count)
{
    std::vector<uint8_t> fill(size_t(std::min<uint64_t>(kChunk, count)), byte);
    for (uint64_t done = 0; done < count;) {
        size_t n = size_t(std::min<uint64_t>(fill.size(), count - done));
        add(fill.data(), n);
        done += n;
    }
}

// Needs at least one image descriptor in the contents. The length comes from the header, the
// offset from the descriptor.
bool PlanSerialImage(const ProjectFileContents& contents, SerialImagePlan& plan, std::string& reason)
{
    plan.offset = contents.images[0].get32(0x20);
    plan.length = contents.head.get32(head::kImageLength);
    // The stream is padded to whole 65536-byte pieces: an image of 70000 bytes has a span of
    // 131072, and its CRC block follows there.
    plan.streamSpan = StreamPaddedLength(plan.length, kSerialStreamBlock);
    if (plan.offset > contents.fileSize || contents.fileSize - plan.offset < plan.length) {
        reason = "the image (" + text(plan.length) + " bytes at " + HexText(plan.offset) +
                 ") reaches past the end of the file";
        return false;
    }
    return crcBlockInFile(contents.fileSize, plan.offset, plan.streamSpan, kSerialImageName, reason);
}

// The target must be freshly made, because its sums are added to and not reset. After a failure it
// may hold partly written stores, which are freed when it is destroyed.
bool LoadSerialImage(std::istream& in, const SerialImagePlan& plan, uint32_t chipSize, uint8_t fill, SerialImage& out,
                     std::string& reason)
{
    const uint32_t length = plan.length;
    const uint64_t offset = plan.offset;
    StreamCrc crc(plan.streamSpan);
    // An image longer than the chip keeps all its bytes; the store then grows to the image's
    // length and no filler is needed.
    const uint64_t storeSize = std::max(length, chipSize);
    if (!out.image.allocate(storeSize) || !out.edit.allocate(storeSize)) {
        reason = "no memory store of " + text(storeSize) + " bytes can be made";
        return false;
    }
    out.length = length;
    std::vector<uint8_t> buffer(std::min<size_t>(kChunk, length));
    for (uint64_t at = 0; at < length;) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), length - at));
        if (!readAt(in, offset + at, buffer.data(), n)) {
            reason = "the image cannot be read";
            return false;
        }
        out.data.add(buffer.data(), n);
        out.padded.add(buffer.data(), n);
        crc.add(buffer.data(), n);
        if (vm_write(out.image.get() + at, buffer.data(), n) != VM_OK ||
            vm_write(out.edit.get() + at, buffer.data(), n) != VM_OK) {
            reason = "the image cannot be stored";
            return false;
        }
        at += n;
    }
    // The filler in the file enters only the CRC. It is kept out of the stores and sums, which get
    // the chip's fill byte instead.
    if (!finishStreamCrc(in, offset, crc, kSerialImageName, reason)) return false;
    // For 70000 bytes on a chip of 131072 this adds 61072 fill bytes to the padded sums, matching
    // what the stores hold past the image.
    out.padded.addFill(fill, storeSize - length);
    // New stores read 0, so only another fill byte needs writing.
    if (fill != 0 && (!fillStore(out.image.get(), length, storeSize, fill) ||
                      !fillStore(out.edit.get(), length, storeSize, fill))) {
        reason = "the image cannot be stored";
        return false;
    }
    return true;
}

NandLoadGeometry RecordedNandGeometry(const ProjectFileContents& contents)
{
    NandLoadGeometry geometry;
    // The all-zero geometry is accepted by PlanNandImages only because it returns early for a
    // project of no images.
    if (contents.nandInfo.empty()) return geometry;
    const NandInfo& last = contents.nandInfo.back();
    geometry.pageWithSpare = last.get16(0x10);
    // Field 0x12 holds the pages per block: 64 pages of 2112 bytes give a raw block of 135168, and
    // with 2048 main bytes a block of 131072.
    geometry.blockWithSpare = uint32_t(last.get16(0x12)) * geometry.pageWithSpare;
    geometry.page = last.get16(0x28);
    geometry.block = uint32_t(last.get16(0x12)) * geometry.page;
    geometry.spare = last.get16(0x26);
    // The product is formed in 64 bits and capped, since a wrapped 32-bit result would pass for a
    // much smaller chip.
    geometry.chipSize = uint32_t(std::min<uint64_t>(uint64_t(last.get32(0x14)) * geometry.blockWithSpare, UINT32_MAX));
    return geometry;
}

// Works in two passes: the first places and sizes each image, the second needs all offsets to find
// overwritten streams. The contents must hold a descriptor and a NAND record for each counted
// image.
bool PlanNandImages(const ProjectFileContents& contents, const NandLoadGeometry& geometry,
                    std::vector<NandImagePlan>& plans, std::string& reason)
{
    plans.assign(contents.imageCount, NandImagePlan{});
    if (contents.imageCount == 0) return true;
    // Both values are divisors further down.
    if (geometry.pageWithSpare == 0 || geometry.blockWithSpare == 0) {
        reason = "the project gives a page or block size of 0";
        return false;
    }
    const uint64_t chipBlocks = geometry.chipBlocks();
    // The program unit that BuildChipInfo stored, used here as the piece size of the streams.
    const uint32_t unit = contents.chipInfo.get16(0x64);
    for (uint32_t i = 0; i < contents.imageCount; ++i) {
        const ImageInfo& descriptor = contents.images[i];
        const NandInfo& info = contents.nandInfo[i];
        NandImagePlan& plan = plans[i];
        const std::string name = nandImageName(i);
        plan.withSpare = info.get16(0x24) == 1;
        plan.length = descriptor.get32(0x6C);
        plan.offset = descriptor.get32(0x20);
        plan.startBlock = info.get32(0x18);
        plan.blockCount = info.get32(0x1C);
        plan.index = i;
        // Without spare bytes the recorded length still counts them: 135168 bytes in pages of 2112
        // are 64 pages, so 64 * 2048 = 131072 bytes are read. A partial last page is dropped.
        plan.dataLength = plan.withSpare ? plan.length : uint64_t(plan.length / geometry.pageWithSpare) * geometry.page;
        plan.streamSpan = StreamPaddedLength(
            NandStreamLength(plan.length, plan.withSpare, geometry.pageWithSpare, unit), unit);
        if (plan.offset > contents.fileSize || contents.fileSize - plan.offset < plan.dataLength) {
            reason = name + " (" + text(plan.dataLength) + " bytes at " + HexText(plan.offset) +
                     ") reaches past the end of the file";
            return false;
        }
        // The sum is taken in 64 bits so that a huge start block cannot wrap and pass. On 1024
        // blocks, start 1000 with 24 blocks just fits.
        if (uint64_t(plan.startBlock) + plan.blockCount > chipBlocks) {
            reason = name + " (blocks " + text(plan.startBlock) + " to " +
                     text(uint64_t(plan.startBlock) + plan.blockCount - 1) + ") does not fit on a chip of " +
                     text(chipBlocks) + " blocks";
            return false;
        }
        uint64_t storeLength;
        if (plan.withSpare) {
            // Rounds up to whole raw blocks: 140000 bytes with blocks of 135168 cover 270336. The
            // store itself is made as large as the chip.
            storeLength = (plan.dataLength + geometry.blockWithSpare - 1) / geometry.blockWithSpare *
                          geometry.blockWithSpare;
            plan.allocLength = geometry.chipSize;
        } else {
            storeLength = uint64_t(plan.blockCount) * geometry.blockWithSpare;
            // The narrowed value is used only if the next test passes, which refuses a store
            // length above the 32-bit chip size.
            plan.allocLength = uint32_t(storeLength);
        }
        if (plan.dataLength > storeLength || storeLength > geometry.chipSize) {
            reason = name + " (" + text(plan.dataLength) + " bytes) is larger than its blocks on the chip";
            return false;
        }
        plan.storeLength = uint32_t(storeLength);
    }
    // The writer writes the streams in index order, each followed by its CRC block;
    // a later stream that lands on an earlier one leaves that one's CRC meaningless.
    auto streamEnd = [](const NandImagePlan& p) { return p.offset + p.streamSpan + kStreamCrcBlock; };
    for (NandImagePlan& plan : plans) {
        // Two half-open ranges overlap when each starts before the other ends, so a stream
        // starting exactly at another's end does not disturb it. The last image has no later one
        // and is therefore checked. The search relies on index being the plan's position in the
        // list.
        plan.checkCrc = std::none_of(plans.begin() + plan.index + 1, plans.end(), [&](const NandImagePlan& later) {
            return later.offset < streamEnd(plan) && plan.offset < streamEnd(later);
        });
        if (plan.checkCrc &&
            !crcBlockInFile(contents.fileSize, plan.offset, plan.streamSpan, nandImageName(plan.index), reason))
            return false;
    }
    return true;
}

// Like the serial load this needs a fresh target, as the sums continue from what they hold.
bool LoadNandImage(std::istream& in, const NandImagePlan& plan, NandImage& out, std::string& reason)
{
    if (!out.store.allocate(plan.allocLength)) {
        reason = "no memory store of " + text(plan.allocLength) + " bytes can be made";
        return false;
    }
    // With a span of 0 the CRC takes in nothing, so the loop below needs no special case for an
    // overwritten stream.
    StreamCrc crc(plan.checkCrc ? plan.streamSpan : 0);
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(kChunk, plan.dataLength)));
    for (uint64_t at = 0; at < plan.dataLength;) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), plan.dataLength - at));
        if (!readAt(in, plan.offset + at, buffer.data(), n)) {
            reason = "an image cannot be read";
            return false;
        }
        out.data.add(buffer.data(), n);
        out.padded.add(buffer.data(), n);
        crc.add(buffer.data(), n);
        if (vm_write(out.store.get() + at, buffer.data(), n) != VM_OK) {
            reason = "an image cannot be stored";
            return false;
        }
        at += n;
    }
    if (plan.checkCrc && !finishStreamCrc(in, plan.offset, crc, nandImageName(plan.index), reason)) return false;
    // The padded sums end at storeLength, while the store is erased up to allocLength. With spare
    // bytes the latter is the whole chip, so the two can differ.
    out.padded.addFill(0xFF, plan.storeLength - plan.dataLength);
    if (!fillStore(out.store.get(), plan.dataLength, plan.allocLength, 0xFF)) {
        reason = "an image cannot be stored";
        return false;
    }
    return true;
}

bool CheckProjectImages(std::istream& in, const ProjectFileContents& contents, std::string& reason)
{
    if (!contents.nand) {
        SerialImagePlan plan;
        if (!PlanSerialImage(contents, plan, reason)) return false;
        StreamCrc crc(plan.streamSpan);
        return finishStreamCrc(in, plan.offset, crc, kSerialImageName, reason);
    }
    std::vector<NandImagePlan> plans;
    if (!PlanNandImages(contents, RecordedNandGeometry(contents), plans, reason)) return false;
    for (const NandImagePlan& plan : plans) {
        // Nothing has been taken yet, so the whole stream is read from the file, data and filler
        // alike.
        StreamCrc crc(plan.streamSpan);
        if (plan.checkCrc && !finishStreamCrc(in, plan.offset, crc, nandImageName(plan.index), reason)) return false;
    }
    return true;
}

namespace {

// Block k of an image as it lies on the chip: with spare bytes the store holds raw
// blocks; without, each page of the store is followed by an erased spare area.
bool rawImageBlock(const NandImagePlan& plan, const NandImage& image, const NandLoadGeometry& g, uint32_t k,
                   std::vector<uint8_t>& mainBytes, std::vector<uint8_t>& block)
{
    // Starting from an erased block means that whatever the store does not cover reads as 0xFF. A
    // block that begins past the store's end is thus a success, not an error.
    std::fill(block.begin(), block.end(), 0xFF);
    const uint64_t storeSize = plan.allocLength;
    if (plan.withSpare) {
        uint64_t from = uint64_t(k) * g.blockWithSpare;
        size_t n = size_t(std::min<uint64_t>(g.blockWithSpare, from < storeSize ? storeSize - from : 0));
        return n == 0 || vm_read(block.data(), image.store.get() + from, n) == VM_OK;
    }
    uint64_t from = uint64_t(k) * g.block;
    size_t n = size_t(std::min<uint64_t>(g.block, from < storeSize ? storeSize - from : 0));
    // The buffer is shared between calls, so a short read must not leave bytes of the previous
    // block behind.
    std::fill(mainBytes.begin(), mainBytes.end(), 0xFF);
    if (n > 0 && vm_read(mainBytes.data(), image.store.get() + from, n) != VM_OK) return false;
    // Page p moves from p * page to p * (page + spare): with 2048 and 64, page 1 goes from 2048 to
    // 2112 and the 64 bytes before it stay 0xFF.
    const uint64_t rawPage = uint64_t(g.page) + g.spare;
    for (uint64_t p = 0; g.page != 0 && (p + 1) * g.page <= g.block; ++p) {
        uint64_t dst = p * rawPage;
        if (dst >= block.size()) break;
        size_t length = size_t(std::min<uint64_t>(g.page, block.size() - dst));
        std::copy_n(mainBytes.begin() + ptrdiff_t(p * g.page), length, block.begin() + ptrdiff_t(dst));
    }
    return true;
}

}  // namespace

// Walks the chip block by block with one cursor into the plans. These must be in start-block order
// without overlap, and images[j] must belong to plans[j]. The progress function must be callable.
bool AssembleNandChipImage(const std::vector<NandImagePlan>& plans, const std::vector<NandImage>& images,
                           const NandLoadGeometry& geometry, OwnedStore& chipImage, const ProgressFn& progress,
                           std::string& reason)
{
    // Set up front for all failure paths below. The text remains after a success too, so callers
    // have to go by the return value.
    reason = "the chip image cannot be stored";
    if (!chipImage.allocate(geometry.chipSize)) return false;
    const uint32_t blocks = geometry.chipBlocks();
    if (blocks == 0) return fillStore(chipImage.get(), 0, geometry.chipSize, 0xFF);
    std::vector<uint8_t> block(geometry.blockWithSpare);
    std::vector<uint8_t> mainBytes(geometry.block);
    std::vector<uint8_t> erased(geometry.blockWithSpare, 0xFF);
    const uint64_t chip = chipImage.get();
    size_t j = 0;
    for (uint32_t b = 0; b < blocks;) {
        // Reports 70 up to 89: block 512 of 1024 gives 80.
        progress(int(70 + 20ull * b / blocks));
        if (j < plans.size() && plans[j].startBlock == b) {
            for (uint32_t k = 0; k < plans[j].blockCount; ++k) {
                if (!rawImageBlock(plans[j], images[j], geometry, k, mainBytes, block) ||
                    vm_write(chip + uint64_t(b + k) * geometry.blockWithSpare, block.data(), block.size()) != VM_OK)
                    return false;
            }
            // An image of 0 blocks leaves b where it is, but the cursor still moves on, so the
            // loop cannot stall.
            b += plans[j].blockCount;
            ++j;
        } else {
            if (vm_write(chip + uint64_t(b) * geometry.blockWithSpare, erased.data(), erased.size()) != VM_OK)
                return false;
            ++b;
        }
    }
    // Erases the tail that is left when the chip size is not a multiple of the raw block.
    return fillStore(chip, uint64_t(blocks) * geometry.blockWithSpare, geometry.chipSize, 0xFF);
}

}  // namespace kova::project
