// The project file's byte format: record sizes, area offsets, the format's CRC and
// little-endian field access. Records are built field by field in zero-filled
// buffers; nothing here depends on how a compiler lays out a struct.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kova::project {

inline constexpr std::string_view kMagic = "Kovatron Prj";  // 12 bytes, no terminator

inline constexpr uint32_t kHeadSize = 132;
inline constexpr uint32_t kGuiSize = 4400;
inline constexpr uint32_t kChipInfoSize = 256;
inline constexpr uint32_t kStringInfoSize = 288;
inline constexpr uint32_t kNandInfoSize = 128;
inline constexpr uint32_t kCnttstSize = 72;
inline constexpr uint32_t kCounterSize = 172;
inline constexpr uint32_t kImageInfoSize = 116;

inline constexpr uint32_t kGuiAreaOffset = 0x100;
inline constexpr uint32_t kGuiAreaStride = 0x1200;   // per image
inline constexpr uint32_t kNandInfoAreaStride = 0x100;
inline constexpr uint32_t kHeadCrcSpan = 0x440;      // header check value covers 1088 bytes
inline constexpr uint32_t kSerialStreamBlock = 65536;
inline constexpr uint32_t kStreamCrcBlock = 512;
// The header keeps the image count in one byte, so the NAND form holds at most 255 images.
inline constexpr uint32_t kMaxImages = 255;
// Room for the ID bytes in the chip-settings record (0x55 up to the next field at 0x62).
inline constexpr uint32_t kMaxIdBytes = 0x62 - 0x55;

// Record tags (first byte; the second byte of each tagged record is 0x0A).
enum : uint8_t {
    kTagChipInfo = 2,
    kTagStringInfo = 3,
    kTagImageInfo = 5,
    kTagCnttst = 6,
    kTagGui = 8,
    kTagCounter = 9,
};

// Header fields.
namespace head {
inline constexpr uint32_t kQuorFlag = 19;
inline constexpr uint32_t kChipInfoOffset = 24;
inline constexpr uint32_t kStringInfoOffset = 28;
inline constexpr uint32_t kNandInfoOffset = 32;
inline constexpr uint32_t kCountByte = 36;
inline constexpr uint32_t kPartitionFlag = 37;
inline constexpr uint32_t kGuardValue = 38;
inline constexpr uint32_t kNandFlag = 39;
inline constexpr uint32_t kImageInfoOffset = 40;
inline constexpr uint32_t kCnttstOffset = 100;
inline constexpr uint32_t kImageLength = 104;
inline constexpr uint32_t kCounterOffset = 112;
inline constexpr uint32_t kImageCount = 116;
inline constexpr uint32_t kCheckValue = 120;
inline constexpr uint32_t kGuiOffset = 124;
}  // namespace head

// Where the areas lie for a project of n images (the serial-flash form is n = 1).
struct ProjectLayout {
    uint32_t gui = kGuiAreaOffset;
    uint32_t chipInfo = 0;
    uint32_t stringInfo = 0;
    uint32_t nandInfo = 0;
    uint32_t cnttst = 0;
    uint32_t counter = 0;
    uint32_t imageInfo = 0;
    uint32_t firmware = 0;

    static ProjectLayout ForImageCount(uint32_t n);
    uint32_t guiRecord(uint32_t i) const { return gui + i * kGuiSize; }
    uint32_t nandInfoRecord(uint32_t i) const { return nandInfo + i * kNandInfoSize; }
    uint32_t imageInfoRecord(uint32_t i) const { return imageInfo + i * kImageInfoSize; }
};

// Rounds up to a multiple of 512 in 32-bit arithmetic, as the format's offsets are.
constexpr uint32_t RoundUp512(uint32_t value) { return (value + 511u) & ~511u; }

// The format's CRC step: a CRC-16/CCITT-FALSE whose 32-bit register is never
// reduced, so its high half collects the bits shifted out of bit 15. Start a
// computation with 0xFFFF and carry the returned register into the next call.
uint32_t ProjectCrc16(const uint8_t* data, size_t length, uint32_t reg = 0xFFFF);
// Advances the register over `count` copies of one byte.
uint32_t ProjectCrc16Fill(uint8_t byte, uint64_t count, uint32_t reg);

