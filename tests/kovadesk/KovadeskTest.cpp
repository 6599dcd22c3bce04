// Kovadesk against the emulated programmer: the connection sequence with and
// without a programmer, detection, load, program and verify from the toolbar, the
// programmer unplugged mid-operation, Exit while an operation runs, a programmer
// arriving under an open dialog, the start checks, and the main window's picture.
#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cctype>
#include <functional>

#include "Checksum.h"
#include "ChipInfoDb.h"
#include "CommandIds.h"
#include "ConfigPageLoader.h"
#include "DeskDialogs.h"
#include "DeskFixture.h"
#include "InfoPanels.h"
#include "KovadeskApp.h"
#include "Label.h"
#include "OptionSheet.h"
#include "ProgressBar.h"
#include "TrueColorToolBar.h"
#include "kova/emu/TraceChecks.h"
#include "kova/platform/Folders.h"
#include "kova/platform/Instance.h"
#include "kova/testsupport/LayoutCheck.h"
#include "kova/testsupport/Trace.h"
#include "kova/testsupport/TransferHold.h"

namespace kova::test {
namespace {

using namespace desk;

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + (i >> 8));
    return bytes;
}

TEST(SupplyLine, TheAdjustableRangeAndTheOnePointTwoLineDependOnTheDetection)
{
    const struct {
        int code;
        bool adjustable;
        bool afterPlugIn;
        const char* line;
    } cases[] = {
        {1200, true, true, "VCC 1.2V is applied."},
        {1200, true, false, ""},
        {1799, true, false, ""},
        {1800, true, false, "VCC 1.8V is applied."},
        {4500, true, true, "VCC 4.5V is applied."},
        {4501, true, true, ""},
        {3300, false, true, ""},
        {19, true, true, "VCC 1.2V is applied."},
        {19, false, false, ""},
        {16, false, false, "VCC 3.5V is applied."},
        {18, true, false, "VCC 1.8V is applied."},
        {20, true, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupplyLine(c.code, c.adjustable, c.afterPlugIn), QString::fromLatin1(c.line))
            << c.code << " adjustable " << c.adjustable << " after plug-in " << c.afterPlugIn;
}

class Kovadesk : public DeskFixture {
protected:
    const std::string kName = "\\\\?\\usb#vid_0483&pid_dada#KV00A001-0#{73bff151-cb17-4d4d-83d7-46f6876bedae}";
};

TEST_F(Kovadesk, StartsWithAProgrammerAndDetectsItsChip)
{
    start(ZellBench());
    EXPECT_TRUE(hasRow(QStringLiteral("USB OK.")));
    EXPECT_TRUE(anyRowContains(QStringLiteral("Windows version: ")));
    EXPECT_TRUE(view().isConnected());
    EXPECT_TRUE(view().detectTimerActive());
    EXPECT_FALSE(view().detectingLabel()->isHidden());

    detect();
    EXPECT_FALSE(view().detectTimerActive()) << "detection runs once";
    ASSERT_EQ(chooser_.shownNames().size(), 1u) << "several records answer: the type-conflict choice";
    EXPECT_TRUE(view().detectingLabel()->isHidden());
    EXPECT_TRUE(hasRow(QStringLiteral("Detecting Chip ....")));
    // The line the type-conflict choice preselects (the emulated chip's ID is shared).
    const std::u16string chosen = view().engine()->status().programmers[0].chip.TypeName;
    EXPECT_EQ(chosen, chooser_.shownNames()[0][0]);
    EXPECT_TRUE(hasRow(QStringLiteral("Current Type: ") + QString::fromStdU16String(chosen)));
    EXPECT_TRUE(hasRow(QStringLiteral("VCC 3.5V is applied.")));
    EXPECT_FALSE(view().engine()->contextForHandOver().is_NandChip);
    EXPECT_TRUE(frame_->action(ID_PROGRAM)->isEnabled());
}

TEST_F(Kovadesk, TheTypeChoicePreselectsTheCurrentOrTheSavedType)
{
    start(ZellBench());
    detect();
    ASSERT_EQ(chooser_.shownNames().size(), 1u);
    const std::vector<std::u16string> names = chooser_.shownNames()[0];
    ASSERT_EQ(names.size(), 3u);
    auto current = [this] { return view().engine()->status().programmers[0].chip.TypeName; };
    auto saveType = [this](const std::u16string& name) {
        ASSERT_TRUE(view().engine()->applySettings([name](Context::CKovaContext& c) { c.chip.ChipTypeName = name; }));
    };
    EXPECT_EQ(current(), names[0]) << "nothing saved: the first line";
    EXPECT_EQ(view().engine()->contextForHandOver().chip.ChipTypeName, names[0]) << "kept as the type last selected";

    // A type saved by an earlier run: the next start (a new engine on the saved
    // preferences) preselects it, written in any case.
    std::u16string lower = names[2];
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char16_t c) { return char16_t(std::tolower(c)); });
    saveType(lower);
    view().ConnectProgrammer(0);
    detect();
    ASSERT_EQ(chooser_.preferredNames().size(), 2u);
    EXPECT_EQ(chooser_.preferredNames()[1], lower);
    EXPECT_EQ(current(), names[2]);

    // The chip in use wins over a saved type at a detection after plug-in.
    saveType(names[1]);
    view().DetectAfterPlugIn();
    settle();
    ASSERT_EQ(chooser_.preferredNames().size(), 3u);
    EXPECT_EQ(chooser_.preferredNames()[2], names[2]);
    EXPECT_EQ(current(), names[2]);
}

