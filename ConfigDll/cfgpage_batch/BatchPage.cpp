// "Batch Operation" of the serial-flash settings sheet: the download mode of the
// engine's batch sequence, its fill values, address limits, protected area and
// regions, the optional steps around programming, the specific-data and
// second-memory files and the stand-alone start mode, with the resulting steps
// shown read-only.
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <array>
#include <deque>
#include <new>

#include "ConfigBatchOperation.h"
#include "PageKit.h"
#include "SequenceList.h"

namespace kova::cfgpage {
namespace {

// The texts of the step rows serve as keys too: optionRows recognises rows by comparing them with
// these constants. Rows must therefore be added through the constants, not through retyped text.
const QString kReload = QStringLiteral("Reload File.");
const QString kVuRodu = QStringLiteral("Enable VuRodu & Send the DIV value");
const QString kSendData = QStringLiteral("Send Specific Data before reading/writing the device.");
const QString kIdentify = QStringLiteral("Identify before operation starts. ");
const QString kReadChip = QStringLiteral("Read from the chip");
const QString kBlank = QStringLiteral("Blank Check");
const QString kEraseIfNotBlank = QStringLiteral("Erase Chip(if not blank)");
const QString kErase = QStringLiteral("Erase Chip");
const QString kProgram = QStringLiteral("Program Chip ");
const QString kVerify = QStringLiteral("Verify after operation completes");
// Used for the row that a click on the verify box adds, while fillSequences uses kVerify; they
// differ in the final full stop. Neither is counted by optionRows.
const QString kVerifyAdded = QStringLiteral("Verify after operation completes.");
const QString kStartIo = QStringLiteral("Start from IO Port");
const QString kStartButton = QStringLiteral("Start from Programmer Button");
const QString kDataFilter = QStringLiteral(
    "Binary File (*.bin);;Intel Hex Files(16-bit only) (*.hex);;Motorola Hex Files (*.s19);;ROM Files (*.rom);;"
    "All Files (*.*)");

// Lower-case digits without prefix or leading zeros: 0x1FFFFFF is shown as "1ffffff".
QString Hex(uint32_t v) { return QString::number(v, 16); }

}  // namespace


// Creates the widgets and connects them, but loads no settings; initPage does that. The check
// boxes and radio buttons are connected through clicked signals, which Qt sends for user action
// and not for setChecked, so loading the page does not run these handlers.
void CConfigBatchOperation::build()
{
    content_ = new QWidget;
    QWidget* c = content_;
    auto* column = new QVBoxLayout(c);
    auto* options = new QGroupBox(QStringLiteral("Batch Operation Options"), c);
    auto* grid = new QGridLayout(options);
    int row = 0;

    // The mode buttons and the two address buttons share one parent widget. Without separate
    // groups Qt would treat them as a single exclusive set, and choosing an address limit would
    // clear the mode.
    modeGroup_ = new QButtonGroup(this);
    const char* modeTexts[5] = {
        " Download a whold file to chip (With Blank Check), Fill unused space with(Hex):",
        " Download a whole file to chip (Without Blank Check) Fill unused space with(Hex):",
        " Update memory only on sector locations with content difference.",
        " Update memory and keep one protected area unchanged area unchanged. ",
        " Update memory according to Region configuration"};
    std::array<QRadioButton*, 5> modes{};
    for (int i = 0; i < 5; ++i) {
        modes[size_t(i)] = NewRadio(options, 15000 + i, QString::fromUtf8(modeTexts[i]));
        // Identifiers run from 1 to 5, so that the checked id can be stored in
        // Batch_SelectedOption as it is. Qt keeps -1 for "none checked".
        modeGroup_->addButton(modes[size_t(i)], i + 1);
    }
    // Ticked means fill with 00, unticked means fill with FF; acceptPage makes the translation.
    fillBlank_ = NewCheck(options, 15005, QStringLiteral("00"));
    fillNoBlank_ = NewCheck(options, 15006, QStringLiteral("00"));
    grid->addWidget(modes[0], row, 0, 1, 3);
    grid->addWidget(fillBlank_, row++, 3);
    grid->addWidget(modes[1], row, 0, 1, 3);
    grid->addWidget(fillNoBlank_, row++, 3);
    noErase_ = NewCheck(options, 15018, QStringLiteral(" Without Erase for item 1 and item 2"));
    grid->addWidget(noErase_, row++, 1, 1, 3);
    grid->addWidget(modes[2], row++, 0, 1, 4);

    auto* partial = new QButtonGroup(this);
    startFrom_ = NewRadio(options, 15007, QStringLiteral("Update start from address (Hex)"));
    upTo_ = NewRadio(options, 15008, QStringLiteral("Update up to address (Hex)"));
    partial->addButton(startFrom_);
    partial->addButton(upTo_);
    addrFrom_ = NewEdit(options, 15009, 7);
    addrEnd_ = NewEdit(options, 15010, 7);
    grid->addWidget(startFrom_, row, 1);
    grid->addWidget(addrFrom_, row++, 2);
    grid->addWidget(upTo_, row, 1);
    grid->addWidget(addrEnd_, row++, 2);

    grid->addWidget(modes[3], row++, 0, 1, 4);
    lockStart_ = NewEdit(options, 15011);
    lockLength_ = NewEdit(options, 15012, 9);
    // Digits only: the length is an unsigned count.
    lockLength_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), lockLength_));
    auto* lockRow = new QHBoxLayout;
    lockRow->addWidget(lockStart_);
    lockRow->addWidget(new QLabel(QStringLiteral("for"), options));
    lockRow->addWidget(lockLength_);
    lockRow->addWidget(new QLabel(QStringLiteral("bytes."), options));
    grid->addLayout(lockRow, row++, 1, 1, 3);

    grid->addWidget(modes[4], row++, 0, 1, 4);
    // Stays empty until initPage adds the five regions. Until then selectedRegion is -1, which
    // showRegion and takeRegionEdits have to accept.
    region_ = NewCombo(options, 15014);
    regionStart_ = NewEdit(options, 15015);
    regionEnd_ = NewEdit(options, 15016);
    auto* regionRow = new QHBoxLayout;
    regionRow->addWidget(region_);
    regionRow->addWidget(new QLabel(QStringLiteral("from (Hex)"), options));
    regionRow->addWidget(regionStart_);
    regionRow->addWidget(new QLabel(QStringLiteral("to"), options));
    regionRow->addWidget(regionEnd_);
    grid->addLayout(regionRow, row++, 1, 1, 3);
    regionErase_ = NewCheck(options, 15017, QStringLiteral(" Erase the rest of the selected but not updated region"));
    grid->addWidget(regionErase_, row++, 1, 1, 3);
    column->addWidget(options);

    auto* more = new QGroupBox(c);
    auto* g2 = new QGridLayout(more);
    row = 0;
    // The doubled ampersand shows as a single one, since Qt reads a lone & in a button text as a
    // shortcut mark. kVuRodu, a row text, has it once.
    vuRodu_ = NewCheck(more, 15019, QStringLiteral(" Enable Freescale VuRodu MCU && Send DIV value (Hex)"));
    divValue_ = NewEdit(more, 15033, 2);
    g2->addWidget(vuRodu_, row, 0, 1, 2);
    g2->addWidget(divValue_, row++, 2);
    sendData_ = NewCheck(more, 15020, QStringLiteral(" Send Specific Data. File path:"));
    dataFile_ = NewCombo(more, 15028);
    // Editable so that a path can be typed, and because setEditText, used by the Find button and
    // by initPage, needs an edit field.
    dataFile_->setEditable(true);
    dataFind_ = new QPushButton(QStringLiteral("Find"), more);
    dataFind_->setObjectName(IdName(15029));
    g2->addWidget(sendData_, row, 0);
    g2->addWidget(dataFile_, row, 1);
    g2->addWidget(dataFind_, row++, 2);
    identify_ = NewCheck(more, 15021, QStringLiteral(" Identify Chip"));
    reload_ = NewCheck(more, 15022, QStringLiteral(" Reload file each time"));
    verify_ = NewCheck(more, 15023, QStringLiteral(" Require Verification after completion"));
    g2->addWidget(identify_, row++, 0, 1, 3);
    g2->addWidget(reload_, row++, 0, 1, 3);
    g2->addWidget(verify_, row++, 0, 1, 3);
    memory2_ = NewCheck(more, 15024, QStringLiteral(" Auto update second memory with file: "));
    secondFile_ = NewCombo(more, 15026);
    secondFile_->setEditable(true);
    secondFind_ = new QPushButton(QStringLiteral("Find"), more);
    secondFind_->setObjectName(IdName(15027));
    g2->addWidget(memory2_, row, 0);
    g2->addWidget(secondFile_, row, 1);
    g2->addWidget(secondFind_, row++, 2);
    verifyPrj_ = NewCheck(
        more, 15025, QStringLiteral(" Verify only for project saving and using on Production mode and standalone mode"));
    g2->addWidget(verifyPrj_, row++, 0, 1, 3);
    startMode_ = NewCombo(more, 15030);
    g2->addWidget(new QLabel(QStringLiteral("Standalone start mode:"), more), row, 0);
    g2->addWidget(startMode_, row++, 1, 1, 2);
    g2->addWidget(NewFileList(more, 15031, ctx_->file.CurrentFileInBuffer), row++, 0, 1, 3);
    g2->addWidget(new QLabel(QStringLiteral("Sequences Details ( Read Only)"), more), row++, 0, 1, 3);
    sequence_ = new SequenceList(more, 15032);
    g2->addWidget(sequence_, row++, 0, 1, 3);
    column->addWidget(more);
    column->addStretch();
    ScrollFrame(this, content_, 7);

    connect(modeGroup_, &QButtonGroup::idClicked, this, [this](int mode) { onOption(mode); });
    connect(startFrom_, &QRadioButton::clicked, this, [this] {
        addrFrom_->setEnabled(true);
        addrEnd_->setEnabled(false);
    });
    connect(upTo_, &QRadioButton::clicked, this, [this] {
        addrFrom_->setEnabled(false);
        addrEnd_->setEnabled(true);
    });
    // The verify row is kept last: fillSequences adds it at the end, and the other handlers insert
    // above it. Adding therefore appends, and removing takes the last row.
    connect(verify_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) sequence_->addRow(kVerifyAdded);
        else sequence_->removeRow(sequence_->rowCount() - 1);
    });
    connect(sendData_, &QCheckBox::clicked, this, [this](bool on) {
        dataFile_->setEnabled(on);
        dataFind_->setEnabled(on);
        // Only the reload and VuRodu rows stand above this one, so their ticks give its position:
        // 0 with neither, 2 with both.
        const int index = int(reload_->isChecked()) + int(vuRodu_->isChecked());
        if (on) sequence_->addRow(kSendData, index);
        else sequence_->removeRow(index);
    });
    // The reload row comes first in the list whenever it is present, hence the fixed index 0.
    connect(reload_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) sequence_->addRow(kReload, 0);
        else sequence_->removeRow(0);
    });
    connect(memory2_, &QCheckBox::clicked, this, [this](bool on) {
        secondFile_->setEnabled(on);
        secondFind_->setEnabled(on);
    });
    connect(noErase_, &QCheckBox::clicked, this, [this] { onToggleNoErase(); });
    // This signal also comes from changes made in code, unlike the clicked signals above; initPage
    // blocks it while it fills the list.
    connect(region_, &QComboBox::currentIndexChanged, this, [this] { showRegion(); });
    // Enter and focus loss both keep the typed address; OK takes them too.
    connect(regionStart_, &QLineEdit::editingFinished, this, [this] { takeRegionEdits(); });
    connect(regionEnd_, &QLineEdit::editingFinished, this, [this] { takeRegionEdits(); });
    connect(dataFind_, &QPushButton::clicked, this, [this] {
        // An empty result means that no file was chosen, and the path already in the field is then
        // kept.
        const QString file = ChooseOpenFile(this, kDataFilter, findInitialName());
        if (!file.isEmpty()) dataFile_->setEditText(file);
    });
    connect(secondFind_, &QPushButton::clicked, this, [this] {
        const QString file = ChooseOpenFile(this, kDataFilter, findInitialName());
        if (!file.isEmpty()) secondFile_->setEditText(file);
    });
}

