#include "Checksum.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "kova/lib/vmpool.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kova {

namespace {

#if defined(__x86_64__)

// CRC-32 by carry-less multiplication: four 128-bit lanes are folded forward 64
// bytes at a time, then into one lane, then reduced to 32 bits (Barrett). The
// constants are powers of x modulo the reflected IEEE polynomial. Takes the bytes
// in whole 16-byte blocks, at least 64, and the register uncomplemented.
#define KOVA_CLMUL __attribute__((target("pclmul,sse4.1")))

KOVA_CLMUL inline __m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// One lane moved 128 bits forward (multiplied by the constants in `k`) and added to `next`.
KOVA_CLMUL inline __m128i FoldLane(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

// Byte sums of a block in the two 64-bit halves of `sums` (a sum of absolute
// differences against zero).
KOVA_CLMUL inline __m128i AddBlockSum(__m128i sums, __m128i block)
{
    return _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128()));
}

// With `sum`, the byte sum of the same bytes is added to it on the way, so that
// both fingerprints take one pass over memory.
template <bool WithSum>
KOVA_CLMUL uint32_t FoldCrc32(uint32_t reg, const uint8_t* data, size_t size, uint32_t* sum)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i sums = _mm_setzero_si128();
    const auto next = [&sums](const uint8_t* p) KOVA_CLMUL {
        const __m128i block = LoadBlock(p);
        if constexpr (WithSum) sums = AddBlockSum(sums, block);
        return block;
    };
    __m128i x1 = _mm_xor_si128(next(data), _mm_cvtsi32_si128(int(reg)));
    __m128i x2 = next(data + 16), x3 = next(data + 32), x4 = next(data + 48);
    data += 64;
    size -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; size >= 64; data += 64, size -= 64) {
        x1 = FoldLane(x1, k, next(data));
        x2 = FoldLane(x2, k, next(data + 16));
        x3 = FoldLane(x3, k, next(data + 32));
        x4 = FoldLane(x4, k, next(data + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = FoldLane(x1, k, x2);
    x1 = FoldLane(x1, k, x3);
    x1 = FoldLane(x1, k, x4);
    for (; size >= 16; data += 16, size -= 16) x1 = FoldLane(x1, k, next(data));
    if constexpr (WithSum)
        *sum += uint32_t(uint64_t(_mm_cvtsi128_si64(sums)) + uint64_t(_mm_extract_epi64(sums, 1)));

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x00), _mm_srli_si128(x, 4));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool HasCarrylessMultiply()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

const bool kFoldCrc = HasCarrylessMultiply();

// Byte sum of whole 16-byte blocks: each block's bytes are added in two 64-bit
// lanes by a sum of absolute differences against zero.
uint32_t SumBlocks(uint32_t sum, const uint8_t* data, size_t blocks)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero;
    for (size_t i = 0; i < blocks; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(v, zero));
    }
    return sum + uint32_t(uint64_t(_mm_cvtsi128_si64(lanes)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes))));
}

#endif

}  // namespace

uint32_t AdvanceCrc32Register(uint32_t reg, const uint8_t* data, size_t size)
{
#if defined(__x86_64__)
    if (kFoldCrc && size >= 64) {
        const size_t folded = size & ~size_t(15);
        reg = FoldCrc32<false>(reg, data, folded, nullptr);
        data += folded;
        size -= folded;
    }
#endif
    // zlib keeps the register complemented between calls.
    return ~uint32_t(crc32_z(~reg, data, size));
}

void AdvanceSumAndCrc32(uint32_t& sum, uint32_t& reg, const uint8_t* data, size_t size)
{
#if defined(__x86_64__)
    if (kFoldCrc && size >= 64) {
        const size_t folded = size & ~size_t(15);
        reg = FoldCrc32<true>(reg, data, folded, &sum);
        data += folded;
        size -= folded;
    }
#endif
    sum = SumBytes(sum, data, size);
    reg = AdvanceCrc32Register(reg, data, size);
}

uint32_t SumBytes(uint32_t sum, const uint8_t* data, size_t size)
{
#if defined(__x86_64__)
    const size_t blocks = size / 16;
    sum = SumBlocks(sum, data, blocks);
    data += blocks * 16;
    size -= blocks * 16;
#endif
    for (size_t i = 0; i < size; ++i) sum += data[i];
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
