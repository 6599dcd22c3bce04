// A world for Kovadesk's tests: private data and lock folders, plug-ins and data of
// the build, virtual time, recorded prompts and chip choices, an emulator bench per
// test, and the main frame with its view (offscreen).
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "ChipChooser.h"
#include "ImageFileLoader.h"
#include "ModalRunner.h"
#include "CommandIds.h"
#include "EmulatedChips.h"
#include "KovadeskView.h"
#include "LogPanel.h"
#include "MainFrame.h"
#include "MessageLineQueue.h"
#include "UserPrompt.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {

namespace fs = std::filesystem;

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    // Run by hand without ctest's environment: offscreen still, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

// One Zell with a 128 Mbit serial flash on application memory 1, no busy time.
inline std::string ZellBench(const std::string& firmware = "7.2.8")
{
    return "time_scale = 0\n[programmer]\nmodel = Zell\nfirmware = " + firmware +
           "\n[chip app1]\ntype = W25Q128JV\n";
}

class DeskFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        scratch_.emplace(std::initializer_list<const char*>{"user", "locks", "work"});
        root_ = scratch_->path();
        const char* bin = std::getenv("KOVATRON_BUILD_BIN");
        bin_ = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / "bin";
        env_.set("KOVATRON_MODULE_DIR", bin_);
        env_.set("KOVATRON_COMMON_DATA", bin_ / ".." / "share" / "kovatron");
        env_.set("XDG_DATA_HOME", root_ / "user");
        env_.set("KOVATRON_RUNTIME_DIR", root_ / "locks");
        env_.unset("KOVATRON_VMPOOL_DIR");
        startup::ResolveEmulatedChipsFromDatabase();
        while (!PopMessageLine().empty()) {}
    }
    void TearDown() override
    {
        frame_.reset();
        scratch_.reset();
        env_.clear();
    }

    void loadBench(const std::string& text)
    {
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().loadText(text, &error)) << error.describe();
    }
    emu::Programmer& programmer() { return emu::Emulator::instance().programmer(0); }

    // The frame as the program makes it, connected (the first update) but not shown.
    desk::CMainFrame& start(const std::string& bench, std::unique_ptr<desk::DeskDialogs> dialogs = nullptr)
    {
        loadBench(bench);
        frame_ = std::make_unique<desk::CMainFrame>(dialogs ? std::move(dialogs) : desk::MakeDeskDialogs());
        view().ConnectProgrammer(0);
        return *frame_;
    }
    desk::KovadeskView& view() { return *frame_->view(); }
    ui::CMyListCtrl& log() { return *view().logList(); }

    // Lets the engine finish its job and the queued events arrive.
    void settle()
    {
        for (;;) {
            QCoreApplication::processEvents();
            if (!view().engine() || (!view().engine()->status().busy && !view().detectionRunning())) break;
            std::this_thread::yield();
        }
        QCoreApplication::processEvents();
    }
    // The log rows without their time stamps.
    std::vector<QString> rows()
    {
        std::vector<QString> out;
        for (int i = 0; i < log().rowCount(); ++i) {
            const QString row = log().rowText(i);
            const int stamp = row.indexOf(QStringLiteral(":    "));
            out.push_back(stamp < 0 ? row : row.mid(stamp + 5));
        }
        return out;
    }
    int rowOf(const QString& text)
    {
        const std::vector<QString> all = rows();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == text) return int(i);
        return -1;
    }
    bool hasRow(const QString& text) { return rowOf(text) >= 0; }
    bool anyRowContains(const QString& part)
    {
        for (const QString& row : rows())
            if (row.contains(part)) return true;
        return false;
    }
    // Detection after the connection: the detection timer's tick, then its end.
    void detect()
    {
        view().OnDetectChipTimer();
        settle();
    }
    std::u16string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path file = root_ / "work" / name;
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return file.u16string();
    }
    // Loads an image through the load command, typing its path into the dialog.
    void loadImage(const std::u16string& path)
    {
        onDialog_ = [path](QDialog& dialog) {
            auto& loader = dynamic_cast<desk::CImageFileLoader&>(dialog);
            loader.pathCombo()->setEditText(QString::fromStdU16String(path));
            loader.accept();
            return loader.result();
        };
        view().OnCommand(desk::ID_LOAD_FILE);
        onDialog_ = nullptr;
        settle();
        view().OnCommandTimer(desk::ID_LOAD_FILE);
    }

    // Virtual time unless a fixture runs on the wall clock (it resets this).
    std::optional<platform::VirtualTimeScope> virtualTime_{std::in_place};
    RecordingPrompt prompt_;
    ScopedUserPrompt promptScope_{&prompt_};
    // The program's own dialogs: each one run is recorded by its object name and
    // worked by onDialog_ (without one it is dismissed, as with Esc).
    std::vector<QString> dialogsRun_;
    std::function<int(QDialog&)> onDialog_;
    desk::ScopedModalRunner runner_{[this](QDialog& dialog) {
        dialogsRun_.push_back(dialog.objectName());
        return onDialog_ ? onDialog_(dialog) : int(QDialog::Rejected);
    }};
    RecordingChipChooser chooser_;
    ScopedChipChooser chooserScope_{&chooser_};
    std::optional<ScratchFolder> scratch_;
    ScopedEnvSet env_;
    fs::path root_;
    fs::path bin_;
    std::unique_ptr<desk::CMainFrame> frame_;
};

}  // namespace kova::test
