// The emulator finds the chips a bench names in the chip database, so that a bench
// can name any chip the database holds. Both programs call this before they create
// their engine (the emulator reads its bench at its first use).
#pragma once

namespace kova::engine {

void ResolveEmulatedChipsFromDatabase();

}  // namespace kova::engine
