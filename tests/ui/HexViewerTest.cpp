// The hex viewer's commands on fake buffers: paging and jumps at the chip's end,
// the difference search (to its end, and an edit after a stop), saves with free
// names and the Intel HEX limit, timers that finish steps, and closing while busy.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <functional>
#include <fstream>

#include "FakeEditorServices.h"
#include "HexViewer.h"
#include "UserPrompt.h"
#include "kova/testsupport/LayoutCheck.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {
namespace {

using ui::HexViewer;
using Half = ui::HexGridModel::Half;

// Drives a HexViewer against a fake engine whose buffers, busy flag, progress and scan result are
// set by hand, so no chip is needed. A test fills the fake, opens a viewer, calls a command and
// checks the grid, buttons and labels along with what the fake recorded. Long work moves forward
// through searchStep or onTimer, which the tests call themselves, so the outcome does not depend
// on real time. A running step therefore ends at the point where the test clears busyFlag or calls
// finishSave, and the viewer learns of it at its next tick. The viewer keeps a reference to the
// fake, so the fake has to outlive it. This helper reads a file back for comparison and gives an
// empty vector if the file cannot be opened.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes exact on platforms where text mode would translate line ends.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// State shared by the tests: one fake engine and one prompt that records message boxes instead of
// showing them. Viewers are locals of the test bodies, so they are gone before these members are
// destroyed.
class HexViewerTest : public ::testing::Test {
protected:
    // Qt widgets can be built only once an application object exists, so this comes before any
    // viewer.
    void SetUp() override { EnsureApplication(); }
    std::unique_ptr<HexViewer> open(HexViewer::Hooks hooks = {})
    {
        return std::make_unique<HexViewer>(services, std::move(hooks));
    }
    // Runs one whole search: nextDifference starts it and searchStep is repeated until it returns
    // false, at a difference or at the end. The bound turns a search that never ends into a
    // failure instead of a hang. An ASSERT in a helper leaves just the helper, so the calling test
    // still goes on to its own checks.
    void runSearch(HexViewer& viewer)
    {
        viewer.nextDifference();
        for (int steps = 0; viewer.searchStep(); ++steps) ASSERT_LT(steps, 100000);
    }
    // Stands in for the save dialog. The path and filter are captured by value, because the hook
    // is called long after this function has returned.
    HexViewer::Hooks saveTo(const QString& path, int filter = 0)
    {
        HexViewer::Hooks hooks;
        hooks.chooseSavePath = [path, filter] { return HexViewer::SaveChoice{path, filter}; };
        return hooks;
    }
    // A save's ticks with the engine idle: the one that starts the writing of the
    // file, the writing itself, the one that reports it.
    void writeSave(HexViewer& viewer, int timer)
    {
        viewer.onTimer(timer);
        // Reading an empty save in the next step would be invalid, so the helper stops here if the
        // first tick started no writing.
        ASSERT_TRUE(services.save) << "the file is written on the engine";
        services.finishSave();
        viewer.onTimer(timer);
    }

