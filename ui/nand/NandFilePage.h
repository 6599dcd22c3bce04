// The file page of the NAND image dialog: the image file, block index and block
// count of one image and whether the file carries the spare areas. Every edit is
// written into the working context's per-image lists at once.
#pragma once
#include <QWidget>
#include <deque>
#include <string>

#include "NandPages.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace kova::ui {

class NandFilePage : public QWidget {
    Q_OBJECT
public:
    NandFilePage(Context::CKovaContext& ctx, const memory::memory_id& chip, const NandPageHooks& hooks,
                 QWidget* parent = nullptr);

    // Shows image `index` (the selected tab) with its edits enabled.
    void showImage(int index);
    // An empty page for a new image: first path entry, empty disabled edits.
    void clearPage();
    int index() const { return index_; }
    void setIndex(int index) { index_ = index; }
    // Enables or disables every control (the partition mode disables them).
    void setControlsEnabled(bool enabled);

    // An image file chosen (Find or the path combo): its block count from its length.
    void chooseImageFile(const QString& path);
    void findImageFile();
    // Moves each path to the front of the recent paths and stores them in SavedPaths.
    void rememberPaths(const std::vector<std::u16string>& paths);

    QComboBox* pathCombo() const { return path_; }
    QLineEdit* blockIndexEdit() const { return blockIndex_; }
    QLineEdit* blockCountEdit() const { return blockCount_; }
    QCheckBox* spareCheck() const { return spare_; }

private:
    void spareToggled(bool checked);
    // Block count of the file at `path` with the spare flag; false after its message.
    bool blocksOfFile(const QString& path, bool withSpare, uint32_t& blocks) const;
    void setPlacement(uint32_t blocks);
    void fillRecentPaths();

    Context::CKovaContext& ctx_;
    const memory::memory_id& chip_;
    const NandPageHooks& hooks_;
    int index_ = 0;
    std::deque<std::u16string> recent_;
    QComboBox* path_;
    QPushButton* find_;
    QLineEdit* blockIndex_;
    QLineEdit* blockCount_;
    QCheckBox* spare_;
};

}  // namespace kova::ui
