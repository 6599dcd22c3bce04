// The image set of an SPI-NAND chip: one partition file cut into partitions, or
// one file per image; each image with or without the spare bytes of its pages.
// Sizes are raw (blocks with spare areas); an image without spare bytes keeps only
// its data bytes in its store. Afterwards the hex editor's buffer gets the raw
// image of the whole chip, each image at its first block.
//
// A set is loaded beside the one loaded before and replaces it, description and
// all, only once every image is in: a set that cannot be loaded (a file that cannot
// be read, an image larger than the chip, block ranges that overlap or reach past
// the chip) leaves the loaded set, its description, sizes and checksums as they
// were. Every caller (the image dialog, the hex viewer, a production site) hands
// its new description in here rather than writing it into the context first.
#include <algorithm>
#include <numeric>
#include <utility>

#include "Checksum.h"
#include "EngineLog.h"
#include "FileIO.h"
#include "LoadingStores.h"
#include "ProgramNandPlan.h"
#include "Project.h"
#include "kova/engine/ImageChoice.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/TextCodec.h"

using kova::engine::FreeStore;
using kova::engine::ImageFingerprint;
using kova::engine::ImageValue;
using kova::engine::StoreWriter;

namespace {

// Loads the images of one NAND set into a file description and image stores of its
// own; the caller puts them into the context when the whole set is in.
class NandSetLoader {
public:
    NandSetLoader(CProject& engine, uint32_t imageCount, Context::CFileContext& file, std::vector<uint64_t>& stores)
        : m_engine(engine),
          m_file(file),
          m_chip(engine.get_context().chip),
          m_stores(stores),
          m_count(imageCount),
          m_chipSize(engine.chipSize()),
          m_rawBlock(engine.blockSize()),
          m_dataBlock(engine.getChipId(0).BlockSizeInByte),
          m_page(engine.getChipId(0).PageSizeInByte),
          m_spare(engine.getChipId(0).SpareSizeInByte)
    {
    }

    // The set's block ranges fit the chip and do not overlap; reports why not.
    bool checkBlockRanges() const;
    bool loadPartitions();
    bool loadImages();
    void arrangeEditBuffer();
    // What a successful load leaves for the batch's customised length.
    uint32_t customizedLength() const { return m_customizedLength; }

private:
    bool hasGeometry() const { return m_chipSize != 0 && m_rawBlock != 0; }
    bool withSpare(uint32_t image) const { return ImageValue(m_file.nand_SpareAreaUseFile, image); }
    // Progress from `from` to `to` over the images.
    void progress(int from, int to, uint32_t image) const
    {
        m_chip.setProgress(from + int(uint64_t(to - from) * image / std::max<uint32_t>(m_count, 1)));
    }
    // The set is refused: the file and why it could not be loaded.
    bool failed(const std::u16string& name, const std::string& reason) const
    {
        m_chip.setProgress(100);
        return m_engine.ReportLoadFailure(name, reason);
    }
    // A new store of `length` bytes of `data` from `from`; bytes beyond its end are 0xFF.
    static uint64_t storeOfSlice(const std::vector<uint8_t>& data, uint64_t from, uint64_t length,
                                 ImageFingerprint* print);
    // The padded checksums of an image: `head` followed by 0xFF up to the chip size.
    void setPadded(uint32_t image, ImageFingerprint head, uint64_t headLength);

    // The image is larger than the chip can take (raw with spare bytes, else its data).
    bool tooLarge(uint32_t image, uint64_t length) const
    {
        if (!hasGeometry()) return false;
        const uint64_t room = withSpare(image) ? uint64_t(m_chipSize)
                                               : uint64_t(m_chipSize / m_rawBlock) * m_dataBlock;
        return length > room;
    }

