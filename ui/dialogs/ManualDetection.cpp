/*
 * Lets the user pick one chip record. loadChipList fetches chips_ for the engine's current NOR or
 * NAND setting; fillLists and OnManufacturerClicked turn records into visible names and, row for
 * row, JEDEC IDs in jedec_. FindChipByName leads the selected name and ID back to an index in a
 * newly loaded chips_, and GetSelectedChip reads that index, so chips_ must not be loaded again
 * between the two. The NOR or NAND setting belongs to the engine, so what the dialog sets there
 * outlasts it.
 */
#include "ManualDetection.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "ChipInfoDb.h"
#include "kova/engine/Engine.h"

namespace kova::desk {

namespace {
// These texts are also keys: OnManufacturerClicked compares the clicked row's text with them.
const QString kAutoDetected = QStringLiteral("<Auto Detected Type(s)>");
const QString kAll = QStringLiteral("<All>");

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}
}  // namespace

CMyList::CMyList(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setColumnCount(1);
    setHeaderLabels({QStringLiteral("Manufacturer")});
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(0, 100);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

// Creating the item with the tree as parent appends it and gives the tree ownership. The index is
// tested after that, so the first row added after a clear() is styled again.
void CMyList::addRow(const QString& text)
{
    auto* item = new QTreeWidgetItem(this, {text});
    if (indexOfTopLevelItem(item) == 0) {
        item->setForeground(0, QColor(200, 0, 0));
        QFont bold = font();
        bold.setBold(true);
        item->setFont(0, bold);
    }
}

// topLevelItem gives null for a row out of range, -1 included, which becomes an empty text.
QString CMyList::rowText(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(0) : QString();
}

CManualDetection::CManualDetection(const std::vector<memory::memory_id>& detected, engine::Engine& engine,
                                   QWidget* parent, ManualDetectionForm form)
    : QDialog(parent), detected_(detected), engine_(engine), production_(form.production),
      nameFilter_(std::move(form.nameFilter))
{
    setObjectName(QStringLiteral("160"));
    setWindowTitle(QStringLiteral("Manually Select Memory Type"));
    // Must come before fillLists, which takes the manufacturers from chips_.
    loadChipList();

    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("1326"));
    makers_ = new CMyList(this);
    makers_->setObjectName(QStringLiteral("1181"));
    memory_ = new QListWidget(this);
    memory_->setObjectName(QStringLiteral("1179"));

    auto* typeBox = new QGroupBox(this);
    auto* typeRow = new QHBoxLayout(typeBox);
    typeRow->addWidget(new QLabel(QStringLiteral("Chip Type:"), typeBox));
    typeRow->addWidget(type_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(typeBox, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Filters:"), this), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Memory List:"), this), 1, 1);
    grid->addWidget(makers_, 2, 0);
    grid->addWidget(memory_, 2, 1);
    grid->addWidget(buttons, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    resize(480, 420);

    // The chip type: SPI NAND only for a Quor; the production form has no such box.
    type_->addItem(QStringLiteral("SPI NOR"));
    const engine::EngineStatus status = engine_.status();
    // The context is asked for only when the engine is not busy; while it is busy, just SPI NOR is
    // offered.
    const bool quor = !status.busy && engine_.contextForHandOver().board[0].Is_Quor;
    if (quor) type_->addItem(QStringLiteral("SPI NAND"));
    // Set before the signal is connected, so opening the dialog does not run OnChipTypeChanged and
    // write to the engine.
    type_->setCurrentIndex(quor && !status.chipListIsNor ? 1 : 0);
    if (production_) typeBox->hide();
    makers_->setMinimumWidth(makers_->header()->sectionSize(0) + 24);
    fillLists();
    // Must follow fillLists. With the filter empty, later clicks in the production form go by
    // manufacturer name alone.
    nameFilter_.clear();

    connect(type_, &QComboBox::currentIndexChanged, this, &CManualDetection::OnChipTypeChanged);
    connect(makers_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OnManufacturerClicked(makers_->indexOfTopLevelItem(item)); });
    connect(memory_, &QListWidget::itemDoubleClicked, this, [this] { FindChipByName(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CManualDetection::FindChipByName);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Only the first programmer in the status counts; with none, the text is empty.
std::u16string CManualDetection::programmerType() const
{
    const engine::EngineStatus status = engine_.status();
    return status.programmers.empty() ? std::u16string() : status.programmers.front().programmerType;
}

std::u16string CManualDetection::productName() const
{
    const engine::EngineStatus status = engine_.status();
    return status.programmers.empty() ? std::u16string() : status.programmers.front().productName;
}

// An empty result means no filter, which in the main form is the case when no programmer is
// present.
std::u16string CManualDetection::filterText() const
{
    return production_ ? nameFilter_ : productName();
}

// Replaces and re-sorts chips_, so an index taken earlier no longer holds.
void CManualDetection::loadChipList()
{
    chips_ = CChipInfoDb::GetChipList(engine_.status().chipListIsNor, programmerType());
    SortChipsByTypeName(chips_);
}

// Adds to both lists together; this is what keeps row n of memory_ matched with jedec_[n].
void CManualDetection::listChip(const memory::memory_id& chip)
{
    memory_->addItem(Q(chip.TypeName));
    jedec_.push_back(chip.JedecDeviceID);
}

void CManualDetection::fillLists()
{
    makers_->clear();
    makers_->addRow(kAutoDetected);
    makers_->addRow(kAll);
    const std::u16string filter = filterText();
    std::vector<std::u16string> added;
    for (const memory::memory_id& chip : chips_) {
        // A case-sensitive search for the filter anywhere in the manufacturer's name.
        if (!filter.empty() && chip.Manufacturer.find(filter) == std::u16string::npos) continue;
        // Each manufacturer is added once, at its first chip in type-name order: chips of X, Y and
        // X give the rows X, Y.
        if (std::find(added.begin(), added.end(), chip.Manufacturer) != added.end()) continue;
        added.push_back(chip.Manufacturer);
        makers_->addRow(Q(chip.Manufacturer));
    }
    memory_->clear();
    jedec_.clear();
    // This entry bypasses listChip and so has no ID, which is how FindChipByName tells it from a
    // chip.
    if (detected_.empty()) {
        memory_->addItem(QStringLiteral("<Not Recognized>"));
        return;
    }
    for (const memory::memory_id& chip : detected_) listChip(chip);
    memory_->setCurrentRow(0);
}

// Without a filter, the clicked name, "<All>" or the detected row decides what is listed. With
// one, the filter decides instead of the name, and detected chips are listed regardless.
void CManualDetection::OnManufacturerClicked(int row)
{
    manufacturer_ = makers_->rowText(row);
    memory_->clear();
    jedec_.clear();
    const bool autoDetected = manufacturer_ == kAutoDetected;
    const std::vector<memory::memory_id>& source = autoDetected ? detected_ : chips_;
    const std::u16string filter = filterText();
    for (const memory::memory_id& chip : source) {
        const bool listed =
            filter.empty() ? Q(chip.Manufacturer).compare(manufacturer_, Qt::CaseInsensitive) == 0 ||
                                 manufacturer_ == kAll || autoDetected
                           : chip.Manufacturer.find(filter) != std::u16string::npos || autoDetected;
        if (listed) listChip(chip);
    }
    if (!source.empty() && memory_->count() > 0) memory_->setCurrentRow(0);
}

void CManualDetection::OnChipTypeChanged(int index)
{
    // The engine is set first because loadChipList reads the kind back from it.
    engine_.setChipListIsNor(index == 0);
    loadChipList();
    fillLists();
}

void CManualDetection::FindChipByName()
{
    // Taken before the reloads below, which replace chips_ but leave memory_ and jedec_ alone.
    const int row = memory_->currentRow();
    const QString selected = row >= 0 && memory_->currentItem() ? memory_->currentItem()->text() : QString();
    auto search = [&]() {
        if (row < 0 || size_t(row) >= jedec_.size()) return -1;  // "<Not Recognized>" has no ID
        // Name and ID must both match, so chips that share a type name are told apart by their ID.
        for (size_t i = 0; i < chips_.size(); ++i)
            if (Q(chips_[i].TypeName).compare(selected, Qt::CaseInsensitive) == 0 &&
                chips_[i].JedecDeviceID == jedec_[size_t(row)])
                return int(i);
        return -1;
    };
    // If the NOR search succeeds, the NAND list is never loaded, and chips_ stays the list that
    // chosen_ points into.
    engine_.setChipListIsNor(true);
    loadChipList();
    chosen_ = search();
    if (chosen_ < 0) {
        engine_.setChipListIsNor(false);
        loadChipList();
        chosen_ = search();
    }
    // Changes the engine's setting only; chips_ is not reloaded, so chosen_ stays valid for a NAND
    // chip too.
    if (production_) engine_.setChipListIsNor(true);
    // Closes with OK even when nothing was found; chosen_ is then -1 and GetSelectedChip returns a
    // default record.
    QDialog::accept();
}

memory::memory_id CManualDetection::GetSelectedChip() const
{
    return chosen_ >= 0 && size_t(chosen_) < chips_.size() ? chips_[size_t(chosen_)] : memory::memory_id{};
}

}  // namespace kova::desk
