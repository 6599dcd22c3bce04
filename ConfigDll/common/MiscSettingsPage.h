// "Miscellaneous Settings": supply (Vpp, fixed or adjustable Vcc), SPI clock, I/O
// width and the toolbar's operation buttons. One page for the three programmer
// models; a model table gives each model's controls, ids, texts and rules.
#pragma once
#include <QButtonGroup>
#include <QSlider>
#include <array>
#include <vector>

#include "PageKit.h"

namespace kova::cfgpage {

struct MiscModel {
    enum class IoRules { None, Zell, Quor };
    struct Choice {
        int id;
        const char* text;
        int code;
    };
    bool vpp;                        // the Vpp box 22000
    const char* vppText;
    int manualId;
    const char* manualText;
    bool modes;                      // fixed/adjustable radios 22002/22003 and the slider
    const char* fixedText;
    const char* adjustText;
    std::vector<Choice> voltages;    // fixed voltage radios, code 16 upwards
    int sliderId, sliderMin, labelId;
    const char* labelStart;
    std::vector<std::pair<const char*, int>> chipVoltages;  // chip Voltage text -> code at OK
    int clockId;
    std::array<const char*, 8> clockTexts;
    bool threeMhzRule;               // a "3MHz" chip fixes code 3
    int toolbarFirstId;
    std::array<const char*, 5> toolbarTexts;
    IoRules io;
    int ioGroupId;
    const char* ioGroupText;
    std::vector<Choice> ioChoices;
    bool scrolls;
};

const MiscModel& ZellModel();
const MiscModel& VarnModel();
const MiscModel& QuorModel();

class MiscSettingsPage : public ConfigPage {
public:
    MiscSettingsPage(const MiscModel& model, memory::memory_id* chip, Context::CKovaContext* context);

    QString pageTitle() const override { return QStringLiteral("Miscellaneous Settings"); }
    void initPage() override;
    void acceptPage() override;

private:
    void onVoltage(int code);
    void onModeChange(QAbstractButton* clicked);
    void onManualChange();
    void onIoChoice(int index);
    void forceOctalClock();
    void selectClockCode(int code);
    void showSlider(int position);
    void zellIoRules();
    void quorIoRules();
    QAbstractButton* ioButton(int code0based) const { return ioButtons_.at(size_t(code0based)); }

    const MiscModel& model_;
    memory::memory_id* chip_;
    Context::CKovaContext* ctx_;
    QCheckBox* vpp_ = nullptr;
    QCheckBox* manual_ = nullptr;
    QButtonGroup* modeGroup_ = nullptr;
    QRadioButton* fixed_ = nullptr;
    QRadioButton* adjust_ = nullptr;
    QButtonGroup* voltageGroup_ = nullptr;
    std::vector<QRadioButton*> voltageButtons_;
    QSlider* slider_ = nullptr;
    QLabel* sliderLabel_ = nullptr;
    QComboBox* clock_ = nullptr;
    std::array<QCheckBox*, 5> toolbar_{};
    QWidget* ioBox_ = nullptr;
    QButtonGroup* ioGroup_ = nullptr;
    std::vector<QRadioButton*> ioButtons_;
};

}  // namespace kova::cfgpage
