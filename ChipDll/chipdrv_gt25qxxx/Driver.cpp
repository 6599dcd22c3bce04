// chipdrv_gt25qxxx: GigaDevice GD25Q parts; quad enable through bit 1 of the second
// status register, written with status register 1 in one two-byte status write.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

// Fits the shared serial-flash template to its parts mostly by constructor settings, with one
// override for the status write. Both writeSR2 and the quad step's callback end in doWRSR2, so its
// log line and connection test cover either path.
class CGT25Qxxx final : public SerialFlashFamily {
public:
    CGT25Qxxx()
        : SerialFlashFamily({.className = "CGT25Qxxx",
                             .commands = TemplateBytes({{&T::RDSR2, 0x35}, {&T::WRSR2, 0x31}}),
                             .shape = {.quadAroundRead = true, .protectAgainAfterFailure = true}},
                            std::make_unique<NamedMaskProtect>(ProtectMasks{}, UnprotectFlag::FamilySerialFlashPart),
                            std::make_unique<SecondRegisterQuadEnable>([this](uint8_t sr1, uint8_t sr2, int usbIndex) {
                                // Status register 1 is the high byte, so 0x40 and 0x02 give
                                // 0x4002. This path skips the kObject guard that writeSR2 applies.
                                return doWRSR2(uint16_t(sr1 << 8 | sr2), usbIndex);
                            }))
    {
    }

    bool writeSR2(uint16_t value, int usbIndex) override { return passes(kObject) && doWRSR2(value, usbIndex); }

private:
    bool doWRSR2(uint16_t value, int usbIndex) const
    {
        log_level_add_ascii(0, "CGT25Qxxx::doWRSR2(cSR=0x%x,Index=%d)", value, usbIndex);
        // With the connection closed this fails before WriteStatusPair runs, although the attempt
        // is already logged.
        return CUSB_IsOpen(false) && WriteStatusPair(*this, value, usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CGT25Qxxx);
KOVA_NOR_EXIT_EXPORT(CGT25Qxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CGT25Qxxx);
