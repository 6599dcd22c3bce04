/*
 * Builds and runs one settings page whose shape comes from a constant model table: which boxes
 * exist, their widget ids and captions, and which IO rules apply. The constructor only creates and
 * connects widgets; initPage then fills them from the context, and acceptPage writes them back.
 * Voltage, IO and forced clock choices also reach the context at once, through the click handlers
 * or the rules. Misc_Vcc is shared by two notations: a small code such as 17 from a voltage
 * button, or millivolts such as 2500 from the slider, with Misc_ApplyAdjVcc telling which one
 * acceptPage stored.
 */
#include "MiscSettingsPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>


namespace kova::cfgpage {

namespace {

// Ordered by combo box index, not by stored code: index 2, "6 MHz", is stored as code 1.
constexpr std::array<const char*, 8> kClockTexts{"25 MHz", "12 MHz", "6 MHz",   "4 MHz",
                                                 "2 MHz",  "1 MHz",  "800 KHz", "400 KHz"};
// Index and code are equal except that codes 1 and 2 sit at indexes 2 and 1.
int SwapOneTwo(int v) { return v == 1 ? 2 : v == 2 ? 1 : v; }

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// Converts the UTF-8 text as it stands; leading blanks in the model captions are kept and reach
// the widgets.
QString Trimmed(const char* text) { return QString::fromUtf8(text); }

// The first number of a firmware version text: the text split at "."; one to four
// parts, each read as hexadecimal (unreadable: 0); more than four parts give 0.
uint32_t FirstVersionNumber(const std::u16string& version)
{
    // Empty parts are kept by split, so even an empty text yields one part and front() is valid.
    // "6.1.3" gives 6, while "10.2" gives 16 because of the hexadecimal reading.
    const QStringList parts = QString::fromStdU16String(version).split(u'.');
    if (parts.size() > 4) return 0;
    return ParseHexStrict(parts.front()).value_or(0);
}

}  // namespace

// The table is built on the first call and then shared by later callers. Its values are
// positional, so their order must match the fields of MiscModel. The toolbar check boxes take five
// consecutive ids from the first one, here 22010 to 22014, which is why the IO choices can start
// at 22015.
const MiscModel& ZellModel()
{
    static const MiscModel model{
        true, " Apply Vpp for program and erase when the memory supports it.", 22001, " Manual select Vcc", true,
        " Using Fixed Vcc", " Manual adjust Vcc ", {{22005, "3.5V", 16}, {22006, "2.5V", 17}, {22007, "1.8V", 18}},
        22008, 18, 22018, "1.8 V", {{"3.3", 16}, {"2.5", 17}, {"1.8", 18}}, 22009, kClockTexts, false, 22010,
        {" Enable Blank Button", "Enable Erase Button", " Enable Prog Button", " Enable Verify Button",
         " Enable Batch Button"},
        MiscModel::IoRules::Zell, 22020, "IO Option",
        {{22015, " Always Single IO", 0}, {22016, " Enable Dual IO when available", 1},
         {22017, " Enable Quad IO when available", 3}},
        true};
    return model;
}

// This model has no Vpp box, no supply modes and no IO group, so the page never creates those
// widgets and their ids and texts stay 0 or empty. It brings its own clock texts; index 3 is "3
// MHz", the entry that the 3MHz rule in initPage selects.
const MiscModel& VarnModel()
{
    static const MiscModel model{
        false, "", 21000, " Manual select Vcc", false, "", "",
        {{21001, "3.5V", 16}, {21002, "2.5V", 17}, {21003, "1.8V", 18}}, 0, 0, 0, "",
        {{"3.3", 16}, {"2.5", 17}, {"1.8", 18}}, 21004,
        {"24 MHz", "12 MHz", "8 MHz", "3 MHz", "2.18 MHz", "1.5 MHz", "750 KHz", "375 KHz"}, true, 21005,
        {" Enable Blank Button", " Enable Erase Button", " Enable Prog Button", " Enable Verify Button",
         " Enable Batch Button"},
        MiscModel::IoRules::None, 0, "", {}, false};
    return model;
}

// Adds a fourth voltage, code 19, and a slider that starts at 12, that is 1.2 V. The last two IO
// choices share code 137 and are told apart only by is_OctalICP, so their positions 3 and 4 matter
// to onIoChoice and quorIoRules.
const MiscModel& QuorModel()
{
    static const MiscModel model{
        true, " Apply Vpp for program and erase when the memory supports it. ", 22001, "Manual select Vcc", true,
        "Using Fixed Vcc", " Manual adjust Vcc ",
        {{22020, "3.5V", 16}, {22021, "2.5V", 17}, {22022, "1.8V", 18}, {22023, "1.2V", 19}}, 22007, 12, 22018,
        "1.2 V", {{"3.3", 16}, {"2.5", 17}, {"1.8", 18}, {"1.2", 19}}, 22008, kClockTexts, false, 22009,
        {"Enable Blank Button", "Enable Erase Butoon", "Enable Prog Button", "Enable Verify Button",
         "Enable Batch Button"},
        MiscModel::IoRules::Quor, 22017, "IO Option:",
        {{22024, "Always Single IO", 0},
         {22025, "Enable Dual IO when available", 1},
         {22026, "Enable Quad IO when available", 3},
         {22027, "Enable Octal IO when available", 137},
         {22028, "Enable Octal IO when available(ICP recommand)", 137}},
        true};
    return model;
}

// Reads no settings; initPage must run before the widgets show real values. Optional widgets are
// created only when the model asks for them, so the other methods test vpp_, model_.modes or
// model_.io before touching them.
MiscSettingsPage::MiscSettingsPage(const MiscModel& model, memory::memory_id* chip, Context::CKovaContext* context)
    : model_(model), chip_(chip), ctx_(context)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);

    if (model_.vpp) {
        auto* box = new QGroupBox(QStringLiteral("Vpp Option:"), content);
        auto* l = new QVBoxLayout(box);
        vpp_ = NewCheck(box, 22000, Trimmed(model_.vppText));
        l->addWidget(vpp_);
        column->addWidget(box);
    }

    auto* vccBox = new QGroupBox(QStringLiteral("Vcc Option:"), content);
    auto* vccLayout = new QGridLayout(vccBox);
    manual_ = NewCheck(vccBox, model_.manualId, Trimmed(model_.manualText));
    vccLayout->addWidget(manual_, 0, 0, 1, 4);
    voltageGroup_ = new QButtonGroup(this);
    // With the two supply modes the voltage choices sit in a "Vcc" box of their own.
    QGridLayout* choices = vccLayout;
    // Row 0 of the outer grid holds the manual check box, so the voltages start at row 1. With
    // supply modes the inner grid starts afresh at 0: fixed, voltages, adjust, slider.
    int row = 1;
    if (model_.modes) {
        auto* inner = new QGroupBox(QStringLiteral("Vcc"), vccBox);
        choices = new QGridLayout(inner);
        vccLayout->addWidget(inner, 1, 0, 1, 4);
        row = 0;
    }
    if (model_.modes) {
        // Mode and voltage radio buttons end up in the same box, where Qt would treat them as one
        // exclusive set. Separate groups let one mode and one voltage be checked together.
        modeGroup_ = new QButtonGroup(this);
        fixed_ = NewRadio(vccBox, 22002, Trimmed(model_.fixedText));
        adjust_ = NewRadio(vccBox, 22003, Trimmed(model_.adjustText));
        modeGroup_->addButton(fixed_);
        modeGroup_->addButton(adjust_);
        choices->addWidget(fixed_, row++, 0, 1, 4);
    }
    auto* voltages = new QHBoxLayout;
    for (const auto& v : model_.voltages) {
        auto* b = NewRadio(vccBox, v.id, Trimmed(v.text));
        // The button id is the voltage code itself, so idClicked and checkedId deliver a value
        // that can be stored directly, and button(code) finds the choice again.
        voltageGroup_->addButton(b, v.code);
        voltageButtons_.push_back(b);
        voltages->addWidget(b);
    }
    choices->addLayout(voltages, row++, 0, 1, 4);
    if (model_.modes) {
        choices->addWidget(adjust_, row++, 0, 1, 4);
        auto* sliderRow = new QHBoxLayout;
        slider_ = new QSlider(Qt::Horizontal, vccBox);
        slider_->setObjectName(IdName(model_.sliderId));
        // Positions are tenths of a volt, so 38 means 3.8 V.
        slider_->setRange(model_.sliderMin, 38);
        sliderLabel_ = NewLabel(vccBox, model_.labelId);
        sliderRow->addWidget(new QLabel(model_.sliderMin == 12 ? QStringLiteral("1.2V") : QStringLiteral("1.8V"), vccBox));
        sliderRow->addWidget(slider_, 1);
        sliderRow->addWidget(new QLabel(QStringLiteral("3.8V"), vccBox));
        sliderRow->addWidget(sliderLabel_);
        choices->addLayout(sliderRow, row++, 0, 1, 4);
        // Connected only after setRange and after the label exists: setRange can move the value up
        // to the minimum and emit valueChanged, and the handler uses sliderLabel_.
        connect(slider_, &QSlider::valueChanged, this,
                [this](int v) { sliderLabel_->setText(QString::number(v / 10.0, 'g', 6) + u'V'); });
        connect(modeGroup_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) { onModeChange(b); });
    }
    column->addWidget(vccBox);
    connect(voltageGroup_, &QButtonGroup::idClicked, this, [this](int code) { onVoltage(code); });
    // clicked is emitted for user clicks but not for setChecked, so initPage has to call
    // onManualChange itself.
    connect(manual_, &QCheckBox::clicked, this, [this] { onManualChange(); });

    auto* clockBox = new QGroupBox(QStringLiteral("SPI Clock Setting:"), content);
    auto* clockLayout = new QHBoxLayout(clockBox);
    clock_ = NewCombo(clockBox, model_.clockId);
    clockLayout->addWidget(new QLabel(QStringLiteral("Select Clock:"), clockBox));
    clockLayout->addWidget(clock_, 1);
    column->addWidget(clockBox);

    if (model_.io != MiscModel::IoRules::None) {
        auto* ioBox = new QGroupBox(Trimmed(model_.ioGroupText), content);
        ioBox->setObjectName(IdName(model_.ioGroupId));
        ioBox_ = ioBox;
        auto* l = new QVBoxLayout(ioBox);
        ioGroup_ = new QButtonGroup(this);
        for (size_t i = 0; i < model_.ioChoices.size(); ++i) {
            auto* b = NewRadio(ioBox, model_.ioChoices[i].id, Trimmed(model_.ioChoices[i].text));
            // The id is the position in ioChoices, not the mode code, because two choices may have
            // the same code.
            ioGroup_->addButton(b, int(i));
            ioButtons_.push_back(b);
            l->addWidget(b);
        }
        connect(ioGroup_, &QButtonGroup::idClicked, this, [this](int i) { onIoChoice(i); });
        column->addWidget(ioBox);
    }

    auto* toolBox = new QGroupBox(QStringLiteral("Toorbar Icon Configuration:"), content);
    auto* toolLayout = new QGridLayout(toolBox);
    const char* captions[5] = {"Blank:", "Erase:", "Prog:", "Verify:", "Batch:"};
    for (int i = 0; i < 5; ++i) {
        toolbar_[size_t(i)] = NewCheck(toolBox, model_.toolbarFirstId + i, Trimmed(model_.toolbarTexts[size_t(i)]));
        toolLayout->addWidget(new QLabel(QString::fromUtf8(captions[i]), toolBox), i, 0);
        toolLayout->addWidget(toolbar_[size_t(i)], i, 1);
    }
    column->addWidget(toolBox);
    column->addStretch();

    if (model_.scrolls) {
        ScrollFrame(this, content, 4);
    } else {
        // content was created without a parent; adding it to this layout makes it a child of the
        // page, which then owns it.
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(content);
    }
}