// Counts the optional rows that precede the main steps. Since they stand together at the top, the
// count is also the index of the first main step, which is how eraseRowIndex uses it.
int CConfigBatchOperation::optionRows() const
{
    int n = 0;
    for (const QString& action : sequence_->actions())
        if (action == kReload || action == kVuRodu || action == kSendData || action == kIdentify) ++n;
    return n;
}

// Rebuilds the list from the check boxes and the mode. The erase row is put in even when "Without
// Erase" is ticked; onCheckErase takes it out afterwards, so the two must run in this order.
void CConfigBatchOperation::fillSequences(int mode)
{
    sequence_->clearRows();
    if (reload_->isChecked()) sequence_->addRow(kReload);
    if (vuRodu_->isChecked()) sequence_->addRow(kVuRodu);
    if (sendData_->isChecked()) sequence_->addRow(kSendData);
    if (identify_->isChecked()) sequence_->addRow(kIdentify);
    // Mode 2 erases without looking first. The other modes list read, blank check and a
    // conditional erase, modes 3 to 5 included.
    if (mode == 2) {
        sequence_->addRow(kErase);
    } else {
        sequence_->addRow(kReadChip);
        sequence_->addRow(kBlank);
        sequence_->addRow(kEraseIfNotBlank);
    }
    sequence_->addRow(kProgram);
    if (verify_->isChecked()) sequence_->addRow(kVerify);
}

