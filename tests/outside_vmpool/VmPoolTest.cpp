/*
 * Exercises the vm_* pool of byte stores, in which an address is a store's handle plus a byte
 * offset. VmPool names a scratch folder in KOVATRON_VMPOOL_DIR, so allocated stores are files
 * there and can be counted; VmPoolInMemory names none and measures memory instead. The tests write
 * seeded patterns, read them back and compare them with a plain vector that models the store. The
 * pool outlives a single test, so stores are freed by hand and byte counts are compared as
 * differences. Return codes separate a dead or unknown handle from a range past the end.
 */
#include "kova/lib/vmpool.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kova/testsupport/ScratchFolder.h"
#include "kova/testsupport/StoreReader.h"

namespace fs = std::filesystem;

namespace {

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. Patterns with different seeds
// differ at every position. The values repeat every 256 bytes, so places a multiple of 256 apart
// hold equal bytes.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

// A file that cannot be opened gives an empty vector, which then fails the comparison in the
// caller.
std::vector<uint8_t> fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own store folder.
class VmPool : public ::testing::Test {
protected:
    void SetUp() override { env_.set("KOVATRON_VMPOOL_DIR", folder_); }
    void TearDown() override { env_.clear(); }
    // Counts every entry, so region copies and links count along with the backing files.
    size_t filesInFolder() const { return size_t(std::distance(fs::directory_iterator(folder_), fs::directory_iterator())); }