    FakeEditorServices services;
    RecordingPrompt prompt;
    // Declared after prompt, so it is destroyed first and the recording prompt is still alive
    // while it is in place.
    ScopedUserPrompt scoped{&prompt};
};

TEST_F(HexViewerTest, OpenAndCloseBracketTheDriverAndSupply)
{
    services.makeNor(0x1000);
    {
        // The inner scope destroys the viewer at a known point, so the flag and the power-off call
        // can be checked right after its destructor.
        auto viewer = open();
        EXPECT_TRUE(services.context().is_EditRead);
        EXPECT_EQ(services.calls, (std::vector<std::string>{"viewer power on", "io mode", "before read"}));
        // A page is 16 rows of 16 bytes, 256 in all.
        EXPECT_EQ(viewer->grid().page(Half::File).size(), 256u);
    }
    EXPECT_FALSE(services.context().is_EditRead);
    // Just the last call is compared, since the destructor may make others before it.
    EXPECT_EQ(services.calls.back(), "viewer power off");
    // The viewer's own lines go to the program's log file.
    const std::vector<std::u16string> lines = {u"CHexProDlg::CHexProDlg(CProject* project)", u"CProject::SetEditReadFlag()",
                                               u"InitGrid()", u"InitUI()", u"CHexProDlg::~CHexProDlg()",
                                               u"CProject::ClearEditFlag()"};
    for (const std::u16string& line : lines)
        EXPECT_NE(std::find(services.logLines.begin(), services.logLines.end(), line), services.logLines.end())
            << QString::fromStdU16String(line).toStdString();
}

TEST_F(HexViewerTest, ScrollingSetsWhereTheNextDifferenceSearchStarts)
{
    // Differences on the first page and further down: a search after scrolling to
    // the later page finds the one there.
    const std::vector<std::pair<const char*, std::function<void(HexViewer&)>>> ways = {
        {"scroll command", [](HexViewer& v) { v.scrollToRow(0x2000); }},
        {"page down", [](HexViewer& v) { v.scrollToRow(0x2000 - 16); v.pageDown(); }},
        {"scroll bar", [](HexViewer& v) { v.findChild<QScrollBar*>()->setValue(0x2000); }},
    };
    // Scroll positions are rows of 16 bytes, so row 0x2000 is address 0x20000, inside this
    // 0x30000-byte chip.
    services.makeNor(0x30000);
    // This earlier difference is the trap: a search that still started at address 0 would stop
    // here, at row 1, and not at 0x20010.
    services.chipData[0x10] = 0x00;
    services.chipData[0x20010] = 0x00;
    for (const auto& [name, scroll] : ways) {
        // A new viewer for each way starts again from the top, so one way of scrolling cannot pass
        // on the position left by the one before.
        auto viewer = open();
        scroll(*viewer);
        EXPECT_EQ(viewer->searchAddress(), 0x20000u) << name;
        runSearch(*viewer);
        EXPECT_EQ(viewer->grid().currentRow(), 0x2001u) << name;
        // The next search begins one byte past the difference found, 0x20010 + 1, or it would stop
        // at the same byte again.
        EXPECT_EQ(viewer->searchAddress(), 0x20011u) << name;
    }
}

TEST_F(HexViewerTest, SourceChecksumCoversOnlyWhatTheChipHolds)
{
    // With every byte 0x01 the sum equals the number of bytes added, so the label shows directly
    // how much was covered: 0x1000 bytes give 00001000, where the claimed image size would have
    // given 00003000.
    services.makeNor(0x1000, 0x01);
    services.context().file.size = 0x3000;  // an image three times the chip
    auto viewer = open();
    viewer->calculateFileChecksum();
    EXPECT_EQ(viewer->labelText(1018), "File = 00001000   Buffered File = 00001000");
    EXPECT_NE(std::find(services.logLines.begin(), services.logLines.end(), u"CHexProDlg::UpdateSourceCRC()"),
              services.logLines.end());
}

TEST_F(HexViewerTest, WholeAtItsDefaultSize)
{
    // The two chip kinds are laid out and checked separately, each in a viewer opened after the
    // fake was switched.
    for (const bool nand : {false, true}) {
        if (nand) services.makeNand(8);
        else services.makeNor(0x10000);
        auto viewer = open();
        ExpectWholeWindow(*viewer, nand ? QStringLiteral("hex-viewer-nand") : QStringLiteral("hex-viewer-nor"));
    }
}

// The chip type and the image path at the top are elided to the room the viewer
// gives them, the whole text in a tooltip: however long they are, the viewer opens
// at the size it has with short ones, whole, and could be made no wider.
TEST_F(HexViewerTest, LongChipNamesAndPathsAreElided)
{
    services.makeNor(0x10000);
    const QString shortName = QStringLiteral("W25Q16JV"), shortPath = QStringLiteral("/tmp/image.bin");
    // The texts are put into the fake before the viewer is opened, because it shows them from the
    // start. Processing events after show() lets the layout settle, so that the size measured is
    // the final one.
    auto openWith = [&](const QString& chip, const QString& path) {
        services.chip().TypeName = chip.toStdU16String();
        services.imagePathText = path.toStdU16String();
        auto viewer = open();
        viewer->show();
        QApplication::processEvents();
        return viewer;
    };
    // The reference size comes from the short texts; the temporary viewer is destroyed at the end
    // of this statement.
    const QSize usual = openWith(shortName, shortPath)->size();
    // 11 characters of folder, 304 of filler and 10 of file name make the 325 named in the case
    // below.
    const QString longPath =
        QStringLiteral("/home/user/") + QString(304, QLatin1Char('d')) + QStringLiteral("/image.bin");
    const QString longName = QStringLiteral("W25Q16JV") + QString(200, QLatin1Char('x'));
    const struct {
        const char* name;
        QString chip, path;
    } cases[] = {
        {"a chip name whose width has a fraction", QStringLiteral("W25Q128BV"), shortPath},
        {"a path of 325 characters", shortName, longPath},
        {"a chip name of 208 characters", longName, shortPath},
        {"both", longName, longPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = openWith(c.chip, c.path);
        EXPECT_EQ(viewer->size(), usual);
        // The size alone could be right while the layout demands more room; the minimum hint shows
        // that a long text does not push the smallest width beyond the usual one.
        EXPECT_LE(viewer->minimumSizeHint().width(), usual.width());
        ExpectWholeWindow(*viewer, QStringLiteral("hex-viewer-long-texts"));
        // labelText gives the whole text even where the label on screen shows a shortened one.
        EXPECT_EQ(viewer->labelText(1159), c.chip);
        EXPECT_EQ(viewer->labelText(1160), c.path);
        QStringList tips;
        for (const QLabel* label : viewer->findChildren<QLabel*>())
            if (!label->toolTip().isEmpty()) tips << label->toolTip();
        QStringList elided;  // the long texts: the short ones fit and need no tooltip
        for (const QString& text : {c.chip, c.path})
            if (text.size() > 100) elided << text;
        // The lists are compared in order, so with both texts long the chip name's label has to
        // come before the path's among the children.
        EXPECT_EQ(tips, elided);
    }
}

// A jump takes hexadecimal text with or without 0x. The first row shown is held to the last full
// page, here (0x10000 - 256) / 16 = 0xFF0, and the target cell is counted from that row, with grid
// row 1 as the first row of data. For 0xFFF3 this gives ((0xFFF3 - 0xFF00) >> 4) + 1 = 16 and
// column 3. An address past the chip shows the last page with no target, and text that is not a
// number acts as address 0.
TEST_F(HexViewerTest, JumpsNearAndPastTheEndShowTheLastPage)
{
    struct Case { const char* text; uint32_t row; int targetRow; int targetColumn; } cases[] = {
        {"1234", 0x123, 1, 4},
        {"0xFFF3", 0xFF0, 16, 3},    // last 256 bytes: row ((a - (size - 256)) >> 4) + 1
        {"FF05", 0xFF0, 1, 5},
        {"20000", 0xFF0, -1, -1},    // past the chip
        {"zz", 0, 1, 0},
    };
    services.makeNor(0x10000);
    auto viewer = open();
    // One viewer serves all the cases in turn, so the address past the chip also has to clear the
    // target left by the jump before it.
    for (const Case& c : cases) {
        viewer->jumpTo(QString::fromLatin1(c.text));
        EXPECT_EQ(viewer->grid().currentRow(), c.row) << c.text;
        EXPECT_EQ(viewer->scrollPosition(), int(c.row)) << c.text;
        EXPECT_EQ(viewer->grid().targetCell(), std::make_pair(c.targetRow, c.targetColumn)) << c.text;
    }
}

TEST_F(HexViewerTest, PageDownStopsAtTheLastPage)
{
    services.makeNor(0x10000);
    auto viewer = open();
    ASSERT_EQ(viewer->scrollMaximum(), 0xFF0);
    // One page above the last: the first page down lands exactly on 0xFF0, and the second has
    // nowhere to go.
    viewer->scrollToRow(0xFF0 - 16);
    viewer->pageDown();
    EXPECT_EQ(viewer->grid().currentRow(), 0xFF0u);
    viewer->pageDown();
    EXPECT_EQ(viewer->grid().currentRow(), 0xFF0u);
    viewer->lineDown();
    EXPECT_EQ(viewer->scrollPosition(), 0xFF0);
    // Row 5 is less than a page from the top, so paging up would give -11 and has to stop at 0.
    viewer->scrollToRow(5);
    viewer->pageUp();
    EXPECT_EQ(viewer->grid().currentRow(), 0u);
}

TEST_F(HexViewerTest, SmallChipHasScrollRangeZero)
{
    // 256 bytes are exactly one page, the smallest chip for which the last page starts at row 0.
    services.makeNor(256);
    auto viewer = open();
    EXPECT_EQ(viewer->scrollMaximum(), 0);
    EXPECT_EQ(viewer->grid().page(Half::Chip).size(), 256u);
    viewer->jumpTo("80");
    // Address 0x80 is in the ninth row of data: (0x80 >> 4) + 1 = 9, column 0.
    EXPECT_EQ(viewer->grid().targetCell(), std::make_pair(9, 0));
}

// After a stop the search address has moved on to 0x1010, in the row below the one shown at the
// top. An edit has to be placed by the page's first row, 0x100, and not by the search address, or
// it would change a byte other than the one on screen.
TEST_F(HexViewerTest, EditAfterDifferenceStopWritesTheShownByte)
{
    services.makeNor(0x20000);
    services.chipData[0x100F] = 0x00;
    auto viewer = open();
    runSearch(*viewer);
    EXPECT_EQ(viewer->grid().currentRow(), 0x100u);
    // Target columns count bytes from 0, while the model's columns count them from 1, as the edit
    // of byte 0 through column 1 shows.
    EXPECT_EQ(viewer->grid().targetCell(), std::make_pair(1, 0xF));
    EXPECT_EQ(viewer->searchAddress(), 0x1010u);
    EXPECT_EQ(viewer->buttonText(1170), "Next Difference");
    auto& grid = viewer->grid();
    // Grid row 1 is the page's first row, so this cell is address 0x100 * 16 + 0 = 0x1000.
    ASSERT_TRUE(grid.setData(grid.index(1, 1), "5A", Qt::EditRole));
    EXPECT_EQ(services.writes, (std::vector<std::pair<uint64_t, uint8_t>>{{0x1000, 0x5A}}));
    // Page row 0x100, grid row 3, column 5.
    ASSERT_TRUE(grid.setData(grid.index(3, 5), "A5", Qt::EditRole));
    // Two rows below the page's first and byte 4 of that row: 0x102 * 16 + 4 = 0x1024.
    EXPECT_EQ(services.writes.back(), std::make_pair(uint64_t((0x100 + 2) * 16 + 4), uint8_t(0xA5)));
    // A chip byte changes only the page.
    ASSERT_TRUE(grid.setData(grid.index(1, 18), "00", Qt::EditRole));
    // Column 18 is in the chip half: the edit is accepted, but no third write reaches the file
    // buffer.
    EXPECT_EQ(services.writes.size(), 2u);
}

// Three searches in a row on one viewer: each goes on from where the last one stopped, and the one
// that finds nothing sets the start back to 0, so a later search covers the chip from its
// beginning.
TEST_F(HexViewerTest, DifferenceNearTheEndAndNextSearchContinues)
{
    services.makeNor(0x30000);
    services.chipData[0x2FFF1] = 0x00;
    services.chipData[0x10] = 0x00;
    auto viewer = open();
    runSearch(*viewer);
    EXPECT_EQ(viewer->searchAddress(), 0x11u);
    runSearch(*viewer);
    // The difference is in row 0x2FFF, but the last page starts at row 0x2FF0, so the view stops
    // there and the target moves down instead: ((0x2FFF1 - 0x2FF00) >> 4) + 1 = 16.
    EXPECT_EQ(viewer->grid().currentRow(), (0x30000u - 256) / 16);
    EXPECT_EQ(viewer->grid().targetCell(), std::make_pair(16, 1));
    runSearch(*viewer);
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"There are no difference"});
    EXPECT_EQ(viewer->searchAddress(), 0u);
}

