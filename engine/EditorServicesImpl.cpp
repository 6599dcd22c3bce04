#include "EditorServicesImpl.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "EngineLog.h"
#include "ProgramSteps.h"
#include "ProgrammerLibraries.h"
#include "ImageText.h"
#include "ImageWriters.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/AtomicFileWriter.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

namespace kova::engine {

bool ProjectEditorServices::busy() const { return project_.get_context().runtime.isBusy(); }
int32_t ProjectEditorServices::progressPercent() const { return project_.get_context().chip.getProgress(); }
void ProjectEditorServices::setProgressPercent(int32_t value) { project_.get_context().chip.setProgress(value); }

void ProjectEditorServices::logLine(const std::u16string& text)
{
    log_level_add_ascii(0, "%s", Narrow(text).c_str());
}

// The settings pages' own calls: never beside a running operation, whose driver
// owns the programmer until it ends.
bool ProjectEditorServices::sendInstruction(const std::vector<uint8_t>& out, std::vector<uint8_t>& in)
{
    if (busy()) return false;
    return in.empty() ? Dev_SendOutOnlyInstruction(out, index_) : Dev_SendOneOutOneIn(out, in, index_);
}

bool ProjectEditorServices::readStatusRegister(bool nand, uint8_t& status)
{
    if (busy()) return false;
    // The bound family's opcodes in the served programmer's own table: the status
    // register, or a NAND chip's status feature.
    const Context::CSerialFlashCmdTable& t = std::as_const(project_.get_context()).bus(index_).SerialFlashCmdTable;
    std::vector<uint8_t> answer(1);
    const std::vector<uint8_t> out = nand ? std::vector<uint8_t>{t.nandGetFeature, t.nandFeatStatus}
                                          : std::vector<uint8_t>{t.RDSR};
    if (!Dev_SendOneOutOneIn(out, answer, index_)) return false;
    status = answer[0];
    return true;
}

bool ProjectEditorServices::setIoMode(int mode)
{
    return !busy() && Dev_SetIOMode(static_cast<uint16_t>(mode), index_);
}

bool ProjectEditorServices::supportsQuadIo()
{
    return !busy() && Dev_isZellSupportQuadIO(index_);
}

void ProjectEditorServices::setTargetFlash()
{
    log_level_add_ascii(0, "CProject::setTargetFlash(mode,Index=%d)", index_);
    Dev_SetTargetFlash(static_cast<uint16_t>(project_.get_context().targetFlash[size_t(index_)]), index_);
}

void ProjectEditorServices::showBusyLeds(bool busyState)
{
    ShowLeds(project_.get_context(), busyState ? kLedBusy : kLedPass, index_);
}

void ProjectEditorServices::powerForViewer(bool on)
{
    const int32_t code = project_.get_context().power.Misc_Vcc;
    if (!on) {
        kova::platform::DelayMs(200);
        project_.SetTargetVccOff(index_);
        kova::platform::DelayMs(200);
        return;
    }
    if (code == 0) kova::platform::DelayMs(200);
    project_.SetTargetVcc(index_);
    kova::platform::DelayMs(200);
    if (code != 0 && project_.send4ByteFF(index_)) Dev_Send4byteFFh(index_);
}

void ProjectEditorServices::recomputeNandGeometry()
{
    const memory::memory_id& id = project_.getChipId(index_);
    const uint32_t chipSize = uint32_t(project_.NandGetChipSizeInBytes(index_));
    const uint32_t pageSize = uint32_t(project_.NandGetSpareAreaSizeInBytes(index_)) + id.PageSizeInByte;
    const uint32_t blockSize = id.PageSizeInByte ? id.BlockSizeInByte / id.PageSizeInByte * pageSize : 0;
    project_.setWorkingSizes(chipSize, blockSize, pageSize);
}

bool ProjectEditorServices::scanNandBadBlocks() { return !busy() && project_.NandScanBadBlock(0, index_); }

bool ProjectEditorServices::readNandRange(uint32_t start, uint32_t end)
{
    // A running read holds the NAND ranges to its end: the caller would wait for it.
    if (busy()) return false;
    return project_.CallThreadReadNandChip(address_util::CAddressRange(start, end));
}

bool ProjectEditorServices::beginFileStep()
{
    project_.programmer(index_).setFileFailure({});
    if (!busy()) return true;
    project_.programmer(index_).setFileFailure(kAnotherOperation);
    project_.ReportMessage(kAnotherOperation);
    return false;
}

bool ProjectEditorServices::startChipRead()
{
    Context::CKovaContext& ctx = project_.get_context();
    if (ctx.is_EditSaveChipMem) {
        if (!beginFileStep()) return false;
        // The file is tried before the chip is touched: a read that could not keep
        // its bytes would scan and read a whole NAND chip for nothing. The read's
        // file is this one or a numbered name beside it, in the same folder (the
        // trial's temporary file has a short name of its own there).
        kova::platform::AtomicFileWriter trial;
        std::string error;
        if (!trial.open(kova::platform::PathFromText(ctx.readToFilePath[size_t(index_)]), &error)) {
            const std::u16string reason = kova::platform::Utf8ToUtf16(error);
            project_.programmer(index_).setFileFailure(reason);
            project_.ReportMessage(reason);
            return false;
        }
    }
    return project_.Run(READ_WHOLE_CHIP);
}

bool ProjectEditorServices::startSave(const SaveSource& from, const std::filesystem::path& file, bool intelHex)
{
    if (!beginFileStep()) return false;
    // The read file is removed once written out: it is never the file written.
    std::error_code unknown;
    if (!from.readFile.empty() && (from.readFile == file || std::filesystem::equivalent(from.readFile, file, unknown)))
        return false;
    // Taken while idle: no step replaces either buffer until the save has ended.
    const BufferBytes bytes = bytesOf(from.buffer);
    if (from.readFile.empty() && !bytes.exists()) return false;
    const uint64_t length = std::min(from.length, bufferSize(from.buffer));
    project_.get_context().chip.setProgress(0);
    // The job holds the engine, not these services: the engine joins it before it goes.
    CProject& project = project_;
    const int index = index_;
    return project_.StartWorkers(1, [&project, index, from, bytes, length, file, intelHex](int) {
        Context::CKovaContext& ctx = project.get_context();
        std::string error;
        auto write = [&](uint64_t size, const kova::image::ByteSource& source) {
            const auto progress = [&ctx](int percent) { ctx.chip.setProgress(percent); };
            return intelHex ? kova::image::WriteIntelHex(file, size, source, &error, progress)
                            : kova::image::WriteBinary(file, size, source, &error, progress);
        };
        bool written = false;
        if (from.readFile.empty()) {
            written = write(length, [&bytes](uint64_t offset, uint8_t* dst, size_t n) {
                std::fill_n(dst, n, uint8_t(0xFF));
                return bytes.copy(offset, dst, n);
            });
        } else {
            kova::image::MappedFile mapped;
            if (mapped.open(from.readFile, &error)) {
                const auto* data = reinterpret_cast<const uint8_t*>(mapped.text().data());
                written = write(mapped.text().size(), [data](uint64_t offset, uint8_t* dst, size_t n) {
                    std::memcpy(dst, data + offset, n);
                    return true;
                });
            }
            std::error_code ignored;
            std::filesystem::remove(from.readFile, ignored);
        }
        if (!written && !error.empty()) {
            const std::u16string reason = kova::platform::Utf8ToUtf16(error);
            project.programmer(index).setFileFailure(reason);
            project.ReportMessage(reason);
        }
        ctx.runtime.setResult(written);
    });
}

uint64_t ProjectEditorServices::fileStore() const { return project_.EditBuffer(); }

uint64_t ProjectEditorServices::bufferSize(EditBuffer buffer) const
{
    // A worker may be replacing either buffer: nothing is read or written meanwhile.
    if (busy()) return 0;
    if (buffer == EditBuffer::Chip) return project_.programmer(index_).readData.size();
    if (fileStore() == 0) return 0;
    const uint32_t chipSize = project_.getChipId(index_).ChipSizeInByte;
    return chipSize ? chipSize : project_.get_context().file.size;
}

ProjectEditorServices::BufferBytes ProjectEditorServices::bytesOf(EditBuffer buffer) const
{
    BufferBytes bytes;
    if (buffer == EditBuffer::Chip) {
        // A serial-flash read holds its range from the range's start; a NAND block
        // read from offset 0.
        const Context::CKovaContext& ctx = project_.get_context();
        bytes.chip = &project_.programmer(index_).readData;
        bytes.base = ctx.is_NandChip ? 0 : ctx.runtime.readRange.start;
    } else {
        bytes.store = fileStore();
        bytes.storeSize = bytes.store ? bufferSize(EditBuffer::File) : 0;
    }
    return bytes;
}

bool ProjectEditorServices::BufferBytes::copy(uint64_t offset, uint8_t* dst, size_t length) const
{
    if (!exists()) return false;
    if (chip) {
        const uint64_t from = std::max(offset, base), to = std::min(offset + length, base + chip->size());
        if (from < to) std::memcpy(dst + (from - offset), chip->data() + (from - base), size_t(to - from));
        return true;
    }
    if (offset < storeSize) vm_read(dst, store + offset, std::min<uint64_t>(length, storeSize - offset));
    return true;
}

bool ProjectEditorServices::readBuffer(EditBuffer buffer, uint64_t offset, uint8_t* dst, size_t length) const
{
    if (busy()) return false;
    return bytesOf(buffer).copy(offset, dst, length);
}

bool ProjectEditorServices::writeFileBuffer(uint64_t offset, uint8_t value)
{
    if (busy()) return false;
    const uint64_t store = fileStore();
    return store != 0 && offset < bufferSize(EditBuffer::File) && vm_write(store + offset, &value, 1) == VM_OK;
}

}  // namespace kova::engine
