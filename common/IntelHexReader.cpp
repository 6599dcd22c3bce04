#include "IntelHexReader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ImageText.h"

namespace kova::image {

namespace {

enum class AddressMode { None, Segment, Linear, LinearThenSegment };

// The longest record: count, offset (2), type, 255 data bytes and the checksum.
constexpr size_t kMaxRecordBytes = 1 + 2 + 1 + 255 + 1;

}  // namespace

bool ParseIntelHex(std::string_view text, ImageSink& image, std::string* error, bool* ended)
{
    AddressMode mode = AddressMode::None;
    uint32_t segment = 0;
    uint32_t upperLinear = 0;
    bool endSeen = false;
    uint8_t record[kMaxRecordBytes];
    char bad = 0;

    TextLines lines(text);
    for (std::string_view line; lines.next(line);) {
        const int number = lines.number();
        if (line.empty() || line[0] != ':') {
            if (endSeen) continue;  // anything may follow the end record
            return FailAt(error, number, "the line does not start with \":\".");
        }
        const std::string_view digits = line.substr(1);
        if (digits.size() < 2 || !DecodeHexBytes(digits.substr(0, 2), record, &bad)) {
            return FailAt(error, number,
                          digits.size() < 2 ? "the record has no byte count."
                                            : std::string("\"") + bad + "\" is not a hexadecimal digit.");
        }
        const size_t count = record[0];
        const size_t recordBytes = count + 5;
        if (digits.size() < 2 * recordBytes)
            return FailAt(error, number, "the record has fewer digits than its byte count needs.");
        if (!DecodeHexBytes(digits.substr(0, 2 * recordBytes), record, &bad))
            return FailAt(error, number, std::string("\"") + bad + "\" is not a hexadecimal digit.");
        uint8_t sum = 0;
        for (size_t i = 0; i < recordBytes; ++i) sum = uint8_t(sum + record[i]);
        if (sum != 0) {
            char what[96];
            std::snprintf(what, sizeof what, "bad record checksum %02X (the record's bytes need %02X).",
                          record[recordBytes - 1], uint8_t(record[recordBytes - 1] - sum));
            return FailAt(error, number, what);
        }

        if (!OnlySpaceAfter(digits.substr(2 * recordBytes)))
            return FailAt(error, number, "characters follow the record's checksum.");

        const uint32_t offset = uint32_t(record[1]) << 8 | record[2];
        const uint8_t type = record[3];
        const uint8_t* data = record + 4;
        switch (type) {
        case 0: {
            // Full addresses: data beyond the window is refused, never wrapped.
            uint64_t address;
            if (mode == AddressMode::Segment)
                address = uint64_t(segment) * 16;
            else if (mode == AddressMode::LinearThenSegment)
                address = (uint64_t(upperLinear) * 0x1000 + segment) * 16;
            else
                address = uint64_t(upperLinear) * 0x10000;
            address += offset;
            if (count == 0) return FailAt(error, number, "a data record with a byte count of 0.");
            if (address + count > kHexWindow)
                return FailAt(error, number, OutsideWindowReason(address, kHexWindow, "Intel HEX"));
            if (!image.put(address, data, count)) return FailWith(error, image.reason());
            break;
        }
        case 1:
            endSeen = true;
            break;
        case 2:
        case 4: {
            if (count < 2) return FailAt(error, number, "the address record holds fewer than 2 bytes.");
            const uint32_t value = uint32_t(data[0]) << 8 | data[1];
            if (type == 4) {
                upperLinear = value;
                mode = AddressMode::Linear;
            } else {
                segment = value;
                if (mode == AddressMode::None) mode = AddressMode::Segment;
                else if (mode == AddressMode::Linear) mode = AddressMode::LinearThenSegment;
            }
            break;
        }
        default:
            break;  // start addresses and unknown types carry nothing for the image
        }
    }
    if (ended) *ended = endSeen;
    return true;
}

bool ParseIntelHex(std::string_view text, uint8_t fill, std::vector<uint8_t>& image, std::string* error)
{
    VectorImage built(fill, std::min<uint64_t>(kHexWindow, text.size() / 2));
    if (!ParseIntelHex(text, built, error)) return false;
    image.swap(built.bytes());
    return true;
}

}  // namespace kova::image