// Image streams: `length` bytes written as whole pieces of `piece` bytes (none when
// the piece size is 0), then the CRC block. A NAND image without spare bytes stores
// only the main bytes of its pages: (length / pageWithSpare) program units.
constexpr uint64_t StreamPaddedLength(uint64_t length, uint32_t piece)
{
    return piece ? (length + piece - 1) / piece * piece : length;
}
constexpr uint64_t NandStreamLength(uint32_t length, bool withSpare, uint32_t pageWithSpare, uint32_t unit)
{
    if (withSpare) return length;
    return pageWithSpare ? uint64_t(length / pageWithSpare) * unit : 0;
}

// A fixed-size record with little-endian field access.
template <size_t N>
struct Record {
    std::array<uint8_t, N> bytes{};

    static constexpr size_t size() { return N; }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    void clear() { bytes.fill(0); }

    void put8(size_t at, uint32_t v) { bytes.at(at) = uint8_t(v); }
    void put16(size_t at, uint32_t v) { put8(at, v); put8(at + 1, v >> 8); }
    void put32(size_t at, uint32_t v) { put16(at, v); put16(at + 2, v >> 16); }
    uint8_t get8(size_t at) const { return bytes.at(at); }
    uint16_t get16(size_t at) const { return uint16_t(get8(at) | get8(at + 1) << 8); }
    uint32_t get32(size_t at) const { return get16(at) | uint32_t(get16(at + 2)) << 16; }
    void putBytes(size_t at, const void* src, size_t length)
    {
        if (at + length > N) length = at < N ? N - at : 0;
        std::memcpy(bytes.data() + at, src, length);
    }
};

using HeadInfo = Record<kHeadSize>;
using GuiInfo = Record<kGuiSize>;
using ChipInfo = Record<kChipInfoSize>;
using StringInfo = Record<kStringInfoSize>;
using NandInfo = Record<kNandInfoSize>;
using CnttstInfo = Record<kCnttstSize>;
using CounterInfo = Record<kCounterSize>;
using ImageInfo = Record<kImageInfoSize>;

// The header check value: the format's CRC over the header with its check field 0,
// followed by zero bytes up to 1088 bytes; the whole 32-bit register.
uint32_t HeadCheckValue(const HeadInfo& head);

// An image stream's CRC recomputed from the stream's bytes as they pass by: the
// first `span` bytes (the pieces, filler included) enter it, later ones do not.
class StreamCrc {
public:
    explicit StreamCrc(uint64_t span) : span_(span) {}
    void add(const uint8_t* data, size_t length);
    uint64_t span() const { return span_; }
    uint64_t taken() const { return taken_; }
    uint16_t value() const { return uint16_t(reg_); }

private:
    uint64_t span_;
    uint64_t taken_ = 0;
    uint32_t reg_ = 0xFFFF;
};

// 8-bit text fields: Windows-1252, cut to the field size minus one, zero-terminated.
// Text that holds a character without a code is stored empty.
void PutText8(uint8_t* field, size_t fieldSize, const std::u16string& text);
// The image-name field keeps up to the whole field without a terminator.
void PutName8(uint8_t* field, size_t fieldSize, const std::u16string& text);
// Reads an 8-bit text up to its first zero byte (or the field's end).
std::u16string GetText8(const uint8_t* field, size_t fieldSize);
// UTF-16LE text fields: up to fieldSize / 2 units, zero-padded.
void PutText16(uint8_t* field, size_t fieldSize, const std::u16string& text);
std::u16string GetText16(const uint8_t* field, size_t fieldSize);

// "0x1A2B": how offsets appear in the reasons a damaged file is refused with.
std::string HexText(uint64_t value);

// The part of a path after its last '/' or '\' (the whole path when it has none).
std::u16string FileNameOf(const std::u16string& path);

}  // namespace kova::project
