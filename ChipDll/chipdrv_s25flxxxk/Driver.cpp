// chipdrv_s25flxxxk: Spansion S25FL-K parts. Quad enable through the second
// register (read with RDSR2, written after status register 1); "Secure" parts have
// their dynamic protection bits cleared before each unprotect, in the sector layout
// of a 16 MB part.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/SpansionSteps.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr ProtectMasks kMasks{.pmask = 0xBC, .keep = 0x43, .check = 0x0C};

bool UnlockDyb16M(const SerialFlashFamily& family, int usbIndex)
{
    log_level_add_ascii(0, "CS25FLxxxK::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
    CKovaContext* ctx = family.binding().context;
    if (!ctx || !CUSB_IsOpen(false) || !TQ_waitForWIP(usbIndex)) return false;
    ctx->chip.setProgress(0, usbIndex);
    // 4 KB sectors in the first and last 128 KB, 64 KB sectors between.
    for (uint32_t a = 0; a < 0x1000000; a += a < 0x20000 || a >= 0xFE0000 ? 0x1000 : 0x10000)
        if (!UnlockDyb(a, usbIndex)) return false;
    return true;
}

class CS25FLxxxK final : public SerialFlashFamily {
public:
    CS25FLxxxK()
        : SerialFlashFamily({.className = "CS25FLxxxK",
                             .commands = TemplateBytes({{&T::RDSR2, 0x35}, {&T::WriteCom, 0x02}}),
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                            std::make_unique<SpansionProtect>(kMasks, UnlockDyb16M),
                            ConfigurationQuadEnable(ReadConfigurationBySr2))
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CS25FLxxxK);
KOVA_NOR_EXIT_EXPORT(CS25FLxxxK);
KOVA_NOR_BLANKCHECK_EXPORT(CS25FLxxxK);
