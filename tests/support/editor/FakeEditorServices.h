// The engine as the settings sheet and the hex viewer see it, over plain byte
// vectors: buffers that exist or not, a raw NAND chip that block reads copy from,
// a busy flag the test clears, and a record of the calls that reach the chip.
#pragma once
#include <QApplication>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImageWriters.h"
#include "kova/engine/EditorServices.h"
#include "kova/platform/Folders.h"

namespace kova::test {

// The test program's main (TestMain.cpp) makes the QApplication.
inline void EnsureApplication() { ASSERT_NE(QApplication::instance(), nullptr); }

class FakeEditorServices : public engine::EditorServices {
public:
    using EditBuffer = engine::EditBuffer;

    FakeEditorServices() : ctx_(std::make_unique<Context::CKovaContext>()) {}

    // A serial NOR chip of `size` bytes with both buffers of that size.
    void makeNor(uint32_t size, uint8_t fill = 0xFF)
    {
        chip_.ChipSizeInByte = size;
        ctx_->is_NandChip = false;
        file = std::vector<uint8_t>(size, fill);
        chipData = std::vector<uint8_t>(size, fill);
        ctx_->file.size = size;
    }
    // A NAND chip of `blocks` raw blocks (pages of page + spare bytes); chip byte i
    // holds a pattern of its block and offset, the file buffer a copy.
    void makeNand(uint32_t blocks, uint32_t page = 256, uint32_t spare = 16, uint32_t pagesPerBlock = 4)
    {
        chip_.PageSizeInByte = page;
        chip_.SpareSizeInByte = spare;
        chip_.BlockSizeInByte = page * pagesPerBlock;
        const uint32_t d = (page + spare) * pagesPerBlock;
        chip_.ChipSizeInByte = d * blocks;
        chip_.ICType = u"SPI_NAND";
        ctx_->is_NandChip = true;
        nandChip.resize(chip_.ChipSizeInByte);
        for (size_t i = 0; i < nandChip.size(); ++i) nandChip[i] = uint8_t((i / d) * 0x20 + (i % d) % 0x1F);
        file = nandChip;
        ctx_->file.nand_imageCount = 1;
        ctx_->file.nand_startBlock = {0};
        ctx_->file.nand_blockCount = {blocks};
        ctx_->file.nand_size = {chip_.ChipSizeInByte};
    }
    uint32_t rawBlock() const
    {
        return chip_.BlockSizeInByte / chip_.PageSizeInByte * (chip_.PageSizeInByte + chip_.SpareSizeInByte);
    }

    // ---- EditorServices
    bool busy() const override { return busyFlag; }
    bool result() const override { return resultFlag; }
    int32_t progressPercent() const override { return progress; }
    void setProgressPercent(int32_t value) override { progress = value; }
    Context::CKovaContext& context() override { return *ctx_; }
    memory::memory_id& chip() override { return chip_; }
    std::u16string imagePath() const override { return imagePathText; }
    std::u16string chipTypeText() const override { return chip_.TypeName; }
    void reportMessage(const std::u16string& text) override { messages.push_back(text); }
    void logLine(const std::u16string& text) override { logLines.push_back(text); }

    void setTargetVcc() override { calls.push_back("vcc on"); }
    void setTargetVccOff() override { calls.push_back("vcc off"); }
    void setTargetFlash() override { calls.push_back("target"); }
    void setSpiClock() override { calls.push_back("clock"); }
    void setReadIoMode() override { calls.push_back("io mode"); }
    void showBusyLeds(bool busyState) override { calls.push_back(busyState ? "leds busy" : "leds pass"); }
    void powerForViewer(bool on) override { calls.push_back(on ? "viewer power on" : "viewer power off"); }
    bool sendInstruction(const std::vector<uint8_t>& out, std::vector<uint8_t>& in) override
    {
        if (busyFlag) return false;
        sent.push_back(out);
        std::fill(in.begin(), in.end(), uint8_t(0));
        return true;
    }
    bool readStatusRegister(bool, uint8_t& status) override
    {
        if (busyFlag) return false;
        status = 0;
        return true;
    }
    bool setIoMode(int mode) override
    {
        if (busyFlag) return false;
        calls.push_back("io mode " + std::to_string(mode));
        return true;
    }
    bool supportsQuadIo() override { return !busyFlag; }
    bool editBeforeRead() override { calls.push_back("before read"); return true; }
    bool editAfterRead() override { calls.push_back("after read"); return true; }
    void recomputeNandGeometry() override { calls.push_back("nand geometry"); }
    void recalculateChecksums() override { calls.push_back("checksums"); }

