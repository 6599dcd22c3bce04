// What the production window benchmarks share: KvProduction's frame offscreen on
// eight emulated Zells, each holding a W25Q128JV on application memory 1 at time
// scale 0; private user data and lock folders; waits on virtual time; the
// programmer search the window opens at start accepted as an operator does; the
// chip type applied to the sites (erase, program and verify) and an image of the
// given size loaded.
#pragma once
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedChips.h"
#include "KvProductionView.h"
#include "ManualDetection.h"
#include "ModalRunner.h"
#include "ProductionFrame.h"
#include "SearchDialog.h"
#include "UserPrompt.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/Delay.h"

namespace kova::bench {

inline uint8_t ProductionImageByte(size_t i) { return uint8_t(i * 7 + (i >> 11) + (i >> 19)); }

// The folders and environment come first, so that the application and the window
// see them.
struct ProductionFolders {
    explicit ProductionFolders(const char* name)
        : root(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid())))
    {
        for (const char* sub : {"user", "locks"}) std::filesystem::create_directories(root / sub);
        ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
        ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~ProductionFolders()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

class ProductionWindowBench {
public:
    static constexpr int kProgrammers = 8;

    // name: the temporary folder's prefix. Check ready() before use; a failure is
    // printed on stderr.
    ProductionWindowBench(const char* name, int& argc, char** argv, uint32_t imageBytes)
        : folders_(name), app_(argc, argv)
    {
        startup::ResolveEmulatedChipsFromDatabase();
        std::string bench = "time_scale = 0\n";
        for (int i = 0; i < kProgrammers; ++i)
            bench += "[programmer]\nmodel = Zell\nserial = " + std::to_string(600100 + i) +
                     "\nfirmware = 7.2.8\n[chip app1]\ntype = W25Q128JV\n";
        emu::BenchError error;
        if (!emu::Emulator::instance().loadText(bench, &error)) {
            std::fprintf(stderr, "bench: %s\n", error.describe().c_str());
            return;
        }
        const std::filesystem::path image = folders_.root / "image.bin";
        {
            std::ofstream out(image, std::ios::binary);
            std::vector<char> bytes(imageBytes);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(ProductionImageByte(i));
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        frame_ = std::make_unique<production::CMainFrame>();
        frame_->show();
        view().OnInitialUpdate();
        if (!view().engine()) {
            std::fprintf(stderr, "bench: the window made no engine\n");
            return;
        }
        engine().applySettings([](Context::CKovaContext& c) {
            c.chip.ChipTypeName = u"W25Q128JV-IQ";
            c.chip.ChipJedecID = 0xEF4018;
            c.Batch_ProductionOption = 0x07;  // erase, program, verify
        });
        view().ApplyChipTypeToSites();
        runUntilClosed();
        engine().loadImage(image.u16string());
        runUntilIdle();
        ready_ = true;
    }
    ~ProductionWindowBench()
    {
        if (frame_) view().OnDestroy();
    }
    ProductionWindowBench(const ProductionWindowBench&) = delete;
    ProductionWindowBench& operator=(const ProductionWindowBench&) = delete;

    bool ready() const { return ready_; }
    production::CKvProductionView& view() { return *frame_->view(); }
    engine::Engine& engine() { return *view().engine(); }
    emu::Programmer& programmer(int i) { return emu::Emulator::instance().programmer(size_t(i)); }
    void runUntilIdle()
    {
        while (engine().status().busy) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
    }
    // Turns the event loop until the command's polls (and the chip's binding) have
    // closed; false after two minutes.
    bool runUntilClosed()
    {
        QElapsedTimer clock;
        clock.start();
        while (view().anyCommandOpen() && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        return !view().anyCommandOpen();
    }
    // The record file's lines, printed.
    void printRecord()
    {
        std::ifstream record(view().run().recordFilePath());
        for (std::string line; std::getline(record, line);) std::printf("  log.txt: %s\n", line.c_str());
    }

private:
    // The programmer search as the operator accepts it: every model listed, scanned;
    // the chip selection with the W25Q128JV-IQ picked from "<All>".
    static int AcceptSearch(QDialog& dialog)
    {
        if (auto* chips = dynamic_cast<desk::CManualDetection*>(&dialog)) {
            chips->OnManufacturerClicked(1);
            const QList<QListWidgetItem*> rows =
                chips->memoryList()->findItems(QStringLiteral("W25Q128JV-IQ"), Qt::MatchExactly);
            if (rows.isEmpty()) return int(QDialog::Rejected);
            chips->memoryList()->setCurrentItem(rows.front());
            chips->FindChipByName();
            return dialog.result();
        }
        auto* search = dynamic_cast<production::CDlgSearch*>(&dialog);
        if (!search) return int(QDialog::Rejected);
        search->filter()->setCurrentText(QStringLiteral("All"));
        search->OnRescan();
        search->accept();
        return int(QDialog::Accepted);
    }

    ProductionFolders folders_;
    QApplication app_;
    platform::VirtualTimeScope waitsOnVirtualTime_;
    RecordingPrompt prompt_;
    ScopedUserPrompt promptScope_{&prompt_};
    desk::ScopedModalRunner dialogs_{&ProductionWindowBench::AcceptSearch};
    std::unique_ptr<production::CMainFrame> frame_;
    bool ready_ = false;
};

}  // namespace kova::bench
