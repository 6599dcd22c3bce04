/*
 * Works out a range update as arithmetic on byte vectors and spans, with no state between calls.
 * UpdateReadEnd sets how much old content is needed, BuildUpdateContent lays the image over it,
 * and CollectDifferingSegments compares the two to find the segments to change. ImageLength and
 * IsLockCase hold the option rules behind the byte count, the kept range and the built content, so
 * a change there moves them together. Starts and lengths are added in 64 bits before they are
 * bounded, because their sum can pass 32 bits.
 */
#include "RangeUpdatePlan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kova::engine {

namespace {

constexpr uint32_t kProgramUnit = 512;

// Copies `from` into `to` at `at`, as far as `to` reaches.
void CopyInto(std::vector<uint8_t>& to, uint64_t at, std::span<const uint8_t> from)
{
    // An offset past the end would make the subtraction below wrap and leave the copy unbounded.
    if (at >= to.size()) return;
    const size_t n = size_t(std::min<uint64_t>(from.size(), to.size() - at));
    std::copy_n(from.begin(), n, to.begin() + ptrdiff_t(at));
}

void FillInto(std::vector<uint8_t>& to, uint64_t from, uint64_t end, uint8_t value)
{
    end = std::min<uint64_t>(end, to.size());
    if (from < end) std::fill(to.begin() + ptrdiff_t(from), to.begin() + ptrdiff_t(end), value);
}

}  // namespace