TEST_F(Kovadesk, AnUnreadableChipDatabaseIsToldInOneLineAtStart)
{
    auto databaseLines = [this] {
        int n = 0;
        for (const QString& row : rows()) n += row.contains(QStringLiteral("chip database"));
        return n;
    };
    loadBench(ZellBench());
    frame_ = std::make_unique<CMainFrame>(MakeDeskDialogs());
    view().OnInitialUpdate();
    EXPECT_EQ(databaseLines(), 0) << "the build's database reads";

    env_.set("KOVATRON_COMMON_DATA", root_ / "work");  // no database there
    frame_ = std::make_unique<CMainFrame>(MakeDeskDialogs());
    view().OnInitialUpdate();
    EXPECT_EQ(databaseLines(), 1);
    EXPECT_TRUE(anyRowContains(QStringLiteral("ChipInfoDb.kovacfg cannot be read.")));
    EXPECT_TRUE(anyRowContains(QStringLiteral("Error: The chip database ")));
}

TEST_F(Kovadesk, StartsWithoutAProgrammerInDemoModeAndOffersTheDemoChooser)
{
    start("");
    EXPECT_TRUE(hasRow(QStringLiteral("Error: Hardware initialization failed.")));
    EXPECT_TRUE(hasRow(QStringLiteral("Hint: USB connection might not be working.")));
    EXPECT_TRUE(hasRow(QStringLiteral("Hint: Programmer might not be present..")));
    EXPECT_FALSE(view().detectTimerActive()) << "no detection follows";
    EXPECT_EQ(dialogsRun_, std::vector<QString>{QStringLiteral("196")}) << "the demo chooser";
    EXPECT_TRUE(view().engine()->contextForHandOver().is_DemoMode);
    EXPECT_FALSE(frame_->action(ID_BLANK_CHECK)->isEnabled());
    EXPECT_TRUE(frame_->action(ID_DEMO_PROGRAMMER_TYPE)->isEnabled());
    EXPECT_FALSE(frame_->radio(ID_TARGET_CHIP_1)->isEnabled());
}

TEST_F(Kovadesk, LoadsProgramsAndVerifiesFromTheToolbar)
{
    start(ZellBench());
    detect();
    const std::vector<uint8_t> image = Pattern(0x30000);
    loadImage(writeFile("image.bin", image));
    EXPECT_EQ(view().fileNameLabel()->text(), QStringLiteral("image.bin"));
    EXPECT_FALSE(view().fileNameLabel()->font().italic());
    EXPECT_TRUE(anyRowContains(QStringLiteral(" Loaded")));

    // Program: the frame is busy until the command timer finds the engine idle.
    frame_->action(ID_PROGRAM)->trigger();
    EXPECT_FALSE(frame_->mainToolBar()->isEnabled());
    EXPECT_TRUE(frame_->watchTimerActive());
    EXPECT_TRUE(view().commandTimerActive(ID_PROGRAM));
    settle();
    EXPECT_FALSE(frame_->action(ID_HEX_EDIT)->isEnabled() && view().engine()->status().busy);
    view().OnCommandTimer(ID_PROGRAM);
    EXPECT_TRUE(frame_->mainToolBar()->isEnabled());
    EXPECT_FALSE(frame_->watchTimerActive());
    EXPECT_FALSE(view().commandTimerActive(ID_PROGRAM));
    EXPECT_EQ(frame_->progressBar()->message(), QStringLiteral("No operation on-going."));
    EXPECT_TRUE(view().engine()->status().result);
    std::vector<uint8_t> content = programmer().chipContent(0);
    content.resize(image.size());
    EXPECT_EQ(content, image);

    frame_->action(ID_VERIFY)->trigger();
    settle();
    view().OnCommandTimer(ID_VERIFY);
    EXPECT_TRUE(view().engine()->status().result);
    for (int row = 0; row < log().rowCount(); ++row)
        EXPECT_NE(log().model().rowBkColor(row), QColor(0xFF, 0, 0)) << log().rowText(row).toStdString();
    EXPECT_TRUE(anyRowContains(QStringLiteral("seconds elapsed")));
    int green = 0;
    for (int row = 0; row < log().rowCount(); ++row) green += log().model().rowBkColor(row) == QColor(0, 0x80, 0);
    EXPECT_GE(green, 3) << "USB OK., the load, program and verify";

    // The main window after the run, for the eye (README: how to make it).
    // A 1024 x 768 screen holds the whole window.
    EXPECT_LE(frame_->minimumSizeHint().width(), 1024);
    EXPECT_LE(frame_->minimumSizeHint().height(), 768);
    frame_->resize(1024, 740);
    ExpectWholeWindow(*frame_, QStringLiteral("kovadesk-main"));
    for (QAction* action : frame_->mainToolBar()->actions()) {
        if (QWidget* button = frame_->mainToolBar()->widgetForAction(action)) {
            EXPECT_TRUE(button->isVisibleTo(frame_->mainToolBar()))
                << action->text().toStdString() << ": no button hides in the overflow";
        }
    }
}

