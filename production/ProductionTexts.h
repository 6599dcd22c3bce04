// The texts the production window writes: the record file's lines and time stamp,
// the information boxes' values, the lines of the connection check and the log
// window's notices.
#pragma once
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

namespace kova::production {

// The record file's stamp: "2024-Jan-05 13:07:09" and a tab (English month names).
QString FormatTimeStamp(const QDateTime& when);
// "Site#<site + 1>, PASS" or ", FAIL" and the reason by the site's result code
// (engine/production/SiteTable.h); "" for a code that writes no line.
QString SiteRecordText(int site, uint8_t resultCode);

// The log window's one notice of the lines it let go while the saved log could not
// take them, by their running total.
QString DroppedLogLinesNotice(int count);

// The log window's lines on programmers that serve no site (`programmer` names one,
// "Zell TQ600108"): one connected, one chosen for a site but away, and the start
// button of one connected pressed.
QString NoSiteLine(const QString& programmer);
QString AwayLine(const QString& programmer);
QString StartButtonNoSiteLine(const QString& programmer);

// The site table's first column for site `site` (0-based) and its programmer:
// "Site #n - TQ7%05d" for a Quor, "Site #n - TQ%06d" for a Zell numbered 600000 or
// more or for an odd number, else "Site #n - KV%06d".
QString SiteTableLine(int site, uint32_t serial, bool quor, bool zell);

// "0x" and at least two hex digits (upper- or lower-case letters); "" for 0.
QString HexText2(uint32_t value, bool upper);
// "0x" and at least six lower-case digits; "" for 0.
QString HexText6(uint32_t value);
// "0x" and at least eight upper-case digits; "" for 0.
QString HexText8(uint32_t value);

// The five "Batch Config setting" lines (top to bottom) of a batch option byte.
std::array<QString, 5> BatchOperationLines(uint8_t option, bool nand, bool forceErase);
// The "SA Operations:" tokens of an option byte, "I+B+E+P+V" without the last '+'.
QString StandaloneOperationsText(uint8_t option);
// By the programmer's I/O mode; on the socket (target 3) quad I/O shows as dual.
QString IoModeText(int32_t ioMode, int32_t target0);
// The supply's code and state, "3.5V / ON"; codes other than 16-18 are "unspecified".
QString VccText(int32_t vccCode, bool on);
// The line of the SPI clock after "USB OK."; "" for a code without one.
QString SpiClockLine(int32_t clockCode);

}  // namespace kova::production
