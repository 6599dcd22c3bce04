// The transfers behind a verify or read: the asked range widened to whole 64 KiB
// units (cut to the chip's end), in the chip's own address form, and where the
// asked bytes lie in what comes back.
//
// DataFlash chips with 264-, 528- or 1056-byte pages address a byte as page ×
// stride + offset in the page (stride 512, 1024, 2048). A transfer starts at the
// address of its first byte in that form and then runs through the chip's bytes in
// order, so a transfer of n bytes from linear address a is {device(a), device(a) + n}.
#pragma once
#include <cstdint>
#include <string>

#include "kova/AddressRange.h"

namespace kova::engine {

class PageAddressing {
public:
    // Linear addressing.
    PageAddressing() = default;
    // Page addressing for a DataFlash class (AT45DBxxxD/E/B) with translation on
    // and a page size of 264, 528 or 1056 bytes; linear for anything else.
    static PageAddressing For(const std::u16string& chipClass, bool translate, uint32_t pageSize);

    bool isPaged() const { return m_pageSize != 0; }
    uint32_t pageSize() const { return m_pageSize; }
    uint32_t stride() const { return m_stride; }
    uint32_t deviceAddress(uint32_t linear) const
    {
        return isPaged() ? linear / m_pageSize * m_stride + linear % m_pageSize : linear;
    }
    // n bytes from a linear address, as a transfer range.
    address_util::CAddressRange transfer(uint32_t linear, uint32_t n) const
    {
        const uint32_t start = deviceAddress(linear);
        return {start, start + n};
    }

private:
    uint32_t m_pageSize = 0;
    uint32_t m_stride = 0;
};

struct WidenedTransfer {
    address_util::CAddressRange transfer;  // what the driver reads
    address_util::CAddressRange asked;     // the asked bytes, in the transfer's addresses
    uint32_t offset = 0;                   // of the asked bytes in the transfer
};

// [start, end) (linear) widened to whole 64 KiB units; the widened end stays
// within chipSize (when known) unless the asked end lies beyond it.
WidenedTransfer WidenTo64K(uint32_t start, uint32_t end, uint32_t chipSize, const PageAddressing& addressing);

}  // namespace kova::engine
