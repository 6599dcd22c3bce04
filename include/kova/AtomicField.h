// Whole-value atomic access to plain record fields that a GUI timer reads while a
// worker writes them (busy, result, progress). The records stay plain structs.
#pragma once
#include <atomic>

namespace kova {

template <class T>
inline T atomicLoad(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

template <class T>
inline void atomicStore(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

}  // namespace kova
