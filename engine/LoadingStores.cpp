#include "LoadingStores.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <vector>

#include "kova/lib/vmpool.h"

namespace kova::engine {

namespace {

// Bytes moved per step: large enough for full-speed copies, small enough that a
// piece read from one store is still in the processor's cache when it is written
// to the next.
constexpr uint64_t kPiece = 512u << 10;

}  // namespace

ImageFingerprint FingerprintOfStore(uint64_t store, uint64_t offset, uint64_t length, uint8_t fill,
                                    uint64_t fillCount)
{
    ImageFingerprint print;
    AddStoreBytes(print, store, offset, length);
    print.addFill(fill, fillCount);
    return print;
}

void AddStoreBytes(ImageFingerprint& print, uint64_t store, uint64_t offset, uint64_t length)
{
    std::vector<uint8_t> piece(std::min(length, kPiece));
    for (uint64_t done = 0; done < length;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), length - done));
        // Bytes the store does not hold count as 0, as the store checksums do.
        if (vm_read(piece.data(), store + offset + done, n) != VM_OK) std::fill_n(piece.begin(), n, uint8_t(0));
        print.add(piece.data(), n);
        done += n;
    }
}

bool StoreWriter::write(const uint8_t* data, size_t size)
{
    if (!m_ok) return false;
    if (size == 0) return true;
    m_ok = vm_write(m_store + m_position, data, size) == VM_OK;
    if (!m_ok) return false;
    if (m_print) m_print->add(data, size);
    m_position += size;
    return true;
}

bool StoreWriter::fill(uint8_t value, uint64_t length)
{
    const std::vector<uint8_t> piece(std::min(length, kPiece), value);
    for (uint64_t done = 0; done < length && m_ok;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), length - done));
        write(piece.data(), n);
        done += n;
    }
    return m_ok;
}

bool StoreWriter::copy(uint64_t source, uint64_t length, uint8_t beyond)
{
    std::vector<uint8_t> piece(std::min(length, kPiece));
    for (uint64_t done = 0; done < length && m_ok;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), length - done));
        ReadOrFill(piece.data(), source + done, n, beyond);
        write(piece.data(), n);
        done += n;
    }
    return m_ok;
}

void ReadOrFill(uint8_t* dst, uint64_t address, size_t n, uint8_t fill)
{
    // A read past the store's end copies what the store holds and leaves the rest.
    if (vm_read(dst, address, n) == VM_OK) return;
    std::fill_n(dst, n, fill);
    vm_read(dst, address, n);
}

bool AttachReadStore(uint64_t& store, uint64_t length, std::vector<uint8_t>& out)
{
    FreeStore(store);
    std::vector<uint8_t>().swap(out);
    if (length == 0) return true;
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(size_t(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Huge pages where the system offers them: one fault per 2 MiB instead of per
    // page when the bytes are first touched.
    const uintptr_t unit = uintptr_t(2) << 20;
    const uintptr_t first = (uintptr_t(bytes.data()) + unit - 1) & ~(unit - 1);
    const uintptr_t last = (uintptr_t(bytes.data()) + size_t(length)) & ~(unit - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    bytes.resize(size_t(length));
    store = vm_attach(bytes.data(), length);
    if (store == 0) return false;
    out = std::move(bytes);  // the vector's memory moves with it: the store stays over it
    return true;
}

void FreeStore(uint64_t& handle)
{
    if (handle != 0) vm_free(handle);
    handle = 0;
}

}  // namespace kova::engine
