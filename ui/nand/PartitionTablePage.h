// "Load File-PartiotionTable File": the partitions a partition-table file gave,
// the image file they are cut from and whether it carries the spare areas. "Next >"
// checks that the file is long enough and runs the bad-block-management page.
#pragma once
#include <QDialog>

#include "NandPages.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

class QCheckBox;
class QComboBox;
class QTableWidget;

namespace kova::ui {

class PartitionTablePage : public QDialog {
    Q_OBJECT
public:
    PartitionTablePage(Context::CKovaContext& ctx, const memory::memory_id& chip, const NandPageHooks& hooks,
                       QWidget* parent = nullptr);

    void findImageFile();
    void next();

    QTableWidget* table() const { return table_; }
    QComboBox* imagePathCombo() const { return path_; }
    QCheckBox* spareCheck() const { return spare_; }

private:
    Context::CKovaContext& ctx_;
    const memory::memory_id& chip_;
    const NandPageHooks& hooks_;
    QTableWidget* table_;
    QComboBox* path_;
    QCheckBox* spare_;
};

}  // namespace kova::ui
