// What the two programs' window tests share: one QApplication for the process
// (offscreen unless the environment names a platform), private user data, lock and
// work folders, the build's plug-ins and data, virtual time, recorded prompts and
// dialogs, an emulator bench per test, and the log window's rows as text.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EmulatedChips.h"
#include "LogPanel.h"
#include "MessageLineQueue.h"
#include "ModalRunner.h"
#include "ProjectFormat.h"
#include "UserPrompt.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Delay.h"
#include "kova/testsupport/QtPoolAfterTests.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {

namespace fs = std::filesystem;

inline QApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    // Run by hand without ctest's environment: offscreen still, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    EndQtPoolThreadsAfterTests();
    return *app;
}

// Points the programs at the build's plug-ins and data, and at root/user and
// root/locks, for as long as `env` lives; answers the build's bin folder.
inline fs::path UseBuiltTree(const fs::path& root, ScopedEnvSet& env)
{
    const char* bin = std::getenv("KOVATRON_BUILD_BIN");
    const fs::path folder = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / "bin";
    env.set("KOVATRON_MODULE_DIR", folder);
    env.set("KOVATRON_COMMON_DATA", folder / ".." / "share" / "kovatron");
    env.set("XDG_DATA_HOME", root / "user");
    env.set("KOVATRON_RUNTIME_DIR", root / "locks");
    env.unset("KOVATRON_VMPOOL_DIR");
    return folder;
}

