// A thread that reads a memory store over and over, piece by piece, while a test
// replaces or frees it: every piece must hold the bytes the store was given,
// until the store's handle is dead (or the test's wait limit has passed: a store
// never freed counts as wrong). Catches memory handed on while still read.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kova/lib/vmpool.h"
#include "kova/testsupport/WaitUntil.h"

namespace kova::test {

class StoreReader {
public:
    // Reads `store`, which holds `bytes`, from `start` on in pieces of `piece`
    // bytes; returns once it has read the first piece.
    StoreReader(uint64_t store, const std::vector<uint8_t>& bytes, size_t piece, size_t start = 0)
        : thread_([this, store, &bytes, piece, start] {
              std::vector<uint8_t> buffer(piece);
              const auto end = std::chrono::steady_clock::now() + kWaitLimit;
              for (size_t at = start;; at = (at + piece) % bytes.size()) {
                  if (std::chrono::steady_clock::now() > end) {
                      wrong_ = true;
                      return;
                  }
                  const int rc = vm_read(buffer.data(), store + at, piece);
                  started_ = true;
                  if (rc == VM_ERR_HANDLE) return;
                  if (rc != VM_OK || !std::equal(buffer.begin(), buffer.end(), bytes.begin() + ptrdiff_t(at))) {
                      wrong_ = true;
                      return;
                  }
              }
          })
    {
        WaitUntil([this] { return started_.load(); });
    }
    ~StoreReader()
    {
        if (thread_.joinable()) thread_.join();
    }
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // Waits for the store's handle to die; true when every piece held its bytes.
    bool readOnlyItsBytes()
    {
        if (thread_.joinable()) thread_.join();
        return !wrong_;
    }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> wrong_{false};
    std::thread thread_;
};

}  // namespace kova::test
