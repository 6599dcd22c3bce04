// One chip kind's main job through the engine on the wall clock, as users run it:
// a bench with the kind's part on application memory 1 of one programmer, an engine
// bound to it, and each step (detect, erase, blank check, program, verify, read)
// timed on the wall clock beside the busy time the chip's datasheet gives for it.
// Shared by the real-time tests and bench_realtime.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChipInfoDb.h"
#include "MessageLineQueue.h"
#include "Project.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/TextCodec.h"
#include "kova/testsupport/ScaledBench.h"
#include "kova/testsupport/ScratchFolder.h"
#include "kova/testsupport/WaitUntil.h"

namespace kova::realtime {

namespace fs = std::filesystem;

constexpr uint32_t MiB = 0x100000;

struct Kind {
    const char* name;
    const char16_t* type;  // a part of the chip database
    bool defaultBench;     // the chip of the built-in bench (the part's ID), not the part itself
    bool nand;
    uint32_t size;         // serial flash: the chip's size (0: the database's); SPI NAND: blocks
    uint32_t imageSize;    // serial flash: the image programmed from address 0 (0: the whole chip)
    double testTimeScale;  // the real-time tests' scale, which bounds each to a few seconds
};

// The default bench's chip, then one part of each kind.
inline constexpr Kind kKinds[] = {
    {"DefaultBenchChip", u"W25Q128JV-IQ", true, false, 0, 2 * MiB, 0.05},
    {"DataFlash", u"AT45DB041E", false, false, 0, 0, 0.1},
    {"FourByteNor", u"W25Q256FV", false, false, 0, 16 * MiB + 64 * 1024, 0.01},
    {"TwoDies", u"S70FL256P", false, false, 0, 16 * MiB + 64 * 1024, 0.01},
    {"Octal", u"MX25UM51245G", false, false, 0, 2 * MiB, 0.01},
    {"SpiNand", u"W25N01GVxxIT", false, true, 8, 0, 0.1},
};

// A step's outcome: wall time, and the chip's busy time for it at time scale 1.
struct StepTime {
    bool ok = false;
    double wallSeconds = 0;
    double chipSeconds = 0;
};

// Private data, store and lock folders, and the build's plug-ins and data, for the
// life of the object.
class World {
public:
    World() : scratch_({"user", "locks", "work"})
    {
        const char* bin = std::getenv("KOVATRON_BUILD_BIN");
        const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
        const fs::path binFolder = bin ? fs::path(bin) : fs::exists(here / "ChipDll") ? here : here / ".." / ".." / "bin";
        env_.set("KOVATRON_MODULE_DIR", binFolder);
        env_.set("KOVATRON_COMMON_DATA", binFolder / ".." / "share" / "kovatron");
        env_.set("XDG_DATA_HOME", scratch_.path() / "user");
        env_.set("KOVATRON_RUNTIME_DIR", scratch_.path() / "locks");
        env_.unset("KOVATRON_VMPOOL_DIR");
        while (!PopMessageLine().empty()) {}
    }
    fs::path work(const std::string& name) const { return scratch_.path() / "work" / name; }

private:
    test::ScratchFolder scratch_;
    test::ScopedEnvSet env_;
};

class KindRun {
public:
    // The part in a new bench at `timeScale`, bound in a new engine; false with the reason.
    bool start(const Kind& kind, double timeScale, std::string& error)
    {
        kind_ = kind;
        std::optional<memory::memory_id> found;
        for (const auto& chip : CChipInfoDb::GetChipList(!kind.nand, kind.nand ? u"Quor" : u"Zell"))
            if (chip.TypeName == kind.type) found = chip;
        if (!found) return fail(error, "not in the chip database");
        chip_ = *found;
        if (kind.nand) {
            realPage_ = chip_.PageSizeInByte + chip_.SpareSizeInByte;
            realBlock_ = realPage_ * (chip_.BlockSizeInByte / chip_.PageSizeInByte);
            chip_.ChipSizeInByte = kind.size * realBlock_;
        } else if (kind.size) {
            chip_.ChipSizeInByte = kind.size;
        }

        emu::BenchError benchError;
        if (kind.defaultBench) {
            if (!emu::Emulator::instance().loadText(test::ScaledDefaultBench(std::to_string(timeScale)), &benchError))
                return fail(error, benchError.describe());
        } else if (!loadBench(timeScale, benchError)) {
            return fail(error, benchError.describe());
        }


        engine_.reset();
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1);
        if (!engine_->Init(chip_, 0)) return fail(error, "the chip driver did not bind");
        Context::CKovaContext& ctx = engine_->get_context();
        ctx.runtime.InvokeFrom = 1;
        ctx.chip.ApplyUnProtectBlock = true;  // parts that power up protected
        ctx.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF;  // the image alone is programmed
        // The configured read covers the whole chip.
        ctx.Read_CustomizedAddrFrom = 0;
        ctx.Read_CustomizedDataLength = chip_.ChipSizeInByte;
        if (kind.nand) {
            ctx.is_NandChip = true;
            engine_->setWorkingSizes(chip_.ChipSizeInByte, realBlock_, realPage_);
        } else {
            engine_->setWorkingSizes(chip_.ChipSizeInByte, chip_.BlockSizeInByte, chip_.PageSizeInByte);
        }
        while (!PopMessageLine().empty()) {}
        return true;
    }

