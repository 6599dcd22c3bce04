// The serial-flash batch page's class. The library exports it whole (besides
// GetPropertyPage), so that a host may build the page itself.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <array>
#include <deque>

#include "kova/ConfigPage.h"

// Forward declarations are enough here because the class holds only pointers to these types. Code
// that creates or calls them needs their full headers.
class QButtonGroup;
class QPushButton;
class QWidget;

namespace kova::cfgpage {

class SequenceList;

// Default visibility exports the class's members along with its type information. A host that
// builds the page itself compiles in the object's size and member offsets, so adding, removing or
// reordering data members or virtual methods means rebuilding that host too.
class __attribute__((visibility("default"))) CConfigBatchOperation : public ConfigPage {
public:
    // Both arguments are references, so a caller holding pointers must check them for null before
    // building the page.
    CConfigBatchOperation(memory::memory_id& chip, Context::CKovaContext& context);

    QString pageTitle() const override;
    void initPage() override;
    void acceptPage() override;

private:
    void build();
    void fillSequences(int mode);
    void onOption(int mode);
    void onCheckErase(int mode);
    void onToggleNoErase();
    int optionRows() const;
    int eraseRowIndex(int mode) const;
    int selectedMode() const;
    int selectedRegion() const;
    void showRegion();
    void takeRegionEdits();
    void clampEnd();
    // The initial name of the "Find" dialogs: "*" and the extension of the last loaded file.
    QString findInitialName() const;
    // Static, because the list, combo box and stored text all come in as arguments. The same code
    // can therefore serve more than one recent-file list.
    static void initRecent(std::deque<QString>& list, QComboBox* combo, const std::u16string& stored);
    static std::u16string updateRecent(std::deque<QString>& list, const QString& current);

    memory::memory_id* chip_;
    Context::CKovaContext* ctx_;
    // Widget pointers start as null, so any method that runs before they are assigned must not
    // dereference them.
    QButtonGroup* modeGroup_ = nullptr;
    QCheckBox* fillBlank_ = nullptr;    // 15005
    QCheckBox* fillNoBlank_ = nullptr;  // 15006
    QRadioButton* startFrom_ = nullptr;
    QRadioButton* upTo_ = nullptr;
    QLineEdit* addrFrom_ = nullptr;
    QLineEdit* addrEnd_ = nullptr;
    QLineEdit* lockStart_ = nullptr;
    QLineEdit* lockLength_ = nullptr;
    QComboBox* region_ = nullptr;
    QLineEdit* regionStart_ = nullptr;
    QLineEdit* regionEnd_ = nullptr;
    QCheckBox* regionErase_ = nullptr;   // 15017
    QCheckBox* noErase_ = nullptr;       // 15018
    QCheckBox* vuRodu_ = nullptr;        // 15019
    QLineEdit* divValue_ = nullptr;      // 15033
    QCheckBox* sendData_ = nullptr;      // 15020
    QComboBox* dataFile_ = nullptr;      // 15028
    QPushButton* dataFind_ = nullptr;    // 15029
    QCheckBox* identify_ = nullptr;      // 15021
    QCheckBox* reload_ = nullptr;        // 15022
    QCheckBox* verify_ = nullptr;        // 15023
    QCheckBox* memory2_ = nullptr;       // 15024
    QComboBox* secondFile_ = nullptr;    // 15026
    QPushButton* secondFind_ = nullptr;  // 15027
    QCheckBox* verifyPrj_ = nullptr;     // 15025
    QComboBox* startMode_ = nullptr;     // 15030
    QWidget* content_ = nullptr;
    SequenceList* sequence_ = nullptr;
    // The braces zero all five entries. Valid indexes are 0 to 4, and the start and end tables
    // have the same length so that one index can address both.
    std::array<uint32_t, 5> regionStartTable_{};
    std::array<uint32_t, 5> regionEndTable_{};
    // Two separate histories, so that an entry added to one does not appear in the other.
    std::deque<QString> dataRecent_;
    std::deque<QString> secondRecent_;
};

}  // namespace kova::cfgpage
