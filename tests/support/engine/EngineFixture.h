// A world for the engine tests: private data, store and lock folders, plug-ins
// from the build's ChipDll, virtual time, recorded message boxes and an emulator
// bench per test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BusSetup.h"
#include "MessageLineQueue.h"
#include "Project.h"
#include "UserPrompt.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/logsink.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/ScratchFolder.h"
#include "kova/testsupport/WaitUntil.h"

namespace kova::test {

// The refusal of a run started while another runs.
inline const std::u16string kAnotherOperation = u"Error: Another read or write operation is running. Aborted.";

namespace fs = std::filesystem;

// A 3.3 V serial NOR flash in the socket, cut to 64 KiB: the engine tests use its
// ID and supply only, and a full 16 MiB content would cost every test its setting-up.
inline const std::string kSocketChip = "[chip socket]\ntype = W25Q128JV\nsize = 0x10000\n";

// One programmer of the given model with the socket chip.
inline std::string OneProgrammerBench(const std::string& model = "Zell", const std::string& extra = {})
{
    return "time_scale = 0\n[programmer]\nmodel = " + model + "\nfirmware = 7.2.8\n" + extra + kSocketChip;
}

// A chip record bound to the test driver plug-in of that name.
inline memory::memory_id TestChip(const std::u16string& voltage = u"3.3V", const std::u16string& family = u"W25Qxx",
                                  const std::u16string& library = u"kvtest_chipdrv")
{
    memory::memory_id chip;
    chip.TypeName = u"W25Q128JV";
    chip.ICType = u"SPI_NOR";
    chip.Class = family;
    chip.OperationDll = library;
    chip.Voltage = voltage;
    chip.UniqueID = 0xEF4018;
    chip.ChipSizeInByte = 0x1000000;
    chip.SectorSizeInByte = 0x1000;
    chip.BlockSizeInByte = 0x10000;
    chip.PageSizeInByte = 0x100;
    return chip;
}

// The command table a bus reset leaves: the driver's bytes with the single-I/O row
// of the chip's class.
inline Context::CSerialFlashCmdTable AfterBusReset(Context::CSerialFlashCmdTable driverBytes,
                                                   const memory::memory_id& chip)
{
    engine::ApplyCommandRow(driverBytes, engine::kIoSingle, {chip.Class, chip.TypeName, false});
    return driverBytes;
}

// A message box that stays open until the test closes it, so that a worker can
// be held in the middle of its operation.
class GatePrompt : public UserPrompt {
public:
    Answer ask(const std::u16string& text, const std::u16string&, Buttons, Icon) override
    {
        std::unique_lock lock(mutex_);
        shown_.push_back(text);
        changed_.notify_all();
        if (!changed_.wait_for(lock, kWaitLimit, [this] { return open_; }))
            ADD_FAILURE() << "the test never closed the held message box";
        return Answer::Ok;
    }
    void waitUntilShown()
    {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, kWaitLimit, [this] { return !shown_.empty(); }))
            << "the held message box was never shown";
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::u16string> shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::u16string> shown_;
    bool open_ = false;
};

// The log of one test, in the user data folder the fixture set: open while this
// object lives, read back as the texts of its entries (time stamps taken off).
class LogCapture {
public:
    explicit LogCapture(const fs::path& userDataHome) : file_(userDataHome / "Kovatron" / "EngineTest.log")
    {
        fs::remove(file_);
        EXPECT_EQ(log_init_c("EngineTest"), 0);
    }
    ~LogCapture() { log_exit_c(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> entries() const
    {
        // "yyyy-mm-dd hh:mm:ss.mmm <text>"; a text with line breaks goes on over
        // the following lines.
        static constexpr size_t kStamp = 24;
        std::vector<std::string> out;
        std::ifstream in(file_, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            const bool stamped = line.size() >= kStamp && line[4] == '-' && line[10] == ' ' && line[19] == '.' &&
                                 line[kStamp - 1] == ' ';
            if (stamped || out.empty()) out.push_back(stamped ? line.substr(kStamp) : line);
            else out.back() += "\n" + line;
        }
        return out;
    }
    // Whether `expected` appear among the entries in this order (others between them).
    ::testing::AssertionResult inOrder(const std::vector<std::string>& expected) const
    {
        const std::vector<std::string> all = entries();
        auto at = all.begin();
        for (const std::string& text : expected) {
            at = std::find(at, all.end(), text);
            if (at == all.end()) return ::testing::AssertionFailure() << "missing or out of order: \"" << text << "\"";
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

private:
    fs::path file_;
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.emplace(std::initializer_list<const char*>{"user", "locks", "work"});
        root_ = scratch_->path();
        fs::permissions(root_ / "locks", fs::perms::owner_all, fs::perm_options::replace);
        // The build's bin folder; run by hand, the one beside tests/bin.
        const char* bin = std::getenv("KOVATRON_BUILD_BIN");
        bin_ = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / "bin";
        env_.set("KOVATRON_MODULE_DIR", bin_);
        env_.set("KOVATRON_COMMON_DATA", bin_ / ".." / "share" / "kovatron");
        env_.set("XDG_DATA_HOME", root_ / "user");
        env_.unset("KOVATRON_VMPOOL_DIR");  // memory stores, as users get them
        // The engine counter counts this test's engines only.
        env_.set("KOVATRON_RUNTIME_DIR", root_ / "locks");
        while (!PopMessageLine().empty()) {}
    }

    void TearDown() override
    {
        engine_.reset();
        scratch_.reset();
        env_.clear();
    }

    void loadBench(const std::string& text)
    {
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().loadText(text, &error)) << error.describe();
    }
    emu::Programmer& programmer(size_t index = 0) { return emu::Emulator::instance().programmer(index); }

    // Replaces the engine as the program does on reconnection: the old one goes first.
    CProject& makeEngine(Context::STARTUP_MODE target = Context::STARTUP_SOCKET)
    {
        engine_.reset();
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, target);
        return *engine_;
    }

    // Waits until the engine is idle again. The wait moves no virtual time: only the
    // job's own waits move the chip's clock.
    void waitIdle()
    {
        EXPECT_TRUE(WaitUntil([this] { return !engine_ || !engine_->get_context().runtime.isBusy(); }))
            << "the engine's job did not end";
    }

    // The queued lines without their time stamps; the queue is emptied.
    static std::vector<std::u16string> messages()
    {
        std::vector<std::u16string> lines;
        for (std::u16string line = PopMessageLine(); !line.empty(); line = PopMessageLine()) {
            size_t stamp = line.find(u":    ");
            lines.push_back(stamp == std::u16string::npos ? line : line.substr(stamp + 5));
        }
        return lines;
    }
    static bool contains(const std::vector<std::u16string>& lines, const std::u16string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    fs::path work(const std::string& name) const { return root_ / "work" / name; }
    fs::path chipDll() const { return bin_ / "ChipDll"; }

    // Reset it for a test that runs on the wall clock.
    std::optional<platform::VirtualTimeScope> virtualTime_{std::in_place};
    RecordingPrompt prompt_;
    ScopedUserPrompt promptScope_{&prompt_};
    std::optional<ScratchFolder> scratch_;
    ScopedEnvSet env_;
    fs::path root_;
    fs::path bin_;
    std::unique_ptr<CProject> engine_;
};

}  // namespace kova::test
