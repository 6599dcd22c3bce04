// Whether an engine serves one programmer (the main program) or every connected
// programmer, each a site of its own (the production program). One small value,
// fixed when the engine is made; the project reader, the workers and the bodies
// ask it instead of keeping flags of their own.
#pragma once
#include <algorithm>

namespace kova {

class ServingMode {
public:
    static constexpr ServingMode OneProgrammer() { return ServingMode(false); }
    static constexpr ServingMode EveryProgrammer() { return ServingMode(true); }

    // Every connected programmer is served, each one on its own.
    constexpr bool everyProgrammer() const { return every_; }
    // The programmers an operation serves of those connected.
    constexpr int served(int connected) const { return every_ ? connected : std::min(connected, 1); }
    constexpr bool operator==(const ServingMode&) const = default;

private:
    explicit constexpr ServingMode(bool every) : every_(every) {}
    bool every_;
};

}  // namespace kova
