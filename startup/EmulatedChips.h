// The emulator finds the chips a bench names in the chip database, so that a bench
// can name any chip the database holds. Both programs call this at start-up, before
// they create their engine (the emulator reads its bench at its first use).
#pragma once

namespace kova::startup {

void ResolveEmulatedChipsFromDatabase();

}  // namespace kova::startup
