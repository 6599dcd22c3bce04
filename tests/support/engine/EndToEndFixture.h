// The engine against an emulated programmer with a chip of the shipped chip
// database in its socket, driven by the chip's real driver plug-in: images loaded
// from files, operations started with Run and waited for as the user interface
// does, and the chip's content read from the emulator.
#pragma once
#include <fstream>
#include <thread>

#include "ChipInfoDb.h"
#include "EngineFixture.h"
#include "ImagePattern.h"
#include "kova/emu/Bench.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/TraceChecks.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {

class EndToEndFixture : public EngineFixture {
protected:
    // Puts the database chip `typeName` (optionally resized) in the socket of one
    // Zell (or where slot_ says), binds it in a new engine and sets the working
    // geometry.
    void start(const std::u16string& typeName, uint32_t chipSize = 0, std::vector<emu::BenchOption> options = {},
               double timeScale = 0, emu::BusyProfile busy = {})
    {
        std::optional<memory::memory_id> found;
        for (const auto& chip : CChipInfoDb::GetChipList(true, u"Zell"))
            if (chip.TypeName == typeName) found = chip;
        ASSERT_TRUE(found) << platform::Utf16ToUtf8(typeName) << " is not in the chip database";
        chip_ = *found;
        if (chipSize) chip_.ChipSizeInByte = chipSize;

        emu::Bench bench;
        bench.timeScale = timeScale;
        bench.busyProfile = busy;
        bench.programmers.push_back(emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Zell, 1));
        bench.programmers[0].firmware = "7.2.8";
        bench.programmers[0].chips.push_back({slot_, chip_, emu::DefaultChipModel(chip_), std::move(options), {}, 0});
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();

        makeEngine(slot_ == 3 ? Context::STARTUP_SOCKET : Context::STARTUP_APPLI_TQ_1);
        ASSERT_TRUE(engine_->Init(chip_, 0));
        engine_->setWorkingSizes(chip_.ChipSizeInByte, chip_.BlockSizeInByte, chip_.PageSizeInByte);
        ctx().runtime.InvokeFrom = 1;  // the Program command
        messages();
    }

    Context::CKovaContext& ctx() { return engine_->get_context(); }
    std::vector<uint8_t> chipContent() { return programmer().chipContent(slot_); }
    // Writes `bytes` straight into the socket's chip, as a used chip would come.
    void fillChip(const std::vector<uint8_t>& bytes)
    {
        auto target = programmer().chip(slot_)->content();
        std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
    }

    std::u16string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(work(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return work(name).u16string();
    }
    static std::vector<uint8_t> readFile(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
    }
    // Starts a job and waits until the engine is idle again; the job's result.
    bool finish(bool started)
    {
        EXPECT_TRUE(started);
        waitIdle();
        return started && ctx().runtime.getResult();
    }
    // The trace checks over the socket chip's frames since the last clearTrace.
    std::optional<std::string> traceFault()
    {
        return emu::FindTraceFault(emu::ChipFrames(programmer().trace(), slot_), programmer().traceDropped());
    }
    bool load(const std::vector<uint8_t>& image, const std::string& name = "image.bin")
    {
        return finish(engine_->LoadFile(writeFile(name, image)));
    }
    bool run(CProject::OPERATION_TYPE type) { return finish(engine_->Run(type)); }
    // The configured read of [from, from + length).
    bool read(uint32_t from, uint32_t length)
    {
        ctx().Read_CustomizedAddrFrom = from;
        ctx().Read_CustomizedDataLength = length;
        return run(CProject::READ_ANY_BY_PREFERENCE_CONFIGURATION);
    }

    memory::memory_id chip_;
    // Where start() puts the chip: 3 the socket (at most two data lines), 0
    // application memory 1 (four).
    int slot_ = 3;
};

}  // namespace kova::test