// S-record and Intel HEX files under the names other tools give them load as their
// image, never as their text: the format radio follows those names, and a file whose
// extension names no format loads as the format checked; a .bin file stays binary.
TEST_F(Kovadesk, RecordFilesUnderTheirUsualNamesLoadAsTheirImage)
{
    start(ZellBench());
    detect();
    const std::vector<uint8_t> image = Pattern(0x3000);
    const auto loaded = [this] {
        const Context::CFileContext& file = view().engine()->contextForHandOver().file;
        return std::pair{file.size, file.crc32};
    };
    loadImage(writeFile("image.bin", image));
    const std::pair imageLoaded = loaded();
    ASSERT_EQ(imageLoaded.first, image.size());

    const auto work = [this](const char* name) { return (root_ / "work" / name).u16string(); };
    for (const RecordFileCase& c : kRecordFileCases) {
        const std::u16string path = work(c.name);
        ASSERT_TRUE(WriteRecordFile(path, image, c.hex)) << c.name;
        EXPECT_EQ(loadImage(path, c.checked), c.followed) << c.name;
        EXPECT_EQ(view().fileNameLabel()->text(), QString::fromLatin1(c.name));
        EXPECT_EQ(loaded(), imageLoaded) << c.name;
    }

    // The .srec loaded as objcopy names it is programmed as its image.
    loadImage(work("objcopy.srec"));
    frame_->action(ID_PROGRAM)->trigger();
    settle();
    view().OnCommandTimer(ID_PROGRAM);
    ASSERT_TRUE(view().engine()->status().result);
    std::vector<uint8_t> content = programmer().chipContent(0);
    content.resize(image.size());
    EXPECT_EQ(content, image);

    // Records in a file named .bin are its bytes, whatever is checked.
    const std::u16string text = work("text.bin");
    ASSERT_TRUE(WriteRecordFile(text, image, true));
    EXPECT_EQ(loadImage(text, 1171), 1170);
    EXPECT_EQ(loaded().first, fs::file_size(fs::path(text)));
}

// A new engine (the next connection) holds no image, though the preferences it
// starts from name the last one: File Info shows none until an image is loaded.
TEST_F(Kovadesk, ANewConnectionShowsNoImageUntilOneIsLoaded)
{
    start(ZellBench());
    detect();
    const std::u16string path = writeFile("image.bin", Pattern(0x1000));
    loadImage(path);
    ASSERT_EQ(view().fileNameLabel()->text(), QStringLiteral("image.bin"));

    view().ConnectProgrammer(0);
    detect();
    ASSERT_EQ(view().engine()->contextForHandOver().file.CurrentFileInBuffer, path) << "kept for the batch's reload";
    EXPECT_TRUE(view().engine()->status().image.fileName.empty());
    view().UpdateFileInfo(false);
    EXPECT_EQ(view().fileNameLabel()->text(), QString());
    EXPECT_EQ(view().panels()->label(1056)->text(), QString());

    loadImage(path);
    EXPECT_EQ(view().fileNameLabel()->text(), QStringLiteral("image.bin"));
}

TEST_F(Kovadesk, AWindowAskedNarrowerThanItsMinimumKeepsOneWidth)
{
    // The size timer asks again and again for the width the screen holds; a window
    // that cannot be that narrow settles once instead of shrinking (and laying out
    // and repainting everything) at every ask.
    start(ZellBench());
    frame_->show();
    auto ask = [this] {
        frame_->resize(300, 700);
        QCoreApplication::processEvents();
        return frame_->width();
    };
    ask();
    const int settled = ask();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(), settled) << "ask " << i;
    for (QAction* action : frame_->mainToolBar()->actions()) {
        if (QWidget* button = frame_->mainToolBar()->widgetForAction(action)) {
            EXPECT_TRUE(button->isVisibleTo(frame_->mainToolBar())) << action->text().toStdString();
        }
    }
}

