/*
 * Supplies the low-level pieces of the project format: where each area starts, the checksum, and
 * text fields of fixed size. The checksum takes and returns its whole register, so a long run can
 * be computed in pieces, which the header check and the stream checksum both depend on. Text is
 * stored either as Windows-1252 bytes or as little-endian 16-bit units, padded with zeros, and the
 * readers stop at the first zero or at the field's end.
 */
#include "ProjectFormat.h"

#include <algorithm>
#include <cstdio>

#include "kova/platform/TextCodec.h"

namespace kova::project {

ProjectLayout ProjectLayout::ForImageCount(uint32_t n)
{
    ProjectLayout layout;
    // Each area starts where the one before it ends, so a changed size moves everything after it.
    // The string record lies 0x100 past the chip record and the NAND area 0x300 past it, whatever
    // n is.
    layout.chipInfo = kGuiAreaOffset + n * kGuiAreaStride;
    layout.stringInfo = layout.chipInfo + 0x100;
    layout.nandInfo = layout.stringInfo + 0x200;
    layout.cnttst = layout.nandInfo + n * kNandInfoAreaStride;
    layout.counter = layout.cnttst + 0x100;
    layout.imageInfo = layout.counter + 0x100;
    layout.firmware = RoundUp512(layout.imageInfo + n * kImageInfoSize);
    return layout;
}

namespace {

// Per bit the register shifts left (XOR 0x1021 when bit 15 was set) and then takes
// 0x1021 once more for a set data bit: the low half is the CRC-16/CCITT state and
// the high half the bits shifted out. A byte step is two table look-ups: the
// classic CRC table for the low half, and the eight bits that leave bit 15.
struct CrcTables {
    uint16_t low[256];
    uint8_t out[256];

    CrcTables()
    {
        for (uint32_t index = 0; index < 256; ++index) {
            // Runs eight zero data bits through the register for each possible upper byte. Index 1
            // starts as 0x100 and reaches bit 15 before the eighth shift, giving low 0x1021 and
            // out 1.
            uint32_t reg = index << 8;
            uint8_t shiftedOut = 0;
            for (int bit = 0; bit < 8; ++bit) {
                shiftedOut = uint8_t(shiftedOut << 1 | (reg >> 15 & 1));
                reg = (reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1;
            }
            low[index] = uint16_t(reg);
            out[index] = shiftedOut;
        }
    }
};

const CrcTables& tables()
{
    static const CrcTables instance;
    return instance;
}

inline uint32_t crcStep(const CrcTables& t, uint8_t byte, uint32_t reg)
{
    // Data bits act like register bits arriving at bit 15, so both are combined into one index.
    // From register 0, byte 1 gives index 1 and low 0x1021; out is 1 XOR 1 = 0, as no bit really
    // left the register.
    uint8_t index = uint8_t((reg >> 8) ^ byte);
    uint32_t low = uint16_t(reg << 8) ^ t.low[index];
    uint32_t shiftedOut = uint8_t(t.out[index] ^ byte);
    return (reg << 8 & 0xFF000000u) | shiftedOut << 16 | low;
}

}  // namespace

uint32_t ProjectCrc16(const uint8_t* data, size_t length, uint32_t reg)
{
    const CrcTables& t = tables();
    for (size_t i = 0; i < length; ++i) reg = crcStep(t, data[i], reg);
    return reg;
}

uint32_t ProjectCrc16Fill(uint8_t byte, uint64_t count, uint32_t reg)
{
    const CrcTables& t = tables();
    for (uint64_t i = 0; i < count; ++i) reg = crcStep(t, byte, reg);
    return reg;
}

uint32_t HeadCheckValue(const HeadInfo& head)
{
    // The stored value cannot cover itself, so it counts as 0 in a copy. The sum then runs on over
    // zeros up to kHeadCrcSpan bytes.
    HeadInfo covered = head;
    covered.put32(head::kCheckValue, 0);
    return ProjectCrc16Fill(0, kHeadCrcSpan - kHeadSize, ProjectCrc16(covered.data(), covered.size()));
}

void StreamCrc::add(const uint8_t* data, size_t length)
{
    // Bytes beyond the span are ignored: with a span of 10 and 8 taken, a 5-byte piece adds 2.
    const size_t n = size_t(std::min<uint64_t>(length, span_ - taken_));
    reg_ = ProjectCrc16(data, n, reg_);
    taken_ += n;
}

namespace {

// Windows-1252 bytes of the text, or nothing when a character has no code there.
std::string toCp1252OrEmpty(const std::u16string& text)
{
    std::string bytes = platform::Utf16ToCp1252(text);
    // Converting back and comparing finds lost characters; such text is stored empty, not altered.
    if (platform::Cp1252ToUtf16(bytes) != text) return {};
    return bytes;
}

}  // namespace

void PutText8(uint8_t* field, size_t fieldSize, const std::u16string& text)
{
    std::string bytes = toCp1252OrEmpty(text);
    // One byte is kept for the final zero, so an 8-byte field holds 7 characters. The field size
    // must be at least 1.
    size_t n = std::min(bytes.size(), fieldSize - 1);
    std::memcpy(field, bytes.data(), n);
    std::memset(field + n, 0, fieldSize - n);
}

void PutName8(uint8_t* field, size_t fieldSize, const std::u16string& text)
{
    std::string bytes = toCp1252OrEmpty(text);
    // A name may fill the whole field with no final zero, which GetText8 handles by stopping at
    // the field's end.
    size_t n = std::min(bytes.size(), fieldSize);
    std::memcpy(field, bytes.data(), n);
    std::memset(field + n, 0, fieldSize - n);
}

std::u16string GetText8(const uint8_t* field, size_t fieldSize)
{
    const uint8_t* end = std::find(field, field + fieldSize, uint8_t(0));
    return platform::Cp1252ToUtf16(std::string_view(reinterpret_cast<const char*>(field), size_t(end - field)));
}

void PutText16(uint8_t* field, size_t fieldSize, const std::u16string& text)
{
    size_t units = std::min(text.size(), fieldSize / 2);
    std::memset(field, 0, fieldSize);
    for (size_t i = 0; i < units; ++i) {
        field[2 * i] = uint8_t(text[i]);
        field[2 * i + 1] = uint8_t(text[i] >> 8);
    }
}

std::u16string GetText16(const uint8_t* field, size_t fieldSize)
{
    std::u16string text;
    // An odd last byte is not half of a unit and is ignored.
    for (size_t i = 0; i + 1 < fieldSize; i += 2) {
        char16_t unit = char16_t(field[i] | field[i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

std::string HexText(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::u16string FileNameOf(const std::u16string& path)
{
    // Both separators count; a path that ends in one gives an empty name.
    size_t cut = path.find_last_of(u"/\\");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace kova::project
