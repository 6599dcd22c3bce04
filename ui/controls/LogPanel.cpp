/*
 * Shows the program's log as a coloured list and keeps its length in check. Each new line is
 * matched against a rule table for icon, colours and alert, then added to the model; colours are
 * kept apart from the rows, keyed by row number, so every insertion or removal in the middle must
 * shift them. Before adding, the list checks its limit and passes the rows to the flush handler.
 * If the handler fails, the rows stay and only the oldest beyond a second limit are dropped, with
 * a notice counting them.
 */
#include "LogPanel.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <algorithm>

#include "MessageLineQueue.h"
#include "TrueColorToolBar.h"
#include "kova/engine/Engine.h"

namespace kova::ui {

namespace {

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kOrange(0xFF, 0xA5, 0x00);

// A word looked for anywhere in a line, with exact case, and the style it brings.
struct Rule {
    const char* word;
    LogLineStyle style;
};

// Order matters, as the first match wins: "Warning: VCC low" takes the Warning style, not the one
// for VCC. An entry with nullopt colours leaves the row in the view's own colours.
const Rule kDeskRules[] = {
    {"Error:", {kRed, kWhite, kIconError, true}},
    {"restart", {kRed, kWhite, kIconError, true}},
    {"Warning:", {kYellow, kBlack, kIconWarning, false}},
    {"Operation completed", {std::nullopt, std::nullopt, kIconCompletion, false}},
    {"seconds elapsed", {std::nullopt, std::nullopt, kIconCompletion, false}},
    {"OK", {kGreen, kWhite, kIconSuccess, false}},
    {"Identical", {kGreen, kWhite, kIconSuccess, false}},
    {" Loaded", {kGreen, kWhite, kIconSuccess, false}},
    {"Windows version:", {kGreen, kWhite, kIconSuccess, false}},
    {"Current Standalone Project:", {kGreen, kWhite, kIconSuccess, false}},
    {"VCC", {kOrange, kBlack, kIconWarning, false}},
};

// Every entry sets both colours, unlike the desk table.
const Rule kProductionRules[] = {
    {"Error:", {kRed, kWhite, kIconError, true}},
    {"restart", {kRed, kWhite, kIconError, true}},
    {"Warning:", {kYellow, kBlack, kIconWarning, false}},
    {"Operation completed", {kWhite, kBlack, kIconCompletion, false}},
    {"seconds elapsed", {kWhite, kBlack, kIconCompletion, false}},
    {"OK", {kGreen, kWhite, kIconSuccess, false}},
    {"Identical", {kGreen, kWhite, kIconSuccess, false}},
    {" Loaded", {kGreen, kWhite, kIconSuccess, false}},
    {"Windows version:", {kGreen, kWhite, kIconSuccess, false}},
    {"VCC", {kOrange, kBlack, kIconWarning, false}},
    {"SPI clock", {kOrange, kBlack, kIconWarning, false}},
};

}  // namespace

LogLineStyle ClassifyLogLine(const QString& text, LogRules rules)
{
    auto find = [&text](const auto& table, LogLineStyle otherwise) {
        for (const Rule& rule : table)
            if (text.contains(QLatin1String(rule.word), Qt::CaseSensitive)) return rule.style;
        return otherwise;
    };
    // The production list sets both colours of every row it adds.
    if (rules == LogRules::Production) return find(kProductionRules, {kWhite, kBlack, kIconPlain, false});
    return find(kDeskRules, {});
}

LogModel::LogModel(QObject* parent) : QAbstractListModel(parent) {}

// A valid parent is a row, and rows have no children in a flat list.
int LogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case Qt::DecorationRole:
        return row.icon >= 0 && row.icon < icons_.size() ? QVariant(icons_[row.icon]) : QVariant();
    case Qt::ForegroundRole:
        if (auto colour = rowTextColor(index.row())) return *colour;
        return {};
    case Qt::BackgroundRole:
        if (auto colour = rowBkColor(index.row())) return *colour;
        return {};
    default:
        return {};
    }
}

std::optional<QColor> LogModel::rowTextColor(int row) const
{
    auto it = textColours_.find(row);
    return it == textColours_.end() ? std::nullopt : std::optional<QColor>(it->second);
}

std::optional<QColor> LogModel::rowBkColor(int row) const
{
    auto it = backgrounds_.find(row);
    return it == backgrounds_.end() ? std::nullopt : std::optional<QColor>(it->second);
}

void LogModel::appendRow(const QString& text, int icon)
{
    const int row = int(rows_.size());
    beginInsertRows({}, row, row);
    rows_.push_back({text, icon});
    endInsertRows();
}

// Announces the whole batch as one insertion, so the view reacts once. An empty batch must return
// early, because its range would end before it starts.
void LogModel::appendRows(const std::vector<std::pair<QString, int>>& rows)
{
    if (rows.empty()) return;
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (const auto& [text, icon] : rows) rows_.push_back({text, icon});
    endInsertRows();
}