    CProject& m_engine;
    Context::CFileContext& m_file;
    Context::CChipContext& m_chip;
    std::vector<uint64_t>& m_stores;
    uint32_t m_customizedLength = 0;
    uint32_t m_count;
    uint32_t m_chipSize, m_rawBlock, m_dataBlock, m_page, m_spare;
};

uint64_t NandSetLoader::storeOfSlice(const std::vector<uint8_t>& data, uint64_t from, uint64_t length,
                                     ImageFingerprint* print)
{
    if (length == 0) return 0;
    const uint64_t store = vm_alloc(length);
    if (store == 0) return 0;
    StoreWriter writer(store, print);
    const uint64_t held = from < data.size() ? std::min<uint64_t>(length, data.size() - from) : 0;
    writer.write(data.data() + std::min<uint64_t>(from, data.size()), size_t(held));
    writer.fill(0xFF, length - held);
    return store;
}

void NandSetLoader::setPadded(uint32_t image, ImageFingerprint head, uint64_t headLength)
{
    if (headLength < m_chipSize) head.addFill(0xFF, m_chipSize - headLength);
    m_file.nand_checksumPadded[image] = head.sum();
    m_file.nand_crc32Padded[image] = head.crc32();
}

bool NandSetLoader::loadPartitions()
{
    log_level_add_ascii(0, "\t\tm_context.file.nand_UsePartitionFile");
    m_chip.setProgress(10);
    const std::u16string name = m_file.nand_partitionFile;
    if (name.empty()) {
        m_engine.ReportMessage(u"Error: File name missing, loading file aborted.");
        m_chip.setProgress(100);
        return false;
    }
    m_engine.ReportMessage(u"Loading " + name + u" ...");
    m_engine.get_context().runtime.setResult(true);
    std::vector<uint8_t> data;
    std::string error;
    if (!CFileIO::ReadFileByFormat(name, data, uint8_t(m_file.fillCharacter), &error, m_file.LastLoadedFileFormat))
        return failed(name, error);
    if (data.empty()) return failed(name, CFileIO::kNoDataReason);
    // The whole file's description in element 0, until partition 0 replaces its size.
    if (m_count > 0) {
        m_chip.setProgress(20);
        m_file.nand_checksum[0] = ByteSum(data);
        m_chip.setProgress(30);
        m_file.nand_crc32[0] = Crc32OfBytes(0xFFFFFFFF, data);
        m_file.nand_size[0] = uint32_t(data.size());
    }
    m_chip.setProgress(40);

    for (uint32_t J = 0; J < m_count; ++J) {
        progress(40, 80, J);
        uint64_t& store = m_stores[J];
        const uint64_t first = ImageValue(m_file.nand_startBlock, J);
        const uint64_t blocks = ImageValue(m_file.nand_blockCount, J);
        ImageFingerprint print;
        if (!hasGeometry()) {
            // No chip geometry: every partition is the whole file.
            m_engine.setFileBuffer(data);
            store = storeOfSlice(data, 0, data.size(), &print);
            setPadded(J, print, m_chipSize);
            continue;
        }
        m_file.nand_size[J] = uint32_t(blocks * m_rawBlock);
        // With spare bytes the file holds raw blocks, else data blocks.
        const uint64_t unit = withSpare(J) ? m_rawBlock : m_dataBlock;
        const uint64_t length = blocks * unit;
        store = storeOfSlice(data, first * unit, length, &print);
        if (length != 0 && store == 0) return failed(name, CFileIO::kNoStoreReason);
        setPadded(J, print, length);
    }
    m_chip.setProgress(80);
    m_file.CurrentFileInBuffer = name;
    m_file.CurrentFileInBufferFormat = m_file.LastLoadedFileFormat;
    m_customizedLength = uint32_t(data.size());
    m_engine.get_context().runtime.setResult(true);
    m_engine.ReportMessage(name + u" Loaded.");
    return true;
}

bool NandSetLoader::loadImages()
{
    log_level_add_ascii(0, "\t\t!m_context.file.nand_UsePartitionFile");
    m_chip.setProgress(10);
    for (uint32_t L = 0; L < m_count; ++L) {
        progress(10, 80, L);
        const std::u16string name = ImageValue(m_file.nand_imageNames, L);
        if (name.empty()) {
            m_engine.ReportMessage(u"Error: File name missing, loading file aborted.");
            return false;
        }
        uint64_t& store = m_stores[L];
        m_engine.ReportMessage(u"Loading " + name + u" ...");
        m_engine.get_context().runtime.setResult(true);
        uint32_t& size = m_file.nand_size[L];
        ImageReadNotes notes;
        std::string error;
        // An image with spare bytes is held chip-sized: room for that from the start.
        const uint64_t room = hasGeometry() && withSpare(L) ? m_chipSize : 0;
        if (!CFileIO::ReadToVMptr(store, size, name, uint8_t(m_file.fillCharacter), &error, &notes, room, nullptr,
                                  m_file.LastLoadedFileFormat))
            return failed(name, error);
        if (!notes.warning.empty()) m_engine.ReportMessage(kova::platform::Utf8ToUtf16(notes.warning));
        // Nothing to program, or more than the chip holds: the set is refused.
        if (size == 0) return failed(name, CFileIO::kNoDataReason);
        if (tooLarge(L, size)) return failed(name, CProject::kLargerThanChip);
        const uint32_t imageLength = size;
        // An image with spare bytes becomes chip-sized below, which pads it anyway.
        if (!hasGeometry() || !withSpare(L)) m_engine.AlignVMtoBlockSize(store, size, L);
        // The reader took the image's checksums as it wrote the store when it could.
        const ImageFingerprint print =
            notes.summed ? notes.sums : kova::engine::FingerprintOfStore(store, 0, imageLength);
        m_file.nand_checksum[L] = print.sum();
        m_file.nand_crc32[L] = print.crc32();

        if (!hasGeometry()) {
            std::vector<uint8_t> bytes(imageLength);
            vm_read(bytes.data(), store, imageLength);
            m_engine.setFileBuffer(std::move(bytes));
            setPadded(L, print, m_chipSize);
        } else if (withSpare(L)) {
            size = uint32_t((uint64_t(imageLength) + m_rawBlock - 1) / m_rawBlock * m_rawBlock);
            // The image as large as the chip, 0xFF after its bytes: padded in place
            // where its store has the room, else in a chip-sized copy.
            const uint64_t pad = m_chipSize - imageLength;
            bool padded = false;
            if (kova::engine::StoreHolds(store, 0, m_chipSize)) {
                padded = StoreWriter(store + imageLength).fill(0xFF, pad);
            } else if (uint64_t chipImage = vm_alloc(m_chipSize)) {
                StoreWriter writer(chipImage);
                padded = writer.copy(store, imageLength) && writer.fill(0xFF, pad);
                if (padded) std::swap(store, chipImage);
                FreeStore(chipImage);
            }
            if (!padded) return failed(name, CFileIO::kNoStoreReason);
            setPadded(L, print, imageLength);
        } else {
            setPadded(L, print, imageLength);
            const uint64_t dataBlocks = m_dataBlock ? (uint64_t(imageLength) + m_dataBlock - 1) / m_dataBlock : 0;
            size = uint32_t(dataBlocks * m_rawBlock);
        }
        m_file.CurrentFileInBuffer = name;
        m_file.CurrentFileInBufferFormat = m_file.LastLoadedFileFormat;
        m_customizedLength = size;
        m_engine.get_context().runtime.setResult(true);
        m_engine.ReportMessage(name + u" Loaded.");
    }
    return true;
}

bool NandSetLoader::checkBlockRanges() const
{
    if (!hasGeometry()) return true;
    const uint64_t chipBlocks = m_chipSize / m_rawBlock;
    std::vector<uint32_t> order;
    for (uint32_t J = 0; J < m_count; ++J) {
        const uint64_t first = ImageValue(m_file.nand_startBlock, J);
        const uint64_t blocks = ImageValue(m_file.nand_blockCount, J);
        if (blocks == 0) continue;
        // The main program loads such a set and refuses to program it; a production
        // site refuses it at once.
        if (first + blocks > chipBlocks && m_engine.serving().everyProgrammer()) {
            m_engine.ReportMessage(boost::format("Error: Image %1% reaches past the last block of the chip, loading "
                                                 "file aborted.") % (J + 1));
            return false;
        }
        order.push_back(J);
    }
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return ImageValue(m_file.nand_startBlock, a) < ImageValue(m_file.nand_startBlock, b);
    });
    for (size_t k = 1; k < order.size(); ++k) {
        const uint32_t before = order[k - 1], after = order[k];
        if (ImageValue(m_file.nand_startBlock, before) + ImageValue(m_file.nand_blockCount, before) >
            ImageValue(m_file.nand_startBlock, after)) {
            m_engine.ReportMessage(boost::format("Error: Images %1% and %2% overlap, loading file aborted.") %
                                   (std::min(before, after) + 1) % (std::max(before, after) + 1));
            return false;
        }
    }
    return true;
}

