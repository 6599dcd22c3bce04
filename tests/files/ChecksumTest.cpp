/*
 * Checks the CRC-32 and byte-sum functions in their two forms, one reading a vmpool store through
 * its handle and one taking a byte vector. Results are held against fixed values, against boost's
 * CRC and against each other. Tests put their bytes in a store with storeOf and free the handle
 * themselves.
 */
#include <boost/crc.hpp>

#include <random>

#include "Checksum.h"
#include "FilesFixture.h"
#include "kova/lib/vmpool.h"

namespace kova::test {
namespace {

using Bytes = std::vector<uint8_t>;

// An independent reference: boost's table-driven CRC-32.
uint32_t referenceCrc(const Bytes& bytes)
{
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

uint64_t storeOf(const Bytes& bytes)
{
    // The caller owns the returned handle and must pass it to vm_free.
    const uint64_t handle = vm_alloc(bytes.size());
    EXPECT_EQ(vm_write(handle, bytes.data(), bytes.size()), VM_OK);
    return handle;
}

class Checksums : public FilesFixture {};

TEST_F(Checksums, KnownVectors)
{
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const uint64_t store = storeOf(digits);
    EXPECT_EQ(Crc32OfBuffer(store, 9), 0xCBF43926u);
    // The codes 0x31 to 0x39 add up to 477, which is 0x1DD.
    EXPECT_EQ(ByteSumOfBuffer(store, 9), 0x1DDu);
    EXPECT_EQ(Crc32OfBytes(0xFFFFFFFF, digits), 0xCBF43926u);
    EXPECT_EQ(ByteSum(digits), 0x1DDu);
    EXPECT_EQ(Crc32OfBuffer(store, 0), 0u);
    EXPECT_EQ(ByteSumOfBuffer(store, 0), 0u);
    EXPECT_EQ(Crc32OfBytes(0xFFFFFFFF, {}), 0u);
    vm_free(store);

    // A register continued over a second piece gives the CRC of the whole.
    const Bytes head(digits.begin(), digits.begin() + 4), tail(digits.begin() + 4, digits.end());
    // The function returns the register inverted, so the first result is inverted back before it
    // seeds the second call.
    EXPECT_EQ(Crc32OfBytes(~Crc32OfBytes(0xFFFFFFFF, head), tail), 0xCBF43926u);
}

TEST_F(Checksums, StoresAndVectorsAgreeAtPieceEdges)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    for (size_t size : {size_t(1), size_t(4095), size_t(1 << 20), size_t((1 << 20) + 1), size_t(3 << 20) + 5}) {
        Bytes bytes(size);
        for (auto& b : bytes) b = uint8_t(random());
        const uint64_t store = storeOf(bytes);
        EXPECT_EQ(Crc32OfBuffer(store, uint32_t(size)), referenceCrc(bytes)) << size;
        EXPECT_EQ(Crc32OfBytes(0xFFFFFFFF, bytes), referenceCrc(bytes)) << size;
        EXPECT_EQ(ByteSumOfBuffer(store, uint32_t(size)), ByteSum(bytes)) << size;
        vm_free(store);
    }
}

TEST_F(Checksums, LargeBuffersFoldEveryChunkAndWrapTheSum)
{
    // 0x1010102 bytes of 0xFF: the store is read in several pieces and a short last
    // one, and the sum passes 2^32.
    constexpr uint32_t kLength = 0x1010102;
    const Bytes bytes(kLength, 0xFF);
    const uint64_t store = storeOf(bytes);
    // 0x1010102 * 0xFF = 0x1000000FE, and keeping 32 bits leaves 0xFE.
    EXPECT_EQ(ByteSumOfBuffer(store, kLength), 0xFEu);
    EXPECT_EQ(ByteSum(bytes), 0xFEu);
    boost::crc_32_type reference;
    reference.process_bytes(bytes.data(), kLength - 1);
    EXPECT_EQ(Crc32OfBuffer(store, kLength - 1), reference.checksum());
    // Reading the checksum does not end boost's run, so one more byte extends it to the full
    // length.
    reference.process_byte(0xFF);
    EXPECT_EQ(Crc32OfBuffer(store, kLength), reference.checksum());
    vm_free(store);
}

TEST_F(Checksums, ChecksumText)
{
    EXPECT_EQ(ChecksumText({}), u"<empty>");
    EXPECT_EQ(ChecksumText({0x0A}), u"0000000A");
    // 0x1000 * 0xFF = 0xFF000, padded to eight uppercase digits.
    EXPECT_EQ(ChecksumText(Bytes(0x1000, 0xFF)), u"000FF000");
}

}  // namespace
}  // namespace kova::test