// The base of a program window's fixture; the program's fixture adds its frame and
// names its log window.
class ProgramWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        scratch_.emplace(std::initializer_list<const char*>{"user", "locks", "work"});
        root_ = scratch_->path();
        bin_ = UseBuiltTree(root_, env_);
        startup::ResolveEmulatedChipsFromDatabase();
        while (!PopMessageLine().empty()) {}
    }
    // A fixture with a frame closes it first, then calls this.
    void TearDown() override
    {
        scratch_.reset();
        env_.clear();
    }

    virtual ui::CMyListCtrl& log() = 0;

    void loadBench(const std::string& text)
    {
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().loadText(text, &error)) << error.describe();
    }
    emu::Programmer& programmer(size_t i = 0) { return emu::Emulator::instance().programmer(i); }

    // What a programmer was sent since its trace was cleared: every request but the
    // question of its command set, which a status read asks and which changes nothing.
    static std::vector<emu::TraceEntry> sentTo(const emu::Programmer& programmer)
    {
        std::vector<emu::TraceEntry> sent;
        for (const emu::TraceEntry& entry : programmer.trace())
            if (entry.kind != emu::TraceEntry::Kind::Control || entry.request != wire::kGetCommandSet)
                sent.push_back(entry);
        return sent;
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
    // What a user can do to read a row whole: the row is as wide as its icon and
    // text and as tall as its drawing needs, and the list scrolls that far. Empty
    // when it can be read; else why not.
    std::string rowCutOff(int row)
    {
        ui::CMyListCtrl& list = log();
        const QModelIndex index = list.model().index(row, 0);
        const int needed = list.iconSize().width() + list.fontMetrics().horizontalAdvance(list.rowText(row));
        QStyleOptionViewItem option;
        option.initFrom(list.viewport());
        option.widget = &list;
        option.font = list.font();
        option.decorationSize = list.iconSize();
        const int tall = list.itemDelegate()->sizeHint(option, index).height();
        const QRect shown = list.visualRect(index);
        const int reach = list.horizontalScrollBar()->maximum() + list.viewport()->width();
        if (shown.width() >= needed && reach >= needed && shown.height() >= tall) return {};
        return "row " + std::to_string(row) + " needs " + std::to_string(needed) + " x " + std::to_string(tall) +
               " pixels, is " + std::to_string(shown.width()) + " x " + std::to_string(shown.height()) +
               " and the list scrolls to " + std::to_string(reach);
    }
    bool anyRowContains(const QString& part)
    {
        for (const QString& row : rows())
            if (row.contains(part)) return true;
        return false;
    }
    // Files dropped on a window, as a file manager drops them.
    static void DropFiles(QWidget& window, const std::vector<std::u16string>& paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::u16string& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdU16String(path)));
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "the window takes dropped files";
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
    }
    // Projects of the work folder that cannot be opened, each with the system's
    // reason: missing, behind a regular file, a link that leads back to itself.
    struct UnopenableProject {
        fs::path path;
        QString reason;
    };
    std::vector<UnopenableProject> unopenableProjects()
    {
        const fs::path work = root_ / "work";
        writeFile("afile", {1});
        fs::create_symlink("loop.kprj", work / "loop.kprj");
        return {{work / "missing.kprj", QStringLiteral("No such file or directory")},
                {work / "afile" / "x.kprj", QStringLiteral("Not a directory")},
                {work / "loop.kprj", QStringLiteral("Too many levels of symbolic links")}};
    }
    // The log says, in red, that the project could not be opened, with the reason beneath.
    void expectOpenFailureLogged(const UnopenableProject& project)
    {
        const int failed =
            rowOf(QStringLiteral("Error: Failed to open file: ") + QString::fromStdString(project.path.string()));
        ASSERT_GE(failed, 0) << project.path;
        EXPECT_EQ(log().model().rowBkColor(failed), QColor(255, 0, 0)) << project.path;
        EXPECT_EQ(rows()[size_t(failed) + 1], QStringLiteral("Cannot open the file: %1.").arg(project.reason));
    }
    // Projects of the work folder a stand-alone download refuses before anything
    // starts, each with the reason its box gives beneath the program's own text:
    // those that cannot be opened, a folder, a pipe (never waited on for a writer),
    // a file too short for a project's header, a sparse file far longer than a
    // project can be (refused by its size, never read), and an empty file, whose box
    // says only that (no reason).
    struct UnsendableProject {
        fs::path path;
        QString reason;
    };
    std::vector<UnsendableProject> unsendableProjects()
    {
        std::vector<UnsendableProject> out;
        for (const UnopenableProject& c : unopenableProjects())
            out.push_back({c.path, QStringLiteral("Cannot open the file: %1.").arg(c.reason)});
        const fs::path work = root_ / "work";
        fs::create_directory(work / "folder.kprj");
        out.push_back({work / "folder.kprj", QStringLiteral("Cannot open the file: Is a directory.")});
        out.push_back({MakeFifo(work / "pipe.kprj"), QStringLiteral("Cannot open the file: Operation not supported.")});
        out.push_back(
            {writeFile("short.kprj", std::vector<uint8_t>(10, 0x5A)),
             QStringLiteral("Error: the project file is damaged: the file is shorter than a project header.")});
        const fs::path huge = writeFile("huge.kprj", {});
        fs::resize_file(huge, uint64_t(1) << 40);
        out.push_back({huge, QStringLiteral("Error: the project file is damaged: the file holds 0x10000000000 bytes, "
                                            "more than a project can (0xFFFFFFFF).")});
        out.push_back({writeFile("empty.kprj", {}), QString()});
        return out;
    }
    // A saved serial-flash project made unsendable by its image's place, each with the
    // reason a load gives: cut inside its image, and whole but with its image record
    // pointing past the end.
    std::vector<UnsendableProject> projectsWithTheImageOutside(const std::vector<uint8_t>& saved)
    {
        auto field = [&saved](size_t at) {
            return uint32_t(saved.at(at)) | uint32_t(saved.at(at + 1)) << 8 | uint32_t(saved.at(at + 2)) << 16 |
                   uint32_t(saved.at(at + 3)) << 24;
        };
        const size_t descriptor = field(project::head::kImageInfoOffset) + 0x20;
        const uint32_t offset = field(descriptor), length = field(project::head::kImageLength);
        std::vector<uint8_t> cut(saved.begin(), saved.begin() + std::ptrdiff_t(offset + length / 2));
        std::vector<uint8_t> pointing = saved;
        const uint32_t past = uint32_t(saved.size()) + 0x1000;
        for (int k = 0; k < 4; ++k) pointing.at(descriptor + size_t(k)) = uint8_t(past >> (8 * k));
        auto reason = [length](uint64_t at) {
            return QStringLiteral("Error: the project file is damaged: the image (%1 bytes at 0x%2) reaches past the "
                                  "end of the file.")
                .arg(length)
                .arg(QString::number(at, 16).toUpper());
        };
        return {{writeFile("cut.kprj", cut), reason(offset)}, {writeFile("pointing.kprj", pointing), reason(past)}};
    }
    // The box a program shows for a refused project: its own text `cannotOpen` with
    // the reason on the next line, or the empty file's.
    static std::u16string RefusalBox(const UnsendableProject& project, const std::u16string& cannotOpen)
    {
        if (project.reason.isEmpty()) return u"The size of project file is zero!";
        return cannotOpen + u"\n" + project.reason.toStdU16String();
    }
    // The log says once, in red, that `file` could not be opened, and once why, beneath it.
    void expectFailureLoggedOnce(const fs::path& file, const QString& reason)
    {
        const QString failed = QStringLiteral("Error: Failed to open file: ") + QString::fromStdString(file.string());
        const std::vector<QString> all = rows();
        ASSERT_EQ(std::count(all.begin(), all.end(), failed), 1) << file;
        const size_t row = size_t(std::find(all.begin(), all.end(), failed) - all.begin());
        EXPECT_EQ(log().model().rowBkColor(int(row)), QColor(255, 0, 0)) << file;
        ASSERT_LT(row + 1, all.size()) << file;
        EXPECT_EQ(all[row + 1].toStdString(), reason.toStdString()) << file;
        EXPECT_EQ(std::count(all.begin(), all.end(), reason), 1) << file << ": the reason is given once";
    }
    // A file of the work folder with these bytes; answers its path.
    std::u16string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path file = root_ / "work" / name;
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return file.u16string();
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
    std::optional<ScratchFolder> scratch_;
    ScopedEnvSet env_;
    fs::path root_;
    fs::path bin_;
};

}  // namespace kova::test