// Takes effect at once, but acceptPage decides the final value and may replace it with the slider
// value or the chip's voltage.
void MiscSettingsPage::onVoltage(int code) { ctx_->power.Misc_Vcc = code; }

// Enables the slider only for the adjust mode and the voltage buttons only for the fixed mode. A
// null button, as checkedButton() returns when nothing is checked, changes nothing.
void MiscSettingsPage::onModeChange(QAbstractButton* clicked)
{
    if (!clicked) return;
    clicked->setChecked(true);
    slider_->setEnabled(clicked == adjust_);
    for (auto* b : voltageButtons_) b->setEnabled(clicked == fixed_);
}

void MiscSettingsPage::onManualChange()
{
    const bool on = manual_->isChecked();
    // Without supply modes there is no slider and no mode button to touch, so only the voltage
    // buttons follow the check box.
    if (!model_.modes) {
        for (auto* b : voltageButtons_) b->setEnabled(on);
        return;
    }
    if (on) {
        fixed_->setEnabled(true);
        adjust_->setEnabled(true);
        onModeChange(modeGroup_->checkedButton());
    } else {
        slider_->setEnabled(false);
        // Going back to the fixed mode unchecks adjust_ through the exclusive group, so acceptPage
        // can't store the slider mode while manual selection is off.
        fixed_->setChecked(true);
        fixed_->setEnabled(false);
        adjust_->setEnabled(false);
        for (auto* b : voltageButtons_) b->setEnabled(false);
    }
}

