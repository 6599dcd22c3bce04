// "Load File (Image)": the image set of an SPI-NAND chip, one file per image
// ("Custom", a tab per image) or one file cut by a partition table ("Use Partiotion
// File"). "Next page >" checks the set and runs the partition-table page or the
// bad-block-management page; the dialog ends with OK when that page does.
//
// Edits go into the given context at once: the callers give it a copy of the
// working context and take it over only after OK (OpenNandImageSet.h).
#pragma once
#include <QDialog>

#include "NandPages.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

class QComboBox;
class QPushButton;
class QRadioButton;
class QTabBar;

namespace kova::ui {

class NandFilePage;

class NandImageDialog : public QDialog {
    Q_OBJECT
public:
    NandImageDialog(Context::CKovaContext& ctx, const memory::memory_id& chip, QWidget* parent = nullptr,
                    NandPageHooks hooks = {});

    NandPageHooks& hooks() { return hooks_; }

    // The buttons' actions.
    void nextPage();
    void removeImage();
    void setPartitionMode(bool on);
    void findPartitionFile();

    QTabBar* tabs() const { return tabs_; }
    NandFilePage* filePage() const { return page_; }
    QRadioButton* customRadio() const { return custom_; }
    QRadioButton* partitionRadio() const { return partition_; }
    QComboBox* formatCombo() const { return format_; }
    QComboBox* partitionPathCombo() const { return partitionPath_; }
    int fileTabCount() const { return fileTabs_; }

private:
    void tabChosen(int tab);
    void addImage();
    // Selects a file tab and shows its image, without the tab bar's change handler.
    void selectTab(int tab);
    // Removes the last file tab (the tabs stay "File1" ... "FileN").
    void removeLastFileTab();
    bool customCheck();
    bool nextInPartitionMode();

    Context::CKovaContext& ctx_;
    const memory::memory_id& chip_;
    NandPageHooks hooks_;
    int fileTabs_ = 0;
    QTabBar* tabs_;
    NandFilePage* page_;
    QRadioButton* custom_;
    QRadioButton* partition_;
    QComboBox* format_;
    QComboBox* partitionPath_;
    QPushButton* findPartition_;
    QPushButton* remove_;
};

}  // namespace kova::ui
