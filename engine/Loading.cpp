// File-buffer loading: the load threads, one image for a serial-flash chip,
// reloading it, the byte file buffer, checksums over a zero fill, block padding of
// NAND images and the bad-block skip plan. The NAND image set is LoadingNand.cpp.
//
// Images live in memory stores and are streamed store to store in pieces: a load
// holds the new image (and the one it replaces until it is in), nothing more; the
// hex editor's chip-size copy is made when it is first asked for.
#include <algorithm>
#include <optional>

#include "Checksum.h"
#include "EngineLog.h"
#include "FileIO.h"
#include "ImageText.h"
#include "LoadingStores.h"
#include "ProgramNandPlan.h"
#include "Project.h"
#include "SiteServices.h"
#include "kova/engine/ImageChoice.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"
#include "kova/platform/TextCodec.h"

using kova::engine::FreeStore;
using kova::engine::ImageFingerprint;
using kova::engine::Narrow;
using kova::engine::StoreWriter;

namespace {

std::string ChecksumText8(uint32_t checksum) { return (boost::format("%08X") % checksum).str(); }

// Size of the hex editor's copy: the chip size, or without one the image's.
uint32_t EditSizeFor(uint32_t chipSize, uint32_t imageSize) { return chipSize ? chipSize : imageSize; }

// Forgets the loaded image whose store the image reader released (it went into
// the new image's memory, and the new image could not be read): no image is loaded.
void ForgetReleasedImage(Context::CKovaContext& ctx)
{
    Context::CChipContext& chip = ctx.chip;
    FreeStore(chip.edit_buff_ptr);
    FreeStore(chip.file_buff_ptr[0]);
    Context::CFileContext& file = ctx.file;
    file.size = 0;
    file.checksum = file.crc32 = file.checksumChipSize = file.crc32ChipSize = 0;
    file.CurrentFileInBuffer.clear();
    ctx.Batch_CustomizedDataLength = 0;
}

// The options a load dialog chose, in the context for the load they read: the ones
// before come back when the scope ends without keep(), as a load that fails or
// ends by an exception does.
class ChosenImageOptions {
public:
    ChosenImageOptions(Context::CKovaContext& ctx, const std::optional<kova::engine::ImageOptions>& chosen)
        : m_ctx(chosen ? &ctx : nullptr), m_before(kova::engine::ImageOptions::Of(ctx))
    {
        if (chosen) chosen->applyTo(ctx);
    }
    ~ChosenImageOptions()
    {
        if (m_ctx) m_before.applyTo(*m_ctx);
    }
    ChosenImageOptions(const ChosenImageOptions&) = delete;
    ChosenImageOptions& operator=(const ChosenImageOptions&) = delete;
    void keep() { m_ctx = nullptr; }

private:
    Context::CKovaContext* m_ctx;
    const kova::engine::ImageOptions m_before;
};

}  // namespace

bool CProject::LoadFile(const std::u16string& path, std::optional<kova::engine::ImageOptions> chosen)
{
    if (serving().everyProgrammer())
        log_level_add_ascii(0, "CProject::LoadFile(path=%s,SiteIndex=%d)", Narrow(path).c_str(), 0);
    else
        log_level_add_ascii(0, "CProject::LoadFile(path=%s)", Narrow(path).c_str());
    return StartWorkers(1, [this, path, chosen = std::move(chosen)](int) { threadLoadFile(path, chosen); });
}

bool CProject::LoadNandFile(const Context::CKovaContext& described)
{
    // The description is copied here, on the caller's thread, while the engine is idle.
    return StartWorkers(
        1, [this, file = described.file, paths = described.SavedPaths](int) { threadLoadNandFile(file, paths); });
}

