// chipdrv_mx25l2026: the MX25L2026, locked against writes at power-up. Its
// protect step always runs the unlock sequence (status 0, C3 A5 C3 A5, status 0),
// and it programs page by page itself (one set-up packet and one 256-byte bulk
// write per page, mode 0x0F).
#include <vector>

#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;

constexpr uint32_t kPage = 256;
constexpr uint8_t kPageProgramMode = 0x0F;

class UnlockSequence final : public ProtectStep {
public:
    // It unlocks whatever bProtect says; the chip's protection is not read.
    bool apply(const SerialFlashFamily& family, CKovaContext*, bool protect, int usbIndex) override
    {
        log_level_add_ascii(0, "CMX25L2026::ProtectBlock(m_c,bProtect=%s,Index=%d)", BoolText(protect), usbIndex);
        family.say(texts::kBlocksProtected);
        if (!UnprotectAllowed(family, nullptr, UnprotectFlag::FamilySerialFlashPart)) {
            ReportUnprotectRefused(family);
            return false;
        }
        family.say(texts::kUnprotecting);
        // A chip that did not unlock shows in the erase result or the verify.
        TQ_WriteSR(0x00, usbIndex);
        for (uint8_t opcode : {0xC3, 0xA5, 0xC3, 0xA5}) Dev_SendOutOnlyInstruction({opcode}, usbIndex);
        TQ_WriteSR(0x00, usbIndex);
        family.say(texts::kUnprotectFinished);
        return true;
    }
};

using T = CSerialFlashCmdTable;

class CMX25L2026 final : public SerialFlashFamily {
public:
    CMX25L2026()
        : SerialFlashFamily({.className = "CMX25L2026",
                             .commands = TemplateBytes({{&T::WREN, 0x06}, {&T::WriteCom, 0x02}}),
                             .shape = {.batchErase = {kObjectAndConnection}}},
                            std::make_unique<UnlockSequence>())
    {
    }

    // The unlock sequence, then the pages; nothing after them.
    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        return protectBlock(usbIndex, ctx, ctx->serialFlash.is_ProtectAfterOperation) &&
               programPages(*ctx, *range, ctx->bus(usbIndex).SerialFlashCmdTable.WriteCom, usbIndex);
    }

private:
    // Whole 256-byte pages of the range; page i comes from offset 256 x i of the
    // image store. A partial last page is left out.
    bool programPages(CKovaContext& ctx, const CAddressRange& range, uint8_t writeCom, int usbIndex) const
    {
        log_level_add_ascii(0,
                            "CMX25L2026::bulkPipeProgram( AddrRange.start=0x%x,AddrRange.end=0x%x, "
                            "modeWrite=0x%x,WriteCom=0x%x,Index=%d)",
                            range.start, range.end, kPageProgramMode, writeCom, usbIndex);
        if (!ValidProgrammerIndex(usbIndex)) return false;
        const uint64_t image = ctx.chip.file_buff_ptr[size_t(usbIndex)];
        const uint32_t pages = range.end > range.start ? (range.end - range.start) / kPage : 0;
        const memory_id* chip = binding().chip;
        const uint32_t chipSize = chip ? chip->ChipSizeInByte : 0;
        log_level_add_ascii(0, "\t\tm_c->board[Index].Is_Varn=%s", BoolText(ctx.board[size_t(usbIndex)].Is_Varn));
        std::vector<uint8_t> page(kPage);
        for (uint32_t i = 0; i < pages; ++i) {
            std::fill(page.begin(), page.end(), uint8_t(0));
            // Without its image bytes a page is not programmed at all.
            if (vm_read(page.data(), image + uint64_t(kPage) * i, kPage) != VM_OK) return false;
            ctx.chip.setProgress(int32_t(uint64_t(100) * i / pages), usbIndex);
            const uint32_t start = range.start + kPage * i;
            Dev_SendSetupPacketForBulkWrite(CAddressRange(start, start + kPage), kPageProgramMode, writeCom, chipSize,
                                            3, usbIndex);
            if (!CUSB_BulkPipeWrite(page, usbIndex)) return false;
        }
        kova::platform::DelayMs(10);
        return true;
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CMX25L2026);
KOVA_NOR_EXIT_EXPORT(CMX25L2026);
KOVA_NOR_BLANKCHECK_EXPORT(CMX25L2026);
