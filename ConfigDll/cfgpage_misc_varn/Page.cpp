// The "Miscellaneous Settings" page of the Varn programmers.
#include <new>

#include "MiscSettingsPage.h"

extern "C" __attribute__((visibility("default"))) kova::ConfigPage* GetPropertyPage(memory::memory_id* chip,
                                                                                    Context::CKovaContext* context)
{
    return new (std::nothrow) kova::cfgpage::MiscSettingsPage(kova::cfgpage::VarnModel(), chip, context);
}