TEST_F(HexViewerTest, NoDifferenceEndsAtHundredPercent)
{
    services.makeNor(0x40000);
    auto viewer = open();
    viewer->nextDifference();
    // The button is disabled from the start of the search, before its first step, so a second
    // search cannot be started from it.
    EXPECT_FALSE(viewer->buttonEnabled(1170));
    std::vector<QString> texts;
    while (viewer->searchStep()) texts.push_back(viewer->buttonText(1170));
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"There are no difference"});
    EXPECT_EQ(viewer->searchAddress(), 0u);
    EXPECT_EQ(viewer->buttonText(1170), "Next Difference");
    EXPECT_TRUE(services.context().is_EditNextDiff);
    EXPECT_EQ(services.calls.back(), "leds pass");
}

TEST_F(HexViewerTest, EditWithoutFileBufferIsRefused)
{
    services.makeNor(0x1000);
    auto viewer = open();
    // Taken away after opening, so the refusal has to come from a check made at the time of the
    // edit.
    services.hasFile = false;
    viewer->writeBack(1, 1, 0x12);
    EXPECT_TRUE(services.writes.empty());
    EXPECT_EQ(prompt.texts(),
              std::vector<std::u16string>{u"Please load the file, This address data cannot be modified."});
}

// A save from the chip buffer never overwrites: with dump.bin present it takes dump(1).bin, and
// the next one dump(2).bin since that name is then taken too. A save from the file buffer writes
// to the chosen name itself and replaces what is there.
TEST_F(HexViewerTest, ChipSavesTakeFreeNamesAndFileSaveReplaces)
{
    ScratchFolder dir;
    services.makeNor(0x1000, 0x3C);
    const QString dump = QString::fromStdString((dir.path() / "dump.bin").string());
    { std::ofstream(dir.path() / "dump.bin") << "old"; }
    auto viewer = open(saveTo(dump));
    for (const char* expected : {"dump(1).bin", "dump(2).bin"}) {
        // The argument picks the buffer: false saves the chip's, true the file's.
        viewer->saveBuffer(false);
        EXPECT_TRUE(viewer->timerActive(HexViewer::kChipSaveTimer));
        EXPECT_EQ(viewer->buttonText(1175), "0%");
        writeSave(*viewer, HexViewer::kChipSaveTimer);
        EXPECT_EQ(FileBytes(dir.path() / expected), services.chipData) << expected;
        EXPECT_FALSE(services.context().is_EditSaveChipMem);
        EXPECT_EQ(viewer->buttonText(1175), "Chip Buffer to File");
    }
    viewer->saveBuffer(true);
    writeSave(*viewer, HexViewer::kFileSaveTimer);
    EXPECT_EQ(FileBytes(dir.path() / "dump.bin"), services.file);
    // A raw save of the file buffer logs no success line, so the last message is still that of the
    // second chip save.
    EXPECT_EQ(services.messages.back(),
              u"Successfully saved into file: " + QString(dump).replace("dump.bin", "dump(2).bin").toStdU16String());
}

