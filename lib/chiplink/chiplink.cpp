// chiplink: the registration of the drivers' context, chip record and callback.
#include "kova/lib/chiplink.h"

#include <array>
#include <mutex>

#include "kova/lib/ExportGuard.h"

namespace {

// Guards the registration and the per-programmer table together; lookups return copies taken under
// it, so no caller sees a half-replaced set.
std::mutex g_mutex;
kova::chiplink::Registration g_registration;
// A null entry means the programmer has no chip of its own and falls back to the one in
// g_registration.
std::array<const memory::memory_id*, Context::kMaxProgrammers> g_chipOf{};  // per programmer

bool ValidIndex(int usbIndex) { return usbIndex >= 0 && usbIndex < Context::kMaxProgrammers; }

}  // namespace

intptr_t TQ_InitTQCommunicationDll(Context::CKovaContext* ctx, const memory::memory_id* chip,
                                   TQ_MessageCallback callback)
{
    return kova::GuardedExport(__func__, [&]() -> intptr_t {
        if (!ctx) return 0;
        std::lock_guard lock(g_mutex);
        g_registration = {ctx, chip, callback};
        // Drops chips set by earlier RegisterProgrammer calls, which would otherwise keep
        // overriding the new one.
        g_chipOf.fill(nullptr);
        return 1;
    });
}

namespace kova::chiplink {

Registration CurrentRegistration()
{
    std::lock_guard lock(g_mutex);
    return g_registration;
}

Registration CurrentRegistration(int usbIndex)
{
    std::lock_guard lock(g_mutex);
    Registration registration = g_registration;
    // Only the chip is per programmer: after 0 registers A and 1 registers B, index 0 yields A but
    // with the context and callback of the second call.
    if (ValidIndex(usbIndex) && g_chipOf[size_t(usbIndex)]) registration.chip = g_chipOf[size_t(usbIndex)];
    return registration;
}

intptr_t RegisterProgrammer(int usbIndex, Context::CKovaContext* ctx, const memory::memory_id* chip,
                            TQ_MessageCallback callback)
{
    return GuardedExport(__func__, [&]() -> intptr_t {
        if (!ctx) return 0;
        std::lock_guard lock(g_mutex);
        g_registration = {ctx, chip, callback};
        // An index out of range still replaces the shared registration and returns 1.
        if (ValidIndex(usbIndex)) g_chipOf[size_t(usbIndex)] = chip;
        return 1;
    });
}

}  // namespace kova::chiplink