TEST_F(Kovadesk, AnImageThatFailsToLoadShowsTheReadersReasonAndTheImageStillLoaded)
{
    start(ZellBench());
    detect();
    const std::string bad = ":020000040000FA\n:10000000GG\n";
    const std::u16string badFile = writeFile("bad.hex", std::vector<uint8_t>(bad.begin(), bad.end()));
    auto fileInfo = [this] {
        std::vector<QString> values;
        for (int id : {1055, 1121, 1056, 1057, 1135, 1145}) values.push_back(view().panels()->label(id)->text());
        return values;
    };

    loadImage(badFile);  // nothing loaded before: File Info stays empty
    EXPECT_TRUE(anyRowContains(QStringLiteral("Error: Failed to open file: ")));
    const int failed = rowOf(QStringLiteral("Error: Failed to open file: ") +
                             QString::fromStdString((root_ / "work" / "bad.hex").string()));
    ASSERT_GE(failed, 0);
    EXPECT_TRUE(rows()[size_t(failed) + 1].startsWith(QStringLiteral("Line 2: "))) << "the reader's reason beneath";
    EXPECT_TRUE(frame_->mainToolBar()->isEnabled());
    EXPECT_EQ(fileInfo(), std::vector<QString>(6));

    // After a good image, a failed load leaves that image loaded, and File Info
    // shows it (not "Loading...").
    loadImage(writeFile("image.bin", Pattern(0x1000)));
    const std::vector<QString> loaded = fileInfo();
    ASSERT_EQ(loaded[0], QStringLiteral("image.bin"));
    loadImage(badFile);
    EXPECT_EQ(fileInfo(), loaded);
    EXPECT_FALSE(view().fileNameLabel()->font().italic());
}

// The chip selection and the settings sheet as a test scripts them; the other
// dialogs are the program's.
class ScriptedDialogs final : public DeskDialogs {
public:
    std::function<std::optional<memory::memory_id>()> chip;
    std::function<bool(engine::Engine&)> settings;

    std::optional<memory::memory_id> chooseChip(QWidget* p, engine::Engine& e,
                                                const std::vector<memory::memory_id>& detected) override
    {
        return chip ? chip() : inner_->chooseChip(p, e, detected);
    }
    bool loadImageFile(QWidget* p, engine::Engine& e) override { return inner_->loadImageFile(p, e); }
    bool editNandImages(QWidget* p, engine::Engine& e) override { return inner_->editNandImages(p, e); }
    bool showHexViewer(QWidget* p, engine::Engine& e) override { return inner_->showHexViewer(p, e); }
    bool showSettings(QWidget* p, engine::Engine& e) override
    {
        return settings ? settings(e) : inner_->showSettings(p, e);
    }
    void chooseDemoModel(QWidget* p, engine::Engine& e) override { inner_->chooseDemoModel(p, e); }
    void showAbout(QWidget* p) override { inner_->showAbout(p); }
    bool runCommand(int command, KovadeskView& view) override { return inner_->runCommand(command, view); }

private:
    std::unique_ptr<DeskDialogs> inner_ = MakeDeskDialogs();
};

class ScriptedKovadesk : public Kovadesk {
protected:
    void startScripted()
    {
        auto dialogs = std::make_unique<ScriptedDialogs>();
        scripted_ = dialogs.get();
        start(ZellBench(), std::move(dialogs));
        detect();
    }
    ScriptedDialogs* scripted_ = nullptr;  // the frame's
};

TEST_F(ScriptedKovadesk, AChipChosenByHandTakesTheImagesChipSizeChecksumsAgain)
{
    std::optional<memory::memory_id> answer;
    startScripted();
    scripted_->chip = [&answer] { return answer; };
    const memory::memory_id detected = view().engine()->status().programmers[0].chip;
    std::optional<memory::memory_id> small;  // 1 MiB
    for (const memory::memory_id& c : CChipInfoDb::GetChipList(true, u"Zell"))
        if (c.TypeName == u"W25Q80DV") small = c;
    ASSERT_TRUE(small);
    const std::vector<uint8_t> image = Pattern(0x180000);
    loadImage(writeFile("image.bin", image));
    const Context::CFileContext loaded = view().engine()->contextForHandOver().file;

    std::vector<uint8_t> head(image.begin(), image.begin() + 0x100000);
    std::vector<uint8_t> padded = image;
    padded.resize(detected.ChipSizeInByte, 0xFF);
    EXPECT_EQ(loaded.checksumChipSize, ByteSum(padded)) << "padded with 0xFF at loading";
    struct Case {
        memory::memory_id chip;
        uint32_t sum, crc;  // over the chip size
    } cases[] = {
        {*small, ByteSum(head), Crc32OfBytes(0xFFFFFFFF, head)},  // the image cut to the smaller chip
        {detected, loaded.checksumChipSize, loaded.crc32ChipSize},  // padded again, as loaded
    };
    for (const Case& c : cases) {
        answer = c.chip;
        view().OnCommand(ID_SELECT_MEMORY);
        settle();
        const Context::CFileContext file = view().engine()->contextForHandOver().file;
        EXPECT_TRUE(hasRow(QStringLiteral("Type ") + QString::fromStdU16String(c.chip.TypeName) +
                           QStringLiteral(" is applied")));
        EXPECT_EQ(file.checksumChipSize, c.sum);
        EXPECT_EQ(file.crc32ChipSize, c.crc);
        EXPECT_EQ(file.checksum, loaded.checksum) << "the whole image's values stay";
        EXPECT_EQ(file.crc32, loaded.crc32);
    }
}

