// "Batch Operation" of the SPI NAND settings sheet: internal ECC, download with or
// without blank check, erase first (optionally the hard-copy erase that also clears
// bad-block marks), identification before and verification after, with the
// resulting steps shown read-only.
#include <QButtonGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <new>

#include "PageKit.h"
#include "SequenceList.h"

namespace kova::cfgpage {
namespace {

// Each step has two spellings: fillSequences uses the first of a pair, the click handlers the one
// named Added. Rows are removed by index and not by text, so the difference does not matter to the
// list.
const QString kIdentify = QStringLiteral("Identify before operation starts. ");
const QString kIdentifyAdded = QStringLiteral("Identify before operation starts.");
const QString kVerify = QStringLiteral("Verify after operation completes");
const QString kVerifyAdded = QStringLiteral("Verify after operation completes.");

// The step list keeps one fixed order: identify, blank check, erase, program, verify, with the
// optional steps left out. fillSequences builds it whole, while the check box handlers patch
// single rows by index. Anyone adding or moving a step must change fillSequences, eraseRowIndex
// and the handlers together, or the handlers will remove the wrong row.
class NandBatchPage : public ConfigPage {
public:
    NandBatchPage(memory::memory_id* chip, Context::CKovaContext* context);

    QString pageTitle() const override { return QStringLiteral("Batch Operation"); }
    void initPage() override;
    void acceptPage() override;

private:
    void fillSequences(int mode);
    QString eraseRow(int mode) const;
    // Counts the optional rows that stand before the erase step. With blank check and
    // identification both on the index is 2, with one of them 1, with neither 0. It does not
    // depend on erase_, so it serves for inserting as well as for removing.
    int eraseRowIndex() const { return (blankCheck_ ? 1 : 0) + (identify_->isChecked() ? 1 : 0); }