void CConfigBatchOperation::onOption(int mode)
{
    fillSequences(mode);
    onCheckErase(mode);
}

// Expects a list that still has its erase row. Removal goes by position, not by text, so a second
// call with "Without Erase" ticked would remove the step that has moved up, such as the program
// row in mode 2.
void CConfigBatchOperation::onCheckErase(int mode)
{
    noErase_->show();
    regionErase_->show();
    const bool eraseMode = mode == 1 || mode == 2;
    if (noErase_->isChecked() && eraseMode) sequence_->removeRow(eraseRowIndex(mode));
    // The box is only disabled in modes 3 to 5; its tick remains, and acceptPage stores it all the
    // same.
    noErase_->setEnabled(eraseMode);
    regionErase_->setEnabled(mode == 5);
}

// The box already has its new state here. Unticking puts the erase row back at its old place, and
// onCheckErase then removes nothing; ticking leaves the removal to onCheckErase.
void CConfigBatchOperation::onToggleNoErase()
{
    const int mode = selectedMode();
    if (!noErase_->isChecked() && (mode == 1 || mode == 2))
        sequence_->addRow(mode == 1 ? kEraseIfNotBlank : kErase, eraseRowIndex(mode));
    onCheckErase(mode);
}

// Shows the page's own copy of the region limits, not the context's, so unsaved edits of one
// region survive a look at another. Setting the texts does not trigger editingFinished, so nothing
// is written back.
void CConfigBatchOperation::showRegion()
{
    const int r = selectedRegion();
    if (r < 0) return;
    regionStart_->setText(Hex(regionStartTable_[size_t(r)]));
    regionEnd_->setText(Hex(regionEndTable_[size_t(r)]));
}