TEST_F(ScriptedKovadesk, AChipChoiceWithoutAProgrammerReportsNoFailedDetection)
{
    auto dialogs = std::make_unique<ScriptedDialogs>();
    scripted_ = dialogs.get();
    start("", std::move(dialogs));
    int asked = 0;
    scripted_->chip = [&asked] {
        ++asked;
        return std::optional<memory::memory_id>{};
    };
    view().OnCommand(ID_SELECT_MEMORY);
    settle();
    EXPECT_EQ(asked, 1) << "the selection is offered";
    EXPECT_FALSE(hasRow(QStringLiteral("Warning: Failed to detect type.")));
    EXPECT_FALSE(anyRowContains(QStringLiteral("is applied"))) << "no supply line without a detection";
}

TEST_F(Kovadesk, NotReadyAbortsWithItsLinesAndTheSiliconBlueCheck)
{
    start(ZellBench());
    detect();
    const std::vector<QString> earlier = rows();
    programmer().unplug();  // gone, before its removal reaches the view (which then ends the program)
    view().OnRun(ID_BLANK_CHECK);
    std::vector<QString> expected = earlier;  // the log is kept
    for (const char* line : {"Error: USB communication failed.", "Error: Operation Aborted.",
                             "Hint: device type might not be supported yet.",
                             "Hint: memory device might not be present.", "Hint: Programmer might not be present.."})
        expected.push_back(QString::fromLatin1(line));
    EXPECT_EQ(rows(), expected);
    EXPECT_FALSE(frame_->watchTimerActive()) << "the frame is not made busy";

    EXPECT_TRUE(IsSiliconBlue(u" siliconblue "));
    EXPECT_FALSE(IsSiliconBlue(u"Lattice"));
}

TEST_F(Kovadesk, UnpluggedMidOperationTheProgramEndsAfterItsErrorLine)
{
    start(ZellBench());
    detect();
    loadImage(writeFile("image.bin", Pattern(0x40000)));
    programmer().unplugAtBulkPacket(20);
    frame_->action(ID_PROGRAM)->trigger();
    // The removal reaches the view through the event loop: the worker is joined,
    // the line logged, and the loop told to end with code 0.
    QObject bound;  // the bound goes with the test
    QTimer::singleShot(std::chrono::milliseconds(kWaitLimit), &bound, [] {
        ADD_FAILURE() << "the removal never ended the program";
        QCoreApplication::exit(99);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(hasRow(
        QStringLiteral("Error: Programmer plugged OUT\n-   USB communication is lost, Did you just un-plug it? ")));
    EXPECT_EQ(view().engine(), nullptr) << "the engine and its workers are gone before the program ends";
    EXPECT_FALSE(view().isConnected());
    view().OnCommandTimer(ID_PROGRAM);  // a last tick finds nothing to follow
}

// Exit from the menu and the close button while an Erase runs: the window stays,
// its progress shown, and says why; the erase goes on to its end, and then Exit
// closes the window.
TEST_F(Kovadesk, ExitDuringAnEraseKeepsTheWindowUntilTheEraseEnds)
{
    start(ZellBench());
    detect();
    frame_->show();
    const QString busy = QStringLiteral("Error: Another read or write operation is running. Aborted.");
    {
        TransferHold hold(programmer(), [](const emu::TraceEntry& entry) {
            return entry.kind == emu::TraceEntry::Kind::ChipFrame && (entry.opcode() == 0xC7 || entry.opcode() == 0x60);
        });
        frame_->action(ID_ERASE)->trigger();
        ASSERT_TRUE(hold.waitHeld()) << "the chip erase reaches the chip";
        frame_->action(ID_APP_EXIT)->trigger();
        EXPECT_FALSE(frame_->close()) << "the close button";
        EXPECT_TRUE(frame_->isVisible());
        EXPECT_TRUE(frame_->watchTimerActive()) << "the progress is still shown";
        EXPECT_TRUE(view().engine()->status().busy) << "the erase goes on";
        const std::vector<QString> all = rows();
        EXPECT_EQ(std::count(all.begin(), all.end(), busy), 2) << "each refusal says why";
    }
    settle();
    view().OnCommandTimer(ID_ERASE);
    EXPECT_TRUE(view().engine()->status().result) << "the erase ended as it would have";
    frame_->action(ID_APP_EXIT)->trigger();
    EXPECT_FALSE(frame_->isVisible()) << "idle, Exit closes the window";
}

// The window's end with a start-button batch's last lines still queued (the log
// tick moves one line at a time): the window and the engineer log take every line
// of the run once each, in order, after what they held.
class KovadeskEnd : public Kovadesk {
protected:
    // A 64 KiB image loaded and a batch that programs and verifies it.
    void prepareBatch(const std::string& bench)
    {
        start(bench);
        detect();
        loadImage(writeFile("image.bin", Pattern(0x10000)));
        ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
            c.Batch_SelectedOption = 2;
            c.Batch_VerifyAfterCompletion = true;
            c.Batch_IdentifyBeforeOperation = false;
            c.Batch_ReloadFile = false;
        }));
    }
    void pressAndRelease()
    {
        programmer().pressButton();
        view().OnLogPollTimer();
        programmer().releaseButton();
        view().OnLogPollTimer();
    }
    // Texts as a run's lines compare: its time as "<n>".
    static std::vector<std::string> RunTexts(const std::vector<QString>& texts)
    {
        static const QRegularExpression elapsed(QStringLiteral("^[0-9.e+-]+ seconds elapsed\\.$"));
        std::vector<std::string> out;
        for (const QString& text : texts)
            out.push_back(elapsed.match(text).hasMatch() ? "<n> seconds elapsed." : text.toStdString());
        return out;
    }
    // The window's rows from `first` on, without their stamps.
    std::vector<std::string> rowsFrom(size_t first)
    {
        const std::vector<QString> all = rows();
        return RunTexts({all.begin() + ptrdiff_t(std::min(first, all.size())), all.end()});
    }
    // The engineer log from here on.
    void markEngineerLog() { engine::WriteProgramLog(kMark); }
    // The queued lines the window copied to the engineer log since the mark (each
    // keeps the stamp it was queued with), as texts.
    static std::vector<std::string> engineerLogQueuedLines()
    {
        static const QRegularExpression queued(
            QStringLiteral("^\\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:    (.*)$"));
        const QStringList lines =
            QString::fromStdString(ReadFile(platform::GetUserDataFolder() / "TQEngineer.log")).split(QLatin1Char('\n'));
        std::vector<QString> texts;
        bool marked = false;
        for (const QString& line : lines) {
            const QString text = line.mid(24);  // after the log's own stamp
            if (text == QLatin1String(kMark)) {
                marked = true;
                texts.clear();
            } else if (const QRegularExpressionMatch m = queued.match(text); marked && m.hasMatch()) {
                texts.push_back(m.captured(1));
            }
        }
        return RunTexts(texts);
    }
    static constexpr const char* kMark = "-- test mark --";
};