    Context::CKovaContext* ctx_;
    QButtonGroup* ecc_;
    QRadioButton* eccOn_;
    QRadioButton* eccOff_;
    QButtonGroup* modeGroup_;
    QCheckBox* erase_;      // 24015
    QCheckBox* force_;      // 24010
    QCheckBox* identify_;   // 24011
    QCheckBox* verify_;     // 24012
    QCheckBox* verifyPrj_;  // 24016
    SequenceList* sequence_;
    // Tells whether the list holds a "Blank Check" row, which is the case for mode 0. The handlers
    // use it to find the erase row and to choose its wording.
    bool blankCheck_ = false;
};

// The chip is not used by this page. The context is kept as a plain pointer and is read and
// written later, so it must outlive the page.
NandBatchPage::NandBatchPage(memory::memory_id*, Context::CKovaContext* context) : ctx_(context)
{
    auto* column = new QVBoxLayout(this);
    auto* eccBox = new QGroupBox(QStringLiteral("Internal ECC Management:"), this);
    auto* eccRow = new QHBoxLayout(eccBox);
    ecc_ = new QButtonGroup(this);
    eccOn_ = NewRadio(eccBox, 24002, QStringLiteral("Enable"));
    eccOff_ = NewRadio(eccBox, 24003, QStringLiteral("Disable"));
    // Added without ids, so Qt gives these buttons negative ones. The choice is therefore read
    // through eccOn_->isChecked() and not through the group's checked id.
    ecc_->addButton(eccOn_);
    ecc_->addButton(eccOff_);
    eccRow->addWidget(eccOn_);
    eccRow->addWidget(eccOff_);
    eccRow->addStretch();
    column->addWidget(eccBox);
    column->addWidget(new QLabel(
        QStringLiteral("*After changing InternalECC option, please re-load the file to make sure the file configuration."),
        this));

    auto* options = new QGroupBox(QStringLiteral("Batch Options:"), this);
    auto* grid = new QGridLayout(options);
    modeGroup_ = new QButtonGroup(this);
    auto* withBlank = NewRadio(options, 24004, QStringLiteral("Download a whole file to chip (with Blank check)"));
    auto* withoutBlank =
        NewRadio(options, 24005, QStringLiteral("Download a whole file to chip (without Blank check)"));
    // The ids 0 and 1 are the values kept in BatchNand_SelectedOption, and fillSequences and
    // eraseRow test for 0. Renumbering them would change the meaning of settings already stored.
    modeGroup_->addButton(withBlank, 0);
    modeGroup_->addButton(withoutBlank, 1);
    erase_ = NewCheck(options, 24015, QStringLiteral("Erase"));
    // The box has a blank caption because its text is the red label beside it, which can wrap over
    // two lines while a check box cannot.
    force_ = NewCheck(options, 24010, QStringLiteral(" "));
    auto* warning = NewLabel(options, 24017,
                             QStringLiteral("Enable Hard Copy Erase. (Caution: exception the original manufacture OTP "
                                            "bad block marking, all other all bad block marking will be erased)"));
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #ff0000; background: #ffffff; font-weight: bold"));
    // Room for its two lines in bold: the grid does not ask a wrapped label its height.
    QFont bold = warning->font();
    // The bold weight is set through the style sheet, so the height is measured on a copy of the
    // font made bold by hand.
    bold.setBold(true);
    warning->setMinimumHeight(2 * QFontMetrics(bold).lineSpacing() + 2);
    identify_ = NewCheck(options, 24011, QStringLiteral("Identify Chip"));
    verify_ = NewCheck(options, 24012, QStringLiteral("Require Verification after completion"));
    verifyPrj_ = NewCheck(options, 24016,
                          QStringLiteral("Verify only for project saving and using on Production mode and standalone mode"));
    int row = 0;
    grid->addWidget(withBlank, row++, 0, 1, 2);
    grid->addWidget(withoutBlank, row++, 0, 1, 2);
    grid->addWidget(erase_, row++, 0, 1, 2);
    grid->addWidget(force_, row, 0);
    grid->addWidget(warning, row++, 1);
    grid->addWidget(identify_, row++, 0, 1, 2);
    grid->addWidget(verify_, row++, 0, 1, 2);
    grid->addWidget(verifyPrj_, row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    column->addWidget(options);

    auto* lists = new QGroupBox(this);
    auto* l = new QVBoxLayout(lists);
    l->addWidget(NewFileList(lists, 24013, ctx_->file.CurrentFileInBuffer));
    l->addWidget(new QLabel(QStringLiteral("Sequences Details (Read Only)"), lists));
    sequence_ = new SequenceList(lists, 24014);
    l->addWidget(sequence_);
    column->addWidget(lists, 1);

    // Set at construction: identification on, hard-copy erase and verification off.
    identify_->setChecked(true);

    // These handlers listen to clicked, which setChecked does not emit. initPage can thus set the
    // boxes without disturbing the list and build it once at the end. Identification is the first
    // step whenever it is present, hence the fixed row 0.
    connect(identify_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) sequence_->addRow(kIdentifyAdded, 0);
        else sequence_->removeRow(0);
    });
    // Verification is the last step whenever it is present, so it is appended and taken off at the
    // end.
    connect(verify_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) sequence_->addRow(kVerifyAdded);
        else sequence_->removeRow(sequence_->rowCount() - 1);
    });
    // The wording of the erase step depends on this box, so the row is replaced in place. That
    // needs an erase row to exist: initPage and the erase_ handler keep this box disabled while
    // erase_ is off, as otherwise the row removed would be the programming step.
    connect(force_, &QCheckBox::clicked, this, [this] {
        sequence_->removeRow(eraseRowIndex());
        sequence_->addRow(eraseRow(blankCheck_ ? 0 : 1), eraseRowIndex());
    });
    connect(modeGroup_, &QButtonGroup::idClicked, this, [this](int mode) {
        // Must follow every change of mode, since later clicks on the erase boxes compute their
        // row from it.
        blankCheck_ = mode == 0;
        fillSequences(mode);
    });
    // Turning erase off only disables force_ and leaves its tick, so the choice returns when erase
    // is turned on again and is still stored by acceptPage.
    connect(erase_, &QCheckBox::clicked, this, [this](bool on) {
        force_->setEnabled(on);
        if (on) sequence_->addRow(eraseRow(blankCheck_ ? 0 : 1), eraseRowIndex());
        else sequence_->removeRow(eraseRowIndex());
    });
}

