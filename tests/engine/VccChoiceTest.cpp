// The supply a chip gets from its record's voltage text, and the Vpp codes.
#include <gtest/gtest.h>

#include "Power.h"

namespace {

struct VoltageCase {
    const char16_t* text;
    uint16_t code;
};

void PrintTo(const VoltageCase& c, std::ostream* os)
{
    for (const char16_t* p = c.text; *p; ++p) *os << char(*p);
    *os << " -> " << c.code;
}

class VccForVoltageText : public testing::TestWithParam<VoltageCase> {};

TEST_P(VccForVoltageText, NeverAboveWhatTheTextAllows)
{
    EXPECT_EQ(power::VccCodeForVoltageText(GetParam().text), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VccForVoltageText,
    testing::Values(
        // A named supply wins, tested from 3.3 V down.
        VoltageCase{u"3.3V", power::VCC_3V3}, VoltageCase{u"2.5V", power::VCC_2V5},
        VoltageCase{u"1.8V", power::VCC_1V8}, VoltageCase{u"1.2V", power::VCC_1V2},
        VoltageCase{u"1.8V/3.3V", power::VCC_3V3},
        // Ranges: the highest fixed supply inside the range.
        VoltageCase{u"2.7-3.6", power::VCC_3V3}, VoltageCase{u"2.7V~3.6V", power::VCC_3V3},
        VoltageCase{u"1.65-1.95V", power::VCC_1V8}, VoltageCase{u"1.65V-3.6V", power::VCC_3V3},
        VoltageCase{u"2.3-2.7", power::VCC_2V5}, VoltageCase{u"1800mV", power::VCC_1V8},
        VoltageCase{u"25", power::VCC_2V5},
        // No fixed supply inside: the highest one below the top, never above it.
        VoltageCase{u"3.0V", power::VCC_2V5}, VoltageCase{u"2.0-2.2", power::VCC_1V8},
        VoltageCase{u"1.0V", 1000}, VoltageCase{u"0.9-1.1V", 1100},
        // A top no millivolt code can name: no supply (0.05 V would read as 5 V).
        VoltageCase{u"0.05V", 0}, VoltageCase{u"0.018V", 0},
        // No voltage at all: the lowest supply.
        VoltageCase{u"", power::VCC_1V2}, VoltageCase{u"unknown", power::VCC_1V2}));

TEST(ChooseVccForChip, FollowsTheTextAndLeavesTheUsersFlagsAlone)
{
    Context::CPowerContext power;
    power.Misc_Vcc = power.currentVcc = power::VCC_3V3;
    power::ChooseVccForChip(power, u"2.7-3.6");
    EXPECT_EQ(power.Misc_Vcc, power::VCC_3V3);
    power::ChooseVccForChip(power, u"1.65-1.95");
    EXPECT_EQ(power.Misc_Vcc, power::VCC_1V8);
    EXPECT_EQ(power.currentVcc, power::VCC_1V8);
    power::ChooseVccForChip(power, u"");
    EXPECT_FALSE(power.Misc_ApplyManualSelectVcc);
    EXPECT_FALSE(power.Misc_ApplyAdjVcc);
}

TEST(ChooseVccForChip, ManualChoiceIsKept)
{
    Context::CPowerContext power;
    power.Misc_ApplyManualSelectVcc = true;
    power.currentVcc = 2800;  // millivolts on the adjustable supply
    power.Misc_Vcc = power::VCC_3V3;
    power::ChooseVccForChip(power, u"1.8V");
    EXPECT_EQ(power.Misc_Vcc, 2800);
    EXPECT_EQ(power.currentVcc, 2800);
    EXPECT_TRUE(power.Misc_ApplyManualSelectVcc);
}

TEST(Vpp, BoardCodesAndLabels)
{
    const std::pair<int, int> codes[] = {{5, 50}, {6, 60}, {7, 74}, {9, 2}, {12, 1}, {8, 255}, {0, 255}};
    for (auto [support, code] : codes) EXPECT_EQ(power::VppToBoardCode(support), code) << support;
    EXPECT_EQ(power::VppLabel(9), u"9V");
    EXPECT_EQ(power::VppLabel(12), u"12V");
    EXPECT_EQ(power::VppLabel(5), u"VCC");
}

}  // namespace