// Exit a moment after the batch has ended: the engine goes, then the window takes
// the run's lines, which the engineer log gets with them; nothing follows them, not
// even a programmer plugged in as the window ends, and the program's end adds none.
TEST_F(KovadeskEnd, ExitTakesTheLinesTheRunLeftQueued)
{
    prepareBatch(ZellBench() + "[programmer]\nmodel = Zell\nfirmware = 7.2.8\nplugged = no\n");
    // The run's lines as the log ticks show them.
    size_t before = rows().size();
    pressAndRelease();
    settle();
    while (MessageLineCount() > 0) view().OnLogPollTimer();
    const std::vector<std::string> run = rowsFrom(before);
    for (const char* line : {"Verify OK.", "Operation completed. ", "<n> seconds elapsed."})
        ASSERT_EQ(std::count(run.begin(), run.end(), line), 1) << line;
    ASSERT_EQ(run.back(), "<n> seconds elapsed.");

    frame_->show();
    markEngineerLog();
    before = rows().size();
    pressAndRelease();
    settle();
    ASSERT_GT(MessageLineCount(), 0u) << "the run's lines wait for the log tick";
    programmer(1).plug();  // its event reaches the window after its end
    frame_->action(ID_APP_EXIT)->trigger();
    EXPECT_FALSE(frame_->isVisible());
    EXPECT_EQ(view().engine(), nullptr);
    const uint64_t generation = view().engineGeneration();
    QCoreApplication::processEvents();

    EXPECT_EQ(rowsFrom(before), run);
    EXPECT_EQ(MessageLineCount(), 0u);
    EXPECT_EQ(engineerLogQueuedLines(), run);
    EXPECT_EQ(view().engineGeneration(), generation) << "no engine after the end";
    frame_.reset();
    EXPECT_EQ(engineerLogQueuedLines(), run) << "the program's end adds nothing";
}

// The programmer unplugged during a batch: the program ends once the engine has
// gone, its worker joined. Every line the run queued, before the removal reached
// the window or as the engine went (its worker's last lines, mostly), reaches the
// engineer log once, in order, by the program's end.
TEST_F(KovadeskEnd, AnUnplugDuringABatchEndsTheProgramWithEveryLineOfTheRun)
{
    prepareBatch(ZellBench());
    markEngineerLog();
    const size_t before = rows().size();
    programmer().unplugAtBulkPacket(20);
    pressAndRelease();
    QObject bound;  // the bound goes with the test
    QTimer::singleShot(std::chrono::milliseconds(kWaitLimit), &bound, [] {
        ADD_FAILURE() << "the removal never ended the program";
        QCoreApplication::exit(99);
    });
    ASSERT_EQ(QCoreApplication::exec(), 0);
    ASSERT_EQ(view().engine(), nullptr);
    const std::string notice =
        "Error: Programmer plugged OUT\n-   USB communication is lost, Did you just un-plug it? ";
    std::vector<std::string> shown = rowsFrom(before);
    ASSERT_EQ(std::count(shown.begin(), shown.end(), notice), 1);
    std::erase(shown, notice);
    const size_t queued = MessageLineCount();

    frame_.reset();
    const std::vector<std::string> logged = engineerLogQueuedLines();
    ASSERT_EQ(logged.size(), shown.size() + queued) << "each line once";
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), logged.begin())) << "in order";
    const std::vector<std::string> end = {"Error: Programming Failed.", "Operation completed. ", "<n> seconds elapsed.",
                                          "Error: USB communication failed."};
    ASSERT_GE(logged.size(), end.size());
    EXPECT_TRUE(std::equal(end.begin(), end.end(), logged.end() - ptrdiff_t(end.size()))) << "the run's end last";
    EXPECT_EQ(MessageLineCount(), 0u);
}