// Colours are not touched here; emptyList clears them first, or new rows would take on the colours
// of old ones with the same number.
void LogModel::clearRows()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// The position is clamped to the list. Colours from there on move down by one, so the new row
// starts without any.
void LogModel::insertRowAt(int at, const QString& text, int icon)
{
    at = std::clamp(at, 0, int(rows_.size()));
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, {text, icon});
    moveColours(at, 1);
    endInsertRows();
}

// The count is cut to the rows that exist. Erasing 3 rows from row 1 calls moveColours(4, -3): the
// colour of row 4 goes to row 1, row 0 keeps its own, and those of rows 1 to 3 vanish.
void LogModel::eraseRows(int first, int count)
{
    count = std::min(count, int(rows_.size()) - first);
    if (first < 0 || count <= 0) return;
    beginRemoveRows({}, first, first + count - 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
    moveColours(first + count, -count);
    endRemoveRows();
}

void LogModel::replaceRow(int row, const QString& text, int icon)
{
    if (row < 0 || size_t(row) >= rows_.size()) return;
    rows_[size_t(row)] = {text, icon};
    emit dataChanged(index(row), index(row));
}

// Builds a new map rather than changing keys in place, where a moved row could collide with one
// not yet moved. With a negative `by`, the rows just below `from` are the erased ones and get no
// entry.
void LogModel::moveColours(int from, int by)
{
    for (std::unordered_map<int, QColor>* colours : {&textColours_, &backgrounds_}) {
        std::unordered_map<int, QColor> moved;
        moved.reserve(colours->size());
        for (const auto& [row, colour] : *colours) {
            if (row >= from) moved.emplace(row + by, colour);
            else if (row < from + std::min(by, 0)) moved.emplace(row, colour);
        }
        colours->swap(moved);
    }
}

void LogModel::ClearRowColors()
{
    textColours_.clear();
    backgrounds_.clear();
}

// The view uses one size for all rows, so each hint reports the widest row measured; otherwise
// longer rows could not be scrolled fully into view.
QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(std::max(size.width(), widest_));
    return size;
}

// All rows share one height, so breaks become spaces. Only the painted copy changes; the model
// keeps the text as it came.
void LogRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // The item views show a line feed as a line break (a line separator by then).
    for (QChar& c : option->text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator) c = QLatin1Char(' ');
}

// The width only grows between resets. The result is true when this row set a new maximum.
bool LogRowDelegate::measure(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const int width = QStyledItemDelegate::sizeHint(option, index).width();
    if (width <= widest_) return false;
    widest_ = width;
    return true;
}

// flushAt_ reads options_ because the parameter has been moved from by then, so options_ must be
// the earlier declared member.
CMyListCtrl::CMyListCtrl(QWidget* parent, LogListOptions options)
    : QListView(parent), options_(std::move(options)), model_(this), flushAt_(options_.rowLimit)
{
    setObjectName(QStringLiteral("1034"));
    model_.setIcons(CTCImageList::CreateLogIcons());
    delegate_ = new LogRowDelegate(this);
    setItemDelegate(delegate_);
    // The delegate must exist by now: setModel resets the view, and reset() uses delegate_.
    setModel(&model_);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(16, 16));
    // The list's one column carries a header, as a report list does.
    headerModel_ = new QStandardItemModel(0, 1, this);
    headerModel_->setHorizontalHeaderLabels({QStringLiteral("KovaLogs")});
    header_ = new QHeaderView(Qt::Horizontal, this);
    header_->setModel(headerModel_);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->setStretchLastSection(true);
    header_->setSectionsClickable(false);
    header_->setSectionResizeMode(QHeaderView::Fixed);
    if (!options_.columnHeader) {
        header_->hide();
        return;
    }
    setViewportMargins(0, header_->sizeHint().height(), 0, 0);
}

// The header sits in the top viewport margin reserved by the constructor, so it is placed again
// whenever the viewport's geometry is worked out.
void CMyListCtrl::updateGeometries()
{
    QListView::updateGeometries();
    if (!options_.columnHeader) return;
    const QRect area = viewport()->geometry();
    const int height = header_->sizeHint().height();
    header_->setGeometry(area.left(), area.top() - height, area.width(), height);
}

void CMyListCtrl::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    bool wider = false;
    // measure stands before `||` so that it runs for every row, even after a wider one was found.
    for (int row = start; row <= end; ++row) wider = delegate_->measure(option, model_.index(row, 0, parent)) || wider;
    QListView::rowsInserted(parent, start, end);
    // The rows' common size is taken again at the next layout.
    if (wider) scheduleDelayedItemsLayout();
}

// Forgets the widest row, or a cleared list would keep its old scroll width.
void CMyListCtrl::reset()
{
    delegate_->forget();
    QListView::reset();
}

// With a flush handler and rows present, the list is emptied only if the handler succeeds.
// Otherwise it is simply cleared.
void CMyListCtrl::ResetLog()
{
    if (options_.flushRows && model_.rowCount() > 0) {
        flush();
        return;
    }
    emptyList();
}