// The combo box must already be filled. A code outside 0 to 7 clears the selection, which
// acceptPage later stores as code 2.
void MiscSettingsPage::selectClockCode(int code)
{
    clock_->setCurrentIndex(code >= 0 && code <= 7 ? SwapOneTwo(code) : -1);
}

// Code 2 sits at index 1, so the context and the combo box agree on 12 MHz for the shared clock
// table. The box is locked to keep the user from choosing another clock.
void MiscSettingsPage::forceOctalClock()
{
    ctx_->chip.SPIClock = 2;
    clock_->setCurrentIndex(1);
    clock_->setEnabled(false);
}

void MiscSettingsPage::onIoChoice(int index)
{
    ctx_->chip.Program_IOMode = model_.ioChoices.at(size_t(index)).code;
    if (model_.io != MiscModel::IoRules::Quor) return;
    // Positions 3 and 4 are the octal choices. Going back to a lower one only unlocks the clock;
    // it stays at the forced value until the user changes it.
    if (index >= 3) forceOctalClock();
    else clock_->setEnabled(true);
    if (index == 4) ctx_->serialFlash.is_OctalICP = true;
    if (index == 3) ctx_->serialFlash.is_OctalICP = false;
}

// The slider clamps the position to its range, and a changed value rewrites the label through
// valueChanged.
void MiscSettingsPage::showSlider(int position) { slider_->setValue(position); }

