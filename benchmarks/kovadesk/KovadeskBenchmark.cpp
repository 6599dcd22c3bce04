// Kovadesk's window never freezes: the main frame, offscreen, loads, programs and
// verifies an image as large as an emulated chip without busy time, each from its
// command as a user gives it, while another thread queues 10,000 log lines. A 1 ms
// timer records every turn of the GUI's event loop; the longest gap between two
// turns is the figure (target under 50 ms). Beside it: how much of that gap the GUI
// thread ran, and how long it waited for a processor while runnable (the kernel's
// run-queue wait): on a loaded machine a gap the thread spent waiting for a
// processor is the scheduler's, not the window's. Each step's time runs from the command
// until the engine is idle (to compare with bench_operations); the view returns to
// idle at the next tick of its 600 ms command timer, shown beside it.
// Exits non-zero when a step fails or the chip does not hold the image, and with
// --enforce when the longest gap misses its target (BenchOptions.h).
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../BenchOptions.h"
#include "../LoopWatch.h"
#include "ChipChooser.h"
#include "ChipInfoDb.h"
#include "CommandIds.h"
#include "EmulatedChips.h"
#include "ImageFileLoader.h"
#include "KovadeskView.h"
#include "LogPanel.h"
#include "MainFrame.h"
#include "MessageLineQueue.h"
#include "ModalRunner.h"
#include "UserPrompt.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/Delay.h"
#include "kova/platform/TextCodec.h"
#include "kova/testsupport/QtPoolThreads.h"

namespace fs = std::filesystem;
using namespace kova::desk;

namespace {

constexpr int kLogLines = 10000;

uint8_t ImageByte(size_t i) { return uint8_t(i * 7 + (i >> 11) + (i >> 19)); }

using kova::bench::LoopWatch;

// Turns the event loop until done() holds.
template <typename Done>
void RunUntil(Done done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 64);
    if (!options) return 2;
    const uint32_t size = options->bytes();
    const fs::path root = fs::temp_directory_path() / ("kova-bench-desk-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // Supply and settle waits on virtual time, as in bench_operations.
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    kova::startup::ResolveEmulatedChipsFromDatabase();

    // FM25Q128 (a plain family) made as large as the image, 4-byte addresses from power-up.
    std::optional<memory::memory_id> chip;
    for (const auto& c : kova::CChipInfoDb::GetChipList(true, u"Zell"))
        if (c.TypeName == u"FM25Q128") chip = c;
    if (!chip) {
        std::fprintf(stderr, "bench: FM25Q128 is not in the chip database\n");
        return 1;
    }
    chip->ChipSizeInByte = size;
    chip->AddrWidth = 4;
    kova::emu::Bench bench;
    bench.timeScale = 0;
    bench.programmers.push_back(kova::emu::ProgrammerSpec::Defaults(kova::emu::ProgrammerModel::Zell, 1));
    bench.programmers[0].firmware = "7.2.8";
    bench.programmers[0].chips.push_back(
        {0, *chip, kova::emu::DefaultChipModel(*chip), {{"four_byte", "yes", 0}, {"four_byte_power_up", "yes", 0}}, {}, 0});
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().load(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return 1;
    }
    const fs::path image = root / "image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        std::vector<char> piece(1 << 20);
        for (size_t at = 0; at < size; at += piece.size()) {
            for (size_t i = 0; i < piece.size(); ++i) piece[i] = char(ImageByte(at + i));
            out.write(piece.data(), std::streamsize(piece.size()));
        }
    }

    kova::RecordingPrompt prompt;
    kova::ScopedUserPrompt promptScope(&prompt);
    kova::RecordingChipChooser chooser;
    kova::ScopedChipChooser chooserScope(&chooser);
    CMainFrame frame(MakeDeskDialogs());
    frame.resize(1040, 720);
    frame.show();
    KovadeskView& view = *frame.view();
    LoopWatch watch;
    view.OnInitialUpdate();
    view.OnDetectChipTimer();
    RunUntil([&] { return !view.detectionRunning(); });
    // The chip as the selection would bind it, at the image's size (its command
    // bytes with 4-byte addresses, as the part powers up).
    view.engine()->applySettings([](Context::CKovaContext& c) { c.serialFlash.SerialFlashCmdTable.AddrLen = 4; });
    if (!view.engine()->chooseChip(*chip, 0)) {
        std::fprintf(stderr, "bench: the chip did not bind\n");
        return 1;
    }
    kova::engine::Engine& engine = *view.engine();
    engine.applySettings([](Context::CKovaContext& c) { c.Prog_PaddingCharacterWhenProgrammingWholeChip = 0xFF; });