    // Every chip select of the part: its dies on two chip selects one after the other.
    std::vector<uint8_t> chipContent()
    {
        std::vector<uint8_t> all;
        for (int slot : {0, 2}) {
            const std::vector<uint8_t> part = programmer().chipContent(slot);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    // Every byte of a serial flash written, as a used chip comes (an SPI NAND keeps
    // its factory bad-block marks as they are).
    void fillChip(uint8_t value)
    {
        if (kind_.nand) return;
        for (int slot : {0, 2})
            programmer().withChip(slot, [value](emu::MemoryChip* c) {
                if (c) std::fill(c->content().begin(), c->content().end(), value);
            });
    }

    // Automatic detection: every supply from the lowest up, as the user interface runs
    // it; or only at the bound chip's supply (the manual supply choice).
    StepTime detect(bool atChipSupply = false)
    {
        engine_->get_context().power.Misc_ApplyManualSelectVcc = atChipSupply;
        return timed([this] {
            std::vector<memory::memory_id> found;
            return engine_->readIds(found) && std::any_of(found.begin(), found.end(), [this](const auto& c) {
                       return c.TypeName == chip_.TypeName;
                   });
        });
    }
    StepTime run(CProject::OPERATION_TYPE type)
    {
        return timed([&] { return finish(engine_->Run(type)); });
    }
    // The image from a file: serial flash from address 0; SPI NAND main areas from block 0.
    StepTime load(const std::vector<uint8_t>& image, const fs::path& file)
    {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!kind_.nand) return timed([&] { return finish(engine_->LoadFile(file.u16string())); });
        auto& f = engine_->get_context().file;
        f.nand_UsePartitionFile = false;
        f.nand_imageCount = 1;
        f.nand_imageNames = {file.u16string()};
        f.nand_startBlock = {0};
        f.nand_blockCount = {kind_.size};
        f.nand_SpareAreaUseFile = {false};
        f.nand_imageOverBadBlocks = {true};
        f.nand_skipBadBlocks = true;
        return timed([&] { return finish(engine_->LoadNandFile()); });
    }
    // The image a kind programs.
    std::vector<uint8_t> image() const
    {
        const size_t size = kind_.nand ? size_t(kind_.size) * chip_.BlockSizeInByte
                            : kind_.imageSize ? kind_.imageSize
                                              : size_t(chip_.ChipSizeInByte);
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 13 + (i >> 9) + 3);
        return bytes;
    }
    // Where `data` (a whole chip's raw bytes, as the chip or a whole read holds them)
    // differs from the image: the first offset, or nothing. Serial flash holds the
    // image, then 0xFF; SPI NAND holds it in the main areas of its first blocks.
    std::optional<size_t> firstDifference(const std::vector<uint8_t>& data, const std::vector<uint8_t>& image) const
    {
        if (kind_.nand) {
            const uint32_t page = chip_.PageSizeInByte;
            for (size_t p = 0; p < image.size() / page; ++p) {
                const size_t raw = p * realPage_;
                if (data.size() < raw + page) return raw;
                if (!std::equal(image.begin() + long(p * page), image.begin() + long((p + 1) * page), data.begin() + long(raw)))
                    return raw;
            }
            return std::nullopt;
        }
        if (data.size() < chip_.ChipSizeInByte) return data.size();
        const auto [at, _] = std::mismatch(image.begin(), image.end(), data.begin());
        if (at != image.end()) return size_t(at - image.begin());
        const auto rest = std::find_if(data.begin() + long(image.size()), data.begin() + long(chip_.ChipSizeInByte),
                                       [](uint8_t b) { return b != 0xFF; });
        if (rest != data.begin() + long(chip_.ChipSizeInByte)) return size_t(rest - data.begin());
        return std::nullopt;
    }

