/*
 * Decides whether a programmer's firmware suits the running system and its board revision, and
 * gives the answer as text. FirmwareUnsuitability leads: it makes the newer-system test first,
 * through FirmwareAbove, then applies the Zell revision rule, and returns the first complaint it
 * meets. An empty text means suitable. Nothing here keeps state; the caller passes in the system
 * flag and the revision.
 */
#include "FirmwareCheck.h"

#include <algorithm>

#include <boost/format.hpp>

#include "kova/platform/ModuleVersion.h"
#include "kova/platform/TextCodec.h"

namespace kova::engine::production {

bool IsWindows8Point1OrGreater(const std::u16string& versionText)
{
    return versionText.find(u"10") != std::u16string::npos || versionText.find(u"8.1") != std::u16string::npos;
}

bool ZellFirmwareSuitsRevision(uint16_t revision, const std::array<uint32_t, 4>& firmware)
{
    const uint32_t x = firmware[0], y = firmware[1], z = firmware[2];
    auto is = [&](uint32_t a, uint32_t b, uint32_t c) { return x == a && y == b && z == c; };
    switch (revision) {
    case 8: return is(7, 2, 2);
    case 9: return is(7, 2, 3) || is(7, 2, 4) || is(7, 2, 5);
    case 10: return is(7, 2, 7);
    case 11: return x == 7 && std::pair(y, z) >= std::pair(2u, 8u);
    default: return true;
    }
}

bool FirmwareAbove(const std::u16string& firmware, const std::u16string& threshold)
{
    const auto version = KovaVersion::ParseVersionNumbers(firmware);
    const auto limit = KovaVersion::ParseVersionNumbers(threshold);
    // The limit comes first, so this asks whether it is strictly lower: 5.2.1 against 5.2.0 gives
    // true, an equal 5.2.0 gives false.
    return std::lexicographical_compare(limit.begin(), limit.end(), version.begin(), version.end());
}

std::u16string FirmwareUnsuitability(const Context::CBoardContext& board, uint16_t revision, bool windows81OrLater,
                                     int siteNumber)
{
    const int site = siteNumber + 1;
    if (windows81OrLater) {
        const bool suits = board.Is_Quor || (board.Is_Zell && FirmwareAbove(board.FirmwareVersion, u"7.0.1")) ||
                           (board.Is_Varn && FirmwareAbove(board.FirmwareVersion, u"5.2.0")) ||
                           (board.Is_Zell && FirmwareAbove(board.FirmwareVersion, u"6.9.0")) ||
                           (board.Is_Zell && FirmwareAbove(board.FirmwareVersion, u"6.9.1"));
        if (!suits)
            return platform::Utf8ToUtf16(
                (boost::format(
                     "Site %1% - Warning: Please contact Kovatron for suitable FW version compatible with Win 8.1/Win 10 !") %
                 site)
                    .str());
    }
    // Reached on older systems too, and on newer ones only once the model test has passed, so a
    // site gets at most one text.
    if (board.Is_Zell && !ZellFirmwareSuitsRevision(revision, KovaVersion::ParseVersionNumbers(board.FirmwareVersion)))
        return platform::Utf8ToUtf16((boost::format("Site %1% - Error: Please re-update the firmware. ") % site).str());
    return {};
}

}  // namespace kova::engine::production