    kova::test::ScratchFolder scratch_;
    // Initialised from scratch_, which therefore has to be declared first.
    fs::path folder_ = scratch_.path();
    kova::test::ScopedEnvSet env_;
};

TEST_F(VmPool, WritesAndReadsBackAtHandlePlusOffset)
{
    const uint64_t a = vm_alloc(4096);
    const uint64_t b = vm_alloc(4096);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(a, b);

    // The buffer starts as 0xAA so that the zeros can only have come from the read.
    std::vector<uint8_t> fresh(4096, 0xAA);
    EXPECT_EQ(vm_read(fresh.data(), a, fresh.size()), VM_OK);
    EXPECT_EQ(fresh, std::vector<uint8_t>(4096, 0)) << "a new store reads as zeros";

    const auto data = pattern(1000, 3);
    EXPECT_EQ(vm_write(a + 100, data.data(), data.size()), VM_OK);
    EXPECT_EQ(vm_write(b, data.data(), data.size()), VM_OK);
    std::vector<uint8_t> back(1000);
    EXPECT_EQ(vm_read(back.data(), a + 100, back.size()), VM_OK);
    EXPECT_EQ(back, data);
    // Bytes 99 and 100 straddle the start of the write: the first is still zero, the second is
    // data[0]. A write landing one byte off would show here.
    uint8_t edge[2];
    EXPECT_EQ(vm_read(edge, a + 99, 2), VM_OK);
    EXPECT_EQ(edge[0], 0);
    EXPECT_EQ(edge[1], data[0]);

    EXPECT_EQ(vm_free(a), VM_OK);
    EXPECT_EQ(vm_free(b), VM_OK);
    EXPECT_EQ(filesInFolder(), 0u) << "freeing removes the backing files";
}

TEST_F(VmPool, LargeStoreIsSparseAndRoundTripsAtItsEnds)
{
    constexpr uint64_t size = 512ull << 20;
    const uint64_t h = vm_alloc(size);
    ASSERT_NE(h, 0u);
    const auto head = pattern(512, 1);
    const auto middle = pattern(4096, 2);
    const auto tail = pattern(512, 3);
    // The middle write starts 100 bytes before the 256 MiB mark, so 3996 of its 4096 bytes fall
    // after it.
    ASSERT_EQ(vm_write(h, head.data(), head.size()), VM_OK);
    ASSERT_EQ(vm_write(h + size / 2 - 100, middle.data(), middle.size()), VM_OK);  // across a chunk edge
    ASSERT_EQ(vm_write(h + size - tail.size(), tail.data(), tail.size()), VM_OK);

    std::vector<uint8_t> back(4096);
    ASSERT_EQ(vm_read(back.data(), h + size / 2 - 100, back.size()), VM_OK);
    EXPECT_EQ(back, middle);
    back.resize(512);
    ASSERT_EQ(vm_read(back.data(), h + size - 512, 512), VM_OK);
    EXPECT_EQ(back, tail);

    // Asked for the whole store, the pool names the backing file itself, whose size and disk use
    // are checked next.
    const char16_t* path = vm_getPtrPath(h, size);
    ASSERT_NE(path, nullptr);
    const fs::path file(std::u16string{path});
    EXPECT_EQ(file.parent_path(), folder_);
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(uint64_t(info.st_size), size);
    // st_blocks counts units of 512 bytes. The 64 MiB limit leaves ample room for the few chunks
    // written, yet is far below the 512 MiB a fully allocated file would take.
    EXPECT_LT(uint64_t(info.st_blocks) * 512, 64ull << 20) << "only the written chunks take disk space";

    EXPECT_EQ(vm_free(h), VM_OK);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(VmPool, RefusesBadHandlesAndRanges)
{
    const uint64_t h = vm_alloc(1000);
    ASSERT_NE(h, 0u);
    const auto data = pattern(16, 9);
    uint8_t buffer[16];

    // Writes past the end change nothing.
    EXPECT_EQ(vm_write(h + 990, data.data(), 16), VM_ERR_RANGE);
    EXPECT_EQ(vm_write(h + 1000, data.data(), 1), VM_ERR_RANGE);
    // Offset 5 plus 2^64 - 1 wraps round to 4, so an end check that simply adds the two would let
    // this write through.
    EXPECT_EQ(vm_write(h + 5, data.data(), ~0ull), VM_ERR_RANGE);
    // Bytes 984 to 999 are the last 16 of the store. Their zeros show that the write at 990 was
    // refused whole, not cut to the 10 bytes that would have fitted.
    EXPECT_EQ(vm_read(buffer, h + 984, 16), VM_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(16, 0));

    // A read past the end copies what the store holds and keeps the rest of dst.
    ASSERT_EQ(vm_write(h + 992, data.data(), 8), VM_OK);
    // 0xEE marks the bytes that the read must not touch. From offset 992 the store holds 8 bytes,
    // so the second half of the buffer keeps the marker.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(vm_read(buffer, h + 992, 16), VM_ERR_RANGE);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(data.begin(), data.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(buffer + 8, buffer + 16), std::vector<uint8_t>(8, 0xEE));
    // An address somewhat past the end still belongs to this store and gives a range error; one
    // 2^40 further on, below, belongs to none and gives a handle error.
    EXPECT_EQ(vm_read(buffer, h + 5000, 16), VM_ERR_RANGE);

    EXPECT_EQ(vm_read(nullptr, h, 4), VM_ERR_ARGUMENT);
    EXPECT_EQ(vm_write(h, nullptr, 4), VM_ERR_ARGUMENT);
    // With a length of zero the null pointer is never needed, so this succeeds.
    EXPECT_EQ(vm_read(nullptr, h, 0), VM_OK);

    for (uint64_t bad : std::vector<uint64_t>{0, 12345, h + (uint64_t(1) << 40), ~0ull}) {
        EXPECT_EQ(vm_read(buffer, bad, 1), VM_ERR_HANDLE) << bad;
        EXPECT_EQ(vm_write(bad, buffer, 1), VM_ERR_HANDLE) << bad;
        EXPECT_EQ(vm_getPtrPath(bad, 1), nullptr) << bad;
        EXPECT_EQ(vm_free(bad), VM_ERR_HANDLE) << bad;
    }
    // h + 1 is a good address for reading and writing, but freeing takes the exact handle.
    EXPECT_EQ(vm_free(h + 1), VM_ERR_HANDLE) << "only a handle frees a store";
    EXPECT_EQ(vm_free(h), VM_OK);
    EXPECT_EQ(vm_free(h), VM_ERR_HANDLE);
    EXPECT_EQ(vm_read(buffer, h, 1), VM_ERR_HANDLE);

    // Zero is never a handle, so it serves as the failure value for an empty store and for one
    // above the limit.
    EXPECT_EQ(vm_alloc(0), 0u);
    EXPECT_EQ(vm_alloc(vm_max_store_size() + 1), 0u);
}

TEST_F(VmPool, NewHandlesNeverReuseFreedOnes)
{
    const uint64_t first = vm_alloc(10);
    ASSERT_EQ(vm_free(first), VM_OK);
    const uint64_t second = vm_alloc(10);
    EXPECT_NE(second, first);
    uint8_t byte = 1;
    // A stale handle must stay dead even after a store of the same size has been made; otherwise
    // this write would land in the second store.
    EXPECT_EQ(vm_write(first, &byte, 1), VM_ERR_HANDLE);
    vm_free(second);
}

TEST_F(VmPool, PathOfARegionHoldsExactlyItsBytes)
{
    const uint64_t h = vm_alloc(300);
    const auto data = pattern(300, 5);
    ASSERT_EQ(vm_write(h, data.data(), data.size()), VM_OK);

    const char16_t* whole = vm_getPtrPath(h, 300);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(fileBytes(std::u16string{whole}), data);

    const char16_t* part = vm_getPtrPath(h + 10, 50);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(fileBytes(std::u16string{part}), std::vector<uint8_t>(data.begin() + 10, data.begin() + 60));

    // From offset 250 only 50 bytes are left, so a request for 1000 is clipped to those.
    const char16_t* clipped = vm_getPtrPath(h + 250, 1000);
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(fileBytes(std::u16string{clipped}), std::vector<uint8_t>(data.begin() + 250, data.end()));

    // Offset 300 is the end of the store. Nothing is left to clip to, so there is no path.
    EXPECT_EQ(vm_getPtrPath(h + 300, 1), nullptr);
    vm_free(h);
    EXPECT_EQ(filesInFolder(), 0u) << "region copies go with their store";
}

TEST_F(VmPool, RegionCopyNeverWritesThroughALinkInItsPlace)
{
    const uint64_t h = vm_alloc(300);
    const auto data = pattern(300, 9);
    ASSERT_EQ(vm_write(h, data.data(), data.size()), VM_OK);
    // The copy of a part is made at the backing file's path plus ".region". The test plants its
    // link under that name, so it depends on it.
    const fs::path region = fs::path(std::u16string{vm_getPtrPath(h, 300)}).string() + ".region";
    const fs::path victim = folder_ / "victim";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, region);

    const char16_t* part = vm_getPtrPath(h + 10, 50);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(fileBytes(std::u16string{part}), std::vector<uint8_t>(data.begin() + 10, data.begin() + 60));
    // The link has to be replaced by a real file, not followed. This check also fails if the copy
    // goes to another name, because the planted link would then still be there.
    EXPECT_FALSE(fs::is_symlink(region));
    EXPECT_EQ(fileBytes(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    vm_free(h);
}

TEST_F(VmPool, ThreadsShareThePoolSafely)
{
    constexpr int kThreads = 8;
    // Each thread owns one 4096-byte slice of the shared store, so the threads write side by side
    // but never to the same bytes.
    const uint64_t shared = vm_alloc(kThreads * 4096);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            const auto data = pattern(4096, uint8_t(t));
            std::vector<uint8_t> back(4096);
            for (int round = 0; round < 50; ++round) {
                // 64 KiB holds 16 slots of 4096 bytes, and round % 16 picks one: round 17 writes
                // slot 1.
                const uint64_t own = vm_alloc(64 * 1024);
                if (!own || vm_write(own + 4096 * (round % 16), data.data(), data.size()) != VM_OK ||
                    vm_read(back.data(), own + 4096 * (round % 16), back.size()) != VM_OK || back != data)
                    ++failures;
                if (vm_write(shared + 4096 * t, data.data(), data.size()) != VM_OK) ++failures;
                if (vm_free(own) != VM_OK) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // Checked after all threads have ended, so a slice spoiled by a neighbour's later write would
    // also be found.
    for (int t = 0; t < kThreads; ++t) {
        std::vector<uint8_t> back(4096);
        ASSERT_EQ(vm_read(back.data(), shared + 4096 * t, back.size()), VM_OK);
        EXPECT_EQ(back, pattern(4096, uint8_t(t)));
    }
    vm_free(shared);
}

TEST_F(VmPool, FreeWhileOthersReadNeverFaults)
{
    const uint64_t h = vm_alloc(1 << 20);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            std::vector<uint8_t> buffer(1 << 16);
            while (!stop) {
                const int rc = vm_read(buffer.data(), h, buffer.size());
                // A read that races with the free may succeed or find the handle dead; a different
                // code counts as a failure.
                if (rc != VM_OK && rc != VM_ERR_HANDLE) ++unexpected;
                if (rc == VM_ERR_HANDLE) break;
            }
        });
    }
    std::this_thread::yield();
    EXPECT_EQ(vm_free(h), VM_OK);
    // Ends readers that have not yet seen the dead handle, so that the joins cannot hang.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unexpected, 0);
}

// Stores in memory: the default, when no folder is named.
class VmPoolInMemory : public ::testing::Test {
protected:
    kova::test::ScopedEnv noFolder_{"KOVATRON_VMPOOL_DIR", nullptr};

