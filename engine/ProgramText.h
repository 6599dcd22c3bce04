// User texts of the operation steps: boost.format results as the engine's wide text.
#pragma once
#include <string>

#include <boost/format.hpp>

#include "EngineLog.h"

namespace kova::engine {

inline std::u16string Text(const boost::format& text) { return kova::platform::Utf8ToUtf16(text.str()); }

}  // namespace kova::engine
