// chipdrv_ts25lxx_0a: the TS25Lxx_0A family: a protect step that writes fixed
// status values without asking or telling the user; the batch erase lifts and
// restores block protection.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"

namespace {

using namespace kova::chipdrv;

// 0x9C protects (BP0..BP2 and the status-register protect bit), 0x00 unprotects;
// BP0 and BP1 must read back as written.
class FixedValueProtect final : public ProtectStep {
public:
    bool apply(const SerialFlashFamily&, CKovaContext*, bool protect, int usbIndex) override
    {
        log_level_add_ascii(0, "CTS25Lxxx_0A::ProtectBlock(bProtect=%s,Index=%d)", BoolText(protect), usbIndex);
        if (TQ_is_protectbits_set(usbIndex) == protect) return true;
        const uint8_t written = protect ? 0x9C : 0x00;
        TQ_WriteSR(written, usbIndex);
        uint8_t readBack = 0;
        return ReadStatusSettled(readBack, usbIndex) && ((readBack ^ written) & 0x0C) == 0;
    }
};

class CTS25Lxxx_0A final : public SerialFlashFamily {
public:
    CTS25Lxxx_0A()
        : SerialFlashFamily({.className = "CTS25Lxxx_0A",
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                            std::make_unique<FixedValueProtect>())
    {
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CTS25Lxxx_0A);
KOVA_NOR_EXIT_EXPORT(CTS25Lxxx_0A);
KOVA_NOR_BLANKCHECK_EXPORT(CTS25Lxxx_0A);
