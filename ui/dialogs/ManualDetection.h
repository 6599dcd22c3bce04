// "Manually Select Memory Type": the chips of the chip database the programmer
// model serves (SPI NOR, or SPI NAND on a Quor), narrowed by manufacturer, with the
// chips the last detection found offered first. It reads and sets the engine's
// chip-list class; the engine is used only during the dialog's one modal run.
//
// The production program's form has no chip-type box: it lists the class the
// engine's chip-list kind names, narrows its first manufacturer list by the chip
// type name it is given (no filter afterwards), and leaves the chip-list kind at SPI
// NOR once a chip is chosen.
#pragma once
#include <QDialog>
#include <QString>
#include <QTreeWidget>
#include <vector>

#include "kova/ChipRecord.h"

class QComboBox;
class QListWidget;

namespace kova::engine {
class Engine;
}

namespace kova::desk {

// The manufacturer list: its first row in red and bold.
class CMyList : public QTreeWidget {
    Q_OBJECT
public:
    explicit CMyList(QWidget* parent = nullptr);
    void addRow(const QString& text);
    QString rowText(int row) const;
    int rows() const { return topLevelItemCount(); }
};

// Which form of the dialog to build.
struct ManualDetectionForm {
    bool production = false;
    std::u16string nameFilter;  // production: the filter of the first fill
};

class CManualDetection : public QDialog {
    Q_OBJECT
public:
    CManualDetection(const std::vector<memory::memory_id>& detected, engine::Engine& engine,
                     QWidget* parent = nullptr, ManualDetectionForm form = {});

    // The chosen record (a copy), or the default record when none was chosen.
    memory::memory_id GetSelectedChip() const;
    // OK and a double-click: the chosen chip by the selected entry, SPI NOR first,
    // then SPI NAND; the dialog closes with OK.
    void FindChipByName();

    // Handlers (the controls call them; tests too).
    void OnManufacturerClicked(int row);
    void OnChipTypeChanged(int index);

    QComboBox* chipType() const { return type_; }
    CMyList* manufacturers() const { return makers_; }
    QListWidget* memoryList() const { return memory_; }
    const std::vector<uint32_t>& jedecIds() const { return jedec_; }
    int chosenIndex() const { return chosen_; }

private:
    void loadChipList();
    void fillLists();
    void listChip(const memory::memory_id& chip);
    std::u16string programmerType() const;
    std::u16string productName() const;
    // The manufacturer filter of a fill or a click.
    std::u16string filterText() const;

    const std::vector<memory::memory_id> detected_;  // a copy: the caller's list may be a temporary
    engine::Engine& engine_;
    const bool production_;
    std::u16string nameFilter_;  // production: emptied once the dialog is built
    std::vector<memory::memory_id> chips_;
    std::vector<uint32_t> jedec_;
    QString manufacturer_;
    int chosen_ = -1;
    QComboBox* type_;
    CMyList* makers_;
    QListWidget* memory_;
};

}  // namespace kova::desk