// Stores into the region selected at this moment, so it has to run before the selection moves on.
// The limits go into the page's tables only; the context receives them in acceptPage.
void CConfigBatchOperation::takeRegionEdits()
{
    const int r = selectedRegion();
    if (r < 0) return;
    regionStartTable_[size_t(r)] = ParseHexText(regionStart_->text());
    regionEndTable_[size_t(r)] = ParseHexText(regionEnd_->text());
}

// Keeps the end address inside the chip, whose last address is size - 1. With a size of 0x100000,
// an end of 0x100000 or 0x1FFFFFF becomes 0xFFFFF, and a smaller one stays. With an unknown size
// of 0 the end is replaced by 0x1FFFFFF, whatever it was.
void CConfigBatchOperation::clampEnd()
{
    const uint32_t size = chip_->ChipSizeInByte;
    if (size == 0) ctx_->Batch_CustomizedAddrEnd = 0x1FFFFFF;
    else if (ctx_->Batch_CustomizedAddrEnd >= size) ctx_->Batch_CustomizedAddrEnd = size - 1;
}

// The stored text holds the paths separated by "|", newest first. Empty parts stay in the deque
// but are not offered in the combo: "a.bin||" gives three entries and one item.
void CConfigBatchOperation::initRecent(std::deque<QString>& list, QComboBox* combo, const std::u16string& stored)
{
    list.clear();
    for (const QString& part : QString::fromStdU16String(stored).split(u'|')) list.push_back(part);
    for (const QString& entry : list)
        if (!entry.isEmpty()) combo->addItem(entry);
    if (combo->count() > 0) combo->setCurrentIndex(0);
}

