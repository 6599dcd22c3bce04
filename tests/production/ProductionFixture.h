// A world for the production program's tests: private data and lock folders, the
// build's plug-ins and data, virtual time, recorded prompts and dialogs, an
// emulator bench per test, and the production frame with its view (offscreen).
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTableWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "EmulatedChips.h"
#include "KvProductionView.h"
#include "Label.h"
#include "LogPanel.h"
#include "MessageLineQueue.h"
#include "ModalRunner.h"
#include "ProductionFrame.h"
#include "SitePanel.h"
#include "UserPrompt.h"
#include "kova/emu/Emulator.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/ProgramWorld.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {

namespace fs = std::filesystem;

// `count` Zells, each with a 128 Mbit serial flash on application memory 1; no busy time.
inline std::string ZellsBench(int count, const std::string& firmware = "7.2.8")
{
    std::string text = "time_scale = 0\n";
    for (int i = 0; i < count; ++i)
        text += "[programmer]\nmodel = Zell\nserial = " + std::to_string(600100 + i) + "\nfirmware = " + firmware +
                "\n[chip app1]\ntype = W25Q128JV\n";
    return text;
}

inline std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a file ending in CR LF, without the ending; a last piece without it too.
inline std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class ProductionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        scratch_.emplace(std::initializer_list<const char*>{"user", "locks", "work"});
        root_ = scratch_->path();
        bin_ = UseBuiltTree(root_);
        startup::ResolveEmulatedChipsFromDatabase();
        while (!PopMessageLine().empty()) {}
    }
    void TearDown() override
    {
        frame_.reset();
        scratch_.reset();
    }

    void loadBench(const std::string& text)
    {
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().loadText(text, &error)) << error.describe();
    }
    emu::Programmer& programmer(size_t i) { return emu::Emulator::instance().programmer(i); }

    // The frame as the program makes it, after its first update (connection check).
    production::CMainFrame& start(const std::string& bench)
    {
        loadBench(bench);
        frame_ = std::make_unique<production::CMainFrame>();
        view().OnInitialUpdate();
        QCoreApplication::processEvents();
        return *frame_;
    }
    production::CKvProductionView& view() { return *frame_->view(); }
    ui::CMyListCtrl& log() { return *view().logList(); }

    // Lets the engine finish and the queued reports arrive.
    void settle()
    {
        for (int turns = 0; turns < 100000; ++turns) {
            QCoreApplication::processEvents();
            if (!view().engine() || !view().engine()->status().busy) break;
            std::this_thread::yield();
        }
        QCoreApplication::processEvents();
    }
    // The log rows without a time stamp.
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
    QString labelText(int id) { return view().label(id)->text(); }
    // The record file's lines without their time stamps.
    std::vector<std::string> recordLines()
    {
        std::vector<std::string> out;
        for (const std::string& line : CrLfLines(ReadText(view().recordFilePath()))) {
            const size_t tab = line.find('\t');
            out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
        return out;
    }

    platform::VirtualTimeScope virtualTime_;
    RecordingPrompt prompt_;
    ScopedUserPrompt promptScope_{&prompt_};
    std::vector<QString> dialogsRun_;
    desk::ScopedModalRunner runner_{[this](QDialog& dialog) {
        dialogsRun_.push_back(dialog.objectName());
        return int(QDialog::Rejected);
    }};
    std::optional<ScratchFolder> scratch_;
    fs::path root_;
    fs::path bin_;
    std::unique_ptr<production::CMainFrame> frame_;
};

}  // namespace kova::test
