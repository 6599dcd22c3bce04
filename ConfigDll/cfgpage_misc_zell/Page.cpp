// The "Miscellaneous Settings" page of the Zell programmers.
#include <new>

#include "MiscSettingsPage.h"

extern "C" __attribute__((visibility("default"))) kova::ConfigPage* GetPropertyPage(memory::memory_id* chip,
                                                                                    Context::CKovaContext* context)
{
    return new (std::nothrow) kova::cfgpage::MiscSettingsPage(kova::cfgpage::ZellModel(), chip, context);
}
