// "Search for Programmers": which connected programmer serves which site. It lists
// the programmers the engine found (filtered by model), moves them up and down the
// site order and blinks one to find it on the bench. It opens with the operator's
// choice (SiteChoice.h) whole, whatever the filter, a chosen programmer that is away
// on a row marked "Away"; with no choice, with a scan. It works on a draft of its
// own: the sites in use stay as they are while it is open and after Cancel; the
// caller makes its answer() the sites in use on Accept. It works on a copy of the
// programmers' records and reaches the engine only through the blink it is given.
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
// A programmer as the log window names it: its model and UID, "Zell TQ600108".
QString SearchProgrammerName(const SearchProgrammer& programmer);

class CDlgSearch : public QDialog {
    Q_OBJECT
public:
    // The choice stays the caller's and must outlive the dialog; its filter is the
    // one the dialog opens with. `blink` blinks a programmer (an index into
    // `programmers`; the caller decides whether it may now).
    CDlgSearch(const SiteChoice& choice, std::vector<SearchProgrammer> programmers,
               std::function<void(int programmer)> blink, QWidget* parent = nullptr);

    // The programmers of a new engine (after a device change): the dialog lists the
    // choice as the change left it, as a search opened now would.
    void reopen(std::vector<SearchProgrammer> programmers);
    void OnRescan();
    void OnMoveUp();
    void OnMoveDown();
    void OnBlink(int row);

    // What Accept leaves: the choice kept as it stands when nothing was moved,
    // rescanned or filtered anew since the dialog listed it; else the rows listed, in
    // site order (away ones included), under the filter selected (the saved one when
    // the drop-down list has none selected).
    SearchAnswer answer() const;
    // The programmers listed, in row order (indexes into the programmers; -1 for a
    // chosen programmer that is away).
    std::vector<int> rows() const;
    CReportCtrl* list() const { return list_; }
    QComboBox* filter() const { return filter_; }
    QPushButton* blinkButton(int row) const { return blinks_[size_t(row)]; }

private:
    // The current filter admits a programmer of this model.
    bool passes(const std::u16string& model) const;
    // One row of the draft and the text its Programmer column shows.
    struct DraftRow {
        ChoiceRow site;
        std::u16string programmerText;
    };
    // The filter of the choice selected, then the choice listed, or a scan.
    void listOnOpening();
    // The Programmer column as wide as the widest text its rows can take.
    void fitProgrammerColumn();
    void moveRow(int from, int to);
    // The selected row (the list then has the focus); -1 with a box when none is.
    int selectedRow();
    void addRow(DraftRow row);
    // A row's cells: its site ("Site #n" counted over the rows that serve, "Away"),
    // programmer and UID; a row away in grey.
    void showRow(int row);

    const SiteChoice& choice_;
    std::vector<SearchProgrammer> programmers_;
    std::function<void(int)> blink_;
    std::vector<DraftRow> rows_;  // the draft, in site order
    bool listsChoice_ = false;  // the rows are the choice as it stands
    bool changed_ = false;      // a move or a Rescan since the dialog listed them
    int openingFilter_ = -1;    // the filter selected when they were listed

    QFont rowFont_;
    CLabel* label_ = nullptr;
    QComboBox* filter_ = nullptr;
    CReportCtrl* list_ = nullptr;
    std::array<QPushButton*, 8> blinks_{};
};

}  // namespace kova::production
