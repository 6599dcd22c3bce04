// "Search for Programmers": which connected programmer serves which site. It lists
// the programmers the engine found (filtered by model), moves them up and down the
// site order and blinks one to find it on the bench. It opens with the operator's
// choice (SiteChoice.h) while that puts a programmer on a site, else with a scan;
// it edits the view's site table in place while open; Accept makes the table the
// choice and Cancel puts the choice back. It works on a copy of the programmers'
// records and reaches the engine only through the blink it is given.
#pragma once
#include <QDialog>
#include <QFont>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SiteChoice.h"
#include "kova/engine/production/SiteTable.h"

class CLabel;
class QComboBox;
class QPushButton;

namespace kova::production {

class CReportCtrl;

// The model filter's texts in the order of the drop-down list.
extern const std::array<const char16_t*, 5> kModelFilters;
// A programmer's UID: "N.A" without a number, "TQ7%05d" for a Quor, "TQ%06d" when
// the six-digit number begins with 6 or 1, else "KV%06d".
QString SearchUidText(uint32_t serial, bool quor);

class CDlgSearch : public QDialog {
    Q_OBJECT
public:
    // The site table and the choice stay the caller's and must outlive the dialog;
    // `blink` blinks the programmer of a site (the caller decides whether it may now).
    CDlgSearch(engine::production::SiteTable& sites, SiteChoice& choice, std::vector<SearchProgrammer> programmers,
               const std::u16string& productName, std::function<void(int site)> blink, QWidget* parent = nullptr);

    // The programmers of a new engine (after a device change): the next scan lists
    // them, and Cancel puts the choice back on them.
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
    // The current filter admits a programmer of this model.
    bool passes(const std::u16string& model) const;
    // The rows of the choice's sites whose programmers the filter admits; the table
    // keeps just those sites.
    void listChoice(const std::vector<int>& chosen);
    void moveRow(int from, int to);
    // The selected row (the list then has the focus); -1 with a box when none is.
    int selectedRow();
    void addRow(int row, int site, const std::u16string& programmerText, uint32_t serial, bool quor);

    engine::production::SiteTable& sites_;
    SiteChoice& choice_;
    std::vector<SearchProgrammer> programmers_;
    std::u16string productName_;
    std::function<void(int)> blink_;

    QFont rowFont_;
    CLabel* label_ = nullptr;
    QComboBox* filter_ = nullptr;
    CReportCtrl* list_ = nullptr;
    std::array<QPushButton*, 8> blinks_{};
};

}  // namespace kova::production
