// The download buffer of a serial-flash program: what the driver programs and
// where the image's bytes lie in it. The driver programs the buffer's bytes in
// order from the start of the download range (byte 0 = the range's start).
#pragma once
#include <cstdint>

#include "VerifyReadRanges.h"
#include "kova/AddressRange.h"

namespace kova::engine {

struct DownloadPlan {
    address_util::CAddressRange range;  // passed to the driver (the chip's own addresses)
    uint32_t size = 0;                  // bytes of the buffer
    uint32_t imageOffset = 0;           // of the image's first byte in the buffer
    uint32_t imageBytes = 0;            // image bytes in the buffer; the rest is the fill
};

// For the operation range [S, E) with imageBytes of image: whole 512-byte units
// around it; for a DataFlash with page addressing, the whole pages from the page
// holding S, the range starting at that page's address.
DownloadPlan PlanDownload(const address_util::CAddressRange& operation, uint32_t imageBytes,
                          const PageAddressing& addressing);

}  // namespace kova::engine
