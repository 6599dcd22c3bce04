// A serial-flash image's options as a failing expectation shows them.
#pragma once
#include <ostream>
#include <string>

#include "kova/engine/ImageChoice.h"

namespace kova::engine {

inline void PrintTo(const ImageOptions& o, std::ostream* out)
{
    *out << "{file " << std::string(o.lastFile.begin(), o.lastFile.end()) << ", format "
         << std::string(o.format.begin(), o.format.end()) << ", truncate " << o.truncate << ", zero blank "
         << o.zeroBlank << ", erase " << o.eraseBeforeLoad << ", fill " << o.fill << "}";
}

}  // namespace kova::engine