// Moves a known path to the front, or puts a new one there. With a, b, c stored, choosing b gives
// b, a, c.
std::u16string CConfigBatchOperation::updateRecent(std::deque<QString>& list, const QString& current)
{
    bool found = false;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == current) {
            // Erasing from a deque invalidates the iterator, so the loop has to be left directly
            // after it.
            list.erase(it);
            found = true;
            break;
        }
    // Cuts or pads the list to nine, so that it holds ten with the new path in front. With a, b, c
    // stored, a new d gives d, a, b, c and six empty entries, which initRecent later leaves out of
    // the combo.
    if (!found) list.resize(9);
    list.push_front(current);
    QStringList parts(list.begin(), list.end());
    return parts.join(u'|').toStdU16String();
}

// Loads the context into the widgets. As setChecked does not run the click handlers, dependent
// fields are enabled and the step list is built explicitly. Region and start-mode items are
// appended, so a second call would list them twice.
void CConfigBatchOperation::initPage()
{
    Context::CKovaContext& c = *ctx_;
    reload_->setChecked(c.Batch_ReloadFile);
    verifyPrj_->setChecked(c.Batch_VerifyOnlyForPrj);
    verify_->setChecked(c.Batch_VerifyAfterCompletion);
    identify_->setChecked(c.Batch_IdentifyBeforeOperation);
    sendData_->setChecked(c.Batch_SendSpecificData);
    dataFile_->setEnabled(c.Batch_SendSpecificData);
    dataFind_->setEnabled(c.Batch_SendSpecificData);
    dataFile_->setEditText(QString::fromStdU16String(c.Batch_SpecificFile));
    vuRodu_->setChecked(c.Batch_EnableVuRodu);
    divValue_->setEnabled(c.Batch_EnableVuRodu);
    memory2_->setChecked(c.Batch_EnableUpdateMemory2);
    secondFile_->setEnabled(c.Batch_EnableUpdateMemory2);
    secondFind_->setEnabled(c.Batch_EnableUpdateMemory2);
    noErase_->setChecked(c.Batch_EngbleWithoutErase);
    // Any stored value other than 0xFF ticks the box, and acceptPage then writes 0x00: a stored
    // 0x20 would come back as 0x00.
    fillNoBlank_->setChecked(c.Batch_PaddingCharacterWhenDownloadWithNoBlankCheck != 0xFF);
    fillBlank_->setChecked(c.Batch_PaddingCharacterWhenDownloadWithBlankCheck != 0xFF);
    regionErase_->setChecked(c.Batch_EnableRegionErase);

    const int mode = c.Batch_SelectedOption;
    SelectOnly(modeGroup_, modeGroup_->button(mode));
    // Has to follow the loading of the check boxes, because the rows are taken from their state.
    fillSequences(mode);
    onCheckErase(mode);

    (c.Batch_ProgramToEnd ? upTo_ : startFrom_)->setChecked(true);
    addrFrom_->setEnabled(!c.Batch_ProgramToEnd);
    addrEnd_->setEnabled(c.Batch_ProgramToEnd);
    // Runs before the text is set so that the field shows an address within the chip. The limited
    // value goes straight into the context.
    clampEnd();
    addrFrom_->setText(Hex(c.Batch_CustomizedAddrFrom));
    addrEnd_->setText(Hex(c.Batch_CustomizedAddrEnd));
    lockStart_->setText(Hex(c.LockStartFrom));
    lockLength_->setText(QString::number(c.LockLength));
    divValue_->setText(Hex(c.VuRoduDIVValue));

    for (size_t n = 0; n < 5; ++n) {
        regionStartTable_[n] = c.Batch_RegionAddrFrom[n];
        regionEndTable_[n] = c.Batch_RegionAddrEnd[n];
        // The length is the plain difference of the two limits: 0x1000 to 0x1FFF gives 0xFFF.
        // acceptPage computes it in the same way.
        c.regionLength[n] = regionEndTable_[n] - regionStartTable_[n];
    }
    {
        // Adding the first item to an empty combo selects it and would send currentIndexChanged.
        // The signal is held back while the list fills, and showRegion is called once afterwards.
        const QSignalBlocker block(region_);
        for (int n = 1; n <= 5; ++n) region_->addItem(QStringLiteral("Region %1").arg(n));
        region_->setCurrentIndex(0);
    }
    showRegion();

    startMode_->addItems({kStartIo, kStartButton});
    const QString stored = QString::fromStdU16String(c.StartMode);
    // The programmer button, item 1, is the choice when no item matches. The stored text needs to
    // be only the beginning of an item, in upper or lower case: "start from io" selects item 0.
    int start = 1;
    for (int i = 0; i < startMode_->count(); ++i)
        if (startMode_->itemText(i).startsWith(stored, Qt::CaseInsensitive)) {
            start = i;
            break;
        }
    startMode_->setCurrentIndex(start);

    // Comes after the fields are set: when the recent list has an entry, its first one replaces
    // the text taken from Batch_SpecificFile. acceptPage puts the current path at the front of the
    // list, so the two normally agree.
    initRecent(dataRecent_, dataFile_, c.SaveSpecificFilePath);
    initRecent(secondRecent_, secondFile_, c.SecondFiles);
}

