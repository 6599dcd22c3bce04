// The settings sheet's and hex viewer's services (kova/engine/EditorServices.h)
// over CProject, for one programmer (the main program's: programmer 0). Every call
// uses that programmer's chip record, command table, supplies and buffers.
#pragma once
#include "Project.h"
#include "kova/engine/EditorServices.h"

namespace kova::engine {

class ProjectEditorServices final : public EditorServices {
public:
    explicit ProjectEditorServices(CProject& project, int programmer = 0) : project_(project), index_(programmer) {}

    bool busy() const override;
    bool result() const override { return project_.get_context().runtime.getResult(); }
    int32_t progressPercent() const override;
    void setProgressPercent(int32_t value) override;
    Context::CKovaContext& context() override { return project_.get_context(); }
    memory::memory_id& chip() override { return project_.getChipId(index_); }
    std::u16string imagePath() const override { return project_.getImageFileInfo(6); }
    std::u16string chipTypeText() const override { return project_.GetChipTypeText(); }
    void reportMessage(const std::u16string& text) override { project_.ReportMessage(text); }
    void logLine(const std::u16string& text) override;

    void setTargetVcc() override { project_.SetTargetVcc(index_); }
    void setTargetVccOff() override { project_.SetTargetVccOff(index_); }
    void setTargetFlash() override;
    void setSpiClock() override { project_.SetSPIClock(index_); }
    void setReadIoMode() override { project_.SetIOMode(false, index_); }
    void showBusyLeds(bool busyState) override;
    void powerForViewer(bool on) override;

    bool sendInstruction(const std::vector<uint8_t>& out, std::vector<uint8_t>& in) override;
    bool readStatusRegister(bool nand, uint8_t& status) override;
    bool setIoMode(int mode) override;
    bool supportsQuadIo() override;

    bool editBeforeRead() override { return project_.EditBeforeRead(); }
    bool editAfterRead() override { return project_.EditAfterRead(); }
    void recomputeNandGeometry() override;
    void recalculateChecksums() override { project_.ReCaculateChecksum(); }

    bool startChipRead() override;
    bool startLoadImage(const std::u16string& path) override { return project_.LoadFile(path); }
    bool startLoadChosenImage(const Context::CKovaContext& chosen) override
    {
        return project_.LoadFile(chosen.file.LastLoadedFile, ImageOptions::Of(chosen));
    }
    bool startLoadNandImages(const Context::CKovaContext& described) override
    {
        return project_.LoadNandFile(described);
    }
    bool scanNandBadBlocks() override;
    bool readNandRange(uint32_t start, uint32_t end) override;
    bool startSave(const SaveSource& from, const std::filesystem::path& file, bool intelHex) override;
    std::u16string saveFailure() const override { return project_.programmer(index_).fileFailure(); }

    uint64_t bufferSize(EditBuffer buffer) const override;
    bool readBuffer(EditBuffer buffer, uint64_t offset, uint8_t* dst, size_t length) const override;
    bool writeFileBuffer(uint64_t offset, uint8_t value) override;

private:
    // Where a buffer's bytes lie; valid while no step replaces the buffer.
    struct BufferBytes {
        const std::vector<uint8_t>* chip = nullptr;  // the chip buffer: the last read, from `base` on
        uint64_t base = 0;
        uint64_t store = 0, storeSize = 0;  // the file buffer
        bool exists() const { return chip ? !chip->empty() : store != 0; }
        // As readBuffer, on whichever thread.
        bool copy(uint64_t offset, uint8_t* dst, size_t length) const;
    };
    BufferBytes bytesOf(EditBuffer buffer) const;
    uint64_t fileStore() const;
    // A save, or a chip read into a file, starts without a reason of failure; false
    // when an operation runs, which is then its reason and the log's line.
    bool beginFileStep();
    CProject& project_;
    const int index_;  // the programmer served
};

}  // namespace kova::engine
