// The value texts both programs show: the chip's and the image's numbers in hex,
// the supplies' state in the panels and the supply line a detection logs.
#pragma once
#include <QString>
#include <cstdint>

#include "kova/KovaContext.h"

namespace kova::desk {

// "0x" and lower-case hex, at least two digits; "" for 0 when emptyForZero.
QString FormatHexByteText(uint32_t value, bool emptyForZero);
// "0x" and lower-case hex, at least six digits; "" for 0.
QString FormatHex6Text(uint32_t value);
// "0x" and upper-case hex, at least eight digits; "" for 0.
QString FormatHex8Text(uint32_t value);

QString FormatVccStatusText(const Context::CPowerContext& power, bool vccOn);
QString FormatVppStatusText(const Context::CPowerContext& power, bool vppOn);

// The supply line after a detection, by the context's Vcc code: afterPlugIn for the
// automatic detection (codes 16-19 and 1200-4500 mV), else the one of the chip
// selection (16-18 and 1800-4500 mV); "" when none is logged.
QString SupplyLine(int vccCode, bool adjustableApplied, bool afterPlugIn);

}  // namespace kova::desk