    const std::vector<uint8_t>& readData() const { return engine_->programmer(0).readData; }
    const memory::memory_id& chip() const { return chip_; }
    // The queued log lines (emptied), one a line.
    static std::string lines()
    {
        std::string text;
        for (std::u16string line = PopMessageLine(); !line.empty(); line = PopMessageLine())
            text += platform::Utf16ToUtf8(line) + "\n";
        return text;
    }
    void stop() { engine_.reset(); }

private:
    static emu::Programmer& programmer() { return emu::Emulator::instance().programmer(0); }
    // One programmer with the part on application memory 1.
    bool loadBench(double timeScale, emu::BenchError& error)
    {
        emu::Bench bench;
        bench.timeScale = timeScale;
        bench.programmers.push_back(
            emu::ProgrammerSpec::Defaults(kind_.nand ? emu::ProgrammerModel::Quor : emu::ProgrammerModel::Zell, 1));
        if (!kind_.nand) bench.programmers[0].firmware = "7.2.8";
        bench.programmers[0].chips.push_back({0, chip_, kind_.nand ? "spi-nand" : emu::DefaultChipModel(chip_), {}, {}, 0});
        return emu::Emulator::instance().load(bench, &error);
    }
    static bool fail(std::string& error, const std::string& why)
    {
        error = why;
        return false;
    }
    std::chrono::microseconds chargedBusy()
    {
        std::chrono::microseconds sum{0};
        for (int slot : {0, 2})
            programmer().withChip(slot, [&sum](emu::MemoryChip* c) {
                if (c) sum += c->chargedBusyTime();
            });
        return sum;
    }
    // Waits on the wall clock as the user interface's timers do. A job that never
    // ends fails the step, and the log it shows says so.
    bool finish(bool started)
    {
        if (!started) return false;
        if (!test::WaitUntil([this] { return !engine_->get_context().runtime.isBusy(); },
                             std::chrono::microseconds(500))) {
            PushMessageLines(u"The job did not end within the test's wait limit.");
            return false;
        }
        return engine_->get_context().runtime.getResult();
    }
    template <class Step>
    StepTime timed(Step step)
    {
        const auto busyBefore = chargedBusy();
        const auto start = std::chrono::steady_clock::now();
        StepTime t;
        t.ok = step();
        t.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t.chipSeconds = double((chargedBusy() - busyBefore).count()) / 1e6;
        return t;
    }

    Kind kind_{};
    memory::memory_id chip_;
    uint32_t realPage_ = 0, realBlock_ = 0;
    std::unique_ptr<CProject> engine_;
};

}  // namespace kova::realtime