void CConfigBatchOperation::acceptPage()
{
    Context::CKovaContext& c = *ctx_;
    // Takes in an address still being typed, and must come before the region tables are copied
    // into the context further down.
    takeRegionEdits();
    c.Batch_VerifyAfterCompletion = verify_->isChecked();
    c.Batch_ReloadFile = reload_->isChecked();
    c.Batch_IdentifyBeforeOperation = identify_->isChecked();
    c.Batch_SendSpecificData = sendData_->isChecked();
    c.Batch_EnableVuRodu = vuRodu_->isChecked();
    c.Batch_EnableUpdateMemory2 = memory2_->isChecked();
    c.Batch_EngbleWithoutErase = noErase_->isChecked();
    c.Batch_EnableRegionErase = regionErase_->isChecked();
    c.VuRoduDIVValue = ParseHexText(divValue_->text());
    c.Batch_SpecificFile = dataFile_->currentText().toStdU16String();
    c.LastSecondFile = secondFile_->currentText().toStdU16String();
    // updateRecent changes the deque as well as returning the text to store, so accepting twice
    // with the same path just moves it to the front again.
    c.SaveSpecificFilePath = updateRecent(dataRecent_, dataFile_->currentText());
    c.SecondFiles = updateRecent(secondRecent_, secondFile_->currentText());

    const int mode = selectedMode();
    // Both fill values are stored whatever the mode; the two is_FillZero flags below also need
    // their own mode. With both boxes ticked in mode 1, only is_FillZeroForBatchBlankCheck becomes
    // true.
    c.Batch_PaddingCharacterWhenDownloadWithNoBlankCheck = fillNoBlank_->isChecked() ? 0x00 : 0xFF;
    c.Batch_PaddingCharacterWhenDownloadWithBlankCheck = fillBlank_->isChecked() ? 0x00 : 0xFF;
    // Without a selected mode (a stored value outside 1..5) the mode and what
    // depends on it stay as stored.
    if (mode >= 1) {
        c.Batch_SelectedOption = mode;
        c.is_FillZeroForBatchNoBlankCheck = c.Batch_PaddingCharacterWhenDownloadWithNoBlankCheck == 0 && mode == 2;
        c.is_FillZeroForBatchBlankCheck = c.Batch_PaddingCharacterWhenDownloadWithBlankCheck == 0 && mode == 1;
        // Derived from the mode here, so the partial and region flags cannot both be set: mode 3
        // sets the first, mode 5 the second.
        c.Batch_PartialProgram = mode == 3;
        c.Batch_RegionProgram = mode == 5;
    }
    c.Batch_CustomizedAddrFrom = ParseHexText(addrFrom_->text());
    c.Batch_CustomizedAddrEnd = ParseHexText(addrEnd_->text());
    c.Batch_ProgramToEnd = upTo_->isChecked();
    c.LockStartFrom = ParseHexText(lockStart_->text());
    // Digits only (the edit takes no others); empty is 0.
    if (lockLength_->text().trimmed().isEmpty()) c.LockLength = 0;
    else if (const auto length = ParseDecimalStrict(lockLength_->text(), 999999999)) c.LockLength = *length;
    // Has to follow the assignment of the typed end address, which would otherwise overwrite the
    // limited value.
    clampEnd();
    for (size_t n = 0; n < 5; ++n) {
        c.Batch_RegionAddrFrom[n] = regionStartTable_[n];
        c.Batch_RegionAddrEnd[n] = regionEndTable_[n];
        c.regionLength[n] = regionEndTable_[n] - regionStartTable_[n];
    }
    // Stores the full item text, not the index; initPage finds the item again by comparing
    // beginnings.
    c.StartMode = startMode_->currentText().toStdU16String();
    c.Batch_VerifyOnlyForPrj = verifyPrj_->isChecked();
}

