// The production window never freezes: offscreen, with eight programmers each
// holding a 16 MiB serial flash (time scale 0), it runs an Auto Batch on every
// site at once while the sites report their states and counts to the window. A
// 1 ms timer records every turn of the GUI's event loop; the longest gap between
// two turns is the figure (target under 50 ms). Prints each site's result and the
// record file's lines; exits non-zero when the run cannot start or a site fails.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../BenchOptions.h"
#include "../LoopWatch.h"
#include "EmulatedChips.h"
#include "KvProductionView.h"
#include "ModalRunner.h"
#include "ProductionFrame.h"
#include "SearchDialog.h"
#include "UserPrompt.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/Delay.h"

namespace fs = std::filesystem;

namespace {

uint8_t ImageByte(size_t i) { return uint8_t(i * 7 + (i >> 11) + (i >> 19)); }

using kova::bench::LoopWatch;

}  // namespace

int main(int argc, char** argv)
{
    const auto options = kova::bench::ParseOptions(argc, argv, 16, 1, 16);
    if (!options) return 2;
    const uint32_t size = options->bytes();
    const fs::path root = fs::temp_directory_path() / ("kova-bench-production-" + std::to_string(::getpid()));
    for (const char* sub : {"user", "locks"}) fs::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    kova::platform::VirtualTimeScope waitsOnVirtualTime;
    kova::startup::ResolveEmulatedChipsFromDatabase();

    std::string bench = "time_scale = 0\n";
    for (int i = 0; i < 8; ++i)
        bench += "[programmer]\nmodel = Zell\nserial = " + std::to_string(600100 + i) +
                 "\nfirmware = 7.2.8\n[chip app1]\ntype = W25Q128JV\n";
    kova::emu::BenchError error;
    if (!kova::emu::Emulator::instance().loadText(bench, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
        return 1;
    }
    const fs::path image = root / "image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = char(ImageByte(i));
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    kova::RecordingPrompt prompt;
    kova::ScopedUserPrompt promptScope(&prompt);
    // The programmer search the window opens at start, as the operator accepts it:
    // every model listed, scanned.
    kova::desk::ScopedModalRunner dialogs([](QDialog& dialog) {
        auto* search = dynamic_cast<kova::production::CDlgSearch*>(&dialog);
        if (!search) return int(QDialog::Rejected);
        search->filter()->setCurrentText(QStringLiteral("All"));
        search->OnRescan();
        search->accept();
        return int(QDialog::Accepted);
    });
    kova::production::CMainFrame frame;
    frame.show();
    kova::production::CKvProductionView& view = *frame.view();
    view.OnInitialUpdate();
    kova::engine::Engine& engine = *view.engine();
    engine.applySettings([](Context::CKovaContext& c) {
        c.chip.ChipTypeName = u"W25Q128JV-IQ";
        c.chip.ChipJedecID = 0xEF4018;
        c.Batch_ProductionOption = 0x07;  // erase, program, verify
    });
    view.ApplyChipTypeToSites();
    auto runUntilIdle = [&] {
        while (engine.status().busy) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
    };
    engine.loadImage(image.u16string());
    runUntilIdle();

    std::printf("KvProduction offscreen: Auto Batch of a %.1f MiB image on 8 emulated Zells (W25Q128JV, time scale 0)\n",
                size / double(1 << 20));
    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    view.setSiteCount(8);
    if (!engine.startSites(kova::engine::Operation::Auto, view.sites().sites())) {
        std::fprintf(stderr, "bench: the engine refused the run\n");
        return 1;
    }
    runUntilIdle();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    view.OnLogPollTimer();
    view.TallyResults();
    std::printf("run %.3f s; passed %d, failed %d; longest event-loop gap %.1f ms (target under 50 ms%s)\n", seconds,
                view.passCount(), view.failCount(), watch.longestMs(), watch.longestMs() < 50 ? "" : ", missed");
    std::ifstream record(view.recordFilePath());
    for (std::string line; std::getline(record, line);) std::printf("  log.txt: %s\n", line.c_str());
    const bool everySitePassed = view.passCount() == 8 && view.failCount() == 0;
    if (!everySitePassed) std::printf("not every site passed: the run is wrong\n");
    view.OnDestroy();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return everySitePassed && options->passes(watch.longestMs() < 50) ? 0 : 1;
}