void NandSetLoader::arrangeEditBuffer()
{
    log_level_add_ascii(0, "\t\tarrange edit buffer");
    FreeStore(m_chip.edit_buff_ptr);
    if (!hasGeometry()) return;
    m_chip.edit_buff_ptr = vm_alloc(m_chipSize);
    if (m_chip.edit_buff_ptr == 0) return;
    StoreWriter edit(m_chip.edit_buff_ptr);
    const uint32_t blockCount = m_chipSize / m_rawBlock;
    const uint32_t pagesPerBlock = m_page ? m_dataBlock / m_page : 0;
    // Each image at its first block, whatever the order of the list (the ranges fit
    // the chip and do not overlap: checkBlockRanges); 0xFF between them.
    std::vector<uint32_t> order(m_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return ImageValue(m_file.nand_startBlock, a) < ImageValue(m_file.nand_startBlock, b);
    });
    std::vector<uint8_t> block(m_rawBlock);
    uint32_t b = 0;
    for (uint32_t J : order) {
        const uint32_t first = ImageValue(m_file.nand_startBlock, J);
        uint32_t blocks = ImageValue(m_file.nand_blockCount, J);
        if (blocks == 0 || first < b || first >= blockCount) continue;
        blocks = std::min(blocks, blockCount - first);  // never past the chip
        edit.fill(0xFF, uint64_t(first - b) * m_rawBlock);
        const uint64_t image = m_stores[J];
        for (uint32_t k = 0; k < blocks && edit.ok(); ++k) {
            m_chip.setProgress(80 + int(uint64_t(20) * (first + k) / blockCount));
            if (withSpare(J)) {
                kova::engine::ReadOrFill(block.data(), image + uint64_t(k) * m_rawBlock, block.size());
            } else {
                // An image without spare bytes gets 0xFF spare areas.
                std::fill(block.begin(), block.end(), uint8_t(0xFF));
                for (uint32_t p = 0; p < pagesPerBlock; ++p)
                    kova::engine::ReadOrFill(block.data() + uint64_t(p) * (m_page + m_spare),
                                             image + uint64_t(k) * m_dataBlock + uint64_t(p) * m_page, m_page);
            }
            edit.write(block.data(), block.size());
        }
        b = first + blocks;
    }
    edit.fill(0xFF, m_chipSize - edit.position());
}

}  // namespace