void CProject::threadLoadFile(std::u16string path, std::optional<kova::engine::ImageOptions> chosen)
{
    const bool site = serving().everyProgrammer();
    if (site) log_level_add_ascii(0, "CProject::threadLoadFile(path=%s,SiteIndex=%d)", Narrow(path).c_str(), 0);
    if (path.empty()) {
        ReportMessage(u"Error: File name missing, loading file aborted.");
        return;
    }
    const uint64_t start = kova::platform::TickCountMs();
    // The chosen options read the file; they stay only with the image they loaded.
    ChosenImageOptions options(m_context, chosen);
    // The production program's image dialog loads an SPI-NAND image too.
    const bool loaded = site && m_context.is_NandChip ? m_sites->loadNandFile(path)
                                                        : ReadFileContents(path, m_context.file.LastLoadedFileFormat);
    if (loaded) {
        options.keep();
        forgetKeptBytes();
    }
    m_context.runtime.elapsedSeconds = SecondsSince(start);
    ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % m_context.runtime.elapsedSeconds);
    m_context.runtime.setResult(loaded);
}

void CProject::threadLoadNandFile(const Context::CFileContext& described, const std::u16string& savedPaths)
{
    const uint64_t start = kova::platform::TickCountMs();
    const bool loaded = ReadNandFileContents(described);
    if (loaded) {
        m_context.SavedPaths = savedPaths;
        forgetKeptBytes();
    }
    m_context.runtime.elapsedSeconds = SecondsSince(start);
    ReportMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % m_context.runtime.elapsedSeconds);
    m_context.runtime.setResult(loaded);
}

bool CProject::ReadFileContents(const std::u16string& path, std::u16string_view checkedFormat)
{
    log_level_add_ascii(0, "CProject::ReadFileContents(path)");
    Context::CFileContext& file = m_context.file;
    Context::CChipContext& chip = m_context.chip;
    ReportMessage(u"Loading " + path + u" ...");
    chip.setProgress(0);
    m_context.runtime.setResult(true);

    // A file that cannot be loaded leaves the image before it loaded, as it was.
    // A binary file that could be opened goes into the old image's memory (a new
    // image costs no fresh memory): only a read failing after that point loses
    // the old image.
    uint64_t image = 0;
    uint32_t size = 0;
    std::string error;
    ImageReadNotes notes;
    uint64_t replaced = kova::engine::ImageValue(chip.nand_file_buff_ptr, 0);
    const bool hadImage = replaced != 0;
    const bool read =
        CFileIO::ReadToVMptr(image, size, path, uint8_t(file.fillCharacter), &error, &notes, 0, &replaced, checkedFormat);
    if (hadImage && replaced == 0) {
        chip.nand_file_buff_ptr[0] = 0;  // its memory is the new image's
        if (!read) ForgetReleasedImage(m_context);
    }
    // A file without data is no image: the loaded one stays.
    if (read && size == 0) {
        FreeStore(image);
        error = CFileIO::kNoDataReason;
    }
    if (!read || size == 0) return ReportLoadFailure(path, error);
    chip.setProgress(10);

    // No download buffer is made here (each program builds its own), and the hex
    // editor's chip-size copy only when it is first asked for (EditBuffer).
    chip.nand_file_buff_ptr.resize(1);
    FreeStore(chip.nand_file_buff_ptr[0]);
    FreeStore(chip.edit_buff_ptr);
    FreeStore(chip.file_buff_ptr[0]);
    chip.nand_file_buff_ptr[0] = image;

    // Checksums of the image and of the chip-size copy (the image padded with 0xFF
    // to the chip size, an image larger than the chip cut to it; without a chip
    // size the image itself). The reader took the image's own as it wrote the
    // store; the store is read again only for what it could not (records out of
    // address order, or an image cut to a smaller chip).
    const uint32_t editSize = EditSizeFor(getChipId(0).ChipSizeInByte, size);
    const uint32_t copied = std::min(size, editSize);
    // The bar moves at the fixed steps of a load: the image summed (30) and its
    // CRC taken (50, one pass here), then the chip-size copy's (70, 90).
    const ImageFingerprint imagePrint =
        notes.summed ? notes.sums : kova::engine::FingerprintOfStore(image, 0, size);
    chip.setProgress(30);
    chip.setProgress(50);
    ImageFingerprint padded = copied == size ? imagePrint : kova::engine::FingerprintOfStore(image, 0, copied);
    padded.addFill(0xFF, editSize - copied);
    chip.setProgress(70);
    file.checksum = imagePrint.sum();
    file.crc32 = imagePrint.crc32();
    file.checksumChipSize = padded.sum();
    file.crc32ChipSize = padded.crc32();
    chip.setProgress(90);
    if (!notes.warning.empty()) ReportMessage(kova::platform::Utf8ToUtf16(notes.warning));

    file.size = size;
    file.CurrentFileInBuffer = path;
    file.CurrentFileInBufferFormat = file.LastLoadedFileFormat;
    m_context.Batch_CustomizedDataLength = size;
    m_context.runtime.setResult(true);
    ReportMessage(path + u" Loaded.");
    chip.setProgress(100);
    return true;
}

