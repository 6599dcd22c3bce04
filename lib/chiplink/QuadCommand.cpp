// The quad-command (QPI) state of the chip on each programmer. A driver that sends
// its chip into or out of QPI reports it here; the programmer then frames every
// phase of every instruction and transfer on four lines until the chip leaves it.
#include <array>
#include <atomic>

#include "LinkRequests.h"
#include "kova/lib/ExportGuard.h"
#include "kova/lib/chiplink.h"

namespace {

std::array<std::atomic<bool>, Context::kMaxProgrammers> g_quadCommand{};

bool ValidIndex(int usbIndex) { return usbIndex >= 0 && usbIndex < Context::kMaxProgrammers; }

}  // namespace

bool TQ_SetEnableQuadCmd(bool enable, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        if (!ValidIndex(usbIndex)) return false;
        // Out of QPI the chip goes on with quad transfers behind single-line commands.
        const uint16_t code = enable ? kova::wire::kIoQuadCommand : kova::wire::kIoQuad;
        if (!kova::link::ControlOut(kova::wire::kSetIoMode, code, {}, usbIndex)) return false;
        g_quadCommand[size_t(usbIndex)] = enable;
        return true;
    });
}

bool TQ_GetEnableQuadCmd(int usbIndex)
{
    return kova::GuardedExport(__func__,
                               [&]() -> bool { return ValidIndex(usbIndex) && g_quadCommand[size_t(usbIndex)]; });
}
