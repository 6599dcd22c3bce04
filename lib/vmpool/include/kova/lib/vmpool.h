// vmpool: stores for large byte buffers (images, chip reads). A store is named by
// a 64-bit handle; the address of its byte k is handle + k. Every function may be
// called from any thread.
//
// Stores live in memory (anonymous memory, so that a first write never waits on
// a disk). When KOVATRON_VMPOOL_DIR names a folder they are files there instead,
// each removed when its store is freed or the process ends (and, after a crash,
// by the next process that opens a store in that folder). Memory or disk space is
// taken as bytes are first written; running out is an error result, never a fault.
#pragma once
#include <cstdint>

#include "kova/lib/Export.h"

KOVA_LIB_EXPORTS_BEGIN

// Results of the functions that return int.
enum vm_result : int {
    VM_OK = 0,
    VM_ERR_HANDLE = -1,   // no live store at that address
    VM_ERR_RANGE = -2,    // the range reaches past the end of the store
    VM_ERR_IO = -3,       // no memory or disk space left for the bytes
    VM_ERR_ARGUMENT = -4, // a null buffer with a non-zero length
    VM_DIFFERS = 1,       // vm_compare: a byte differs
};

// A new store of `size` bytes, all 0, or 0 when it cannot be made: size 0 or
// above vm_max_store_size(), more than the memory the system can still give (with
// what earlier stores may still claim), or no backing file.
uint64_t vm_alloc(uint64_t size);
// A store over `size` bytes of memory the caller owns and keeps alive until it
// frees the store (a chip read lands straight in the buffer its result lives in).
// Its bytes are the memory's as they are; vm_free only forgets the store, and
// vm_discard leaves the bytes as they are. 0 for size 0, a null memory or too
// many stores.
uint64_t vm_attach(uint8_t* memory, uint64_t size);
// Releases a store; later calls with its addresses fail with VM_ERR_HANDLE.
int vm_free(uint64_t handle);
// A new store of `size` bytes, all 0, that replaces the store `replaced`: that
// one is released (as vm_free) once the new one is made. A store in memory about
// as large as the new one (from half its size up) and used by no call at that
// moment hands its memory on to the new store, so that a buffer replaced by one of
// its size (an image by the next) costs no fresh memory. 0, with `replaced` left
// as it was, when no store can be made (as vm_alloc).
uint64_t vm_renew(uint64_t replaced, uint64_t size);
// Copies `length` bytes at `address` into dst. A range that reaches past the end
// copies the part inside the store, leaves the rest of dst as it was and returns
// VM_ERR_RANGE.
int vm_read(uint8_t* dst, uint64_t address, uint64_t length);
// Compares `length` bytes at `address` with `bytes` where both lie, copying
// neither. VM_OK when all are equal, VM_DIFFERS when one is not; `difference`,
// when given, receives the offset from `address` of the first byte that differs
// (`length` when none does). Bytes never written count as 0, as vm_read gives
// them. A range that reaches past the end compares nothing and returns VM_ERR_RANGE.
int vm_compare(uint64_t address, const uint8_t* bytes, uint64_t length, uint64_t* difference);
// Copies `length` bytes from src to `address`. A range that reaches past the end
// writes nothing and returns VM_ERR_RANGE.
int vm_write(uint64_t address, const uint8_t* src, uint64_t length);
// Gives back the memory (or disk space) of the bytes from `address` on, once the
// caller has no more use for them: they read as 0 afterwards. Only whole blocks of
// 1 MiB inside the range are given back; the other bytes keep their values. A
// range past the end gives back what lies inside the store and returns VM_ERR_RANGE.
int vm_discard(uint64_t address, uint64_t length);
// Path of a file that holds the `length` bytes from `address` (at most up to the
// end of the store); nullptr for an unknown address. A whole store gives its
// backing file, anything less a copy of the region; a store in memory always
// gives a copy in a memory file, named by its /proc descriptor path (readable by
// this process). The text stays valid until
// the next vm_getPtrPath of that store or until the store is freed.
const char16_t* vm_getPtrPath(uint64_t address, uint64_t length);

// Bytes all stores hold now (memory or disk taken by their written chunks).
uint64_t vm_bytes_in_use();

// The largest store vm_alloc makes (64 GiB).
uint64_t vm_max_store_size();

KOVA_LIB_EXPORTS_END