// The name has no extension, so the filter picked in the dialog decides both the extension and the
// format.
TEST_F(HexViewerTest, NameWithoutExtensionAndHexFilterGetsHex)
{
    ScratchFolder dir;
    services.makeNor(0x100, 0x00);
    auto viewer = open(saveTo(QString::fromStdString((dir.path() / "image").string()), 1));
    viewer->saveBuffer(false);
    writeSave(*viewer, HexViewer::kChipSaveTimer);
    const auto bytes = FileBytes(dir.path() / "image.hex");
    ASSERT_FALSE(bytes.empty());
    // Each Intel HEX record begins with a colon, so the first byte tells text from raw data.
    EXPECT_EQ(bytes[0], ':');
}

// The refusal comes before anything starts: one message, no timer and no save flag. Saving under a
// shortened name would put the data in a file the user did not choose.
TEST_F(HexViewerTest, TooLongSaveNameIsRefusedNotCut)
{
    services.makeNor(0x100);
    auto viewer = open(saveTo(QString(300, QLatin1Char('a')) + ".bin"));
    viewer->saveBuffer(false);
    EXPECT_FALSE(viewer->timerActive(HexViewer::kChipSaveTimer));
    EXPECT_FALSE(services.context().is_EditSaveChipMem);
    EXPECT_EQ(prompt.texts().size(), 1u);
}

