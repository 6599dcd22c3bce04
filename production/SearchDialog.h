// "Search for Programmers": which connected programmer serves which site. It lists
// the programmers the engine found (filtered by model), moves them up and down the
// site order and blinks one to find it on the bench. It edits the view's site table
// in place while open; Cancel puts back the order it found when it opened from a
// saved order, or the order its scan of a new engine made. It works on a copy of
// the programmers' records and reaches the engine only through the blink it is given.
#pragma once
#include <QDialog>
#include <QFont>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kova/engine/production/SiteTable.h"

class CLabel;
class QComboBox;
class QPushButton;

namespace kova::production {

class CReportCtrl;

// One programmer as the search lists it (a copy of its board record).
struct SearchProgrammer {
    std::u16string model;      // the model text: "ZellPlus" for a ZellPlus, else the board's type
    std::u16string boardText;  // the board's own programmer text (rows restored at opening)
    uint32_t serial = 0;       // 0xFFFFFF: none
    bool quor = false;
};

// The model filter's texts in the order of the drop-down list.
extern const std::array<const char16_t*, 5> kModelFilters;
// A programmer's UID: "N.A" without a number, "TQ7%05d" for a Quor, "TQ%06d" when
// the six-digit number begins with 6 or 1, else "KV%06d".
QString SearchUidText(uint32_t serial, bool quor);

class CDlgSearch : public QDialog {
    Q_OBJECT
public:
    // The site table stays the caller's and must outlive the dialog; `blink` blinks
    // the programmer of a site (the caller decides whether it may now).
    CDlgSearch(engine::production::SiteTable& sites, std::vector<SearchProgrammer> programmers,
               const std::u16string& productName, std::function<void(int site)> blink, QWidget* parent = nullptr);

    // The programmers of a new engine (after a device change); the next scan lists
    // them, and Cancel then keeps the order of that scan: the order the dialog opened
    // with numbered the old engine's programmers.
    void setProgrammers(std::vector<SearchProgrammer> programmers);
    void OnRescan();
    void OnMoveUp();
    void OnMoveDown();
    void OnBlink(int row);
    void accept() override;
    void reject() override;

    // The filter text Accept keeps (the one the dialog opened with when none is chosen).
    std::u16string productName() const { return productName_; }
    CReportCtrl* list() const { return list_; }
    QComboBox* filter() const { return filter_; }
    QPushButton* blinkButton(int row) const { return blinks_[size_t(row)]; }

private:
    bool passes(const std::u16string& text) const;
    void moveRow(int from, int to);
    // The selected row (the list then has the focus); -1 with a box when none is.
    int selectedRow();
    void addRow(int row, int site, const std::u16string& programmerText, uint32_t serial, bool quor);

    engine::production::SiteTable& sites_;
    std::vector<SearchProgrammer> programmers_;
    std::u16string productName_;
    std::function<void(int)> blink_;
    std::array<int32_t, 8> snapshot_{};
    int32_t snapshotCount_ = 0;
    bool newEngine_ = false;  // the next scan is the new engine's: it is Cancel's order

    QFont rowFont_;
    CLabel* label_ = nullptr;
    QComboBox* filter_ = nullptr;
    CReportCtrl* list_ = nullptr;
    std::array<QPushButton*, 8> blinks_{};
};

}  // namespace kova::production
