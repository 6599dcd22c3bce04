/*
 * Widens an asked range on linear addresses, then converts only the transfer's first byte to the
 * chip's page form.
 */
#include "VerifyReadRanges.h"

#include <algorithm>
#include <string_view>

#include "ChipClasses.h"

namespace kova::engine {

namespace {

constexpr uint64_t kUnit = 0x10000;

}  // namespace

PageAddressing PageAddressing::For(const std::u16string& chipClass, bool translate, uint32_t pageSize)
{
    PageAddressing addressing;
    if (!translate || !IsDataFlashClass(chipClass)) return addressing;
    switch (pageSize) {
    case 264: addressing.m_stride = 512; break;
    case 528: addressing.m_stride = 1024; break;
    case 1056: addressing.m_stride = 2048; break;
    default: return addressing;  // power-of-two pages: linear
    }
    addressing.m_pageSize = pageSize;
    return addressing;
}

WidenedTransfer WidenTo64K(uint32_t start, uint32_t end, uint32_t chipSize, const PageAddressing& addressing)
{
    end = std::max(start, end);
    const uint64_t first = start & ~(kUnit - 1);
    // The sum is 64-bit, so an end near 4 GiB does not wrap to 0.
    uint64_t last = (uint64_t(end) + kUnit - 1) & ~(kUnit - 1);
    // For 0x12345 to 0x12400 and chipSize 0x18000, last drops from 0x20000 to 0x18000; it never
    // falls below end.
    if (chipSize != 0) last = std::min(last, std::max<uint64_t>(chipSize, end));
    last = std::min<uint64_t>(last, UINT32_MAX);

    WidenedTransfer widened;
    widened.transfer = addressing.transfer(uint32_t(first), uint32_t(last - first));
    widened.offset = uint32_t(start - first);
    // Added after the conversion, because addresses inside a transfer count on without page gaps.
    const uint32_t askedStart = widened.transfer.start + widened.offset;
    widened.asked = {askedStart, askedStart + (end - start)};
    return widened;
}

}  // namespace kova::engine
