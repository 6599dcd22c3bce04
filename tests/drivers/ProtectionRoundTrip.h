// The round trip of the families whose protection goes beyond block-protect bits:
// a chip protected at the start is erased, blank checked, programmed, verified,
// read and blank checked again with automatic unprotect and protection after the
// operation on. Each erase and program must lift the protection before its first
// array change and leave the chip protected again; reads change nothing.
#pragma once
#include <functional>
#include <string>

#include "DriverHarness.h"

namespace kova::test {

struct ProtectedRoundTrip {
    const char* library;
    memory_id record;
    std::string model;                                   // "": by the record's Class
    std::vector<emu::BenchOption> options;
    std::function<void(DriverHarness&)> protect;          // protection on (nothing: the chip's power-up state)
    std::function<bool(DriverHarness&)> protectedWhole;   // every block protected
    // One-byte instructions (opcode and head) that lift the protection; the first
    // must come before the first array change of an erase or program.
    std::vector<uint8_t> unlockHead;
    std::function<void(DriverHarness&)> setup = {};
};

// Protection by block-protect bits: set them at the start, and test that they show.
std::function<void(DriverHarness&)> StatusBits(uint8_t bits);
std::function<bool(DriverHarness&)> StatusShows(uint8_t bits);

// Runs the round trip; failures are reported with the library's name.
void RunProtectedRoundTrip(const ProtectedRoundTrip& row);

}  // namespace kova::test
