// chipdrv_ace25qxxx: XTX XT25F parts; quad enable through bit 1 of the second
// status register, written with status register 1 in one two-byte status write.
// Its chip erase and program switch quad on as reads do (the read quad flag).
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/logsink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

// Hands the shared serial-flash template its command bytes, guards, protect step and quad step
// through the constructor, and overrides what those settings leave open. Program and chip erase
// both run their work inside runWithQuad, keyed on the context's is_EnReadQuadIO. Status writes
// from writeSR2 and from the quad step meet in doWRSR, which logs the value and sends the pair.
class CACE25Qxxx final : public SerialFlashFamily {
public:
    CACE25Qxxx()
        : SerialFlashFamily({.className = "CACE25Qxxx",
                             .commands = TemplateBytes({{&T::RDSR2, 0x35}, {&T::WRSR2, 0x31}}),
                             .shape = {.beforeRead = kObject,
                                       .rangeProgram = {kNoGuard, Protection::Bracketed},
                                       .quadAroundRead = true,
                                       .protectAgainAfterFailure = true}},
                            ChipPartMaskProtect(),
                            std::make_unique<SecondRegisterQuadEnable>([this](uint8_t sr1, uint8_t sr2, int usbIndex) {
                                // Status register 1 is the high byte: 0x1C and 0x02 become 0x1C02.
                                // The captured this ties the step to this one object, so a copy
                                // must not reuse it.
                                return doWRSR(uint16_t(sr1 << 8 | sr2), usbIndex);
                            }))
    {
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        return passes(kObject) && SerialFlashFamily::afterRead(ctx, usbIndex);
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        // The lambdas below dereference both pointers, so a null fails here, before protection is
        // touched.
        if (!ctx || !range) return false;
        // The nesting sets the order: runWithQuad has returned before runProtected gets to its
        // closing work.
        return runProtected(Protection::Bracketed, ctx, usbIndex, [&] {
            return runWithQuad(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                               [&] { return programRange(ctx, *range, usbIndex); });
        });
    }

    bool writeSR2(uint16_t value, int usbIndex) override { return passes(kObject) && doWRSR(value, usbIndex); }

protected:
    bool eraseChip(CKovaContext* ctx, int usbIndex) override
    {
        return runWithQuad(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                           [&] { return SerialFlashFamily::eraseChip(ctx, usbIndex); });
    }

private:
    bool doWRSR(uint16_t value, int usbIndex) const
    {
        log_level_add_ascii(0, "CACE25Qxxx::doWRSR(cSR=0x%x,Index=%d)", value, usbIndex);
        return WriteStatusPair(*this, value, usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CACE25Qxxx);
KOVA_NOR_EXIT_EXPORT(CACE25Qxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CACE25Qxxx);
