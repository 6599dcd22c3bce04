// The two fingerprints of an image: a 32-bit byte sum and the CRC-32 of IEEE 802.3
// (as zlib computes it), over memory-store buffers and byte vectors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// CRC-32 of the first `length` bytes of a memory store (0 for none).
uint32_t Crc32OfBuffer(uint64_t handle, uint32_t length);
// Byte sum, modulo 2^32, of the first `length` bytes of a memory store.
uint32_t ByteSumOfBuffer(uint64_t handle, uint32_t length);
// `crc` advanced over the bytes and complemented: pass 0xFFFFFFFF for a fresh CRC-32.
uint32_t Crc32OfBytes(uint32_t crc, const std::vector<uint8_t>& bytes);
uint32_t ByteSum(const std::vector<uint8_t>& bytes);
// "<empty>" for no bytes, else the byte sum as eight upper-case hexadecimal digits.
std::u16string ChecksumText(const std::vector<uint8_t>& bytes);

namespace kova {
// The register form behind the functions above: advances a CRC register (not
// complemented) over `size` bytes.
uint32_t AdvanceCrc32Register(uint32_t reg, const uint8_t* data, size_t size);
uint32_t SumBytes(uint32_t sum, const uint8_t* data, size_t size);
// Both at once, in one pass over the bytes.
void AdvanceSumAndCrc32(uint32_t& sum, uint32_t& reg, const uint8_t* data, size_t size);
}  // namespace kova