bool CProject::ReportLoadFailure(const std::u16string& path, const std::string& reason)
{
    log_level_add_ascii(0, "\t\t%s", reason.c_str());
    m_context.runtime.setResult(false);
    ReportMessage(kova::image::FailedToOpenLine(path));
    if (!reason.empty()) ReportMessage(kova::platform::Utf8ToUtf16(reason));
    return false;
}

uint64_t CProject::EditBuffer()
{
    Context::CChipContext& chip = m_context.chip;
    if (chip.edit_buff_ptr != 0 || m_context.is_NandChip) return chip.edit_buff_ptr;
    const uint64_t image = kova::engine::ImageValue(chip.nand_file_buff_ptr, 0);
    if (image == 0 || m_context.file.size == 0) return 0;
    const uint32_t editSize = EditSizeFor(getChipId(0).ChipSizeInByte, m_context.file.size);
    const uint32_t copied = std::min(m_context.file.size, editSize);
    uint64_t edit = vm_alloc(editSize);
    StoreWriter writer(edit);
    if (edit == 0 || !writer.copy(image, copied) || !writer.fill(0xFF, editSize - copied)) {
        log_level_add_ascii(0, "\t\tno hex editor copy of 0x%x bytes", editSize);
        FreeStore(edit);
        return 0;
    }
    chip.edit_buff_ptr = edit;
    return edit;
}

bool CProject::ReloadLastFileFromPreferenceProfile()
{
    log_level_add_ascii(0, "CProject::ReloadLastFileFromPreferenceProfile()");
    const std::string oldChecksum = ChecksumText8(m_context.file.checksum);
    const uint32_t oldSize = m_context.file.size;
    const std::u16string path = m_context.file.CurrentFileInBuffer;
    // Read as it was read before.
    const std::u16string format = m_context.file.CurrentFileInBufferFormat;
    if (!ReadFileContents(path, format)) return false;

    ReportMessage(boost::format("Succesfully Re-Loaded file: %1%") % Narrow(getImageFileInfo(0)));
    if (m_context.file.size != oldSize)
        ReportMessage(boost::format("Warning: File size Changed from %1% bytes to %2% bytes") % oldSize %
                      m_context.file.size);
    const std::string newChecksum = ChecksumText8(m_context.file.checksum);
    if (newChecksum != oldChecksum)
        ReportMessage(boost::format("Error: File checksum Changed from  %1% to %2%") % oldChecksum % newChecksum);
    return true;
}

bool CProject::FillFileBuffer(const std::u16string& path)
{
    log_level_add_ascii(0, "CProject::FillFileBuffer(path=%s)", Narrow(path).c_str());
    std::vector<uint8_t> data;
    std::string error;
    if (!CFileIO::ReadFileByFormat(path, data, uint8_t(m_context.file.fillCharacter), &error,
                                   m_context.file.LastLoadedFileFormat)) {
        log_level_add_ascii(0, "\t\t%s", error.c_str());
        ReportMessage(kova::image::FailedToOpenLine(path));
        return false;
    }
    m_fileBuffer = std::move(data);
    Context::CFileContext& file = m_context.file;
    file.checksum = ByteSum(m_fileBuffer);
    file.size = static_cast<uint32_t>(m_fileBuffer.size());
    m_context.Batch_CustomizedDataLength = file.size;
    file.CurrentFileInBuffer = path;
    file.CurrentFileInBufferFormat = file.LastLoadedFileFormat;
    return true;
}

