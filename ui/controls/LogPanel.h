// The operation log of both programs: one row per message line with a small icon
// and per-row text and background colours (CMyListCtrl), the word rules that pick
// them (the first rule that matches wins), and AppendLog, through which every line
// the user sees passes: copied to the program's sink, coloured, alerted, scrolled
// to. The production window's log differs by options: its own rule table and a
// row limit at which the rows are handed to a flush and the list starts afresh.
#pragma once
#include <QAbstractListModel>
#include <QColor>
#include <QIcon>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class QHeaderView;
class QStandardItemModel;

namespace kova::ui {

// Icons of the log's image list.
enum LogIcon : int { kIconWarning = 0, kIconPlain = 1, kIconError = 2, kIconCompletion = 5, kIconSuccess = 6 };

// Which program's word rules colour the lines.
enum class LogRules { Desk, Production };

struct LogLineStyle {
    std::optional<QColor> background;
    std::optional<QColor> text;
    int icon = kIconPlain;
    bool alert = false;  // an error: the alert sound
};
// The style of a line by the words it contains (case-sensitive).
LogLineStyle ClassifyLogLine(const QString& text, LogRules rules = LogRules::Desk);

struct LogListOptions {
    LogRules rules = LogRules::Desk;
    // Each added line as it is added (the program's log file); none when empty.
    std::function<void(const QString&)> copyLine;
    // With a limit, a line added to a list holding that many rows first hands every
    // row's text, in order, to flushRows (when set) and empties the list. A flush
    // that could not save the rows (false) keeps them; the next one is tried when
    // as many rows again have been added, with the rows not saved yet.
    int rowLimit = 0;
    std::function<bool(const std::vector<QString>&)> flushRows;
    // The most rows a list whose flushes fail keeps: beyond it the oldest go, and
    // one notice above the rest, with the text droppedNotice gives for their running
    // total, says how many went since the list was last emptied.
    int keptRowLimit = 0;
    std::function<QString(int)> droppedNotice;
    // The column header above the rows ("KovaLogs"); a list without one starts at
    // its top edge.
    bool columnHeader = true;
};

class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void appendRow(const QString& text, int icon);
    // Many rows in one insertion (a backlog of queued lines).
    void appendRows(const std::vector<std::pair<QString, int>>& rows);
    void clearRows();
    // A row before row `at`; the rows from there on keep their colours.
    void insertRowAt(int at, const QString& text, int icon);
    // `count` rows from row `first` go; the rows after them keep their colours.
    void eraseRows(int first, int count);
    void replaceRow(int row, const QString& text, int icon);
    void SetRowTextColor(int row, QColor colour) { textColours_[row] = colour; }
    void SetRowBkColor(int row, QColor colour) { backgrounds_[row] = colour; }
    void ClearRowColors();
    void setIcons(QList<QIcon> icons) { icons_ = std::move(icons); }

    QString rowText(int row) const { return rows_[size_t(row)].text; }
    int rowIcon(int row) const { return rows_[size_t(row)].icon; }
    std::optional<QColor> rowTextColor(int row) const;
    std::optional<QColor> rowBkColor(int row) const;

private:
    struct Row {
        QString text;
        int icon;
    };
    // The colours of the rows from `from` on move `by` rows (a move back drops the
    // colours of the rows it passes over).
    void moveColours(int from, int by);
    std::vector<Row> rows_;
    std::unordered_map<int, QColor> textColours_;
    std::unordered_map<int, QColor> backgrounds_;
    QList<QIcon> icons_;
};

// Every row of the log is one line of text (a line feed in it shows as a space), as
// a report list shows it, and as wide as the widest row, so that each can be read
// whole (the list scrolls across) from the moment it is added. The list measures
// each row once, as it is added, and lays itself out again only when the widest grows.
class LogRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Takes a row's own width into account; true when it is the widest now.
    bool measure(const QStyleOptionViewItem& option, const QModelIndex& index);
    void forget() { widest_ = 0; }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    int widest_ = 0;
};

class CMyListCtrl : public QListView {
    Q_OBJECT
public:
    explicit CMyListCtrl(QWidget* parent = nullptr, LogListOptions options = {});

    // Adds a line: logged to the program's log file, stamped when asked, coloured by
    // its words. An empty text adds nothing.
    void AppendLog(const QString& text, bool timestamp, bool clear = false);
    // Queued lines (stamped already), as AppendLog each, in one insertion and one scroll.
    void AppendLogLines(const std::vector<std::u16string>& lines);
    // Moves the oldest lines the engine queued (`most` of them at the most) into the
    // list: one at a log tick, every one left when a step or the window ends.
    void AppendQueuedLines(size_t most = SIZE_MAX);
    // Empties the rows and colours (the panel reset). A list with a flush hands its
    // rows to it first, and keeps them when they could not be saved.
    void ResetLog();

    LogModel& model() { return model_; }
    const LogModel& model() const { return model_; }
    int rowCount() const { return model_.rowCount(); }
    QString rowText(int row) const { return model_.rowText(row); }
    // Every row's text, in order.
    std::vector<QString> rowTexts() const;
    // Alerts rung so far (error lines).
    int alertCount() const { return alerts_; }
    // The one column's header ("KovaLogs"), as wide as the list.
    QHeaderView* header() const { return header_; }

    void reset() override;

protected:
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    // Flushes and empties a list that has reached its row limit.
    void makeRoom();
    // Hands the rows to the flush and empties the list; a failed flush keeps them
    // (as many as the list keeps).
    void flush();
    // Lets the oldest rows beyond the kept limit go, counted in the notice above the rest.
    void letOldestGo();
    void emptyList();
    // Logs, colours and alerts one line for the row it will take; its icon.
    int prepareRow(const QString& text, int row);

    LogListOptions options_;
    LogModel model_;
    QStandardItemModel* headerModel_ = nullptr;
    QHeaderView* header_ = nullptr;
    int alerts_ = 0;
    int flushAt_;      // the row count at which the rows are flushed
    int dropped_ = 0;  // rows let go since the list was last emptied (then row 0 is their notice)
    LogRowDelegate* delegate_ = nullptr;
};

}  // namespace kova::ui