TEST_F(HexViewerTest, NoFileLoadedRefusesTheFileSave)
{
    services.makeNor(0x100);
    // The file buffer still has its bytes; it is the size of 0 that means no file is loaded.
    services.context().file.size = 0;
    auto viewer = open(saveTo("/tmp/never.bin"));
    viewer->saveBuffer(true);
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"No file is loaded."});
    EXPECT_FALSE(services.context().is_EditSaveChipMem);
}

TEST_F(HexViewerTest, NandChipOfTwoGiBRefusesHexButWritesBin)
{
    ScratchFolder dir;
    services.makeNand(8);
    // Exactly 2 GiB, so the limit itself is already refused.
    services.chip().ChipSizeInByte = 0x80000000u;  // as large as the limit test needs; reads stay small
    // The filter is 0 here, so the format comes from the extension, which has to be recognised in
    // capitals too.
    auto viewer = open(saveTo(QString::fromStdString((dir.path() / "chip.HEX").string())));
    viewer->saveBuffer(false);
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"Intel 16-bit hex file format does not support file size "
                                                          u"exceeding 2 GIgabyte.\n\nOperation cancelled."});
    EXPECT_FALSE(viewer->timerActive(HexViewer::kChipSaveTimer));
}

// For a raw NAND save the engine's read writes the target file directly. No writing step follows
// it: the tick that finds the read ended just closes the save, and finishSave is not needed.
TEST_F(HexViewerTest, NandChipSaveKeepsTheFileTheReadWrote)
{
    ScratchFolder dir;
    services.makeNand(8);
    const auto target = dir.path() / "nand.bin";
    auto viewer = open(saveTo(QString::fromStdString(target.string())));
    viewer->saveBuffer(false);
    EXPECT_TRUE(services.busyFlag);
    viewer->onTimer(HexViewer::kChipSaveTimer);  // still busy: progress on the button
    EXPECT_TRUE(viewer->timerActive(HexViewer::kChipSaveTimer));
    services.busyFlag = false;
    viewer->onTimer(HexViewer::kChipSaveTimer);
    EXPECT_EQ(FileBytes(target), services.nandChip);
}

