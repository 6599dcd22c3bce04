// What the settings sheet and the hex viewer need of the engine beyond the
// operations of Engine.h: programmer 0's supplies and bus, the driver's
// preparations around the viewer's reads, the viewer's two buffers and the NAND
// block reads it runs on the GUI thread. Every call comes from the view's thread;
// the records and buffers are touched only while the engine is idle.
#pragma once
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

namespace kova::engine {

class Engine;

// The hex viewer's two halves: the loaded image padded to the chip size, and the
// bytes of the last chip read (for SPI NAND: the last block read).
enum class EditBuffer { File, Chip };

// What a save writes: the first `length` bytes of a buffer (0xFF where it holds
// none), or, when `readFile` is named, that file's bytes (a whole-chip read written
// beside the target), the file removed once the save has ended.
struct SaveSource {
    EditBuffer buffer = EditBuffer::Chip;
    uint64_t length = 0;
    std::filesystem::path readFile;
};

class EditorServices {
public:
    virtual ~EditorServices() = default;

    // ---- state and records (records only while idle)
    virtual bool busy() const = 0;
    virtual bool result() const = 0;  // of the last operation
    virtual int32_t progressPercent() const = 0;
    virtual void setProgressPercent(int32_t value) = 0;
    virtual Context::CKovaContext& context() = 0;
    // The chip record of programmer 0, edited in place by the settings pages.
    virtual memory::memory_id& chip() = 0;
    // The loaded image's full path, the chip type text.
    virtual std::u16string imagePath() const = 0;
    virtual std::u16string chipTypeText() const = 0;
    // The engine's way to tell the user (log panel; quiet during a viewer read).
    virtual void reportMessage(const std::u16string& text) = 0;
    // A line for the diagnostic log only.
    virtual void logLine(const std::u16string& text) = 0;

    // ---- programmer 0: supplies, target, clock, bus, LEDs (results ignored)
    virtual void setTargetVcc() = 0;
    virtual void setTargetVccOff() = 0;
    virtual void setTargetFlash() = 0;
    virtual void setSpiClock() = 0;
    virtual void setReadIoMode() = 0;
    virtual void showBusyLeds(bool busy) = 0;  // busy, else pass
    // Vcc on at Misc_Vcc with the settling pauses the viewer needs, and off again.
    virtual void powerForViewer(bool on) = 0;

    // ---- programmer 0 for the settings pages (each false when refused: while an
    // operation runs nothing is sent)
    // Sends `out`; reads in.size() answer bytes when `in` is not empty.
    virtual bool sendInstruction(const std::vector<uint8_t>& out, std::vector<uint8_t>& in) = 0;
    virtual bool readStatusRegister(bool nand, uint8_t& status) = 0;
    virtual bool setIoMode(int mode) = 0;
    virtual bool supportsQuadIo() = 0;

    // ---- driver preparations and settings follow-ups
    virtual bool editBeforeRead() = 0;
    virtual bool editAfterRead() = 0;
    // The NAND geometry again from the driver (after the settings pages).
    virtual void recomputeNandGeometry() = 0;
    // The chip-size checksums of the image again (zero-fill settings).
    virtual void recalculateChecksums() = 0;

    // ---- operations (each false when refused)
    // The whole chip, programmer 0; into the file `readToFilePath` names while
    // `is_EditSaveChipMem` is set.
    virtual bool startChipRead() = 0;
    virtual bool startLoadImage(const std::u16string& path) = 0;
    // As Engine::loadChosenImage and Engine::loadNandImages.
    virtual bool startLoadChosenImage(const Context::CKovaContext& chosen) = 0;
    virtual bool startLoadNandImages(const Context::CKovaContext& described) = 0;
    virtual bool scanNandBadBlocks() = 0;          // synchronous, reported
    // Reads the raw NAND range [start, end) on the caller's thread into the chip
    // buffer; refused while an operation runs (it may hold the chip to its end).
    virtual bool readNandRange(uint32_t start, uint32_t end) = 0;
    // Writes `from` to `file` (raw binary or Intel HEX) on an engine worker, replacing
    // the file only once it is whole: busy with its progress until it has ended, the
    // result its outcome, the reason of a failure reported as a message. Refused for a
    // buffer that does not exist, and for a read file that is `file` itself.
    virtual bool startSave(const SaveSource& from, const std::filesystem::path& file, bool intelHex) = 0;
    // Why the last save, or chip read into a file, could not make or write its file,
    // in the system's words ("Cannot create the file: Permission denied."); empty when
    // it could or no reason is known. A chip read into a file is refused at once, with
    // this reason, when its file cannot be made; either is refused at once while an
    // operation runs, with the engine's busy line as the reason. Read once the save
    // has ended.
    virtual std::u16string saveFailure() const = 0;

    // ---- the viewer's buffers
    // Size in bytes; 0 when the buffer does not exist.
    virtual uint64_t bufferSize(EditBuffer buffer) const = 0;
    // Copies up to `length` bytes from `offset`; bytes past the buffer's end are
    // left as they were. False when the buffer does not exist.
    virtual bool readBuffer(EditBuffer buffer, uint64_t offset, uint8_t* dst, size_t length) const = 0;
    virtual bool writeFileBuffer(uint64_t offset, uint8_t value) = 0;
};

// The services of an engine (nullptr for an engine without them).
EditorServices* GetEditorServices(Engine& engine);

}  // namespace kova::engine
