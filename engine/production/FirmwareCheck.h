// Whether a programmer's firmware suits the production program: the model and
// version tests for newer systems, and the firmware each Zell board revision needs.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "kova/ChipRecord.h"

namespace kova::engine::production {

// The system counts as Windows 8.1 or later when its version text names 10 or 8.1.
bool IsWindows8Point1OrGreater(const std::u16string& versionText);

// A Zell board revision's firmware rule on the version numbers x.y.z: 8 needs
// 7.2.2, 9 needs 7.2.3 to 7.2.5, 10 needs 7.2.7, 11 needs 7.2.8 or later within 7
// ((y, z) compared in order, so 7.3.0 passes); other revisions need nothing.
bool ZellFirmwareSuitsRevision(uint16_t revision, const std::array<uint32_t, 4>& firmware);

// True when the version text is above the threshold (four numbers compared in order).
bool FirmwareAbove(const std::u16string& firmware, const std::u16string& threshold);

// Why a programmer's firmware does not suit (the text to report, with the site
// number + 1), or empty when it does.
std::u16string FirmwareUnsuitability(const Context::CBoardContext& board, uint16_t revision, bool windows81OrLater,
                                     int siteNumber);

}  // namespace kova::engine::production