TEST_F(Kovadesk, AnArrivalUnderAnOpenDialogWaitsForItsEnd)
{
    start("");
    const uint64_t before = view().engineGeneration();
    QDialog dialog(frame_.get());
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QApplication::activeModalWidget());
    loadBench(ZellBench());  // the programmer is there now
    view().OnDeviceChange(true, kName);
    EXPECT_TRUE(view().reconnectPending());
    EXPECT_EQ(view().engineGeneration(), before) << "the engine stays under the dialog";
    view().OnLogPollTimer();
    EXPECT_EQ(view().engineGeneration(), before);
    dialog.close();
    view().OnLogPollTimer();
    EXPECT_FALSE(view().reconnectPending());
    EXPECT_NE(view().engineGeneration(), before) << "a new engine once the dialog is gone";
    EXPECT_TRUE(view().isConnected());

    view().OnDeviceChange(true, kName);
    EXPECT_TRUE(hasRow(QStringLiteral("Warning: Kovatron Engineer software doesn't support multi-programmer...")));
    const int before2 = log().rowCount();
    view().OnDeviceChange(true, "\\\\?\\usb#vid_1234&pid_0001#x");
    EXPECT_EQ(log().rowCount(), before2) << "another device is not the programmer";
}

TEST_F(ScriptedKovadesk, ProgramWithAnImageLargerThanTheChipKeepsTheLogAndSaysWhyFirst)
{
    startScripted();
    std::optional<memory::memory_id> small;  // 1 MiB
    for (const memory::memory_id& c : CChipInfoDb::GetChipList(true, u"Zell"))
        if (c.TypeName == u"W25Q80DV") small = c;
    ASSERT_TRUE(small);
    loadImage(writeFile("image.bin", Pattern(0x180000)));
    scripted_->chip = [&small] { return small; };
    view().OnCommand(ID_SELECT_MEMORY);
    settle();
    view().OnLogPollTimer();
    const std::vector<QString> earlier = rows();
    const QString chipType = view().panels()->label(1131)->text();
    ASSERT_EQ(chipType, QStringLiteral("W25Q80DV"));

    programmer().clearTrace();
    frame_->action(ID_PROGRAM)->trigger();
    std::vector<QString> expected = earlier;
    expected.push_back(QStringLiteral("File size larger than chip size."));
    expected.push_back(QStringLiteral("Error: Operation Aborted."));
    EXPECT_EQ(rows(), expected) << "the log kept, the reason first, no hints that do not apply";
    EXPECT_EQ(view().panels()->label(1131)->text(), chipType) << "the chip panel kept";
    EXPECT_FALSE(frame_->watchTimerActive());
    EXPECT_TRUE(emu::ChipFrames(programmer().trace()).empty()) << "the chip is not touched";
}

// The shipped preferences select no batch step: the batch says so as a warning and
// fails without touching the chip.
TEST_F(Kovadesk, ABatchWithTheShippedPreferencesSaysNoStepIsSelected)
{
    start(ZellBench());
    detect();
    loadImage(writeFile("image.bin", Pattern(0x1000)));
    ASSERT_EQ(view().engine()->contextForHandOver().Batch_SelectedOption, 0);
    programmer().clearTrace();
    frame_->action(ID_AUTO)->trigger();
    settle();
    view().OnCommandTimer(ID_AUTO);
    const int warning = rowOf(QStringLiteral("Warning: No batch step is selected."));
    ASSERT_GE(warning, 0);
    EXPECT_EQ(log().model().rowBkColor(warning), QColor(0xFF, 0xFF, 0x00)) << "a warning line";
    EXPECT_FALSE(view().engine()->status().result);
    EXPECT_TRUE(ArrayChanges(emu::ChipFrames(programmer().trace())).empty()) << "the chip is not written";
}

