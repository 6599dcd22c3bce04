// CReportCtrl: a list in report view that keeps a record per row (the caller's
// value and a text and background colour per cell), paints every cell in its
// record's colours, and sorts its rows by a clicked column, telling apart
// hexadecimal numbers, decimal numbers (a trailing "%" allowed), dates and text.
// The space bar neither selects nor checks rows. The programmer search uses it for
// its programmer list, whose header does not act as buttons (never sorted).
#pragma once
#include <QColor>
#include <QString>
#include <QTableWidget>
#include <cstdint>
#include <memory>
#include <vector>

namespace kova::production {

struct ReportRowData {
    uint32_t itemData = 0;
    std::vector<QColor> textColors;        // one per column
    std::vector<QColor> backgroundColors;  // one per column
};

// How two texts of a column compare: <0, 0 or >0 (hex, decimal, date, else text).
int CompareReportTexts(const QString& a, const QString& b);

class CReportCtrl : public QTableWidget {
    Q_OBJECT
public:
    enum ExtendedStyle : uint32_t { GridLines = 0x1 };

    explicit CReportCtrl(QWidget* parent = nullptr);

    void SetExtendedStyle(uint32_t bits);
    int InsertColumn(int position, const QString& heading);
    int InsertItem(int position, const QString& text);
    void SetItemText(int row, int column, const QString& text);
    int DeleteAllItems();
    // The record of a row (nullptr outside the rows); a colour change shows at the
    // next paint.
    ReportRowData* rowData(int row);

    // The header click's sort, and the sort itself (nothing without a clickable header).
    void OnColumnClick(int column);
    void SortItems(int column, bool ascending);
    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return ascending_; }

signals:
    void reportCheckChanged(int row, int mouseButton);
    void reportSorted(int column, bool ascending);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void forgetSort();
    void sortRange(int first, int last);
    void handleClick(QMouseEvent* event, bool doubleClick);
    bool rowChecked(int row) const;

    std::vector<std::unique_ptr<ReportRowData>> records_;  // one per row, in row order
    int sortColumn_ = -1;
    bool ascending_ = true;
};

}  // namespace kova::production