// Keeps the addresses of chip and context, not copies, so both must outlive the page. They are set
// before build runs, which already reads the current file name from the context. The settings are
// not loaded until initPage.
CConfigBatchOperation::CConfigBatchOperation(memory::memory_id& chip, Context::CKovaContext& context)
    : chip_(&chip), ctx_(&context)
{
    build();
}

// Every member is defined here, none inline, so that the library exports each one.
QString CConfigBatchOperation::pageTitle() const { return QStringLiteral("Batch Operation"); }
// Meaningful for modes 1 and 2 only. In mode 1 the read and blank-check rows come before the
// erase, hence the 2: with one optional row the erase has index 3. In mode 2 it follows the
// optional rows directly, at index 1.
int CConfigBatchOperation::eraseRowIndex(int mode) const { return mode == 1 ? optionRows() + 2 : optionRows(); }
// Gives -1 when no mode button is checked, which acceptPage tests for.
int CConfigBatchOperation::selectedMode() const { return modeGroup_->checkedId(); }
int CConfigBatchOperation::selectedRegion() const { return region_->currentIndex(); }

// Builds a name pattern for the file dialog from the extension of the last loaded file:
// "dir.v2/fw.hex" gives "*.hex", and a name without a dot gives "*.*".
QString CConfigBatchOperation::findInitialName() const
{
    // The extension is read after the last separator, "\\" as well as "/".
    const QString path = QString::fromStdU16String(ctx_->file.LastLoadedFile);
    // Cutting off the folder first keeps a dot in a folder name from being taken for the
    // extension. With no separator both searches give -1, and the whole path is the name.
    const QString name = path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    return QStringLiteral("*") + (dot < 0 ? QStringLiteral(".*") : name.mid(dot));
}

}  // namespace kova::cfgpage

// Unmangled entry point through which the page is created. The result is null when an argument is
// null or when memory for the page object itself cannot be had. The page gets no parent here, so
// the caller has to take charge of it.
extern "C" __attribute__((visibility("default"))) kova::ConfigPage* GetPropertyPage(memory::memory_id* chip,
                                                                                    Context::CKovaContext* context)
{
    return chip && context ? new (std::nothrow) kova::cfgpage::CConfigBatchOperation(*chip, *context) : nullptr;
}