    // Finds the "key:" line and returns its number: "RssAnon:   1234 kB" gives 1234, as strtol
    // skips the blanks and stops before the unit. Gives -1 when the key is missing.
    static long statusKiB(const std::string& key)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        return -1;
    }
};

TEST_F(VmPoolInMemory, RoundTripsAndGivesReadablePaths)
{
    const uint64_t h = vm_alloc(3u << 20);
    ASSERT_NE(h, 0u);
    const auto data = pattern(300, 4);
    ASSERT_EQ(vm_write(h + (1u << 20) - 100, data.data(), data.size()), VM_OK);  // across a chunk edge
    std::vector<uint8_t> back(300);
    ASSERT_EQ(vm_read(back.data(), h + (1u << 20) - 100, back.size()), VM_OK);
    EXPECT_EQ(back, data);

    // The store lives in memory, yet the path has to name a real file with all 3 MiB, including
    // zeros for the chunks never written.
    const char16_t* whole = vm_getPtrPath(h, 3u << 20);
    ASSERT_NE(whole, nullptr);
    const auto all = fileBytes(std::u16string{whole});
    ASSERT_EQ(all.size(), 3u << 20);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + (1u << 20) - 100));

    const char16_t* part = vm_getPtrPath(h + (1u << 20) - 50, 100);
    ASSERT_NE(part, nullptr);
    // The region starts 50 bytes before the 1 MiB mark and the data 100 before it, so the copy
    // holds data[50] to data[149].
    EXPECT_EQ(fileBytes(std::u16string{part}), std::vector<uint8_t>(data.begin() + 50, data.begin() + 150));
    EXPECT_EQ(vm_free(h), VM_OK);
}