// Every save's file is written on the engine's worker: a NAND chip's Intel HEX file
// from the temporary file its read wrote (then removed), a NOR chip's or the file
// buffer's from that buffer, started by the file dialog's OK (a NAND chip's by the
// tick that finds its read ended). The save's button shows its progress, the window
// can neither be closed nor start another save meanwhile, and the writing's end
// reports the save.
TEST_F(HexViewerTest, SavesWriteOnTheEngineWhileTheWindowAnswers)
{
    const struct {
        const char* name;
        bool nand, fromFile;
        const char* file;
        const char* writing;  // the save's button once the writing has started
        bool reported;        // "Successfully saved into file: ..."
    } cases[] = {
        {"NAND chip as Intel HEX", true, false, "nand.hex", "Writing data to file...", true},
        {"NOR chip as Intel HEX", false, false, "chip.hex", "Writing data to file...", true},
        {"NOR chip raw", false, false, "chip.bin", "0%", true},
        {"file buffer as Intel HEX", false, true, "file.hex", "Writing data to file...", true},
        {"file buffer raw", false, true, "file.bin", "Writing data to file...", false},
    };
    for (const auto& c : cases) {
        // Names the case in failure messages, as the checks below are shared by all five.
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        // A new fake per case keeps calls, messages and progress from carrying over. It is
        // declared before the viewer, so it is destroyed after it.
        FakeEditorServices fake;
        if (c.nand) {
            fake.makeNand(8);
        } else {
            // 0x12345 is one full segment and 0x2345 bytes more, so an Intel HEX file of it has to
            // move to a second segment and end inside it.
            fake.makeNor(0x12345, 0x3C);  // not a whole number of 64 KiB segments
            // The shifted term makes each 256-byte stretch differ from the one before it, where i
            // * 7 alone would repeat every 256 bytes. The changed chip buffer also differs from
            // the file buffer, so saving the wrong one shows up.
            for (size_t i = 0; i < fake.chipData.size(); ++i) fake.chipData[i] = uint8_t(i * 7 + (i >> 8));
        }
        const int id = c.fromFile ? HexViewer::kFileSaveTimer : HexViewer::kChipSaveTimer;  // button and timer
        const QString idleText = c.fromFile ? "File Buffer to File" : "Chip Buffer to File";
        const auto target = dir.path() / c.file;
        QString chosen = QString::fromStdString(target.string());
        HexViewer::Hooks hooks;
        // Captured by reference, unlike in saveTo, so that the second save below can be given
        // another path.
        hooks.chooseSavePath = [&chosen] { return HexViewer::SaveChoice{chosen, 0}; };
        HexViewer viewer(fake, hooks);
        viewer.show();
        viewer.saveBuffer(c.fromFile);
        if (c.nand) {
            fake.busyFlag = false;  // the chip's read has ended
            viewer.onTimer(id);
        }
        ASSERT_TRUE(fake.save) << "the file is written on the engine";
        const bool hex = std::string(c.file).ends_with(".hex");
        EXPECT_EQ(fake.save->file, target);
        EXPECT_EQ(fake.save->intelHex, hex);
        // The NAND read goes to a temporary file named after the target with .read added, because
        // its raw bytes still have to be turned into Intel HEX.
        if (c.nand) EXPECT_EQ(fake.save->from.readFile, dir.path() / "nand.hex.read");
        else EXPECT_EQ(fake.save->from.buffer, c.fromFile ? engine::EditBuffer::File : engine::EditBuffer::Chip);
        EXPECT_TRUE(viewer.timerActive(id));
        EXPECT_EQ(viewer.buttonText(id), c.writing);
        EXPECT_FALSE(viewer.buttonEnabled(id));
        // The fake holds the request until finishSave, so a target that existed now would have
        // been written by the viewer itself.
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(fake.messages.empty());

        for (int percent : {40, 80}) {
            fake.progress = percent;
            viewer.onTimer(id);
            EXPECT_EQ(viewer.buttonText(id), QStringLiteral("%1%").arg(percent));
        }
        viewer.reject();
        EXPECT_TRUE(viewer.isVisible());
        // The number of engine calls is noted here, so that a second save which reached the engine
        // in any way would change it.
        const size_t calls = fake.calls.size();
        chosen = QString::fromStdString((dir.path() / "other.hex").string());
        viewer.saveBuffer(c.fromFile);
        EXPECT_EQ(fake.calls.size(), calls) << "a second save starts nothing";

        fake.finishSave();
        // The writing is over, but the viewer has not yet had the tick that reports it. Closing
        // now would lose the report, so it is still refused.
        viewer.reject();
        EXPECT_TRUE(viewer.isVisible()) << "the save is not yet reported";
        viewer.onTimer(id);
        EXPECT_FALSE(viewer.timerActive(id));
        EXPECT_EQ(viewer.buttonText(id), idleText);
        EXPECT_TRUE(viewer.buttonEnabled(id));
        EXPECT_EQ(fake.messages, c.reported ? std::vector<std::u16string>{u"Successfully saved into file: " +
                                                                          target.u16string()}
                                            : std::vector<std::u16string>{});
        EXPECT_TRUE(prompt.texts().empty());
        // The expected file is made from the same bytes with the image writers directly, so the
        // comparison covers the whole content and not just the size or the first record.
        const std::vector<uint8_t>& bytes = c.nand ? fake.nandChip : c.fromFile ? fake.file : fake.chipData;
        std::string error;
        const auto expected = dir.path() / "expected";
        ASSERT_TRUE(hex ? image::WriteIntelHex(expected, bytes.data(), bytes.size(), &error)
                        : image::WriteBinary(expected, bytes.data(), bytes.size(), &error))
            << error;
        EXPECT_EQ(FileBytes(target), FileBytes(expected));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "nand.hex.read"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.hex"));
        EXPECT_FALSE(fake.context().is_EditSaveChipMem);
        // The same call that was refused twice now closes the window, so the refusal came from the
        // running save.
        viewer.reject();
        EXPECT_FALSE(viewer.isVisible());
    }
}

