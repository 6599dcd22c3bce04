/*
 * Lets the operator decide which programmer serves which site, and turns the arranged list into a
 * SearchAnswer. The draft lives in rows_, and the list widget mirrors it row by row, so every
 * change goes to rows_ first and showRow() then redraws from it. Opening fills the draft from the
 * operator's choice, or from a scan of the programmers when that choice has no places. Rescan, Up
 * and Dn rework the draft, and answer() reads it together with the filter box. Two members,
 * listsChoice_ and changed_, remember whether the draft still is the choice it opened with.
 */
#include "SearchDialog.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "Label.h"
#include "ReportCtrl.h"
#include "UserPrompt.h"

namespace kova::production {

namespace {
// Also the limit of a scan, the number of Blink buttons and the number of rows the list's minimum
// height has room for.
constexpr int kRows = 8;  // the sites the program serves
const char16_t* const kCaption = u"KvProduction";
}  // namespace

// The order matters: the first entry is selected when no filter has been saved. The texts matter
// too, because answer() hands back the selected one and listOnOpening() finds a saved one again by
// exact match.
const std::array<const char16_t*, 5> kModelFilters = {u"Quor", u"ZellPlus", u"Zell", u"Varn", u"All"};

// Serial 42 gives "TQ700042" for a quor programmer and "KV000042" for another. The padding sets a
// minimum width only, so longer numbers are not cut.
QString SearchUidText(uint32_t serial, bool quor)
{
    if (serial == 0xFFFFFF) return QStringLiteral("N.A");
    const int32_t number = int32_t(serial);
    if (quor) return QStringLiteral("TQ7%1").arg(number, 5, 10, QLatin1Char('0'));
    const QString digits = QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
    // The test is on the padded text: 123456 becomes "TQ123456", while 1234 is padded to "001234"
    // and so becomes "KV001234".
    if (digits.startsWith(QLatin1Char('6')) || digits.startsWith(QLatin1Char('1'))) return QStringLiteral("TQ") + digits;
    return QStringLiteral("KV") + digits;
}

// Model and UID in one text, for example "Zell KV000042" for serial 42 without the quor flag.
QString SearchProgrammerName(const SearchProgrammer& programmer)
{
    return QString::fromStdU16String(programmer.model) + QLatin1Char(' ') +
           SearchUidText(programmer.serial, programmer.quor);
}

// Builds the widgets, then fills them. The filter box is connected to nothing here, so a new
// filter changes the rows only at the next Rescan.
CDlgSearch::CDlgSearch(const SiteChoice& choice, std::vector<SearchProgrammer> programmers,
                       std::function<void(int programmer)> blink, QWidget* parent)
    : QDialog(parent), choice_(choice), programmers_(std::move(programmers)), blink_(std::move(blink))
{
    setObjectName(QStringLiteral("169"));
    setWindowTitle(QStringLiteral("Search for Programmers"));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    label_ = new CLabel(QStringLiteral("Search Programmer Type"), this);
    label_->setObjectName(QStringLiteral("1194"));
    label_->SetTextColor(QColor(0, 0, 0xFF));
    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("1195"));
    for (const char16_t* text : kModelFilters) filter_->addItem(QString::fromUtf16(text));

    list_ = new CReportCtrl(this);
    list_->setObjectName(QStringLiteral("1193"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->horizontalHeader()->setSectionsClickable(false);
    QFont listFont(QStringLiteral("Times New Roman"));
    listFont.setPixelSize(24);
    listFont.setWeight(QFont::Normal);
    listFont.setStyleHint(QFont::Serif);
    rowFont_ = listFont;  // the rows' font; the header keeps the dialog's
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for all rows, which the Blink buttons take over so that button and row stay
    // side by side.
    list_->verticalHeader()->setDefaultSectionSize(QFontMetrics(listFont).height() + 6);
    list_->SetExtendedStyle(CReportCtrl::GridLines);
    list_->InsertColumn(0, QStringLiteral("Site      "));
    list_->InsertColumn(1, QStringLiteral("Programmer"));
    list_->InsertColumn(2, QStringLiteral("UID       "));
    // Room for the widest texts the columns take ("Site #8", a model or a board's
    // text, a UID).
    const QFontMetrics rowText(listFont);
    list_->setColumnWidth(0, rowText.horizontalAdvance(QStringLiteral("Site #8")) + 16);
    list_->setColumnWidth(2, rowText.horizontalAdvance(QStringLiteral("TQ7000000")) + 16);
    fitProgrammerColumn();
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* rescan = new QPushButton(QStringLiteral("Rescan"), this);
    rescan->setObjectName(QStringLiteral("3"));
    auto* up = new QPushButton(QStringLiteral("Up"), this);
    up->setObjectName(QStringLiteral("12"));
    auto* down = new QPushButton(QStringLiteral("Dn"), this);
    down->setObjectName(QStringLiteral("13"));
    auto* accept = new QPushButton(QStringLiteral("Accept"), this);
    accept->setObjectName(QStringLiteral("1"));
    accept->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));

