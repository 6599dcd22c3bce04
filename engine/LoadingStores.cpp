#include "LoadingStores.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "kova/lib/vmpool.h"

namespace kova::engine {

namespace {

// Bytes moved per step: large enough for full-speed copies, small enough that a
// piece read from one store is still in the processor's cache when it is written
// to the next.
constexpr uint64_t kPiece = 512u << 10;

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14; older kernels refuse it harmlessly
#endif

// Maps the pages of new memory before it is first written, on several threads at
// once: for a large read, getting fresh pages from the system costs more than the
// read, and the system hands them to several processors at a time. Without the
// kernel's call, or when a thread cannot be had, the pages come as they are first
// written, as before.
void PopulateInParallel(uint8_t* data, size_t length)
{
    constexpr size_t kUnit = size_t(2) << 20;
    constexpr size_t kLeast = 8 * kUnit;  // smaller memory is not worth the threads
    if (length < kLeast) return;
    // The call takes whole pages: from the page the memory starts in.
    const size_t lead = size_t(uintptr_t(data) & 4095);
    data -= lead;
    length += lead;
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    const size_t piece = (length / threads + kUnit - 1) & ~(kUnit - 1);
    std::vector<std::thread> helpers;
    size_t at = 0;
    auto populate = [](uint8_t* from, size_t n) { ::madvise(from, n, kPopulateWrite); };
    try {
        for (; at + piece < length && helpers.size() + 1 < threads; at += piece)
            helpers.emplace_back(populate, data + at, piece);
    } catch (const std::system_error&) {  // no thread: this one does the rest
    }
    populate(data + at, length - at);
    for (std::thread& helper : helpers) helper.join();
}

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

bool StoreHolds(uint64_t store, uint64_t offset, uint64_t length)
{
    uint8_t last = 0;
    return store != 0 && length != 0 && vm_read(&last, store + offset + length - 1, 1) == VM_OK;
}

void ReadOrFill(uint8_t* dst, uint64_t address, size_t n, uint8_t fill)
{
    // A read past the store's end copies what the store holds and leaves the rest.
    if (vm_read(dst, address, n) == VM_OK) return;
    std::fill_n(dst, n, fill);
    vm_read(dst, address, n);
}

namespace {

// New memory for a read of `length` bytes, all 0; empty when it cannot be had.
std::vector<uint8_t> NewReadMemory(size_t length)
{
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(length);
    } catch (const std::bad_alloc&) {
        return bytes;
    }
    // Huge pages where the system offers them: one fault per 2 MiB instead of per
    // page when the bytes are first touched.
    const uintptr_t unit = uintptr_t(2) << 20;
    const uintptr_t first = (uintptr_t(bytes.data()) + unit - 1) & ~(unit - 1);
    const uintptr_t last = (uintptr_t(bytes.data()) + length) & ~(unit - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    PopulateInParallel(bytes.data(), length);
    bytes.resize(length);
    return bytes;
}

}  // namespace

bool AttachReadStore(uint64_t& store, uint64_t length, std::vector<uint8_t>& out)
{
    FreeStore(store);
    if (length > 0 && out.capacity() >= length && out.capacity() / 2 < length) {
        // A read about as large as the one before (a production line's next chip)
        // lands in the memory that one held: the process has its pages already,
        // and new ones cost more than the read itself. The read writes every byte,
        // so they are not cleared first (a failed read clears them: ClearFailedRead).
        out.resize(size_t(length));
    } else {
        // Memory much larger than the read is let go first, so that it and the
        // new memory are never held at once.
        std::vector<uint8_t>().swap(out);
        if (length == 0) return true;
        out = NewReadMemory(size_t(length));
        if (out.empty()) return false;
    }
    store = vm_attach(out.data(), length);
    if (store == 0) {
        std::vector<uint8_t>().swap(out);
        return false;
    }
    return true;  // the vector's memory is the store's until the store is freed
}

void ClearFailedRead(std::vector<uint8_t>& out) { std::fill(out.begin(), out.end(), uint8_t(0)); }

void FreeStore(uint64_t& handle)
{
    if (handle != 0) vm_free(handle);
    handle = 0;
}

}  // namespace kova::engine