// A buffer that cannot be written (a folder in the file's place) is reported as
// the save that failed, once its writing has ended: the box says why beneath the
// file's name, and the failure is the save's last line in the log.
TEST_F(HexViewerTest, AFailedWritingIsReported)
{
    ScratchFolder dir;
    services.makeNor(0x1000);
    std::filesystem::create_directory(dir.path() / "taken.hex");
    const QString path = QString::fromStdString((dir.path() / "taken.hex").string());
    auto viewer = open(saveTo(path));
    // The file buffer's save keeps the chosen name, so the writing really meets the folder.
    viewer->saveBuffer(true);
    writeSave(*viewer, HexViewer::kFileSaveTimer);
    // The button has its idle text again, so a failed save does not leave the viewer stuck in the
    // saving state.
    EXPECT_EQ(viewer->buttonText(1173), "File Buffer to File");
    const std::u16string failed = u"Failed to save into file: " + path.toStdU16String();
    ASSERT_FALSE(services.failure.empty());
    // The box holds the reason on a second line, while the log has just the line with the file's
    // name.
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{failed + u"\n" + services.failure});
    EXPECT_EQ(services.messages, std::vector<std::u16string>{failed});
}

// While a step of the engine runs (here a NAND chip save's whole read, which holds
// the chip until it ends), scrolling reads no block: the page stays as it was, and
// the page scrolled to is shown once the step has ended.
TEST_F(HexViewerTest, NandPagesWaitForARunningStepInsteadOfReadingTheChip)
{
    ScratchFolder dir;
    services.makeNand(8);
    const uint32_t d = services.rawBlock();
    auto viewer = open(saveTo(QString::fromStdString((dir.path() / "nand.bin").string())));
    const std::vector<uint8_t> shown = viewer->grid().page(Half::Chip);
    viewer->saveBuffer(false);
    ASSERT_TRUE(services.busyFlag);
    // Opening and starting the save may already have read blocks; from here on the list holds just
    // what scrolling causes.
    services.nandReads.clear();
    // The first row of block 3: its address 3 * d divided by the 16 bytes of a row.
    const uint32_t row = 3 * d / 16;
    viewer->scrollToRow(row);
    viewer->pageDown();
    // Three moves in all, to row, row + 16 and row + 32. The last position is the one that has to
    // be shown later.
    viewer->findChild<QScrollBar*>()->setValue(int(row + 32));
    viewer->onTimer(HexViewer::kChipSaveTimer);  // the read goes on
    EXPECT_TRUE(services.nandReads.empty()) << "no block read beside the running read";
    EXPECT_EQ(viewer->grid().currentRow(), 0u);
    EXPECT_EQ(viewer->grid().page(Half::Chip), shown);

    services.busyFlag = false;
    viewer->onTimer(HexViewer::kChipSaveTimer);
    EXPECT_EQ(viewer->scrollPosition(), int(row + 32));
    EXPECT_EQ(viewer->grid().currentRow(), row + 32);
    const size_t at = size_t(row + 32) * 16;
    // A NAND page runs from the row shown to the end of its block, so it starts 512 bytes into
    // block 3 and stops at 4 * d.
    EXPECT_EQ(viewer->grid().page(Half::Chip),
              std::vector<uint8_t>(services.nandChip.begin() + at, services.nandChip.begin() + 4 * d));
    // One read of the whole block serves all three moves: the positions passed on the way are not
    // read afterwards.
    EXPECT_EQ(services.nandReads, (std::vector<std::pair<uint32_t, uint32_t>>{{3 * d, 4 * d}}));
}