bool IsAllFF(std::span<const uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

void CollectDifferingSegments(CSegmentList& list, std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes)
{
    // Cleared before the zero-size return, so a reused list never keeps starts from an earlier
    // call.
    list.starts.clear();
    const uint64_t seg = list.segmentSize;
    const uint64_t size = std::min(oldBytes.size(), newBytes.size());
    if (seg == 0) return;
    for (uint64_t at = 0; at < size; at += seg) {
        // The last segment may be short: 10000 bytes in 4096-byte segments end with a comparison
        // of 1808 bytes.
        const size_t n = size_t(std::min(seg, size - at));
        if (std::memcmp(oldBytes.data() + at, newBytes.data() + at, n) != 0) list.starts.push_back(uint32_t(at));
    }
}

CSegmentList SelectNonBlankSegments(const CSegmentList& differing, uint32_t seg, std::span<const uint8_t> oldBytes)
{
    CSegmentList out{seg, {}};
    for (uint32_t start : differing.starts) {
        // subspan needs an offset inside the span, so starts beyond the old content are dropped.
        if (start >= oldBytes.size()) continue;
        if (!IsAllFF(oldBytes.subspan(start, std::min<size_t>(seg, oldBytes.size() - start))))
            out.starts.push_back(start);
    }
    return out;
}

// A power of two from 512 up is a multiple of 512: 4096 passes, 256 is too small, 1536 has two
// bits set.
bool IsUsableSegment(uint32_t seg) { return seg >= kProgramUnit && std::has_single_bit(seg); }

uint32_t UpdateReadEnd(const UpdateSettings& s, uint32_t chipSize)
{
    uint64_t end = s.download.end;
    if (s.option == 4 && s.lockLength > 0) end = std::max<uint64_t>(end, uint64_t(s.lockStart) + s.lockLength);
    // Rounds up before the chip bound is applied: an end of 0x12345 with 0x1000-byte segments
    // becomes 0x13000.
    if (s.segment != 0) end = (end + s.segment - 1) / s.segment * s.segment;
    return uint32_t(std::min<uint64_t>(end, chipSize));
}

namespace {

// Only the lock's start is tested. A lock that ends at or below the download start still counts
// here, and KeptRange then finds it empty.
bool IsLockCase(const UpdateSettings& s)
{
    // The lock range lies where the image would go.
    return s.option == 4 && s.lockLength > 0 && uint64_t(s.lockStart) < uint64_t(s.download.start) + s.imageSize;
}

// The image bytes the option lays at S, before any bound by content or chip.
uint64_t ImageLength(const UpdateSettings& s)
{
    const uint64_t F = s.imageSize;
    const uint64_t range = s.download.end > s.download.start ? s.download.end - s.download.start : 0;
    if (s.option == 3 || IsLockCase(s)) return std::min(F, range);
    if (s.option == 5 && !s.regionErase) return std::min<uint64_t>(F, s.regionLength);
    return F;
}

}  // namespace

uint32_t ImageBytesForUpdate(const UpdateSettings& s, uint32_t readEnd)
{
    const uint32_t S = s.download.start;
    if (S >= readEnd) return 0;
    return uint32_t(std::min<uint64_t>(ImageLength(s), readEnd - S));
}

address_util::CAddressRange KeptRange(const UpdateSettings& s, uint64_t contentSize)
{
    if (!IsLockCase(s)) return {};
    const uint64_t from = std::max<uint64_t>(s.lockStart, s.download.start);
    // The smallest bound wins: a lock [0x2000, 0xA000) with download end 0x5000 and 0x4000 content
    // bytes ends at 0x4000.
    const uint64_t end = std::min<uint64_t>({uint64_t(s.lockStart) + s.lockLength, s.download.end, contentSize});
    if (from >= end) return {};
    return {uint32_t(from), uint32_t(end)};
}

KeptBytes KeptBytes::Of(const UpdateSettings& s, std::span<const uint8_t> content)
{
    KeptBytes kept;
    kept.range = KeptRange(s, content.size());
    if (kept.range.end <= kept.range.start) return {};
    const auto bytes = content.subspan(kept.range.start, kept.range.length());
    kept.bytes.assign(bytes.begin(), bytes.end());
    kept.option = s.option;
    kept.lockStart = s.lockStart;
    kept.lockLength = s.lockLength;
    return kept;
}

std::vector<uint8_t> BuildUpdateContent(const UpdateSettings& s, std::span<const uint8_t> oldBytes,
                                        std::span<const uint8_t> image)
{
    std::vector<uint8_t> out(oldBytes.begin(), oldBytes.end());
    const uint64_t S = s.download.start;
    // The blank fill comes before the image, which then overwrites its front; the other order
    // would wipe the image.
    if (s.option == 5 && s.regionErase) FillInto(out, S, S + s.regionLength, 0xFF);
    CopyInto(out, S, image.first(size_t(std::min<uint64_t>(image.size(), ImageLength(s)))));
    // The kept range keeps the chip's bytes at their own addresses.
    const address_util::CAddressRange kept = KeptRange(s, out.size());
    CopyInto(out, kept.start, oldBytes.subspan(kept.start, kept.length()));
    return out;
}

void LayImageOverChip(std::vector<uint8_t>& content, const address_util::CAddressRange& download,
                      std::span<const uint8_t> image, uint8_t fill, const address_util::CAddressRange& kept)
{
    const uint64_t keptEnd = std::min<uint64_t>(kept.end, content.size());
    const uint64_t keptStart = std::min<uint64_t>(kept.start, keptEnd);
    // Saved before the image is laid, because content is changed in place and these bytes are put
    // back last.
    const std::vector<uint8_t> keptBytes(content.begin() + ptrdiff_t(keptStart), content.begin() + ptrdiff_t(keptEnd));
    const uint64_t S = download.start;
    uint64_t length = download.end > S ? download.end - S : 0;
    // For a 0x4000-byte range and a 0x1000-byte image, fill 0xFF blanks the 0x3000 bytes after the
    // image; another fill cuts the length to 0x1000, so the FillInto below writes nothing.
    if (fill != 0xFF) length = std::min<uint64_t>(length, image.size());
    const uint64_t imageBytes = std::min<uint64_t>(length, image.size());
    CopyInto(content, S, image.first(size_t(imageBytes)));
    FillInto(content, S + imageBytes, S + length, 0xFF);
    CopyInto(content, keptStart, keptBytes);
}

}  // namespace kova::engine