TEST_F(VmPoolInMemory, UnwrittenBytesCostNoMemory)
{
    constexpr uint64_t size = 1ull << 30;
    // Filled before the first measurement, so that its own 16 MiB are already resident and do not
    // count against the store.
    std::vector<uint8_t> back(16u << 20, 0xAA);
    const long before = statusKiB("RssAnon");
    const uint64_t inUse = vm_bytes_in_use();
    const uint64_t h = vm_alloc(size);
    ASSERT_NE(h, 0u);
    const auto data = pattern(4096, 6);
    ASSERT_EQ(vm_write(h + size / 2, data.data(), data.size()), VM_OK);
    // Reads 16 MiB at every 128 MiB, once over the written chunk at 512 MiB. Reading untouched
    // chunks must not allocate them. The count of zeros below looks at the last read, the one at
    // 896 MiB.
    for (uint64_t at = 0; at < size; at += size / 8) ASSERT_EQ(vm_read(back.data(), h + at, back.size()), VM_OK);
    EXPECT_EQ(std::count(back.begin(), back.end(), 0), ptrdiff_t(back.size()));
    EXPECT_LT(statusKiB("RssAnon") - before, 8 * 1024) << "only the written chunk is in memory";
    // Memory is taken in whole chunks: writing 4096 bytes costs 1 MiB.
    EXPECT_EQ(vm_bytes_in_use() - inUse, 1u << 20);
    vm_free(h);
    EXPECT_EQ(vm_bytes_in_use(), inUse);
}

// No huge pages for this process while it lives: the pool's memory comes in 4 KiB
// pages, and the system's huge-page collapsing leaves it alone.
class ScopedNoHugePages {
public:
    // The old setting is read before the body changes it, so the destructor can put it back. A
    // failed query gives a negative value, which the destructor treats as "not disabled".
    ScopedNoHugePages() : before_(::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0))
    {
        EXPECT_EQ(::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0) << "huge pages cannot be turned off";
    }
    ~ScopedNoHugePages() { ::prctl(PR_SET_THP_DISABLE, before_ > 0 ? 1 : 0, 0, 0, 0); }
    ScopedNoHugePages(const ScopedNoHugePages&) = delete;
    ScopedNoHugePages& operator=(const ScopedNoHugePages&) = delete;

private:
    int before_;
};