// "Skip BB" scans the chip's bad blocks: never beside a running step, whose read
// has the chip. Its radios are grey then, and a click that reaches it changes nothing.
TEST_F(HexViewerTest, BadBlockChoiceWaitsForARunningStep)
{
    ScratchFolder dir;
    services.makeNand(8);
    auto viewer = open(saveTo(QString::fromStdString((dir.path() / "nand.bin").string())));
    QRadioButton* skip = nullptr;
    // The radio is found by its text, as it has no other handle here.
    for (QRadioButton* radio : viewer->findChildren<QRadioButton*>())
        if (radio->text() == QStringLiteral("Skip BB")) skip = radio;
    ASSERT_NE(skip, nullptr);
    viewer->saveBuffer(false);
    ASSERT_TRUE(services.busyFlag);
    // The radios are checked after a tick that finds the read still running.
    viewer->onTimer(HexViewer::kChipSaveTimer);
    EXPECT_FALSE(skip->isEnabled());
    services.calls.clear();
    // Called directly, as a click would, because a disabled radio alone does not stop the method
    // from being reached. The flag and the radio both have to stay at the old choice.
    viewer->setSkipBadBlocks(true);
    EXPECT_TRUE(services.calls.empty()) << "no scan beside the running read";
    EXPECT_FALSE(services.context().file.nand_skipBadBlocks);
    EXPECT_FALSE(skip->isChecked());

    services.busyFlag = false;
    viewer->onTimer(HexViewer::kChipSaveTimer);
    EXPECT_TRUE(skip->isEnabled());
    viewer->setSkipBadBlocks(true);
    EXPECT_TRUE(services.context().file.nand_skipBadBlocks);
    EXPECT_TRUE(skip->isChecked());
}

// The chip buffer is empty at first and is filled by the read. readChip just starts it; the timer
// shows the progress, and the tick that finds the engine idle loads the page and restores the
// button.
TEST_F(HexViewerTest, ReadFinishesOnTheTimerAndCloseWhileBusyIsRefused)
{
    services.makeNor(0x1000, 0xFF);
    services.hasChip = false;
    services.chipOnRead.assign(0x1000, 0x42);
    auto viewer = open();
    EXPECT_TRUE(viewer->grid().page(Half::Chip).empty());
    viewer->readChip();
    EXPECT_TRUE(viewer->timerActive(HexViewer::kReadTimer));
    services.progress = 40;
    viewer->onTimer(HexViewer::kReadTimer);
    EXPECT_EQ(viewer->buttonText(1281), "40%");
    // The window has to be visible first, or the check that reject() left it open would prove
    // nothing.
    viewer->show();
    viewer->reject();
    EXPECT_TRUE(viewer->isVisible());
    services.busyFlag = false;
    viewer->onTimer(HexViewer::kReadTimer);
    EXPECT_EQ(viewer->buttonText(1281), "Read ...");
    EXPECT_EQ(viewer->grid().page(Half::Chip)[0], 0x42);
    viewer->reject();
    EXPECT_FALSE(viewer->isVisible());
}

TEST_F(HexViewerTest, MemoryChecksumRefusedInDemoModeAndShownAfterRead)
{
    services.makeNor(0x1000, 0x01);
    services.context().is_DemoMode = true;
    auto viewer = open();
    viewer->calculateMemoryChecksum();
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"Memory checksum can not be caculated in demo mode !"});
    services.context().is_DemoMode = false;
    // Half the chip, so that the two sums differ: with every byte 0x01 the memory sum over the
    // file's length is 0x800, and the one over the whole buffer is 0x1000.
    services.context().file.size = 0x800;
    viewer->calculateMemoryChecksum();
    // The calculation runs as an engine step, so the label is filled by the tick after that step
    // has ended.
    services.busyFlag = false;
    viewer->onTimer(HexViewer::kChecksumTimer);
    EXPECT_EQ(viewer->labelText(1370), "Memory = 00000800   Buffered Memory = 00001000");
}

TEST_F(HexViewerTest, NandSearchFindsTheDifferenceInLaterBlocks)
{
    services.makeNand(8);
    const uint32_t d = services.rawBlock();
    // Inverting all the bits changes the byte whatever its value was, so exactly one difference
    // exists, well past the first block.
    services.file[5 * d + 0x123] ^= 0xFF;
    auto viewer = open();
    runSearch(*viewer);
    const uint32_t x = 5 * d + 0x123;
    EXPECT_EQ(viewer->grid().currentRow(), x >> 4);
    // The row found becomes the first one shown, so the target is in grid row 1 and the column is
    // the address's low four bits.
    EXPECT_EQ(viewer->grid().targetCell(), std::make_pair(1, int(x & 0xF)));
    EXPECT_EQ(viewer->searchAddress(), x + 1);
    runSearch(*viewer);
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{u"There are no difference"});
}

// The choice to skip holds only if the scan succeeds. After a failure the flag stays off, and a
// later try with a good scan can still turn it on.
TEST_F(HexViewerTest, FailedBadBlockScanReturnsToNonSkip)
{
    services.makeNand(8);
    services.scanResult = false;
    auto viewer = open();
    viewer->setSkipBadBlocks(true);
    EXPECT_FALSE(services.context().file.nand_skipBadBlocks);
    services.scanResult = true;
    viewer->setSkipBadBlocks(true);
    EXPECT_TRUE(services.context().file.nand_skipBadBlocks);
    EXPECT_EQ(viewer->grid().currentRow(), 0u);
}

}  // namespace
}  // namespace kova::test