    std::atomic<bool> stop{false};
    std::thread chatter([&stop] {
        for (int i = 0; i < kLogLines && !stop; ++i) {
            kova::PushMessageLines(u"Benchmark line " + kova::platform::Utf8ToUtf16(std::to_string(i)));
            if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::printf("Kovadesk offscreen: %.1f MiB image, FM25Q128 on an emulated Zell (time scale 0), %d log lines\n",
                size / double(1 << 20), kLogLines);
    bool ok = true;
    double longest = 0, longestRan = 0, longestWaited = 0;
    auto keepLongest = [&] {
        if (watch.longestMs() <= longest) return;
        longest = watch.longestMs();
        longestRan = watch.ranMs();
        longestWaited = watch.waitedMs();
    };
    auto step = [&](const char* name, int command, auto start) {
        watch.reset();
        QElapsedTimer clock;
        clock.start();
        start();
        RunUntil([&] { return !engine.status().busy; });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        RunUntil([&] { return !view.commandTimerActive(command); });
        const double shown = double(clock.nsecsElapsed()) / 1e9;
        const bool passed = engine.status().result;
        keepLongest();
        std::printf("%-8s %7.3f s  %7.1f MB/s  (view idle after %.3f s)  longest event-loop gap %6.1f ms "
                    "(ran %.1f, waited for a CPU %.1f)%s\n",
                    name, seconds, size / seconds / 1e6, shown, watch.longestMs(), watch.ranMs(), watch.waitedMs(),
                    passed ? "" : "  FAILED");
        ok = ok && passed;
    };
    step("load", ID_LOAD_FILE, [&] {
        // The image-file dialog as a user fills it in: the path typed, then OK.
        ScopedModalRunner answer([&image](QDialog& dialog) {
            auto* loader = dynamic_cast<CImageFileLoader*>(&dialog);
            if (!loader) return int(QDialog::Rejected);
            loader->pathCombo()->setEditText(QString::fromStdU16String(image.u16string()));
            loader->accept();
            return loader->result();
        });
        view.OnCommand(ID_LOAD_FILE);
    });
    step("program", ID_PROGRAM, [&] { frame.action(ID_PROGRAM)->trigger(); });
    step("verify", ID_VERIFY, [&] { frame.action(ID_VERIFY)->trigger(); });
    stop = true;
    chatter.join();
    // The rest of the lines as the next command's end would show them.
    watch.reset();
    view.OnCommandTimer(ID_NO_OPERATION);
    QCoreApplication::processEvents();
    keepLongest();
    std::printf("log rows %d; longest event-loop gap %.1f ms (target under 50 ms%s); in it the GUI thread ran "
                "%.1f ms and waited %.1f ms for a CPU\n",
                view.logList()->model().rowCount(), longest, longest < 50 ? "" : ", missed", longestRan,
                longestWaited);

    const std::vector<uint8_t> content = kova::emu::Emulator::instance().programmer(0).chipContent(0);
    bool holds = content.size() >= size;
    for (size_t i = 0; holds && i < size; ++i) holds = content[i] == ImageByte(i);
    if (!holds) std::fprintf(stderr, "bench: the chip does not hold the image\n");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // The window painted on Qt's pool: its threads end here, while the application
    // lives, so that a run under the leak check does not take one still ending for a leak.
    if (const char* failure = kova::test::EndQtPoolThreads()) {
        std::fprintf(stderr, "bench: %s\n", failure);
        ok = false;
    }
    return ok && holds && options->passes(longest < 50) ? 0 : 1;
}