TEST_F(VmPoolInMemory, DiscardGivesBackWholeChunksOnly)
{
    // The memory given back is measured: with huge pages the system may collapse
    // the discarded chunk's hole into a whole 2 MiB page again (filled with zeros)
    // at any moment.
    const ScopedNoHugePages noHugePages;
    constexpr uint64_t MiB = 1u << 20;
    const uint64_t size = 3 * MiB + 100;  // a short last chunk
    const uint64_t h = vm_alloc(size);
    ASSERT_NE(h, 0u);
    const auto data = pattern(size_t(size), 8);
    ASSERT_EQ(vm_write(h, data.data(), data.size()), VM_OK);
    // Filled here so that its pages are part of the figure in full; the later read into it then
    // adds nothing.
    std::vector<uint8_t> back(data.size(), 1);
    const long full = statusKiB("RssAnon");
    const uint64_t inUse = vm_bytes_in_use();

    // [0.5, 2.5) MiB holds chunk 1 only; the range past the end reaches the short chunk.
    EXPECT_EQ(vm_discard(h + MiB / 2, 2 * MiB), VM_OK);
    // The range runs 100 bytes past the end, so the call reports an error, but it still discards
    // the short last chunk that it covers completely.
    EXPECT_EQ(vm_discard(h + 3 * MiB, 200), VM_ERR_RANGE);
    // The chunk is 1024 KiB; asking for a drop of 1000 leaves 24 KiB for unrelated growth.
    EXPECT_LE(statusKiB("RssAnon"), full - 1000) << "the chunk's memory is given back";
    ASSERT_EQ(vm_read(back.data(), h, size), VM_OK);
    // Chunks 0 and 2 were covered only by half and must keep their data. Chunk 1 and the short
    // last chunk were covered whole and must read as zeros.
    for (const auto& [from, to, zero] : {std::tuple{uint64_t(0), MiB, false}, std::tuple{MiB, 2 * MiB, true},
                                          std::tuple{2 * MiB, 3 * MiB, false}, std::tuple{3 * MiB, size, true}}) {
        const bool same = std::equal(back.begin() + ptrdiff_t(from), back.begin() + ptrdiff_t(to), data.begin() + ptrdiff_t(from));
        const bool zeros = std::all_of(back.begin() + ptrdiff_t(from), back.begin() + ptrdiff_t(to), [](uint8_t b) { return b == 0; });
        EXPECT_TRUE(zero ? zeros : same) << from;
    }
    // The short chunk is counted with its true 100 bytes, not as a full MiB.
    EXPECT_EQ(inUse - vm_bytes_in_use(), (1u << 20) + 100);

    // A discarded chunk takes new bytes again.
    ASSERT_EQ(vm_write(h + MiB + 5, data.data(), 10), VM_OK);
    ASSERT_EQ(vm_read(back.data(), h + MiB, 20), VM_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 10, back.begin() + 5));
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(vm_discard(h + (uint64_t(1) << 40), 1), VM_ERR_HANDLE);
    vm_free(h);
}

TEST_F(VmPoolInMemory, ComparesInPlaceAndFindsTheFirstDifference)
{
    constexpr uint64_t MiB = 1u << 20;
    const uint64_t size = 3 * MiB + 100;  // chunk 2 never written, a short last chunk
    const uint64_t inUse = vm_bytes_in_use();
    const uint64_t h = vm_alloc(size);
    ASSERT_NE(h, 0u);
    const auto data = pattern(size_t(size), 9);
    ASSERT_EQ(vm_write(h, data.data(), 2 * MiB), VM_OK);
    ASSERT_EQ(vm_write(h + 3 * MiB, data.data() + 3 * MiB, 100), VM_OK);
    std::vector<uint8_t> expected = data;
    // The model gets zeros for the chunk left out by the two writes, since that is how it must
    // compare.
    std::fill(expected.begin() + ptrdiff_t(2 * MiB), expected.begin() + ptrdiff_t(3 * MiB), 0);

    struct Case {
        const char* name;
        uint64_t from, length;
        int64_t changed;  // offset in the store of the one byte changed; -1: none
    };
    const Case cases[] = {
        {"equal, across every chunk", 0, size, -1},
        {"equal, inside a chunk never written", 2 * MiB + 10, 1000, -1},
        {"at the first byte", 0, size, 0},
        {"in the middle of a 4 KiB block", 5000, 100000, 70000},
        {"just after a chunk edge", MiB - 100, 300, MiB + 10},
        {"just before a chunk edge", MiB - 100, 300, MiB - 1},
        {"in a chunk never written", MiB, 2 * MiB, 2 * MiB + 4096},
        {"at the last byte of the store", 0, size, int64_t(size - 1)},
        {"at the last byte compared", 100, 4096, 100 + 4095},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(expected.begin() + ptrdiff_t(c.from), expected.begin() + ptrdiff_t(c.from + c.length));
        // Flips one bit, so the byte differs whatever it held. For the case from 5000 with the
        // change at 70000, index 65000 is flipped and 65000 is the offset expected back.
        if (c.changed >= 0) bytes[size_t(uint64_t(c.changed) - c.from)] ^= 0x40;
        uint64_t difference = 12345;
        EXPECT_EQ(vm_compare(h + c.from, bytes.data(), c.length, &difference), c.changed < 0 ? VM_OK : VM_DIFFERS)
            << c.name;
        // The offset counts from the start of the compared range, not of the store. When all bytes
        // are equal it is set to the length.
        EXPECT_EQ(difference, c.changed < 0 ? c.length : uint64_t(c.changed) - c.from) << c.name;
        EXPECT_EQ(vm_compare(h + c.from, bytes.data(), c.length, nullptr), c.changed < 0 ? VM_OK : VM_DIFFERS)
            << c.name << ", no offset asked";
    }

    // Errors compare nothing and leave the offset alone.
    uint64_t difference = 7;
    // Only 10 bytes are left from here, so comparing 11 is refused as a whole.
    EXPECT_EQ(vm_compare(h + size - 10, expected.data(), 11, &difference), VM_ERR_RANGE);
    EXPECT_EQ(vm_compare(h, nullptr, 1, &difference), VM_ERR_ARGUMENT);
    EXPECT_EQ(vm_compare(h + (uint64_t(1) << 40), expected.data(), 1, &difference), VM_ERR_HANDLE);
    EXPECT_EQ(difference, 7u);
    EXPECT_EQ(vm_compare(h + size, nullptr, 0, &difference), VM_OK) << "nothing to compare at the end";
    // Chunks 0 and 1 and the short last one are in use. The third was compared several times and
    // still takes no memory.
    EXPECT_EQ(vm_bytes_in_use() - inUse, 2 * MiB + 100) << "comparing touches no chunk never written";
    vm_free(h);
    EXPECT_EQ(vm_compare(h, expected.data(), 1, nullptr), VM_ERR_HANDLE) << "a freed store";
}