// Loads the context into the widgets. The clock texts are appended, not replaced, so this is meant
// to run once per page.
void MiscSettingsPage::initPage()
{
    Context::CPowerContext& power = ctx_->power;
    if (vpp_) vpp_->setChecked(power.Misc_ApplyVpp);

    if (model_.modes) {
        (power.Misc_ApplyAdjVcc ? adjust_ : fixed_)->setChecked(true);
        QString label = QString::fromUtf8(model_.labelStart);
        if (power.Misc_ApplyAdjVcc) {
            // Misc_Vcc is in millivolts in this mode: 2500 gives position 25 and the label "2.5
            // V".
            showSlider(power.Misc_Vcc / 100);
            label = QString::number(power.Misc_Vcc / 1000.0, 'g', 6) + QStringLiteral(" V");
        }
        onModeChange(modeGroup_->checkedButton());
        // Set after the slider has moved, since valueChanged writes its own text. It is also
        // needed when the stored value equals the slider minimum, because then no signal is
        // emitted.
        sliderLabel_->setText(label);
    }
    // A currentVcc in millivolts, such as 2500, matches no button id; then no voltage is checked
    // and Misc_Vcc keeps its value. A code such as 17 checks its button and is copied to Misc_Vcc.
    if (QAbstractButton* b = voltageGroup_->button(power.currentVcc)) {
        b->setChecked(true);
        power.Misc_Vcc = power.currentVcc;
    }
    manual_->setChecked(power.Misc_ApplyManualSelectVcc);
    // Runs after the mode and voltage are set, because it has the last word on what is enabled and
    // may switch the mode back to fixed.
    onManualChange();

    for (const char* text : model_.clockTexts) clock_->addItem(QString::fromUtf8(text));
    selectClockCode(ctx_->chip.SPIClock);
    clock_->setEnabled(true);
    // Chips with "3MHz" in their type name are held at code 3, which is also index 3. The code
    // goes into the context at once and the box is locked.
    if (model_.threeMhzRule && Contains(chip_->TypeName, u"3MHz")) {
        ctx_->chip.SPIClock = 3;
        selectClockCode(3);
        clock_->setEnabled(false);
    }

    if (model_.io == MiscModel::IoRules::Quor) quorIoRules();
    if (model_.io == MiscModel::IoRules::Zell) zellIoRules();

    const bool icons[5] = {ctx_->EnableIcon_Blank, ctx_->EnableIcon_Erase, ctx_->EnableIcon_Program,
                           ctx_->EnableIcon_Verify, ctx_->EnableIcon_Batch};
    for (size_t i = 0; i < 5; ++i) toolbar_[i]->setChecked(icons[i]);
}

