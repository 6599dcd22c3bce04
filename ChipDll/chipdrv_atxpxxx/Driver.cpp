// chipdrv_atxpxxx: the ATXP family (AT25DF/AT26DF-style sector protection). Its
// protect step lifts every sector's protection with one status write (global
// unprotect) and never protects; its chip erase runs after that step, with
// nothing after it. A part of this family refuses a program or erase of a
// protected sector by dropping WEL and sets no error bit, so the write would look
// done: every erase and program first reads the protection of the sectors it
// touches and fails when one is protected.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"

namespace {

using namespace kova::chipdrv;

// The part whose protection needs no unprotect and whose chip erase runs in 4 KB sections.
constexpr uint32_t kSectionErasedPart = 0x1F4400;
// The part programmed and read with four-byte addresses.
constexpr uint32_t kFourBytePart = 0x43A700;
// SWP: some or all sectors protected.
constexpr uint8_t kSectorsProtected = 0x0C;
// SPRL and SWP: protection the step must be allowed to lift. WPP (bit 4) is not
// among them: it only shows the WP# pin, which the programmer holds high, so an
// unprotected part would otherwise be refused whenever automatic unprotect is off.
constexpr uint8_t kProtectionBits = 0x8C;

// Read Sector Protection Register: 0xFF protected, 0x00 unprotected.
constexpr uint8_t kReadSectorProtection = 0x3C;
constexpr uint32_t kSector = 0x10000;
// The smallest sector of the boot-sector parts, whose small sectors sit in the top 64 KB.
constexpr uint32_t kSmallestSector = 0x2000;

uint32_t UniqueIdOf(const SerialFlashFamily& family)
{
    const memory_id* chip = family.binding().chip;
    return chip ? chip->UniqueID : 0;
}

class GlobalUnprotect final : public ProtectStep {
public:
    bool apply(const SerialFlashFamily& family, CKovaContext*, bool protect, int usbIndex) override
    {
        log_level_add_ascii(0, "CATXPxxx::ProtectBlock(m_c,bProtect=%s,Index=%d)", BoolText(protect), usbIndex);
        if (TQ_is_protectbits_set(usbIndex) == protect || UniqueIdOf(family) == kSectionErasedPart) return true;
        uint8_t status = 0;
        TQ_ReadSR(&status, usbIndex);
        const bool sectorsProtected = status & kSectorsProtected;
        if (sectorsProtected) family.say(texts::kBlocksProtected);
        if (!UnprotectAllowed(family, nullptr, UnprotectFlag::FamilySerialFlashPart) && (status & kProtectionBits)) {
            ReportUnprotectRefused(family);
            return false;
        }
        if (sectorsProtected) family.say(texts::kUnprotecting);
        // Global unprotect, whatever was asked for.
        TQ_WREN(usbIndex);
        TQ_WriteSR(0x00, usbIndex);
        if (sectorsProtected) family.say(texts::kUnprotectFinished);
        uint8_t readBack = 0;
        return ReadStatusSettled(readBack, usbIndex) && (readBack & kSectorsProtected) == 0;
    }
};

using T = CSerialFlashCmdTable;

class CATXPxxx final : public SerialFlashFamily {
public:
    CATXPxxx()
        : SerialFlashFamily({.className = "CATXPxxx",
                             .commands = TemplateBytes({{&T::ReadCom, 0x0B}, {&T::WriteCom, 0x02}}),
                             .shape = {.chipErase = {kObjectAndConnection, Protection::UnprotectFirst}}},
                            std::make_unique<GlobalUnprotect>())
    {
    }

    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (sectorStarts)
            for (uint32_t start : *sectorStarts)
                if (!sectorsUnprotected(CAddressRange(start, start + kSector), usbIndex)) return false;
        return SerialFlashFamily::batchErase(ctx, sectorStarts, usbIndex);
    }

protected:
    // False (and a log line) when a sector touching range is protected or its
    // protection cannot be read.
    bool sectorsUnprotected(const CAddressRange& range, int usbIndex) const
    {
        const memory_id* chip = binding().chip;
        const CKovaContext* ctx = binding().context;
        if (!chip || !ctx || range.end <= range.start) return true;
        const uint64_t size = chip->ChipSizeInByte;
        const uint64_t end = std::min<uint64_t>(range.end, size);
        const bool fourBytes = chip->UniqueID == kFourBytePart || ctx->bus(usbIndex).SerialFlashCmdTable.AddrLen == 4;
        for (uint64_t a = range.start; a < end;) {
            std::vector<uint8_t> command{kReadSectorProtection};
            for (int k = fourBytes ? 3 : 2; k >= 0; --k) command.push_back(uint8_t(a >> (8 * k)));
            std::vector<uint8_t> answer(1);
            if (!Dev_SendOneOutOneIn(command, answer, usbIndex) || answer[0] != 0x00) {
                log_level_add_ascii(0, "CATXPxxx: sector at 0x%x is protected (Index=%d)", uint32_t(a), usbIndex);
                return false;
            }
            const uint64_t step = size >= kSector && a >= size - kSector ? kSmallestSector : kSector;
            a = a / step * step + step;
        }
        return true;
    }

    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const override
    {
        SerialFlashFamily::writeCommandBytes(table, chip, usbIndex);
        if (chip.UniqueID == kFourBytePart) {
            table.modeWrite = 9;
            table.modeRead = 4;
        }
    }

    bool programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex) override
    {
        return sectorsUnprotected(range, usbIndex) && SerialFlashFamily::programRange(ctx, range, usbIndex);
    }

    bool eraseChip(CKovaContext*, int usbIndex) override
    {
        log_level_add_ascii(0, "CATXPxxx::ChipErase(Index=%d)", usbIndex);
        const memory_id* chip = binding().chip;
        if (chip && !sectorsUnprotected(CAddressRange(0, chip->ChipSizeInByte), usbIndex)) return false;
        if (!chip || chip->UniqueID != kSectionErasedPart) return TQ_ChipErase(usbIndex);
        const CAddressRange whole(0, chip->ChipSizeInByte);
        log_level_add_ascii(0, "CATXPxxx::BlockErase_4K(addrRange.first=0x%x,addrRange.second=0x%x,Index)", whole.start,
                            whole.end);
        return TQ_RangeErase(0x20, 0x1000, whole, usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CATXPxxx);
KOVA_NOR_EXIT_EXPORT(CATXPxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CATXPxxx);