TEST_F(VmPoolInMemory, RefusesStoresTheMemoryCannotHold)
{
    // Sizes in memory the system has now; earlier stores count with what they may still claim.
    std::ifstream info("/proc/meminfo");
    uint64_t available = 0;
    // Adds MemAvailable and SwapFree, both given in KiB. Each sscanf matches only the line that
    // starts with its own label.
    for (std::string line; std::getline(info, line);) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1) available += kib * 1024;
        if (std::sscanf(line.c_str(), "SwapFree: %llu kB", &kib) == 1) available += kib * 1024;
    }
    ASSERT_GT(available, 0u);
    // Above the pool's own limit the request would be refused for its size alone, which would say
    // nothing about memory.
    if (available * 2 > vm_max_store_size()) GTEST_SKIP() << "more memory than the largest store";
    EXPECT_EQ(vm_alloc(available * 2), 0u);

    // One store takes 60% of what is available and two would need 120%. The first is never
    // written, so the second refusal shows that promised memory counts, not just memory in use.
    const uint64_t first = vm_alloc(available * 6 / 10);
    ASSERT_NE(first, 0u) << "a sparse store within the memory is made";
    EXPECT_EQ(vm_alloc(available * 6 / 10), 0u) << "two of them could not both be filled";
    vm_free(first);
    // Succeeds only if freeing the first store also gave up its claim.
    const uint64_t again = vm_alloc(available * 6 / 10);
    EXPECT_NE(again, 0u);
    vm_free(again);
}

// A store replaced by one about as large hands on its memory: the new store costs
// no fresh memory, reads as zeros wherever it was not written (also inside a chunk
// written in part), and the old handle is dead.
TEST_F(VmPoolInMemory, ARenewedStoreTakesOverTheMemoryItReplaces)
{
    constexpr uint64_t MiB = 1u << 20;
    const uint64_t size = 32 * MiB;
    const auto old = pattern(size_t(size), 1);
    const auto fresh = pattern(size_t(size), 9);
    // Both this vector and the expected one are filled before memory is measured, so the later
    // comparison sees only what the stores add.
    std::vector<uint8_t> back(size_t(size - 100), 0xAA);
    std::vector<uint8_t> expected(back.size(), 0);
    const uint64_t first = vm_alloc(size);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(vm_write(first, old.data(), old.size()), VM_OK);
    const long held = statusKiB("RssAnon");

    const uint64_t second = vm_renew(first, size - 100);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(vm_read(back.data(), first, 1), VM_ERR_HANDLE);
    ASSERT_EQ(vm_read(back.data(), second, back.size()), VM_OK);
    EXPECT_EQ(std::count(back.begin(), back.end(), 0), ptrdiff_t(back.size())) << "none of the old bytes show";
    // The buffer is all zeros at this point, so the compare path too must hide the old bytes left
    // in the memory taken over.
    EXPECT_EQ(vm_compare(second, back.data(), back.size(), nullptr), VM_OK);

    // Chunk 3 written in its middle, chunks 8 to 31 whole, chunk 0 across its end.
    ASSERT_EQ(vm_write(second + 3 * MiB + 1000, fresh.data(), 5000), VM_OK);
    ASSERT_EQ(vm_write(second + 8 * MiB, fresh.data() + 8 * MiB, size - 100 - 8 * MiB), VM_OK);
    ASSERT_EQ(vm_write(second + MiB - 10, fresh.data() + MiB - 10, 20), VM_OK);
    ASSERT_EQ(vm_read(back.data(), second, back.size()), VM_OK);
    // The same three writes are applied to the model; the rest of it stays zero. Old bytes showing
    // beside a partial write would make the comparison below fail.
    std::copy_n(fresh.begin(), 5000, expected.begin() + 3 * MiB + 1000);
    std::copy(fresh.begin() + 8 * MiB, fresh.begin() + ptrdiff_t(back.size()), expected.begin() + 8 * MiB);
    std::copy_n(fresh.begin() + MiB - 10, 20, expected.begin() + MiB - 10);
    EXPECT_TRUE(back == expected);
    // About 24 MiB have been written to the new store, so growth below 4 MiB is possible only if
    // it uses the old store's memory.
    EXPECT_LT(statusKiB("RssAnon") - held, 4 * 1024) << "no fresh memory for the new store";

    // A discarded chunk that still held old bytes gives them back as zeros too.
    EXPECT_EQ(vm_discard(second + 4 * MiB, 2 * MiB), VM_OK);
    ASSERT_EQ(vm_read(back.data(), second + 4 * MiB, 2 * MiB), VM_OK);
    EXPECT_EQ(std::count(back.begin(), back.begin() + 2 * MiB, 0), ptrdiff_t(2 * MiB));
    // Three bytes at offset 7 of a discarded chunk: the 16 bytes read back must be 7 zeros, the 3
    // bytes and 6 zeros.
    ASSERT_EQ(vm_write(second + 4 * MiB + 7, fresh.data(), 3), VM_OK);
    ASSERT_EQ(vm_read(back.data(), second + 4 * MiB, 16), VM_OK);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 16),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, fresh[0], fresh[1], fresh[2], 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(vm_free(second), VM_OK);
}

