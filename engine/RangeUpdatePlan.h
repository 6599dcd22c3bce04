// The content plan of a range update: which erase segments of the chip must
// change for the wanted content, and the wanted content itself (the chip's old
// bytes with the image laid over the download range). Plain functions, so that
// every case can be tested without a chip.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "kova/AddressRange.h"

namespace kova::engine {

// Erase segments: their size and the start of each listed segment, ascending.
struct CSegmentList {
    uint32_t segmentSize = 0;
    std::vector<uint32_t> starts;
};

// Every byte is 0xFF (true for no bytes).
bool IsAllFF(std::span<const uint8_t> bytes);

// The segments (of list.segmentSize bytes, from address 0) in which old and new
// differ, over the bytes both hold.
void CollectDifferingSegments(CSegmentList& list, std::span<const uint8_t> oldBytes,
                              std::span<const uint8_t> newBytes);

// The segments of `differing` whose old content is not blank, in its order.
CSegmentList SelectNonBlankSegments(const CSegmentList& differing, uint32_t seg, std::span<const uint8_t> oldBytes);

// Whether a segment size allows the segment-wise update (a power of two, whole
// 512-byte program units).
bool IsUsableSegment(uint32_t seg);

// The preferences of one update, as the batch sequence leaves them.
struct UpdateSettings {
    address_util::CAddressRange download;  // [S, E): where the image goes
    uint32_t imageSize = 0;                // F
    uint32_t segment = 0;                  // the chip's erase unit
    int option = 3;                        // Batch_SelectedOption 3, 4 or 5
    uint32_t lockStart = 0, lockLength = 0;
    bool regionErase = false;              // option 5: the region beyond the image is erased
    uint32_t regionLength = 0;             // option 5: the selected region's length
};

// The bytes the segment-wise update reads from address 0: up to the download
// end, or the lock range's end when that is larger (option 4), rounded up to
// whole segments and bounded by the chip.
uint32_t UpdateReadEnd(const UpdateSettings& s, uint32_t chipSize);

// How many image bytes the wanted content takes (from the image's start).
uint32_t ImageBytesForUpdate(const UpdateSettings& s, uint32_t readEnd);

// The bytes of the first contentSize bytes that option 4 keeps as the chip holds
// them where the image would go: its lock range inside [S, E); empty for any other
// option, and when the lock range starts beyond the image.
address_util::CAddressRange KeptRange(const UpdateSettings& s, uint64_t contentSize);

// What a range update kept of the chip: the kept range and its bytes as the chip
// held them before the update erased anything, with the batch option and lock
// range that chose it. A verify compares the chip's bytes there with these, and
// only while those settings stand.
struct KeptBytes {
    address_util::CAddressRange range;
    std::vector<uint8_t> bytes;
    int option = 0;
    uint32_t lockStart = 0, lockLength = 0;

    // The kept range of `content` (the chip's bytes from address 0, as read before
    // any erase) under the settings s; empty when s keeps nothing.
    static KeptBytes Of(const UpdateSettings& s, std::span<const uint8_t> content);
    bool empty() const { return bytes.empty(); }
    // Whether these settings are the ones the range was kept under.
    bool keptUnder(int batchOption, uint32_t lockFrom, uint32_t lockBytes) const
    {
        return option == batchOption && lockStart == lockFrom && lockLength == lockBytes;
    }
};

// The wanted content of the chip's first oldBytes.size() bytes: the old bytes,
// the image at S (its length by the option's rule), for option 5 with region
// erase the rest of the region blank, and for option 4 the kept range as the
// chip holds it. Every copy is bounded by the image, the content and the chip.
std::vector<uint8_t> BuildUpdateContent(const UpdateSettings& s, std::span<const uint8_t> oldBytes,
                                        std::span<const uint8_t> image);

// The whole-chip update: lays the image over [S, E) of the chip's content, but for
// the kept range, which keeps the content's bytes. With the fill 0xFF the whole
// download range is replaced (blank after the image); with another fill only the
// image's bytes are.
void LayImageOverChip(std::vector<uint8_t>& content, const address_util::CAddressRange& download,
                      std::span<const uint8_t> image, uint8_t fill, const address_util::CAddressRange& kept = {});

}  // namespace kova::engine