    // A Blink button beside each row of the list.
    auto* blinkColumn = new QVBoxLayout;
    blinkColumn->setSpacing(0);
    // Skips the header and the list's frame, so that the first button starts level with the first
    // row.
    blinkColumn->addSpacing(list_->horizontalHeader()->sizeHint().height() + list_->frameWidth());
    for (int k = 0; k < kRows; ++k) {
        auto* b = new QPushButton(QStringLiteral("Blink"), this);
        // The names run from "4" to "11", just below the "12" and "13" of Up and Dn.
        b->setObjectName(QString::number(4 + k));
        b->setFixedHeight(list_->verticalHeader()->defaultSectionSize());
        // The button keeps its row number, not a programmer: after a move it blinks whichever
        // programmer now stands in that row.
        connect(b, &QPushButton::clicked, this, [this, k] { OnBlink(k); });
        blinks_[size_t(k)] = b;
        blinkColumn->addWidget(b);
    }
    blinkColumn->addStretch(1);

    auto* grid = new QGridLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(label_);
    top->addWidget(filter_, 1);
    top->addWidget(rescan);
    grid->addLayout(top, 0, 0, 1, 2);
    grid->addWidget(list_, 1, 0);
    grid->addLayout(blinkColumn, 1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(up);
    bottom->addWidget(down);
    bottom->addStretch(1);
    bottom->addWidget(accept);
    bottom->addWidget(cancel);
    grid->addLayout(bottom, 2, 0, 1, 2);

    connect(rescan, &QPushButton::clicked, this, &CDlgSearch::OnRescan);
    connect(up, &QPushButton::clicked, this, &CDlgSearch::OnMoveUp);
    connect(down, &QPushButton::clicked, this, &CDlgSearch::OnMoveDown);
    connect(accept, &QPushButton::clicked, this, &CDlgSearch::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgSearch::reject);

    // Comes last because it reads the filter box and fills the list, which must both exist with
    // their columns.
    listOnOpening();
}

// Needs columns 0 and 2 sized beforehand, since the list's minimum width is the sum of all three.
// The horizontal scroll bar is off, so a narrower list would cut text with no way to reach it.
void CDlgSearch::fitProgrammerColumn()
{
    const QFontMetrics rowText(rowFont_);
    int width = rowText.horizontalAdvance(QStringLiteral("ZellPlus"));
    for (const SearchProgrammer& p : programmers_)
        width = std::max(width, rowText.horizontalAdvance(QString::fromStdU16String(p.boardText)));
    // A place whose programmer is away has a board text that is not among programmers_, so the
    // choice's rows are measured as well.
    for (const ChoiceRow& row : choice_.rowsOn(programmers_))
        width = std::max(width, rowText.horizontalAdvance(QString::fromStdU16String(row.who.boardText)));
    list_->setColumnWidth(1, width + 16);
    list_->setMinimumSize(list_->columnWidth(0) + list_->columnWidth(1) + list_->columnWidth(2) + 4,
                          list_->verticalHeader()->defaultSectionSize() * kRows +
                              list_->horizontalHeader()->sizeHint().height() + 4);
}

void CDlgSearch::listOnOpening()
{
    // The choice's model filter; an unknown text leaves the list without a choice.
    const std::u16string& saved = choice_.filter();
    filter_->setCurrentIndex(
        saved.empty() ? 0
                      : filter_->findText(QString::fromStdU16String(saved), Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Read back from the box, so it is -1 for an unknown saved text, and answer() then compares -1
    // with -1 while nothing is selected.
    openingFilter_ = filter_->currentIndex();
    // The operator's choice whole, whatever the filter: Accept as it opens keeps what
    // it shows, the places of programmers away included. Without one, a scan.
    list_->DeleteAllItems();
    rows_.clear();
    const std::vector<ChoiceRow> chosen = choice_.rowsOn(programmers_);
    listsChoice_ = !chosen.empty();
    if (listsChoice_) {
        for (const ChoiceRow& row : chosen) addRow({row, row.who.boardText});
    } else {
        OnRescan();
    }
    // Cleared after the fill, because OnRescan() sets it even when the opening itself calls it.
    changed_ = false;
}

bool CDlgSearch::passes(const std::u16string& model) const
{
    return ModelFilterAdmits(filter_->currentText().toStdU16String(), model);
}

// The draft row is stored before the list gets its line, since showRow() reads it from rows_.
void CDlgSearch::addRow(DraftRow row)
{
    const int r = int(rows_.size());
    rows_.push_back(std::move(row));
    list_->InsertItem(r, QString());
    showRow(r);
}

void CDlgSearch::showRow(int row)
{
    const DraftRow& draft = rows_[size_t(row)];
    // Rows away take no site number: present, away, present reads "Site #1", "Away", "Site #2".
    const int site =
        int(std::count_if(rows_.begin(), rows_.begin() + row, [](const DraftRow& r) { return !r.site.away(); }));
    list_->SetItemText(row, 0, draft.site.away() ? QStringLiteral("Away") : QStringLiteral("Site #%1").arg(site + 1));
    list_->SetItemText(row, 1, QString::fromStdU16String(draft.programmerText));
    list_->SetItemText(row, 2, SearchUidText(draft.site.who.serial, draft.site.who.quor));
    if (ReportRowData* record = list_->rowData(row))
        record->textColors.assign(3, draft.site.away() ? QColor(0x80, 0x80, 0x80) : QColor(Qt::black));
    for (int c = 0; c < 3; ++c) list_->item(row, c)->setFont(rowFont_);
}

std::vector<int> CDlgSearch::rows() const
{
    std::vector<int> programmers;
    for (const DraftRow& row : rows_) programmers.push_back(row.site.programmer);
    return programmers;
}

// Starts over with the programmers connected now: moves, scans and a changed filter selection are
// dropped. The new programmers are stored first because both calls below read them.
void CDlgSearch::reopen(std::vector<SearchProgrammer> programmers)
{
    programmers_ = std::move(programmers);
    fitProgrammerColumn();
    listOnOpening();
}

// Replaces the draft with the connected programmers that pass the filter, in their index order.
// Places of programmers away are lost, and the list stays empty when none passes.
void CDlgSearch::OnRescan()
{
    list_->DeleteAllItems();
    rows_.clear();
    changed_ = true;
    // At most one programmer per site: a ninth is not listed.
    for (int i = 0; i < int(programmers_.size()) && rows_.size() < size_t(kRows); ++i) {
        const SearchProgrammer& p = programmers_[size_t(i)];
        if (passes(p.model)) addRow({{p, i}, p.model});
    }
}

// Both positions must be valid rows; the callers check that. The selection goes along with the
// moved row, so pressing Up again carries the same programmer further.
void CDlgSearch::moveRow(int from, int to)
{
    std::swap(rows_[size_t(from)], rows_[size_t(to)]);
    changed_ = true;
    // A row away between them changes which site each row serves.
    for (int r = 0; r < int(rows_.size()); ++r) showRow(r);
    list_->selectRow(to);
}

// Returns -1 after telling the operator that nothing is selected, so callers must test the result
// before using it as an index.
int CDlgSearch::selectedRow()
{
    const QModelIndexList selected = list_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        ShowMessageBox(u"No Site is selected.", kCaption);
        return -1;
    }
    list_->setFocus();
    return selected.front().row();
}

void CDlgSearch::OnMoveUp()
{
    const int r = selectedRow();
    // Leaves out both the top row and the -1 of no selection.
    if (r >= 1) moveRow(r, r - 1);
}

void CDlgSearch::OnMoveDown()
{
    const int r = selectedRow();
    // The test for r >= 0 is needed: with -1, r + 1 is 0 and would pass the second test in any
    // list that has rows.
    if (r >= 0 && r + 1 < int(rows_.size())) moveRow(r, r + 1);
}

void CDlgSearch::OnBlink(int row)
{
    // A row away has no programmer to blink.
    if (row < 0 || row >= int(rows_.size()) || rows_[size_t(row)].site.away()) return;
    // An empty std::function throws when called, so a dialog made without a blink handler ignores
    // the button.
    if (blink_) blink_(rows_[size_t(row)].site.programmer);
}

SearchAnswer CDlgSearch::answer() const
{
    SearchAnswer answer;
    // A move undone by a second move still counts as a change, whereas a filter switched and
    // switched back does not, because only its index is compared.
    answer.keepsChoice = listsChoice_ && !changed_ && filter_->currentIndex() == openingFilter_;
    for (const DraftRow& row : rows_) answer.sites.push_back(row.site);
    // Without a choice in the list (a saved model none of the five) the saved text stays.
    answer.filter = filter_->currentIndex() >= 0 ? filter_->currentText().toStdU16String() : choice_.filter();
    return answer;
}

}  // namespace kova::production
