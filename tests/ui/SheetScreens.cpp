// Saves PNGs of the settings sheet (with the test pages), the hex viewer on a
// serial NOR chip (a difference and a jump target) and on SPI NAND, and the
// editable list, for review:
//     sheet_screens [<folder> [<test page folder>]]
// (the folder defaults to KOVATRON_SCREENSHOTS, else the build's screenshots/).
// It runs offscreen unless QT_QPA_PLATFORM names another platform.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <cstdio>

#include "AdvancedSettings.h"
#include "ConfigPageLoader.h"
#include "EditableList.h"
#include "FakeEditorServices.h"
#include "HexViewer.h"
#include "UserPrompt.h"
#include "kova/testsupport/Screenshots.h"

using namespace kova;

namespace {

bool Save(QWidget& widget, const QDir& folder, const char* name)
{
    widget.show();
    QApplication::processEvents();
    const bool ok = widget.grab().save(folder.filePath(QString::fromLatin1(name)));
    std::printf("%s %s\n", ok ? "saved" : "FAILED", name);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The folder named, else the one the GUI tests save their pictures in.
    const QString named = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : kova::test::ScreenshotFolder();
    if (named.isEmpty()) {
        std::fprintf(stderr, "usage: sheet_screens [<folder> [<test page folder>]] (or set KOVATRON_SCREENSHOTS)\n");
        return 2;
    }
    const QDir folder(named);
    QDir().mkpath(folder.path());
    RecordingPrompt prompt;
    ScopedUserPrompt scoped(&prompt);
    bool ok = true;

    {  // The sheet with the test pages of a Zell and a serial NOR chip.
        test::FakeEditorServices services;
        services.makeNor(0x10000);
        services.context().board[0].Is_Zell = true;
        ui::AdvancedSettingsHooks hooks;
        hooks.appendLog = [](const std::u16string&) {};
        hooks.pageFolder = argc > 2 ? std::filesystem::path(argv[2]) : ui::ConfigPageFolder();
        hooks.runSheet = [&](ui::OptionSheet& sheet) {
            sheet.showPage(std::min(1, sheet.pageCount() - 1));
            ok &= Save(sheet, folder, "settings-sheet.png");
            return false;
        };
        ui::OnAdvancedSettings(services, hooks);
    }
    {  // NOR: a difference found by the search, then a jump target.
        test::FakeEditorServices services;
        services.makeNor(0x100000, 0x00);
        for (size_t i = 0; i < services.file.size(); ++i) services.file[i] = services.chipData[i] = uint8_t(i * 7);
        services.chipData[0x2345] ^= 0x10;
        services.chipData[0x2351] ^= 0x01;
        services.chip().TypeName = u"W25Q80DV";
        services.imagePathText = u"/home/user/images/firmware.bin";
        ui::HexViewer viewer(services);
        viewer.nextDifference();
        while (viewer.searchStep()) {}
        ok &= Save(viewer, folder, "hex-viewer-nor-difference.png");
        viewer.jumpTo("2358");
        ok &= Save(viewer, folder, "hex-viewer-nor-target.png");
    }
    {  // SPI NAND: a page that crosses into the next block.
        test::FakeEditorServices services;
        services.makeNand(8, 2048, 64, 4);
        services.chip().TypeName = u"MT29F1G01ABAFD";
        ui::HexViewer viewer(services);
        viewer.scrollToRow((services.rawBlock() - 128) / 16);
        ok &= Save(viewer, folder, "hex-viewer-nand.png");
    }
    {  // The editable list with an editor of each kind.
        ui::EditableList list;
        list.insertColumn(0, "Partition", ui::EditableList::EditorKind::None, 110);
        list.insertColumn(1, "Bad blocks", ui::EditableList::EditorKind::Combo, 120);
        list.insertColumn(2, "Erase", ui::EditableList::EditorKind::Check, 80);
        list.insertColumn(3, "Reserve", ui::EditableList::EditorKind::Digits, 80);
        list.initEditors(20);
        list.setRowCount(4);
        for (int row = 0; row < 4; ++row) {
            list.setItemText(row, 0, QStringLiteral("Partition %1").arg(row));
            list.setItemText(row, 1, QString(), true);
            list.addComboItem(1, row, "Skip Bad Block");
            list.addComboItem(1, row, "Write Anyway");
            list.setItemText(row, 2, "Erase", true);
            list.setItemText(row, 3, QString::number(row * 8), true);
        }
        list.resize(420, 180);
        ok &= Save(list, folder, "editable-list.png");
    }
    return ok ? 0 : 1;
}
