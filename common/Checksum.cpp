#include "Checksum.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "kova/lib/vmpool.h"

namespace kova {

uint32_t AdvanceCrc32Register(uint32_t reg, const uint8_t* data, size_t size)
{
    // zlib keeps the register complemented between calls.
    return ~uint32_t(crc32_z(~reg, data, size));
}

uint32_t SumBytes(uint32_t sum, const uint8_t* data, size_t size)
{
    // Four lanes of 32-bit sums let the compiler vectorise; byte values cannot
    // overflow a lane before the 2^24-byte blocks are folded.
    constexpr size_t kBlock = size_t(1) << 24;
    while (size > 0) {
        const size_t n = std::min(size, kBlock);
        uint32_t lanes[4] = {0, 0, 0, 0};
        size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (int lane = 0; lane < 4; ++lane) lanes[lane] += data[i + lane];
        for (; i < n; ++i) sum += data[i];
        sum += lanes[0] + lanes[1] + lanes[2] + lanes[3];
        data += n;
        size -= n;
    }
    return sum;
}

namespace {

// Folds a store's first `length` bytes piece by piece through one reused buffer, so
// that large stores never need to be held in memory whole.
template <class Fold>
uint32_t foldStore(uint64_t handle, uint32_t length, uint32_t value, Fold fold)
{
    constexpr uint32_t kPiece = 1u << 20;
    const auto piece = std::make_unique<uint8_t[]>(std::min(length, kPiece));
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = std::min(kPiece, length - offset);
        if (vm_read(piece.get(), handle + offset, n) != VM_OK) {
            // Bytes the store does not hold count as 0, whatever the buffer held.
            std::fill_n(piece.get(), n, uint8_t(0));
            vm_read(piece.get(), handle + offset, n);
        }
        value = fold(value, piece.get(), n);
        offset += n;
    }
    return value;
}

}  // namespace
}  // namespace kova

uint32_t Crc32OfBuffer(uint64_t handle, uint32_t length)
{
    if (length == 0) return 0;
    return ~kova::foldStore(handle, length, 0xFFFFFFFFu, kova::AdvanceCrc32Register);
}

uint32_t ByteSumOfBuffer(uint64_t handle, uint32_t length)
{
    if (length == 0) return 0;
    return kova::foldStore(handle, length, 0, kova::SumBytes);
}

uint32_t Crc32OfBytes(uint32_t crc, const std::vector<uint8_t>& bytes)
{
    return ~kova::AdvanceCrc32Register(crc, bytes.data(), bytes.size());
}

uint32_t ByteSum(const std::vector<uint8_t>& bytes)
{
    return kova::SumBytes(0, bytes.data(), bytes.size());
}

std::u16string ChecksumText(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return u"<empty>";
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(ByteSum(bytes)));
    return std::u16string(text, text + 8);
}
