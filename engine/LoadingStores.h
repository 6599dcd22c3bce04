// Memory-store work of the image buffers: streaming bytes from store to store in
// pieces (so that no image is ever held whole in process memory), padding, and
// the byte sum and CRC-32 of what was streamed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ProjectImages.h"

namespace kova::engine {

// Byte sum and CRC-32 of a byte stream fed in pieces (shared with the project loader).
using ImageFingerprint = kova::project::ImageSums;

// The byte sum and CRC-32 of `length` bytes of a store from `offset`, followed by
// `fillCount` bytes of `fill` (the store padded without being copied).
ImageFingerprint FingerprintOfStore(uint64_t store, uint64_t offset, uint64_t length, uint8_t fill = 0xFF,
                                    uint64_t fillCount = 0);

// Adds `length` bytes of a store from `offset` to `print`.
void AddStoreBytes(ImageFingerprint& print, uint64_t store, uint64_t offset, uint64_t length);

// Writes a store from its offset 0 onwards. Every write fails once one has failed.
class StoreWriter {
public:
    // `print`, when given, follows every byte written.
    explicit StoreWriter(uint64_t store, ImageFingerprint* print = nullptr) : m_store(store), m_print(print) {}

    // `length` bytes from the store address `source`; bytes beyond the end of that
    // store are written as `beyond`.
    bool copy(uint64_t source, uint64_t length, uint8_t beyond = 0xFF);
    bool fill(uint8_t value, uint64_t length);
    bool write(const uint8_t* data, size_t size);
    uint64_t position() const { return m_position; }
    bool ok() const { return m_ok; }

private:
    uint64_t m_store;
    ImageFingerprint* m_print;
    uint64_t m_position = 0;
    bool m_ok = true;
};

// Whether a store holds `length` bytes from `offset` (addresses of one store run on
// without a gap, so its last byte decides).
bool StoreHolds(uint64_t store, uint64_t offset, uint64_t length);

// Reads n bytes from a store address; bytes the store does not hold read as `fill`.
void ReadOrFill(uint8_t* dst, uint64_t address, size_t n, uint8_t fill = 0xFF);

// Makes `out` the `length` bytes a chip read lands in, with a store over them in
// `store` (a store there before is freed): the driver's writes go straight into
// the vector, with no store of its own and no copy after the read. A read about
// as large as `out` was lands in its memory, whose old bytes stay until the read
// writes over them; otherwise `out` lets its bytes go first. Free the store
// (FreeStore) when the read is done and before `out` changes; after a failed read
// call ClearFailedRead. False, with nothing attached and `out` empty, when the
// memory cannot be had.
bool AttachReadStore(uint64_t& store, uint64_t length, std::vector<uint8_t>& out);

// Clears the bytes of a read that failed, so that none of an earlier read's show.
void ClearFailedRead(std::vector<uint8_t>& out);

// Frees a store handle that is set and clears it.
void FreeStore(uint64_t& handle);

}  // namespace kova::engine
