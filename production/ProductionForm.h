// The production view's form: eight site panels across the top, the site table
// with the counters and the count-down, the log window and the project
// information boxes. It only builds the controls and finds them by their ids; the
// view fills them.
#pragma once
#include <QColor>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include "ProductionIds.h"

class CLabel;
class QComboBox;
class QGroupBox;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kova::ui {
class CMyListCtrl;
}

namespace kova::production {

class CDlgSite;
class CKvProductionView;

class ProductionForm {
public:
    // The form's width in pixels: the eight panels side by side, so that the
    // window fits a screen 1024 pixels wide.
    static constexpr int kWidth = 1016;

    // Builds the controls into `view`; `flushRows` gets the log window's lines when
    // it empties itself (false: they could not be saved, the window keeps them, and
    // beyond as many as it keeps the oldest go, counted in one notice).
    ProductionForm(CKvProductionView* view, std::function<bool(const std::vector<QString>&)> flushRows);

    CLabel* label(int id) const;
    QGroupBox* group(int id) const;
    QPushButton* button(int id) const;
    CDlgSite* panel(int site) const { return panels_[size_t(site)]; }
    const std::array<CDlgSite*, kSiteCount>& panels() const { return panels_; }
    QTableWidget* siteTable() const { return siteTable_; }
    ui::CMyListCtrl* log() const { return log_; }

private:
    CLabel* addLabel(QWidget* parent, int id, const QString& text, bool caption = false);
    QGroupBox* addGroup(QWidget* parent, int id, const QString& title);
    QPushButton* addButton(QWidget* parent, int id, const QString& text);
    void buildSiteRow(CKvProductionView* view);
    QWidget* buildCounters(QWidget* parent);
    QGroupBox* buildProjectInfo(QWidget* parent);

    ui::CMyListCtrl* log_ = nullptr;
    std::array<CDlgSite*, kSiteCount> panels_{};
    QTableWidget* siteTable_ = nullptr;
    std::map<int, CLabel*> labels_;
    std::map<int, QGroupBox*> groups_;
    std::map<int, QPushButton*> buttons_;
    QWidget* siteRow_ = nullptr;
};

// The value labels' text colour.
inline const QColor kValueBlue(0, 0, 0xFF);  // COLORREF 0xFF0000

}  // namespace kova::production