// Renewals that cannot take the memory over still give a store of zeros and
// release the old one: sizes far from the old store's, no old store, a store
// folder named; one that cannot make a store leaves the old one alone.
TEST_F(VmPoolInMemory, ARenewalThatCannotReuseStillGivesAZeroStore)
{
    constexpr uint64_t MiB = 1u << 20;
    kova::test::ScratchFolder folder;
    const struct {
        uint64_t oldSize, newSize;
        bool inFolder;
    } cases[] = {{4 * MiB, 9 * MiB, false}, {8 * MiB, 3 * MiB, false}, {0, 2 * MiB, false}, {4 * MiB, 4 * MiB, true}};
    for (const auto& c : cases) {
        // Set anew in each round and undone at its end, so a folder named for one case does not
        // leak into the next.
        kova::test::ScopedEnv storeFolder("KOVATRON_VMPOOL_DIR", c.inFolder ? folder.path().c_str() : nullptr);
        uint64_t old = 0;
        if (c.oldSize) {
            old = vm_alloc(c.oldSize);
            const auto bytes = pattern(size_t(c.oldSize), 5);
            ASSERT_EQ(vm_write(old, bytes.data(), bytes.size()), VM_OK);
        }
        // With an old size of 0 the handle passed is 0, and the renewal has to act like a plain
        // allocation.
        const uint64_t renewed = vm_renew(old, c.newSize);
        ASSERT_NE(renewed, 0u) << c.newSize;
        std::vector<uint8_t> back(size_t(c.newSize), 1);
        if (old) {
            EXPECT_EQ(vm_read(back.data(), old, 1), VM_ERR_HANDLE);
        }
        ASSERT_EQ(vm_read(back.data(), renewed, back.size()), VM_OK);
        EXPECT_EQ(std::count(back.begin(), back.end(), 0), ptrdiff_t(back.size()));
        // The first byte past the new size is out of range, so the store has the size asked for
        // and not the old one.
        EXPECT_EQ(vm_read(back.data(), renewed + c.newSize, 1), VM_ERR_RANGE);
        EXPECT_EQ(vm_free(renewed), VM_OK);
    }
    // No store can be made: the old one stays as it was.
    const uint64_t old = vm_alloc(MiB);
    const auto bytes = pattern(size_t(MiB), 7);
    ASSERT_EQ(vm_write(old, bytes.data(), bytes.size()), VM_OK);
    // Both sizes are refused by vm_alloc as well. The old handle must stay alive with its bytes,
    // so a caller may go on using it after a failed renewal.
    EXPECT_EQ(vm_renew(old, 0), 0u);
    EXPECT_EQ(vm_renew(old, vm_max_store_size() + 1), 0u);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_EQ(vm_read(back.data(), old, back.size()), VM_OK);
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(vm_free(old), VM_OK);
}

