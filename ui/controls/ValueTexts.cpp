/*
 * Formats numbers and supply codes as display text, keeping no state between calls. The hex
 * functions share HexText and differ in digit count, letter case and whether zero gives an empty
 * text. A Vcc code is read in two ways: as millivolts when it lies in range and the adjustable
 * supply is applied, otherwise as one of a few fixed codes.
 */
#include "ValueTexts.h"

namespace kova::desk {

namespace {

QString HexText(uint32_t value, int digits, bool upper)
{
    // Pads but does not cut: at two digits, 5 becomes 05 while 0x1ff stays 1ff.
    QString digitsText = QString::number(value, 16).rightJustified(digits, QLatin1Char('0'));
    return QStringLiteral("0x") + (upper ? digitsText.toUpper() : digitsText);
}

}  // namespace

QString FormatHexByteText(uint32_t value, bool emptyForZero)
{
    if (emptyForZero && value == 0) return {};
    return HexText(value, 2, false);
}

QString FormatHex6Text(uint32_t value) { return value == 0 ? QString() : HexText(value, 6, false); }

QString FormatHex8Text(uint32_t value) { return value == 0 ? QString() : HexText(value, 8, true); }

QString FormatVccStatusText(const Context::CPowerContext& power, bool vccOn)
{
    QString prefix;
    const int code = power.Misc_Vcc;
    // 3300 with Misc_ApplyAdjVcc set gives "3.3V / "; without it the switch has no case for 3300
    // and gives "unspecified / ".
    if (code >= 1200 && code <= 4500 && power.Misc_ApplyAdjVcc) {
        prefix = QString::number(code / 1000.0, 'g', 6) + QStringLiteral("V / ");
    } else {
        switch (code) {
        case 16: prefix = QStringLiteral("3.5V / "); break;
        case 17: prefix = QStringLiteral("2.5V / "); break;
        case 18: prefix = QStringLiteral("1.8V / "); break;
        case 19: prefix = QStringLiteral("1.2V / "); break;
        default: prefix = QStringLiteral("unspecified / "); break;
        }
    }
    return prefix + (vccOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

QString FormatVppStatusText(const Context::CPowerContext& power, bool vppOn)
{
    if (!power.Misc_ApplyVpp) return QStringLiteral("Not Applicable");
    QString prefix;
    switch (power.vppCode) {
    case 1: prefix = QStringLiteral("12V / "); break;
    case 2: prefix = QStringLiteral("9V / "); break;
    case 50: prefix = QStringLiteral("5V / "); break;
    case 60: prefix = QStringLiteral("6V / "); break;
    case 74: prefix = QStringLiteral("7V / "); break;
    default: prefix = QStringLiteral("VCC / "); break;
    }
    return prefix + (vppOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

QString SupplyLine(int vccCode, bool adjustableApplied, bool afterPlugIn)
{
    // 1500 with the adjustable supply applied gives "VCC 1.5V is applied." after plug-in; for a
    // chip selection it is below 1800, matches no case and gives an empty text.
    const int lowest = afterPlugIn ? 1200 : 1800;
    if (adjustableApplied && vccCode >= lowest && vccCode <= 4500)
        return QStringLiteral("VCC %1V is applied.").arg(QString::number(vccCode / 1000.0, 'g', 6));
    switch (vccCode) {
    case 16: return QStringLiteral("VCC 3.5V is applied.");
    case 17: return QStringLiteral("VCC 2.5V is applied.");
    case 18: return QStringLiteral("VCC 1.8V is applied.");
    case 19: return afterPlugIn ? QStringLiteral("VCC 1.2V is applied.") : QString();
    default: return {};
    }
}

}  // namespace kova::desk