// Picks a button from the stored mode, then narrows the choices by marks found in the chip's
// ProgramIOMethod. The rules run in order and later ones override earlier ones, so their sequence
// is part of the result.
void MiscSettingsPage::quorIoRules()
{
    const std::u16string& method = chip_->ProgramIOMethod;
    const int mode = ctx_->chip.Program_IOMode;
    auto enableRange = [this](int from, int to, bool on) {
        for (int i = from; i <= to; ++i) ioButton(i)->setEnabled(on);
    };
    ioBox_->show();
    for (auto* b : ioButtons_) b->show();
    enableRange(1, 4, true);
    clock_->setEnabled(true);

    QAbstractButton* selected = nullptr;
    if (mode == 0) selected = ioButton(0);
    else if (mode == 1 || mode == 2) selected = ioButton(1);
    else if (mode == 3 || mode == 4) selected = ioButton(2);
    else if (mode == 136 || mode == 137) {
        selected = ioButton(ctx_->serialFlash.is_OctalICP ? 4 : 3);
        forceOctalClock();
    }
    if (method.empty()) {
        enableRange(1, 4, false);
        selected = ioButton(0);
    }
    // Only single and dual IO remain. With "SPDD" and stored mode 3, buttons 2 to 4 are disabled
    // and the selection falls back to button 0, not to dual.
    if (Contains(method, u"DPDD") || Contains(method, u"SPDD")) {
        enableRange(2, 4, false);
        if (mode == 3 || mode == 4) selected = ioButton(0);
    }
    if (Contains(method, u"QPQD") || Contains(method, u"SPQD")) {
        enableRange(3, 4, false);
        if (mode == 136 || mode == 137) selected = ioButton(0);
    }
    // For these methods quad and dual stay available only if the text also contains "QW" or "DW".
    if (Contains(method, u"OPOD") || Contains(method, u"SPOD")) {
        if (!Contains(method, u"QW")) ioButton(2)->setEnabled(false);
        if (!Contains(method, u"DW")) ioButton(1)->setEnabled(false);
    }
    if (Contains(method, u"SPSD") || method.empty()) {
        enableRange(1, 4, false);
        selected = ioButton(0);
    }
    // Comes last so that "OW" enables both octal choices again whatever the rules above disabled.
    // Without it the ICP choice is hidden, while button 3 keeps the state it already has.
    if (Contains(method, u"OW")) {
        ioButton(4)->show();
        enableRange(3, 4, true);
    } else {
        ioButton(4)->hide();
    }
    SelectOnly(ioGroup_, selected);
}

