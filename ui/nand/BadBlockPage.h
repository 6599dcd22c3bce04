// "Load File (BBM)": for every image (or partition) its bad-block handling and the
// layout of its spare-area ECC data, and up to four guarded areas of the chip with
// the bad blocks each may hold. "Finish" checks them and writes them into the
// working context, which the NAND loader, the project files and the drivers follow.
#pragma once
#include <QDialog>
#include <string_view>
#include <utility>
#include <vector>

#include "EditableList.h"
#include "NandPages.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

class QComboBox;
class QLineEdit;

namespace kova::ui {

// (name, value) of the bad-block handling and of the ECC data layouts.
const std::vector<std::pair<std::u16string_view, uint32_t>>& BadBlockManagementNames();
const std::vector<std::pair<std::u16string_view, uint32_t>>& EccDataLayoutNames();

class BadBlockPage : public QDialog {
    Q_OBJECT
public:
    // Image list columns.
    enum Column { kImage, kBlockIndex, kBlockCount, kEccAlgorithm, kBbm, kLayout, kUnitSize, kMaxErrorBit };

    BadBlockPage(Context::CKovaContext& ctx, const memory::memory_id& chip, const NandPageHooks& hooks,
                 QWidget* parent = nullptr);

    // The data-unit sizes of row `row` for the layout its combo shows.
    void layoutChosen(int row);
    void guardedAreaCountChosen(int count);
    void savePartitionTable();
    // Checks and stores everything; the page ends with OK when the checks pass.
    bool finish();

    EditableList* imageTable() const { return images_; }
    EditableList* guardedAreaTable() const { return areas_; }
    QComboBox* guardedAreaCountCombo() const { return areaCount_; }
    QComboBox* comboAt(int row, int column) const;
    QLineEdit* editAt(EditableList* table, int row, int column) const;
    // The text of a cell as "Finish" reads it: the editor's text, else the cell's.
    QString cellText(EditableList* table, int row, int column) const;

private:
    uint32_t imageCount() const;
    void fillUnitSizes(QComboBox* combo, uint32_t base, uint32_t firstDivisor, int most, uint32_t least,
                       uint64_t selected);
    bool storeImages();
    bool storeGuardedAreas();

    Context::CKovaContext& ctx_;
    const memory::memory_id& chip_;
    const NandPageHooks& hooks_;
    EditableList* images_;
    EditableList* areas_;
    QComboBox* areaCount_;
};

}  // namespace kova::ui