    bool startChipRead() override
    {
        calls.push_back("chip read");
        if (refuseOperations) return false;
        busyFlag = true;
        if (ctx_->is_EditSaveChipMem) {
            const auto& bytes = ctx_->is_NandChip ? nandChip : chipData;
            std::string error;
            const std::u16string& name = ctx_->readToFilePath[0];
            kova::image::WriteBinary(kova::platform::PathFromText(name), bytes.data(), bytes.size(), &error);
            // As the drivers do: the name written is recorded.
            ctx_->readToFileName[0].fill(0);
            std::copy_n(name.begin(), std::min(name.size(), ctx_->readToFileName[0].size() - 1),
                        ctx_->readToFileName[0].begin());
        } else if (ctx_->is_NandChip) {
            chipData = nandChip;
        } else {
            chipData = chipOnRead.empty() ? chipData : chipOnRead;
            hasChip = true;
        }
        return true;
    }
    bool startLoadImage(const std::u16string& path) override
    {
        calls.push_back("load image");
        busyFlag = true;
        return true;
    }
    bool startLoadChosenImage(const Context::CKovaContext& chosen) override
    {
        return startLoadImage(chosen.file.LastLoadedFile);
    }
    // The load is left running (busy): the choices stay the test's to look at.
    bool startLoadNandImages(const Context::CKovaContext& described) override
    {
        if (busyFlag) return false;
        calls.push_back("load nand");
        lastNandDescription = described.file;
        busyFlag = true;
        return true;
    }
    Context::CFileContext lastNandDescription;
    bool scanNandBadBlocks() override { calls.push_back("scan"); return scanResult; }
    bool readNandRange(uint32_t start, uint32_t end) override
    {
        nandReads.emplace_back(start, end);
        if (busyFlag) return false;
        if (end > nandChip.size() || start >= end) return false;
        chipData.assign(nandChip.begin() + start, nandChip.begin() + end);
        return true;
    }
    // The save is held, busy, until the test ends it (finishSave) as the engine's
    // worker would.
    bool startSave(const engine::SaveSource& from, const std::filesystem::path& target, bool intelHex) override
    {
        calls.push_back(intelHex ? "save hex" : "save bin");
        if (refuseOperations || busyFlag) return false;
        if (from.readFile.empty() && bufferSize(from.buffer) == 0) return false;
        busyFlag = true;
        progress = 0;
        save = Save{from, target, intelHex};
        return true;
    }
    std::u16string saveFailure() const override { return failure; }
    // The held save done: the file written, a read's file removed, idle again.
    void finishSave()
    {
        ASSERT_TRUE(save);
        const Save job = *save;
        save.reset();
        std::vector<uint8_t> bytes;
        if (job.from.readFile.empty()) {
            const auto& buffer = job.from.buffer == EditBuffer::File ? file : chipData;
            bytes.assign(buffer.begin(), buffer.begin() + std::min<uint64_t>(job.from.length, buffer.size()));
        } else {
            std::ifstream in(job.from.readFile, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
            std::error_code ignored;
            std::filesystem::remove(job.from.readFile, ignored);
        }
        std::string error;
        resultFlag = job.intelHex ? kova::image::WriteIntelHex(job.file, bytes.data(), bytes.size(), &error)
                                  : kova::image::WriteBinary(job.file, bytes.data(), bytes.size(), &error);
        // As the engine's job: why the file could not be written.
        failure = resultFlag ? std::u16string() : std::u16string(error.begin(), error.end());
        progress = 100;
        busyFlag = false;
    }

    uint64_t bufferSize(EditBuffer buffer) const override
    {
        if (buffer == EditBuffer::File) return hasFile ? file.size() : 0;
        return hasChip ? chipData.size() : 0;
    }
    bool readBuffer(EditBuffer buffer, uint64_t offset, uint8_t* dst, size_t length) const override
    {
        if (bufferSize(buffer) == 0) return false;
        const auto& bytes = buffer == EditBuffer::File ? file : chipData;
        if (offset < bytes.size()) std::memcpy(dst, bytes.data() + offset, std::min<uint64_t>(length, bytes.size() - offset));
        return true;
    }
    bool writeFileBuffer(uint64_t offset, uint8_t value) override
    {
        writes.emplace_back(offset, value);
        if (!hasFile || offset >= file.size()) return false;
        file[offset] = value;
        return true;
    }

    // ---- state the tests set and read
    std::vector<uint8_t> file, chipData, nandChip, chipOnRead;
    bool hasFile = true, hasChip = true;
    bool busyFlag = false, resultFlag = true, scanResult = true, refuseOperations = false;
    int32_t progress = 0;
    std::u16string imagePathText;
    std::u16string failure;  // saveFailure()
    std::vector<std::string> calls;
    std::vector<std::u16string> messages, logLines;
    std::vector<std::pair<uint32_t, uint32_t>> nandReads;
    std::vector<std::pair<uint64_t, uint8_t>> writes;
    std::vector<std::vector<uint8_t>> sent;  // instructions the pages sent
    struct Save {
        engine::SaveSource from;
        std::filesystem::path file;
        bool intelHex = false;
    };
    std::optional<Save> save;  // the save held on the "worker"

private:
    std::unique_ptr<Context::CKovaContext> ctx_;
    memory::memory_id chip_;
};

}  // namespace kova::test
