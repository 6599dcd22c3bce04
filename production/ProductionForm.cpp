/*
 * Builds the widget tree of the production view once, in the constructor, and keeps a way back to
 * the parts that are filled later. Widgets made through addLabel, addGroup and addButton take a
 * number that becomes both their object name and their key in a map, where label(), group() and
 * button() look it up. The build helpers make finished pieces that the constructor then places in
 * its layouts, so the panel row has to exist before the layouts take it. Qt parents own the
 * widgets; the stored pointers hold only as long as the view lives. No signal is connected here.
 */
#include "ProductionForm.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "KvProductionView.h"
#include "Label.h"
#include "LogPanel.h"
#include "ProductionTexts.h"
#include "SitePanel.h"

namespace kova::production {

namespace {

// Also the base of kLogKeptRows, 5 * 1000 = 5000, so a change here moves both limits.
constexpr int kLogRowLimit = 1000;
// Lines the saved log could not take stay in the window, up to five windows' worth.
constexpr int kLogKeptRows = 5 * kLogRowLimit;
// The eight panels across the top, each at its own place in pixels.
constexpr int kPanelLeft = 8;
// The step is wider than a panel and leaves 125 - 118 = 7 pixels between neighbours. With eight
// panels the last one starts at 8 + 125 * 7 = 883 and ends at 1001, inside the form's width of
// 1016; a change to these numbers has to keep it there.
constexpr int kPanelStep = 125;
constexpr int kPanelWidth = 118;
constexpr int kPanelHeight = 180;

// One colour per outcome, used for the caption and its number alike, so the two cells read as a
// pair.
const QColor kSuccessBack(162, 205, 224);
const QColor kFailureBack(255, 223, 128);

// A group's rows: captions in the first column, values beside them.
QGridLayout* RowsOf(QGroupBox* box)
{
    // Passing the box to the constructor installs the grid as its layout. A widget takes only one
    // layout, so this may run once per box.
    auto* rows = new QGridLayout(box);
    rows->setContentsMargins(6, 4, 6, 4);
    rows->setHorizontalSpacing(8);
    rows->setVerticalSpacing(2);
    return rows;
}

// One line of an information box: the id of the caption label, its fixed text, and the id of the
// label that takes the value. The text is converted as Latin-1, so it has to stay within that
// character set.
struct Row {
    int caption;
    const char* text;
    int value;
};

}  // namespace

// The order matters because later steps use what earlier ones stored. While buildSiteRow hands
// `view` to the panels, siteTable() and log() still return null and no label is registered yet.
ProductionForm::ProductionForm(CKvProductionView* view, std::function<bool(const std::vector<QString>&)> flushRows)
{
    buildSiteRow(view);

    // Below the panels: the site table with the counters and the project
    // information on the left, the log window on the right.
    auto* form = new QVBoxLayout(view);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(siteRow_);
    auto* lower = new QHBoxLayout;
    lower->setContentsMargins(8, 2, 8, 6);
    lower->setSpacing(8);
    form->addLayout(lower, 1);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    lower->addLayout(left, 0);

    // The site table: site, last command, state.
    auto* tableRow = new QHBoxLayout;
    tableRow->setSpacing(8);
    left->addLayout(tableRow, 1);
    QGroupBox* statusBox = addGroup(view, 1064, QStringLiteral("Status Window"));
    auto* statusLayout = new QVBoxLayout(statusBox);
    statusLayout->setContentsMargins(6, 4, 6, 6);
    siteTable_ = new QTableWidget(0, 3, statusBox);
    siteTable_->setObjectName(QStringLiteral("1035"));
    siteTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    siteTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    siteTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The last column stretches, so the columns fill the width without scrolling. The first two
    // start at 120 + 130 = 250 pixels, which leaves the state less than 90 at the minimum width of
    // 340.
    siteTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    siteTable_->verticalHeader()->hide();
    // Though hidden, the vertical header still decides the row height, so rows added later follow
    // this setting.
    siteTable_->verticalHeader()->setDefaultSectionSize(17);
    siteTable_->setShowGrid(false);
    const QString titles[3] = {QStringLiteral("Site"), QStringLiteral("Command"), QStringLiteral("Status")};
    for (int c = 0; c < 3; ++c) {
        // The table takes ownership of its header items, so they are not deleted here.
        auto* header = new QTableWidgetItem(titles[c]);
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        siteTable_->setHorizontalHeaderItem(c, header);
    }
    siteTable_->setColumnWidth(0, 120);
    siteTable_->setColumnWidth(1, 130);
    siteTable_->horizontalHeader()->setStretchLastSection(true);
    siteTable_->setMinimumWidth(340);
    statusLayout->addWidget(siteTable_);
    tableRow->addWidget(statusBox, 1);
    tableRow->addWidget(buildCounters(view), 0);

    left->addWidget(buildProjectInfo(view), 0);

    // Kept for the connection check, never shown: the programmer box and the device choice.
    QGroupBox* programmer = addGroup(view, 1003, QStringLiteral("Programmer Info"));
    // The box is in no layout and takes no room, while its labels can still be read and set
    // through label().
    programmer->hide();
    QGridLayout* programmerLayout = RowsOf(programmer);
    const Row programmerRows[] = {{1143, "Type:", 1144},
                                  {1023, "F/W Version:", 1024},
                                  {1217, "H/W Version:", 1218},
                                  {1147, "VCC Status:", 1148},
                                  {1149, "VPP/Acc:", 1150}};
    int r = 0;
    for (const Row& row : programmerRows) {
        // Caption and value share row r, which is raised only in the second call: 1143 and 1144 go
        // to row 0, 1023 and 1024 to row 1.
        programmerLayout->addWidget(addLabel(programmer, row.caption, QString::fromLatin1(row.text), true), r, 0);
        programmerLayout->addWidget(addLabel(programmer, row.value, QString()), r++, 1);
    }
    addLabel(view, 1185, QStringLiteral("Choose Device to View Info"))->hide();
    // Unlike the labels, the combo box gets neither a map entry nor a member; it can be found only
    // by its object name among the view's children.
    auto* deviceCombo = new QComboBox(view);
    deviceCombo->setObjectName(QStringLiteral("1184"));
    deviceCombo->hide();

    // The log window.
    QGroupBox* logBox = addGroup(view, 1063, QStringLiteral("Log Window"));
    auto* logLayout = new QVBoxLayout(logBox);
    logLayout->setContentsMargins(6, 4, 6, 6);
    ui::LogListOptions options;
    options.rules = ui::LogRules::Production;
    options.rowLimit = kLogRowLimit;
    // The parameter is moved from and must not be used after this.
    options.flushRows = std::move(flushRows);
    options.keptRowLimit = kLogKeptRows;
    options.droppedNotice = DroppedLogLinesNotice;
    options.columnHeader = false;  // a report list without a column header
    // The options move into the list, so each of them has to be set before this line.
    log_ = new ui::CMyListCtrl(logBox, std::move(options));
    logLayout->addWidget(log_);
    // Stretch 1 here against 0 for the left column gives extra width to the log.
    lower->addWidget(logBox, 1);
}

// Places the panels by pixel without a layout, so resizing the window does not move them, and the
// minimum width keeps the last one from being cut off. Sites count from 0, as panel() expects.
void ProductionForm::buildSiteRow(CKvProductionView* view)
{
    siteRow_ = new QWidget(view);
    siteRow_->setObjectName(QStringLiteral("siteRow"));
    siteRow_->setFixedHeight(kPanelHeight);
    siteRow_->setMinimumWidth(kPanelLeft + kPanelStep * (kSiteCount - 1) + kPanelWidth);
    for (int i = 0; i < kSiteCount; ++i) {
        auto* panel = new CDlgSite(siteRow_);
        panel->setGeometry(kPanelLeft + kPanelStep * i, 0, kPanelWidth, kPanelHeight);
        panel->setSite(i);
        panel->setView(view);
        panel->setProgrammerTexts(QString(), QString(), QString());
        panel->show();
        panels_[size_t(i)] = panel;
    }
}

// Returns one column with the statistics above the count-down. The texts given here are only the
// starting ones; later values are set on the labels found by their ids.
QWidget* ProductionForm::buildCounters(QWidget* parent)
{
    auto* column = new QWidget(parent);
    auto* counters = new QVBoxLayout(column);
    counters->setContentsMargins(0, 0, 0, 0);
    counters->setSpacing(4);
    QGroupBox* statistics = addGroup(column, 1006, QStringLiteral("Statistics"));
    QGridLayout* statRows = RowsOf(statistics);
    // The arrow binds tighter than &, so this takes the address of the label that SetBackground
    // returns by reference, which is the pointer addWidget needs. The same form lets setters be
    // chained below.
    statRows->addWidget(&addLabel(statistics, 1084, QStringLiteral("Success :"))->SetBackground(kSuccessBack), 0, 0);
    statRows->addWidget(
        &addLabel(statistics, 1057, QStringLiteral("     0"))->SetBackground(kSuccessBack).SetFontBold(true), 0, 1);
    statRows->addWidget(&addLabel(statistics, 1122, QStringLiteral("Failure:"))->SetBackground(kFailureBack), 1, 0);
    statRows->addWidget(
        &addLabel(statistics, 1123, QStringLiteral("     0"))->SetBackground(kFailureBack).SetFontBold(true), 1, 1);
    statRows->addWidget(addLabel(statistics, 1085, QStringLiteral("Total :")), 2, 0);
    statRows->addWidget(&addLabel(statistics, 1058, QStringLiteral("     0"))->SetFontBold(true), 2, 1);
    // Spans the three rows in a column of its own, so the button sits centred beside the counts.
    statRows->addWidget(addButton(statistics, 1188, QStringLiteral("Reset")), 0, 2, 3, 1, Qt::AlignVCenter);
    statRows->setColumnStretch(1, 1);
    counters->addWidget(statistics);

    QGroupBox* countDown = addGroup(column, 1007, QString());
    QGridLayout* countRows = RowsOf(countDown);
    countRows->addWidget(addLabel(countDown, 1086, QStringLiteral("Count Down :")), 0, 0);
    countRows->addWidget(&addLabel(countDown, 1192, QStringLiteral("Disabled"))->SetFontBold(true), 0, 1);
    countRows->addWidget(addLabel(countDown, 1133, QStringLiteral("Remains :")), 1, 0);
    countRows->addWidget(&addLabel(countDown, 1146, QStringLiteral("0  of  0"))->SetFontBold(true), 1, 1);
    countRows->addWidget(addButton(countDown, 1189, QStringLiteral("Reload Count Down ")), 2, 0, 1, 2, Qt::AlignRight);
    countRows->setColumnStretch(1, 1);
    counters->addWidget(countDown);
    counters->addStretch(1);
    return column;
}

// Arranges a grid of three columns: the Windows box across row 0, then memory and file each
// spanning rows 1 and 2, with IO above batch in the last column. Only column 1 stretches, so spare
// width goes to the file box.
QGroupBox* ProductionForm::buildProjectInfo(QWidget* parent)
{
    QGroupBox* project = addGroup(parent, 1190, QStringLiteral("Project Info"));
    auto* projectRows = new QGridLayout(project);
    projectRows->setContentsMargins(6, 4, 6, 6);
    projectRows->setSpacing(4);

    // Id 0 means no id: addGroup gives this box neither an object name nor a map entry.
    QGroupBox* windows = addGroup(project, 0, QStringLiteral("Windows Info"));
    QGridLayout* windowsRows = RowsOf(windows);
    windowsRows->addWidget(addLabel(windows, 1214, QStringLiteral("Windows Version:"), true), 0, 0);
    windowsRows->addWidget(addLabel(windows, 1216, QStringLiteral("Unrecognized")), 0, 1);
    windowsRows->setColumnStretch(1, 1);
    projectRows->addWidget(windows, 0, 0, 1, 3);

    const Row memoryRows[] = {{1119, "Type:", 1131},
                              {1125, "Manufact.:", 1137},
                              {1120, "Size(KB):", 1132},
                              {1128, "Manu. ID:", 1140},
                              {1129, "JEDEC ID:", 1141}};
    const Row fileRows[] = {{1082, "Name :", 1055},
                            {1118, "Size:", 1121},
                            {1083, "Checksum(File size) :", 1056},
                            {1087, "Checksum(Chip size) :", 1059},
                            {1134, "CRC32 Checksum(file size):", 1135},
                            {1136, "CRC32 Checksum(chip size):", 1139},
                            {1142, "SA Operations:", 1145}};
    // Adds a caption and a value per row, then gives the stretch to the row after the last. For
    // the five memory rows that is row 5, which is empty and takes the spare height, so the lines
    // stay together at the top.
    auto fill = [this](QGroupBox* box, QGridLayout* rows, const Row* begin, const Row* end) {
        int r = 0;
        for (const Row* row = begin; row != end; ++row, ++r) {
            rows->addWidget(addLabel(box, row->caption, QString::fromLatin1(row->text), true), r, 0);
            rows->addWidget(addLabel(box, row->value, QString()), r, 1);
        }
        rows->setColumnStretch(1, 1);
        rows->setRowStretch(r, 1);
    };
    QGroupBox* memory = addGroup(project, 1062, QStringLiteral("Memory Info"));
    QGridLayout* memoryLayout = RowsOf(memory);
    fill(memory, memoryLayout, std::begin(memoryRows), std::end(memoryRows));
    // The 5 goes with the length of memoryRows. itemAtPosition gives null for a cell without an
    // item, so a row removed there must be taken off here too.
    for (int r = 0; r < 5; ++r) memoryLayout->itemAtPosition(r, 1)->widget()->setMinimumWidth(80);
    projectRows->addWidget(memory, 1, 0, 2, 1);
    QGroupBox* file = addGroup(project, 1004, QStringLiteral("File Info"));
    QGridLayout* fileLayout = RowsOf(file);
    fill(file, fileLayout, std::begin(fileRows), std::end(fileRows));
    // Has to come after fill, which registers 1055; operator[] with an id not yet in the map would
    // insert a null pointer.
    labels_[1055]->setMinimumWidth(90);
    labels_[1055]->SetLink(false, true);  // the file name reports clicks
    // Hides both CRC32 lines, caption and value each. They keep their map entries, so their text
    // can still be set, and the SA Operations line moves up into the gap.
    for (int id : {1134, 1135, 1136, 1139}) labels_[id]->hide();
    projectRows->addWidget(file, 1, 1, 2, 1);

    QGroupBox* io = addGroup(project, 1220, QStringLiteral("IO Info"));
    QGridLayout* ioRows = RowsOf(io);
    ioRows->addWidget(addLabel(io, 1221, QStringLiteral("IO Mode:"), true), 0, 0);
    ioRows->addWidget(addLabel(io, 1219, QString()), 0, 1);
    ioRows->setColumnStretch(1, 1);
    projectRows->addWidget(io, 1, 2);
    QGroupBox* batch = addGroup(project, 1005, QStringLiteral("Batch Config setting"));
    QGridLayout* batchRows = RowsOf(batch);
    int line = 0;
    // The list gives the order on screen, not that of the ids: 1153 comes second and 1152 third.
    // `line` ends at 5, the empty row that takes the spare height.
    for (int id : {1151, 1153, 1152, 1154, 1155}) batchRows->addWidget(addLabel(batch, id, QString()), line++, 0);
    batchRows->setRowStretch(line, 1);
    projectRows->addWidget(batch, 2, 2);
    projectRows->setColumnStretch(1, 1);
    return project;
}

// Creates a label and registers it under its id. Each id may be used once: a second label with the
// same number would take over the map entry, and label() could no longer reach the first.
// `caption` makes the text bold.
CLabel* ProductionForm::addLabel(QWidget* parent, int id, const QString& text, bool caption)
{
    auto* l = new CLabel(text, parent);
    l->setObjectName(QString::number(id));
    l->SetLayout(CLabel::Layout::LeftNoWrap);
    if (caption) l->SetFontBold(true);
    labels_[id] = l;
    return l;
}

// Registers the box as addLabel does, except with id 0, which marks a box that is not looked up.
QGroupBox* ProductionForm::addGroup(QWidget* parent, int id, const QString& title)
{
    auto* box = new QGroupBox(title, parent);
    if (id) box->setObjectName(QString::number(id));
    if (id) groups_[id] = box;
    return box;
}

// Registers the button only; what a click does has to be connected by the code that fetches it
// with button().
QPushButton* ProductionForm::addButton(QWidget* parent, int id, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    buttons_[id] = b;
    return b;
}

// Uses find() because operator[] would add an empty entry for an unknown number and cannot be
// called in a const method. An unknown id gives null, so a caller has to check unless the id is
// one built above.
CLabel* ProductionForm::label(int id) const
{
    auto it = labels_.find(id);
    return it == labels_.end() ? nullptr : it->second;
}

// Null for an unknown id; no id leads to the Windows Info box.
QGroupBox* ProductionForm::group(int id) const
{
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : it->second;
}

// Knows 1188 and 1189, both made in buildCounters; other ids give null.
QPushButton* ProductionForm::button(int id) const
{
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

}  // namespace kova::production