// Memory someone still reads is never handed on: readers of the old store see its
// bytes whole until its handle is dead, while the new store is written at once.
TEST_F(VmPoolInMemory, ARenewalNeverHandsOnMemoryStillBeingRead)
{
    constexpr size_t size = 8u << 20;
    const auto old = pattern(size, 3);
    const auto fresh = pattern(size, 200);
    // Whether a read overlaps the renewal depends on timing, so the race is run 20 times.
    for (int round = 0; round < 20; ++round) {
        const uint64_t store = vm_alloc(size);
        ASSERT_EQ(vm_write(store, old.data(), old.size()), VM_OK);
        std::vector<std::unique_ptr<kova::test::StoreReader>> readers;
        for (size_t t = 0; t < 3; ++t)
            readers.push_back(std::make_unique<kova::test::StoreReader>(store, old, 1u << 20, t << 20));
        const uint64_t renewed = vm_renew(store, size);
        // The readers run until the handle is dead. Without this free, a failed renewal would
        // leave the assertion below waiting for them as it returns.
        if (renewed == 0) vm_free(store);  // the readers end
        ASSERT_NE(renewed, 0u);
        // Written at once, while readers may still be busy. Memory handed on too early would show
        // them bytes of the fresh pattern, which differs from the old one at every position.
        ASSERT_EQ(vm_write(renewed, fresh.data(), fresh.size()), VM_OK);
        for (auto& reader : readers) EXPECT_TRUE(reader->readOnlyItsBytes()) << round;
        std::vector<uint8_t> back(size);
        ASSERT_EQ(vm_read(back.data(), renewed, size), VM_OK);
        EXPECT_TRUE(back == fresh);
        vm_free(renewed);
    }
}

// A store over the caller's memory: writes land in that memory, reads see what the
// caller put there, and neither a discard nor the free takes the memory away.
TEST_F(VmPool, AnAttachedStoreIsTheCallersMemory)
{
    constexpr uint64_t MiB = 1u << 20;
    // The odd 7 bytes give the store a short last chunk. The vector must not be resized while
    // attached, since that could move its memory.
    std::vector<uint8_t> memory = pattern(size_t(2 * MiB + 7), 3);
    const uint64_t h = vm_attach(memory.data(), memory.size());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(filesInFolder(), 0u) << "no backing file, even with a store folder named";

    std::vector<uint8_t> back(10);
    ASSERT_EQ(vm_read(back.data(), h + MiB, back.size()), VM_OK);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), memory.begin() + MiB));
    const auto data = pattern(300, 9);
    ASSERT_EQ(vm_write(h + MiB - 100, data.data(), data.size()), VM_OK);  // across a chunk edge
    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin() + MiB - 100));
    // One of the two bytes would fit, but the write is refused whole, so the caller's last byte
    // stays as it was.
    EXPECT_EQ(vm_write(h + memory.size() - 1, data.data(), 2), VM_ERR_RANGE);

    const std::vector<uint8_t> before = memory;
    // The call succeeds but, unlike on the pool's own stores, the bytes stay and do not turn to
    // zeros.
    EXPECT_EQ(vm_discard(h, memory.size()), VM_OK);
    EXPECT_EQ(memory, before);
    // No backing file exists, so the pool has to write the region out to give it a path.
    const char16_t* path = vm_getPtrPath(h + 5, 100);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(fileBytes(std::u16string{path}), std::vector<uint8_t>(before.begin() + 5, before.begin() + 105));

    EXPECT_EQ(vm_free(h), VM_OK);
    EXPECT_EQ(vm_read(back.data(), h, 1), VM_ERR_HANDLE);
    EXPECT_EQ(memory, before) << "the memory stays the caller's";
    EXPECT_EQ(vm_attach(nullptr, 10), 0u);
    EXPECT_EQ(vm_attach(memory.data(), 0), 0u);
}

TEST_F(VmPool, RemovesFilesLeftByEndedProcesses)
{
    // A child that has ended and been reaped supplies a process ID that no longer belongs to a
    // running process. _exit leaves without running the parent's exit handlers or flushing its
    // copied buffers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const fs::path leftover = folder_ / ("kovatron-vm-" + std::to_string(child) + "-1.bin");
    // Shares the prefix but carries no process ID, so the clean-up has to leave it alone.
    const fs::path foreign = folder_ / "kovatron-vm-notes.txt";
    std::ofstream(leftover) << "stale";
    std::ofstream(foreign) << "kept";

    // The clean-up is expected as part of making a store; nothing else in the test triggers it.
    const uint64_t h = vm_alloc(16);
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(foreign));
    vm_free(h);
}

}  // namespace
