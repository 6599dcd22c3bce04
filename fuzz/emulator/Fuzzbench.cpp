// Any bench text either parses or names a line; it never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kova/emu/Bench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kova::emu::BenchError error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!kova::emu::ParseBench(text, {}, &error) && error.message.empty()) __builtin_trap();
    return 0;
}