TEST_F(Kovadesk, TheStartButtonStartsTheBatchOnRelease)
{
    start(ZellBench());
    detect();
    loadImage(writeFile("image.bin", Pattern(0x10000)));
    programmer().pressButton();
    view().OnLogPollTimer();
    EXPECT_FALSE(view().engine()->status().busy) << "a press alone starts nothing";
    programmer().releaseButton();
    view().OnLogPollTimer();
    EXPECT_TRUE(view().engine()->status().busy || view().engine()->status().finishedCount > 0);
    EXPECT_FALSE(frame_->action(ID_HEX_EDIT)->isEnabled() && view().engine()->status().busy);
    settle();
    view().OnCommandTimer(ID_AUTO);
    EXPECT_TRUE(hasRow(QStringLiteral("Warning: No batch step is selected."))) << "the batch ran (no step is set)";
    EXPECT_FALSE(view().engine()->status().busy);
}

// Page boxes answered with OK; no file choices.
class NoPageDialogs final : public PageDialogs {
public:
    bool message(const QString& text, Buttons) override
    {
        messages.push_back(text);
        return true;
    }
    QString openFileName(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&) override { return {}; }
    QStringList messages;
};

TEST_F(ScriptedKovadesk, BatchPageOkGivesAutoWithoutEraseAndTheButtonStartsNothingUnderTheSheet)
{
    startScripted();
    const std::vector<uint8_t> image = Pattern(0x20000);
    loadImage(writeFile("image.bin", image));
    view().engine()->applySettings([](Context::CKovaContext& c) {
        c.Batch_SelectedOption = 1;
        c.Batch_EngbleWithoutErase = false;
    });
    bool pressedUnderSheet = false;
    NoPageDialogs boxes;
    scripted_->settings = [&](engine::Engine& engine) {
        // The sheet with the batch page on the engine's context, as the program's.
        memory::memory_id chip = engine.status().programmers[0].chip;
        ui::OptionSheet sheet;
        std::string why;
        ConfigPage* page =
            ui::LoadConfigPage(&chip, &engine.contextForHandOver(), ui::ConfigPageFolder(), u"cfgpage_batch", &why);
        EXPECT_NE(page, nullptr) << why;
        if (!page) return false;
        page->setDialogs(&boxes);
        sheet.addPage(page);
        sheet.showPage(0);
        page->findChild<QAbstractButton*>(QStringLiteral("15001"))->click();  // mode 2
        QAbstractButton* withoutErase = page->findChild<QAbstractButton*>(QStringLiteral("15018"));
        if (!withoutErase->isChecked()) withoutErase->click();
        // The button pressed and released while the sheet is open.
        programmer().pressButton();
        view().OnLogPollTimer();
        programmer().releaseButton();
        view().OnLogPollTimer();
        pressedUnderSheet = engine.status().busy || engine.status().finishedCount > 0;
        sheet.accept();
        return true;
    };
    view().OnCommand(ID_ADVANCED_SETTINGS);
    EXPECT_FALSE(pressedUnderSheet) << "no batch under the sheet";
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('|').toStdString();
    const Context::CKovaContext& stored = view().engine()->contextForHandOver();
    EXPECT_EQ(stored.Batch_SelectedOption, 2);
    EXPECT_TRUE(stored.Batch_EngbleWithoutErase);
    view().OnLogPollTimer();
    EXPECT_FALSE(view().engine()->status().busy) << "the release under the sheet is not taken afterwards";

    programmer().clearTrace();
    frame_->action(ID_AUTO)->trigger();
    settle();
    view().OnCommandTimer(ID_AUTO);
    EXPECT_TRUE(view().engine()->status().result);
    const std::vector<emu::TraceEntry> frames = emu::ChipFrames(programmer().trace());
    ASSERT_FALSE(ArrayChanges(frames).empty()) << "the batch programmed";
    for (const emu::TraceEntry& f : frames)
        EXPECT_FALSE(IsEraseOpcode(f.opcode())) << "erase opcode 0x" << std::hex << int(f.opcode());
    std::vector<uint8_t> content = programmer().chipContent(0);
    content.resize(image.size());
    EXPECT_EQ(content, image);
}

TEST(StartChecks, ASecondInstanceOrASiblingProgramIsRefused)
{
    auto none = [](std::string_view) { return false; };
    auto production = [](std::string_view name) { return name == "KvProduction.exe"; };
    EXPECT_EQ(CheckStart(true, none), StartCheck::Ok);
    EXPECT_EQ(CheckStart(false, production), StartCheck::AlreadyRunning);
    EXPECT_EQ(CheckStart(true, production), StartCheck::SiblingRunning);
    EXPECT_EQ(StartRefusalText(StartCheck::AlreadyRunning), QStringLiteral("Kovatron application is already running! "));
    EXPECT_EQ(StartRefusalText(StartCheck::SiblingRunning),
              QStringLiteral("One instance of Kovatron GUI or Console application is already running! "));

    ScratchFolder locks;
    ScopedEnv lockFolder("KOVATRON_RUNTIME_DIR", locks.path());
    platform::SingleInstanceLock first("Kovadesk");
    platform::SingleInstanceLock second("Kovadesk");
    EXPECT_TRUE(first.acquired());
    EXPECT_EQ(CheckStart(second.acquired(), none), StartCheck::AlreadyRunning);
}

}  // namespace
}  // namespace kova::test
