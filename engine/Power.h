// Target supplies: the switch sequences with their fixed waits, the guards that
// hold a supply for their lifetime, the Vpp code conversion and label, and the
// choice of the Vcc code from a chip record's voltage text.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "kova/KovaContext.h"

namespace kova::engine {
class CProject;
}
using kova::engine::CProject;

namespace power {

// Supply selectors of Dev_SetTargetVCCorVPP.
constexpr unsigned kSupplyVcc = 9;
constexpr unsigned kSupplyVpp = 3;
constexpr int kNoVpp = 255;
// Vcc codes of the four fixed supplies; any other non-zero code is millivolts.
enum VccCode : uint16_t { VCC_3V3 = 16, VCC_2V5 = 17, VCC_1V8 = 18, VCC_1V2 = 19 };
// Wait around every supply switch.
constexpr uint32_t kSwitchWaitMs = 200;

// Switches the supplies of one programmer and keeps the codes it applied in that
// programmer's slot of the engine. The slot's flag asks for four 0xFF bytes to
// its chip after every switch-on (chips that answer only after them).
class CVppVccPower {
public:
    CVppVccPower(int index, const CProject* engine);

    // Off: 200 ms, switch, 200 ms. On: switch, 200 ms, then the four 0xFF bytes
    // when asked for. Always true: a missing programmer shows in the next transfer.
    bool SetVcc(uint16_t code);
    bool SetVpp(uint16_t code);
    int index() const { return m_index; }
    // Vcc switched off outside a switch sequence.
    void noteVccOff() { m_appliedVcc->store(0); }

protected:
    void switchSupply(unsigned supply, uint16_t code, std::atomic<int32_t>& applied);

    const std::atomic<bool>* m_send4ByteFF;
    std::atomic<int32_t>* m_appliedVcc;
    std::atomic<int32_t>* m_appliedVpp;
    int m_index;
};

// Vcc on with the code for the guard's lifetime, off at its end.
class CAutoVccPower : public CVppVccPower {
public:
    CAutoVccPower(int index, uint16_t code, const CProject* engine);
    virtual ~CAutoVccPower();
    CAutoVccPower(const CAutoVccPower&) = delete;
    CAutoVccPower& operator=(const CAutoVccPower&) = delete;
};

// Vpp with the code for the guard's lifetime; code 255 applies nothing.
class CAutoVppPower : public CVppVccPower {
public:
    CAutoVppPower(int index, int code, const CProject* engine);
    ~CAutoVppPower();
    CAutoVppPower(const CAutoVppPower&) = delete;
    CAutoVppPower& operator=(const CAutoVppPower&) = delete;

private:
    void apply(int code);
    bool m_applied = false;
};

// Vcc off and on again with the code (after erases that leave some chips stuck).
bool RefreshVcc(uint16_t code, int index, CVppVccPower& power);

// Board code of a chip record's VppSupport: 5->50, 6->60, 7->74, 9->2, 12->1, else 255.
int VppToBoardCode(int vppSupport);
// "9V", "12V", else "VCC".
std::u16string VppLabel(int vppSupport);

// The Vcc code for a chip record's voltage text: a text naming 3.3, 2.5, 1.8 or
// 1.2 V gets that supply (tested in this order). Any other text is read as a
// voltage range (numbers in volts, tenths of a volt from 10 or millivolts from
// 100) and gets the highest fixed supply inside the range, else the highest one
// below its top, else the adjustable supply (millivolts) at its top (none below
// 0.1 V); a text without a number gets the lowest fixed supply. The result never
// lies above what the text allows.
uint16_t VccCodeForVoltageText(std::u16string_view voltage);
// Chooses the engine's Vcc code for a newly bound chip: the user's manual choice
// (currentVcc) when Misc_ApplyManualSelectVcc is set, else the code for the
// voltage text, which then also becomes currentVcc. The manual and adjustable
// flags are never changed here.
void ChooseVccForChip(Context::CPowerContext& power, std::u16string_view voltage);

}  // namespace power
