#include "Power.h"

#include <algorithm>
#include <vector>

#include "MessageLineQueue.h"
#include "Project.h"
#include "ProgrammerLibraries.h"
#include "kova/platform/Delay.h"

namespace power {

CVppVccPower::CVppVccPower(int index, const CProject* engine)
    : m_send4ByteFF(&engine->programmer(index).send4ByteFF),
      m_appliedVcc(&const_cast<CProject*>(engine)->programmer(index).appliedVcc),
      m_appliedVpp(&const_cast<CProject*>(engine)->programmer(index).appliedVpp),
      m_index(index)
{
}

void CVppVccPower::switchSupply(unsigned supply, uint16_t code, std::atomic<int32_t>& applied)
{
    if (code == 0) kova::platform::DelayMs(kSwitchWaitMs);
    applied.store(code);
    Dev_SetTargetVCCorVPP(supply, code, m_index);
    kova::platform::DelayMs(kSwitchWaitMs);
    if (code != 0 && m_send4ByteFF->load()) Dev_Send4byteFFh(m_index);
}

bool CVppVccPower::SetVcc(uint16_t code)
{
    switchSupply(kSupplyVcc, code, *m_appliedVcc);
    return true;
}

bool CVppVccPower::SetVpp(uint16_t code)
{
    switchSupply(kSupplyVpp, code, *m_appliedVpp);
    return true;
}

CAutoVccPower::CAutoVccPower(int index, uint16_t code, const CProject* engine) : CVppVccPower(index, engine)
{
    SetVcc(code);
}

CAutoVccPower::~CAutoVccPower() { SetVcc(0); }

CAutoVppPower::CAutoVppPower(int index, int code, const CProject* engine) : CVppVccPower(index, engine) { apply(code); }

void CAutoVppPower::apply(int code)
{
    if (code == kNoVpp) {
        m_appliedVpp->store(kNoVpp);
        return;
    }
    SetVpp(static_cast<uint16_t>(code));
    m_applied = true;
    kova::PushMessageLines(u"VPP is turned  On");
}

CAutoVppPower::~CAutoVppPower()
{
    // Only what this guard applied is removed.
    if (!m_applied) return;
    kova::PushMessageLines(u"VPP is turned Off");
    SetVpp(0);
}

bool RefreshVcc(uint16_t code, int index, CVppVccPower& power)
{
    kova::platform::DelayMs(kSwitchWaitMs);
    power.noteVccOff();
    Dev_SetTargetVCCorVPP(kSupplyVcc, 0, index);
    kova::platform::DelayMs(kSwitchWaitMs);
    kova::platform::DelayMs(500);
    power.SetVcc(code);
    kova::platform::DelayMs(500);
    return true;
}

int VppToBoardCode(int vppSupport)
{
    switch (vppSupport) {
    case 5: return 50;
    case 6: return 60;
    case 7: return 74;
    case 9: return 2;
    case 12: return 1;
    default: return kNoVpp;
    }
}

std::u16string VppLabel(int vppSupport)
{
    switch (vppSupport) {
    case 9: return u"9V";
    case 12: return u"12V";
    default: return u"VCC";
    }
}

namespace {

struct FixedSupply {
    double volts;
    uint16_t code;
};
// Highest first: the first one a range allows is taken.
constexpr FixedSupply kFixedSupplies[] = {{3.3, VCC_3V3}, {2.5, VCC_2V5}, {1.8, VCC_1V8}, {1.2, VCC_1V2}};
constexpr double kTolerance = 0.001;

// Every number in the text, in volts.
std::vector<double> voltagesIn(std::u16string_view text)
{
    std::vector<double> volts;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] < u'0' || text[i] > u'9') {
            ++i;
            continue;
        }
        double value = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') value = value * 10 + (text[i++] - u'0');
        bool fraction = false;
        if (i + 1 < text.size() && text[i] == u'.' && text[i + 1] >= u'0' && text[i + 1] <= u'9') {
            fraction = true;
            ++i;
            for (double scale = 0.1; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; scale /= 10)
                value += (text[i++] - u'0') * scale;
        }
        if (!fraction && value >= 100) value /= 1000;     // millivolts
        else if (!fraction && value >= 10) value /= 10;   // tenths of a volt
        volts.push_back(value);
    }
    return volts;
}

}  // namespace

uint16_t VccCodeForVoltageText(std::u16string_view voltage)
{
    static constexpr std::pair<std::u16string_view, uint16_t> kNamed[] = {
        {u"3.3", VCC_3V3}, {u"2.5", VCC_2V5}, {u"1.8", VCC_1V8}, {u"1.2", VCC_1V2}};
    for (const auto& [text, code] : kNamed)
        if (voltage.find(text) != std::u16string_view::npos) return code;

    std::vector<double> volts = voltagesIn(voltage);
    if (volts.empty()) return VCC_1V2;
    auto [low, high] = std::minmax_element(volts.begin(), volts.end());
    for (const FixedSupply& s : kFixedSupplies)
        if (s.volts >= *low - kTolerance && s.volts <= *high + kTolerance) return s.code;
    for (const FixedSupply& s : kFixedSupplies)
        if (s.volts <= *high + kTolerance) return s.code;
    // Below every fixed supply: the adjustable one at the top of the range. Codes
    // below 100 are not millivolts (16-19 the fixed supplies, others tenths of a
    // volt), so a top below 0.1 V gets no supply rather than several volts.
    const auto millivolts = static_cast<uint16_t>(*high * 1000 + 0.5);
    return millivolts < 100 ? 0 : millivolts;
}

void ChooseVccForChip(Context::CPowerContext& power, std::u16string_view voltage)
{
    if (power.Misc_ApplyManualSelectVcc) {
        power.Misc_Vcc = power.currentVcc;
        return;
    }
    power.Misc_Vcc = power.currentVcc = VccCodeForVoltageText(voltage);
}

}  // namespace power