bool CProject::ReadNandFileContents() { return ReadNandFileContents(m_context.file); }

bool CProject::ReadNandFileContents(const Context::CFileContext& described)
{
    log_level_add_ascii(0, "CProject::ReadNandFileContents()");
    Context::CFileContext& file = m_context.file;
    Context::CChipContext& chip = m_context.chip;
    // The new set is described and stored beside the loaded one.
    Context::CFileContext staged = file;
    kova::engine::CopyNandFileDescription(described, staged);
    const uint32_t count = kova::engine::NandImageCount(staged);
    log_level_add_ascii(0, "\t\tuiCount=0x%x", count);
    chip.setProgress(0);

    for (auto* list : {&staged.nand_size, &staged.nand_checksum, &staged.nand_checksumPadded, &staged.nand_crc32,
                       &staged.nand_crc32Padded})
        list->resize(count);
    std::vector<uint64_t> stores(count, 0);
    NandSetLoader loader(*this, count, staged, stores);
    const bool loaded = loader.checkBlockRanges() &&
                        (staged.nand_UsePartitionFile ? loader.loadPartitions() : loader.loadImages());
    if (!loaded) {
        for (uint64_t& store : stores) FreeStore(store);
        m_context.runtime.setResult(false);
        chip.setProgress(100);
        return false;
    }
    for (uint64_t& store : chip.nand_file_buff_ptr) FreeStore(store);
    chip.nand_file_buff_ptr = stores;
    file = staged;
    m_context.Batch_CustomizedDataLength = loader.customizedLength();
    loader.arrangeEditBuffer();
    chip.setProgress(100);
    return true;
}
