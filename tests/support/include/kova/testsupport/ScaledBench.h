// The built-in bench (the one a user gets without a bench file) at another time scale.
#pragma once
#include <string>

#include "kova/emu/Bench.h"

namespace kova::test {

// The built-in bench's text with its time scale replaced by `scale` (as text);
// empty when the built-in bench names no time scale to replace.
inline std::string ScaledDefaultBench(const std::string& scale)
{
    std::string text(emu::DefaultBenchText());
    const std::string setting = "time_scale = 1\n";
    const size_t at = text.find(setting);
    if (at == std::string::npos) return {};
    return text.replace(at, setting.size(), "time_scale = " + scale + "\n");
}

}  // namespace kova::test