// Shows the IO box only if a programmer is present and supports quad IO, then restricts dual and
// quad by firmware, target flash and chip method.
void MiscSettingsPage::zellIoRules()
{
    const std::u16string& method = chip_->ProgramIOMethod;
    const int mode = ctx_->chip.Program_IOMode;
    // The programmer is asked through the host (nothing is asked while an operation runs).
    const bool quad = programmer() && programmer()->supportsQuadIo();
    ioBox_->setVisible(quad);
    for (auto* b : ioButtons_) {
        b->setVisible(quad);
        b->setEnabled(quad);
    }
    QAbstractButton* selected = nullptr;
    if (mode == 0) selected = ioButton(0);
    else if (mode == 1 || mode == 2) selected = ioButton(1);
    else if (mode == 3 || mode == 4) selected = ioButton(2);
    // An unreadable version, or one with more than four parts, counts as 0 and so is treated like
    // firmware 6 or older: single IO only.
    if (method.empty() || FirstVersionNumber(ctx_->board[0].FirmwareVersion) <= 6) {
        ioButton(1)->setEnabled(false);
        ioButton(2)->setEnabled(false);
        selected = ioButton(0);
    }
    // Here a stored quad mode falls back to dual; the method rule after it can lower that further
    // to single.
    if (ctx_->targetFlash[0] == 3) {
        ioButton(2)->setEnabled(false);
        if (mode == 3 || mode == 4) selected = ioButton(1);
    }
    if (Contains(method, u"DPDD") || Contains(method, u"SPDD")) {
        ioButton(2)->setEnabled(false);
        if (mode == 3 || mode == 4) selected = ioButton(0);
    }
    // The empty method is tested again because the target flash rule may have moved the selection
    // to dual in the meantime.
    if (Contains(method, u"SPSD") || method.empty()) {
        ioButton(1)->setEnabled(false);
        ioButton(2)->setEnabled(false);
        selected = ioButton(0);
    }
    SelectOnly(ioGroup_, selected);
}

// Stores the widgets in the context. The check boxes are saved first, since the voltage choice
// below reads the flags just written.
void MiscSettingsPage::acceptPage()
{
    Context::CPowerContext& power = ctx_->power;
    if (model_.io == MiscModel::IoRules::None) ctx_->chip.Program_IOMode = 0;
    if (vpp_) power.Misc_ApplyVpp = vpp_->isChecked();
    bool* icons[5] = {&ctx_->EnableIcon_Blank, &ctx_->EnableIcon_Erase, &ctx_->EnableIcon_Program,
                      &ctx_->EnableIcon_Verify, &ctx_->EnableIcon_Batch};
    for (size_t i = 0; i < 5; ++i) *icons[i] = toolbar_[i]->isChecked();
    power.Misc_ApplyManualSelectVcc = manual_->isChecked();
    if (model_.modes) power.Misc_ApplyAdjVcc = adjust_->isChecked();

    if (model_.modes && power.Misc_ApplyAdjVcc) {
        // Tenths of a volt become millivolts: position 25 is stored as 2500.
        power.Misc_Vcc = slider_->value() * 100;
    } else if (power.Misc_ApplyManualSelectVcc) {
        // No voltage button selected (after leaving the slider mode): the stored code stays.
        if (voltageGroup_->checkedId() >= 0) power.Misc_Vcc = voltageGroup_->checkedId();
    } else {
        // The loop doesn't stop at the first match, so the last matching entry wins: a Voltage
        // text containing both "3.3" and "1.8" gives 18. With no match the stored value stays.
        for (const auto& [text, code] : model_.chipVoltages)
            if (Contains(chip_->Voltage, QString::fromUtf8(text).toStdU16String())) power.Misc_Vcc = code;
    }
    power.currentVcc = power.Misc_Vcc;
    const int index = clock_->currentIndex();
    // No selection is stored as code 2; otherwise index 2 becomes code 1 and index 1 becomes code
    // 2.
    ctx_->chip.SPIClock = index < 0 ? 2 : SwapOneTwo(index);
}

}  // namespace kova::cfgpage
