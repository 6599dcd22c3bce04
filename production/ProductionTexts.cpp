/*
 * Turns codes, option bytes and numbers into fixed English wording, with no state between calls:
 * the result follows from the arguments alone. Codes are matched by a switch or used as a table
 * index, and option bytes are tested bit by bit. Site numbers come in counted from 0 and are
 * written counted from 1. RunController puts the time stamp in front of the site record text, and
 * takes an empty record text to mean that there is nothing to write.
 */
#include "ProductionTexts.h"

#include "ValueTexts.h"
#include "kova/engine/production/SiteTable.h"

namespace kova::production {

// Needs a valid date: month() is 0 for an invalid one, and month - 1 is used as the table index.
QString FormatTimeStamp(const QDateTime& when)
{
    // A fixed table keeps the month names English whatever the user's locale is.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = when.date();
    const QTime time = when.time();
    // Every arg() call fills the lowest marker still left, so the calls must stay in the order %1
    // to %6. The widths pad with zeros: 9 seconds become "09".
    return QStringLiteral("%1-%2-%3 %4:%5:%6\t")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(QLatin1String(kMonths[date.month() - 1]))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

QString DroppedLogLinesNotice(int count)
{
    // The singular wording is for exactly 1; 0 would take the plural.
    if (count == 1)
        return QStringLiteral("Warning: The 1 oldest log line was not saved and has been removed from this window.");
    return QStringLiteral("Warning: The %1 oldest log lines were not saved and have been removed from this window.")
        .arg(count);
}

QString NoSiteLine(const QString& programmer)
{
    return QStringLiteral("Warning: Programmer ") + programmer +
           QStringLiteral(" serves no site: its start button starts nothing.");
}

QString AwayLine(const QString& programmer)
{
    return QStringLiteral("Warning: Programmer ") + programmer +
           QStringLiteral(" chosen for a site is not connected: its place waits for it.");
}

QString StartButtonNoSiteLine(const QString& programmer)
{
    return QStringLiteral("Warning: Programmer ") + programmer +
           QStringLiteral(" serves no site: Search for Programmers to give it one.");
}

// The tests run in order, and a Quor wins before its number is looked at. For site 0, serial 42
// gives "Site #1 - TQ700042" on a Quor, but "Site #1 - KV000042" otherwise because 42 is even. An
// even 600108 is "TQ600108" on a Zell and "KV600108" on a programmer that is neither.
QString SiteTableLine(int site, uint32_t serial, bool quor, bool zell)
{
    const int32_t n = int32_t(serial);
    const QString name = QStringLiteral("Site #%1 - ").arg(site + 1);
    if (quor) return name + QStringLiteral("TQ7%1").arg(n, 5, 10, QLatin1Char('0'));
    if ((zell && n >= 600000) || (n % 2) != 0) return name + QStringLiteral("TQ%1").arg(n, 6, 10, QLatin1Char('0'));
    return name + QStringLiteral("KV%1").arg(n, 6, 10, QLatin1Char('0'));
}

// A pass returns at once, while a failure only picks its reason and leaves the switch for the
// shared FAIL line. Site 2 with a failed verify gives "Site#3, FAIL  Verify Fail"; the two spaces
// belong to the reason text.
QString SiteRecordText(int site, uint8_t resultCode)
{
    const char* reason = nullptr;
    switch (resultCode) {
    case engine::production::kResultPass: return QStringLiteral("Site#%1, PASS").arg(site + 1);
    case engine::production::kResultProgramFailed: reason = "  Program Fail"; break;
    case engine::production::kResultVerifyFailed: reason = "  Verify Fail"; break;
    case engine::production::kResultBlankCheckFailed: reason = "  Blank Fail"; break;
    case engine::production::kResultEraseFailed: reason = "  Erase Fail"; break;
    case engine::production::kResultSpecificDataFailed: reason = "  Send Specific data Fail"; break;
    case engine::production::kResultReadFailed: reason = "  Read Fail"; break;
    case engine::production::kResultIdentifyFailed: reason = "  Identify Fail"; break;
    case engine::production::kResultNoImage: reason = "  No File Loaded"; break;
    case engine::production::kResultNoBatchStep: reason = "  No Batch Step Selected"; break;
    // A code without a case gives an empty text, which appendRecordLines skips.
    default: return {};
    }
    return QStringLiteral("Site#%1, FAIL").arg(site + 1) + QLatin1String(reason);
}

QString HexText2(uint32_t value, bool upper)
{
    const QString text = desk::FormatHexByteText(value, true);
    // Upper-casing the whole text would also turn the prefix into "0X", so the first two
    // characters are cut off and "0x" is put back. The empty text is tested first, or it would
    // come out as a bare "0x".
    return upper && !text.isEmpty() ? QStringLiteral("0x") + text.mid(2).toUpper() : text;
}

QString HexText6(uint32_t value)
{
    return desk::FormatHex6Text(value);
}

QString HexText8(uint32_t value)
{
    return desk::FormatHex8Text(value);
}

// Chosen steps move up without gaps, and the unused lines at the end stay empty. Option 0x06 gives
// "Erase Whole Chip", "Program Chip" and three empty lines.
std::array<QString, 5> BatchOperationLines(uint8_t option, bool nand, bool forceErase)
{
    std::array<QString, 5> lines;
    size_t next = 0;
    if (option & 0x10) lines[next++] = QStringLiteral("Identify Chip");
    if (option & 0x08) lines[next++] = QStringLiteral("Blank Check");
    // The forced wording needs both flags; forceErase without nand still reads "Erase Whole Chip".
    if (option & 0x04)
        lines[next++] = nand && forceErase ? QStringLiteral("Force Erase Whole Chip") : QStringLiteral("Erase Whole Chip");
    if (option & 0x02) lines[next++] = QStringLiteral("Program Chip");
    // The verify line takes the next free line and is always the last.
    if (option & 0x01) lines[next] = QStringLiteral("Checksum Verify");
    return lines;
}

QString StandaloneOperationsText(uint8_t option)
{
    struct Token {
        uint8_t bit;
        const char* text;
    };
    // The table's order is the order of the output, not that of the bit values. Bits 0x20 and 0x40
    // write a second E and B after the V: 0x1F gives "I+B+E+P+V", and 0x61 gives "V+E+B".
    static const Token kTokens[] = {{0x10, "I+"}, {0x08, "B+"}, {0x04, "E+"}, {0x02, "P+"},
                                    {0x01, "V+"}, {0x20, "E+"}, {0x40, "B+"}};
    QString text;
    for (const Token& token : kTokens)
        if (option & token.bit) text += QLatin1String(token.text);
    // With none of the bits set the text is empty and there is no plus sign to cut.
    if (text.endsWith(QLatin1Char('+'))) text.chop(1);
    return text;
}

QString IoModeText(int32_t ioMode, int32_t target0)
{
    // Modes outside the listed values keep this default.
    QString text = QStringLiteral("Single IO");
    if (ioMode == 1 || ioMode == 2)
        text = QStringLiteral("Dual IO");
    else if (ioMode >= 3 && ioMode <= 5)
        text = QStringLiteral("Quad IO");
    else if (ioMode == 136 || ioMode == 137)
        text = QStringLiteral("Octa IO");
    // Comes after the mode is named, since it replaces the quad wording alone: mode 4 on target 3
    // reads "Dual IO", while single and octa stay as they are.
    if (target0 == 3 && text == QLatin1String("Quad IO")) text = QStringLiteral("Dual IO");
    return text;
}

// The code and the state are independent, so an unlisted code still shows its state, as in
// "unspecified / OFF".
QString VccText(int32_t vccCode, bool on)
{
    QString prefix;
    switch (vccCode) {
    case 16: prefix = QStringLiteral("3.5V / "); break;
    case 17: prefix = QStringLiteral("2.5V / "); break;
    case 18: prefix = QStringLiteral("1.8V / "); break;
    default: prefix = QStringLiteral("unspecified / "); break;
    }
    return prefix + (on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

QString SpiClockLine(int32_t clockCode)
{
    // The clock code is the index, so the entries must keep their places although they are not
    // sorted by speed: code 1 is 8MHz and code 2 is 12MHz.
    static const char* const kLines[] = {
        "24MHz SPI clock is applied.",   "8MHz SPI clock is applied.",    "12MHz SPI clock is applied",
        "3MHz SPI clock is applied.",    "2180KHz SPI clock is applied.", "1500KHz SPI clock is applied.",
        "750KHz SPI clock is applied.",  "375KHz SPI clock is applied.",
    };
    if (clockCode < 0 || clockCode > 7) return {};
    return QString::fromLatin1(kLines[clockCode]);
}

}  // namespace kova::production