QString NandBatchPage::eraseRow(int mode) const
{
    // In mode 0 a blank check comes before the erase, so the text says that erasing depends on its
    // result.
    if (mode == 0) return force_->isChecked() ? QStringLiteral("Force Erase Chip(if not blank)")
                                              : QStringLiteral("Erase Chip(if not blank)");
    return force_->isChecked() ? QStringLiteral("Force Erase Chip") : QStringLiteral("Erase Chip");
}

// Reads the check boxes as they stand, so they must be set before the call. With identification,
// erase and verification on, mode 0 gives five rows and mode 1 gives four. Any mode other than 0
// is listed as one without a blank check.
void NandBatchPage::fillSequences(int mode)
{
    sequence_->clearRows();
    if (identify_->isChecked()) sequence_->addRow(kIdentify);
    if (mode == 0) sequence_->addRow(QStringLiteral("Blank Check"));
    if (erase_->isChecked()) sequence_->addRow(eraseRow(mode));
    sequence_->addRow(QStringLiteral("Program Chip "));
    if (verify_->isChecked()) sequence_->addRow(kVerify);
}

void NandBatchPage::initPage()
{
    const Context::CKovaContext& c = *ctx_;
    (c.BatchNand_InternalECC ? eccOn_ : eccOff_)->setChecked(true);
    const int mode = c.BatchNand_SelectedOption;
    // button(mode) is null when the stored value is neither 0 nor 1.
    SelectOnly(modeGroup_, modeGroup_->button(mode));
    if (mode == 0) blankCheck_ = true;
    erase_->setChecked(c.BatchNand_Erase);
    force_->setChecked(c.BatchNand_ForceErase);
    force_->setEnabled(c.BatchNand_Erase);
    identify_->setChecked(c.BatchNand_IdentifyBeforeOperation);
    verify_->setChecked(c.BatchNand_VerifyAfterCompletion);
    verifyPrj_->setChecked(c.BatchNand_VerifyOnlyForPrj);
    // Comes last because the rows are derived from the boxes set above.
    fillSequences(mode);
}

// The only place where the page writes to the context. Until it runs, clicks change just the
// widgets and the step list.
void NandBatchPage::acceptPage()
{
    Context::CKovaContext& c = *ctx_;
    c.BatchNand_InternalECC = eccOn_->isChecked();
    // Without a selected mode (a stored value outside 0..1) the stored one stays.
    if (modeGroup_->checkedId() >= 0) c.BatchNand_SelectedOption = modeGroup_->checkedId();
    c.BatchNand_Erase = erase_->isChecked();
    c.BatchNand_ForceErase = force_->isChecked();
    c.BatchNand_IdentifyBeforeOperation = identify_->isChecked();
    c.BatchNand_VerifyAfterCompletion = verify_->isChecked();
    c.BatchNand_VerifyOnlyForPrj = verifyPrj_->isChecked();
}

}  // namespace
}  // namespace kova::cfgpage

// C linkage keeps the symbol name unmangled, so a host can look it up by its plain name. If memory
// for the page object cannot be had, the result is null and not an exception.
extern "C" __attribute__((visibility("default"))) kova::ConfigPage* GetPropertyPage(memory::memory_id* chip,
                                                                                    Context::CKovaContext* context)
{
    return new (std::nothrow) kova::cfgpage::NandBatchPage(chip, context);
}