void CMyListCtrl::emptyList()
{
    model_.ClearRowColors();
    model_.clearRows();
    flushAt_ = options_.rowLimit;
    dropped_ = 0;
}

std::vector<QString> CMyListCtrl::rowTexts() const
{
    std::vector<QString> texts;
    texts.reserve(size_t(model_.rowCount()));
    for (int row = 0; row < model_.rowCount(); ++row) texts.push_back(model_.rowText(row));
    return texts;
}

// A row limit of zero or less means no limit. flushAt_ can lie above the limit after a failed
// flush.
void CMyListCtrl::makeRoom()
{
    if (options_.rowLimit <= 0 || model_.rowCount() < flushAt_) return;
    flush();
}

// A missing handler counts as success. After a failure the next try comes one rowLimit later: with
// a limit of 1000 and a failure at 1000 rows, flushAt_ stays 2000 unless rows are dropped.
void CMyListCtrl::flush()
{
    // Set first: a line the flush adds (its failure) does not flush again.
    flushAt_ = model_.rowCount() + options_.rowLimit;
    if (!options_.flushRows || options_.flushRows(rowTexts())) {
        emptyList();
        return;
    }
    letOldestGo();
}

// With rowLimit 1000 and keptRowLimit 1500, a failure at 2000 rows sets flushAt_ to 3000 and drops
// 500 rows. The notice makes it 1501 rows and flushAt_ 2501, so the next try is still 1000 lines
// away. A later drop starts at row 1, below the notice.
void CMyListCtrl::letOldestGo()
{
    // The rows stay for the next try, up to the kept limit: the oldest go first,
    // below the one notice that counts them (it stays, whatever goes after it).
    const int notice = dropped_ > 0 && options_.droppedNotice ? 1 : 0;
    const int excess = model_.rowCount() - notice - options_.keptRowLimit;
    if (options_.keptRowLimit <= 0 || excess <= 0) return;
    model_.eraseRows(notice, excess);
    flushAt_ -= excess;
    dropped_ += excess;
    if (!options_.droppedNotice) return;
    const QString text = options_.droppedNotice(dropped_);
    if (!notice) {
        model_.insertRowAt(0, text, kIconPlain);
        ++flushAt_;
    }
    // The notice is inserted before it is styled, so that row 0 is its own and not that of an
    // older line. prepareRow runs before replaceRow, so the colours are set when the change is
    // announced.
    model_.replaceRow(0, text, prepareRow(text, 0));
}

// Call it once per line, since it also passes the line to copyLine and may beep. It sets colours
// for a row that need not exist yet, so they are ready when the row appears.
int CMyListCtrl::prepareRow(const QString& text, int row)
{
    if (options_.copyLine) options_.copyLine(text);
    const LogLineStyle style = ClassifyLogLine(text, options_.rules);
    if (style.background) model_.SetRowBkColor(row, *style.background);
    if (style.text) model_.SetRowTextColor(row, *style.text);
    if (style.alert) {
        // The alert does not hold the window up while it sounds.
        ++alerts_;
        QApplication::beep();
    }
    return style.icon;
}

// Empty text returns before anything else, even when `clear` is set. Clearing here bypasses the
// flush handler. Rules and copyLine see the text without its timestamp.
void CMyListCtrl::AppendLog(const QString& text, bool timestamp, bool clear)
{
    if (text.isEmpty()) return;
    if (clear) emptyList();
    makeRoom();
    // Taken after makeRoom, which may have changed the number of rows.
    const int row = model_.rowCount();
    const int icon = prepareRow(text, row);
    model_.appendRow(timestamp ? QString::fromStdU16String(FormatLogLine(text.toStdU16String())) : text, icon);
    scrollToBottom();
}

void CMyListCtrl::AppendLogLines(const std::vector<std::u16string>& lines)
{
    std::vector<std::pair<QString, int>> rows;
    rows.reserve(lines.size());
    for (const std::u16string& line : lines) {
        if (line.empty()) continue;
        // Waiting rows count towards the limit and go into the model first, so that the flush
        // includes them. With flushAt_ 1000, 990 rows and 30 new lines, this happens once 10 are
        // waiting.
        if (options_.rowLimit > 0 && model_.rowCount() + int(rows.size()) >= flushAt_) {
            model_.appendRows(rows);
            rows.clear();
            makeRoom();
        }
        const QString text = QString::fromStdU16String(line);
        // The row number counts the waiting rows too: with 40 rows in the model and 3 waiting,
        // this line's colours go to row 43.
        rows.emplace_back(text, prepareRow(text, model_.rowCount() + int(rows.size())));
    }
    if (rows.empty()) return;
    model_.appendRows(rows);
    scrollToBottom();
}

// Takes the batch path, so a burst of messages costs one insertion and one scroll unless the limit
// is reached on the way.
void CMyListCtrl::AppendQueuedLines(size_t most) { AppendLogLines(engine::TakeMessageLines(most)); }

}  // namespace kova::ui
