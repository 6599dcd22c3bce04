// State kept per programmer index (a chip record, a saved register value, a read
// buffer), so that several programmers can be served at once. An index outside
// 0..kMaxProgrammers-1 never reaches the storage: find() gives nullptr, get()
// throws std::out_of_range naming the index.
#pragma once
#include <array>
#include <stdexcept>
#include <string>

#include "kova/KovaContext.h"

namespace kova {

template <class T>
class PerProgrammer {
public:
    static constexpr int kCount = Context::kMaxProgrammers;
    static bool valid(int index) { return index >= 0 && index < kCount; }

    // nullptr for an index out of range.
    T* at(int index) { return valid(index) ? &values_[size_t(index)] : nullptr; }
    const T* at(int index) const { return valid(index) ? &values_[size_t(index)] : nullptr; }

    // The value of a programmer; an index out of range is a clear failure.
    T& get(int index) { return values_[checked(index)]; }
    const T& get(int index) const { return values_[checked(index)]; }

    // The values as one array (for a contract that hands over its start).
    T* data() { return values_.data(); }

    auto begin() { return values_.begin(); }
    auto end() { return values_.end(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

private:
    static size_t checked(int index)
    {
        if (!valid(index))
            throw std::out_of_range("programmer index " + std::to_string(index) + " is outside 0.." +
                                    std::to_string(kCount - 1));
        return size_t(index);
    }

    std::array<T, kCount> values_{};
};

}  // namespace kova
