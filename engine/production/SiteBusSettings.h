// The production program's command rows per chip class: its own rows for some
// classes (the production program was built against its own table), laid over the
// driver's bytes like the main program's.
#pragma once
#include "BusSetup.h"

namespace kova::engine::production {

const CommandRowTable& SiteCommandRows();

}  // namespace kova::engine::production