void CProject::ReCaculateChecksum()
{
    log_level_add_ascii(0, "CProject::ReCaculateChecksum()");
    if (m_chipSize == 0) return;
    const bool zeroFill = (m_context.runtime.InvokeFrom == kova::engine::kBatchCommand &&
                           (m_context.is_FillZeroForBatchBlankCheck || m_context.is_FillZeroForBatchNoBlankCheck)) ||
                          m_context.is_FillZeroForProgram;
    if (!zeroFill) return;
    Context::CFileContext& file = m_context.file;
    const uint32_t chipSize = getChipId(0).ChipSizeInByte;
    const uint32_t held = std::min(file.size, chipSize);
    const uint64_t image = kova::engine::ImageValue(m_context.chip.nand_file_buff_ptr, 0);
    const ImageFingerprint imagePart = kova::engine::FingerprintOfStore(image, 0, held);
    ImageFingerprint chipPart = imagePart;
    chipPart.addFill(0x00, chipSize - held);
    file.checksumChipSize = chipPart.sum();
    file.crc32ChipSize = chipPart.crc32();
    file.checksum = imagePart.sum();
    file.crc32 = imagePart.crc32();
}

bool CProject::RecomputeChipSizeChecksums()
{
    log_level_add_ascii(0, "CProject::RecomputeChipSizeChecksums()");
    Context::CFileContext& file = m_context.file;
    const uint64_t image = kova::engine::ImageValue(m_context.chip.nand_file_buff_ptr, 0);
    if (m_context.is_NandChip || file.size == 0 || image == 0) return false;
    // As at loading: the image padded with 0xFF to the chip size, or cut to it.
    const uint32_t editSize = EditSizeFor(getChipId(0).ChipSizeInByte, file.size);
    const uint32_t copied = std::min(file.size, editSize);
    const ImageFingerprint padded = kova::engine::FingerprintOfStore(image, 0, copied, 0xFF, editSize - copied);
    file.checksumChipSize = padded.sum();
    file.crc32ChipSize = padded.crc32();
    return true;
}

void CProject::AlignVMtoBlockSize(uint64_t& handle, uint32_t& size, unsigned imgCnt)
{
    // Images with spare bytes come in raw blocks, the others in data blocks.
    const bool withSpare = kova::engine::ImageValue(m_context.file.nand_SpareAreaUseFile, imgCnt);
    const uint32_t unit = withSpare ? m_blockSize : getChipId(0).BlockSizeInByte;
    if (unit == 0 || size % unit == 0) return;
    const uint64_t padded = (uint64_t(size) / unit + 1) * unit;
    uint64_t store = vm_alloc(padded);
    if (store == 0 || !StoreWriter(store).copy(handle, padded)) {
        // The image stays unpadded; its readers take missing bytes as 0xFF.
        FreeStore(store);
        return;
    }
    FreeStore(handle);
    handle = store;
}

void CProject::CheckFileOverBBcnt(unsigned imgCnt, int USBIndex)
{
    log_level_add_ascii(0, "CheckFileOverBBcnt(imgCnt=%d,USBIndex=%d)", imgCnt, USBIndex);
    if (!nandChip(USBIndex)) return;
    const Context::CFileContext& file = nandFile(USBIndex);
    const auto& list = m_context.serialFlash.badBlockList[USBIndex];
    const size_t count = std::min<size_t>(std::max(0, m_context.serialFlash.badBlockCount[USBIndex]), list.size());
    const auto plan = kova::engine::PlanBadBlockSkip(
        kova::engine::ImageValue(file.nand_startBlock, imgCnt), kova::engine::ImageValue(file.nand_blockCount, imgCnt),
        kova::engine::ImageValue(file.nand_imageOverBadBlocks, imgCnt), std::span(list.data(), count),
        blockSizeOf(USBIndex));
    programmer(USBIndex).skipAddr = plan.addresses;
    programmer(USBIndex).fileBBDis = plan.lengths;
    programmer(USBIndex).skippedBlockCount = plan.skippedBlocks;
    for (uint64_t address : plan.addresses) log_level_add_ascii(0, "m_SkipAddr=0x%x", uint32_t(address));
    for (uint64_t length : plan.lengths) log_level_add_ascii(0, "m_FileBBDis=0x%x", uint32_t(length));
}
