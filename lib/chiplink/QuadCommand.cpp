// The quad-command (QPI) state the drivers record for each programmer's chip.
#include <array>
#include <atomic>

#include "kova/lib/chiplink.h"

namespace {

std::array<std::atomic<bool>, Context::kMaxProgrammers> g_quadCommand{};

bool ValidIndex(int usbIndex) { return usbIndex >= 0 && usbIndex < Context::kMaxProgrammers; }

}  // namespace

bool TQ_GetEnableQuadCmd(int usbIndex) { return ValidIndex(usbIndex) && g_quadCommand[size_t(usbIndex)].load(); }

bool TQ_SetEnableQuadCmd(bool enable, int usbIndex)
{
    if (!ValidIndex(usbIndex)) return false;
    g_quadCommand[size_t(usbIndex)].store(enable);
    return true;
}
