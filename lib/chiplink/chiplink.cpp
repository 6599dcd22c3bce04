// chiplink: the registration of the drivers' context, chip record and callback.
#include "kova/lib/chiplink.h"

#include <mutex>

#include "kova/lib/ExportGuard.h"

namespace {

std::mutex g_mutex;
kova::chiplink::Registration g_registration;

}  // namespace

intptr_t TQ_InitTQCommunicationDll(Context::CKovaContext* ctx, const memory::memory_id* chip,
                                   TQ_MessageCallback callback)
{
    return kova::GuardedExport(__func__, [&]() -> intptr_t {
        if (!ctx) return 0;
        std::lock_guard lock(g_mutex);
        g_registration = {ctx, chip, callback};
        return 1;
    });
}

namespace kova::chiplink {

Registration CurrentRegistration()
{
    std::lock_guard lock(g_mutex);
    return g_registration;
}

}  // namespace kova::chiplink
