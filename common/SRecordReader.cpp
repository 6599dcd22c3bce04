#include "SRecordReader.h"

#include <algorithm>
#include <cstdio>

#include "ImageText.h"

namespace kova::image {

namespace {

// Address bytes of the data records S1, S2, S3; 0 for the other types.
size_t addressBytesOf(char type)
{
    return type >= '1' && type <= '3' ? size_t(type - '0' + 1) : 0;
}

}  // namespace

bool ParseSRecords(std::string_view text, ImageSink& image, std::string* error, bool* whole)
{
    uint8_t record[1 + 255];
    bool endSeen = false;
    uint32_t dataRecords = 0;
    bool countDisagrees = false;
    char bad = 0;

    TextLines lines(text);
    for (std::string_view line; lines.next(line);) {
        const int number = lines.number();
        if (line.empty()) continue;
        if (line[0] != 'S') return FailAt(error, number, "the line does not start with \"S\".");
        if (line.size() < 2 || line[1] < '0' || line[1] > '9') continue;  // no record type of ours
        const char type = line[1];
        const std::string_view digits = line.substr(2);
        if (digits.size() < 2 || !DecodeHexBytes(digits.substr(0, 2), record, &bad)) {
            return FailAt(error, number,
                          digits.size() < 2 ? "the record has no byte count."
                                            : std::string("\"") + bad + "\" is not a hexadecimal digit.");
        }
        const size_t count = record[0];
        const size_t addressBytes = addressBytesOf(type);
        if (count < addressBytes + 1) {
            return FailAt(error, number, std::string("the byte count is too small for an S") + type + " record.");
        }
        if (digits.size() < 2 * (count + 1))
            return FailAt(error, number, "the record has fewer digits than its byte count needs.");
        if (!DecodeHexBytes(digits.substr(0, 2 * (count + 1)), record, &bad))
            return FailAt(error, number, std::string("\"") + bad + "\" is not a hexadecimal digit.");
        uint8_t sum = 0;
        for (size_t i = 0; i < count; ++i) sum = uint8_t(sum + record[i]);
        const uint8_t checksum = record[count];
        if (uint8_t(~sum) != checksum) {
            char what[96];
            std::snprintf(what, sizeof what, "bad record checksum %02X (the record's bytes need %02X).", checksum,
                          uint8_t(~sum));
            return FailAt(error, number, what);
        }
        if (!OnlySpaceAfter(digits.substr(2 * (count + 1))))
            return FailAt(error, number, "characters follow the record's checksum.");
        if (type >= '7') endSeen = true;  // the end record with the start address
        if (type == '5' || type == '6') {
            // The count of the data records before it, in 2 or 3 bytes.
            const size_t countBytes = type == '5' ? 2 : 3;
            uint32_t counted = 0;
            for (size_t i = 0; i < std::min(countBytes, count - 1); ++i) counted = counted << 8 | record[1 + i];
            if (count != countBytes + 1 || counted != (dataRecords & ((1u << 8 * countBytes) - 1)))
                countDisagrees = true;
        }
        if (addressBytes == 0) continue;  // header, count and end records
        ++dataRecords;

        uint64_t address = 0;
        for (size_t i = 0; i < addressBytes; ++i) address = address << 8 | record[1 + i];
        const size_t dataBytes = count - addressBytes - 1;
        if (dataBytes == 0) continue;
        // Data beyond the window is refused, never wrapped onto lower addresses.
        if (address + dataBytes > kSRecordWindow)
            return FailAt(error, number, OutsideWindowReason(address, kSRecordWindow, "S-record"));
        if (!image.put(address, record + 1 + addressBytes, dataBytes)) return FailWith(error, image.reason());
    }
    // Without an end record (this program writes none) the file counts as whole
    // unless its last line lacks its line ending or a count record disagrees.
    const bool lastLineEnded = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    if (whole) *whole = endSeen || (lastLineEnded && !countDisagrees);
    return true;
}

bool ParseSRecords(std::string_view text, uint8_t fill, std::vector<uint8_t>& image, std::string* error)
{
    VectorImage built(fill, std::min<uint64_t>(kSRecordWindow, text.size() / 2));
    if (!ParseSRecords(text, built, error)) return false;
    image.swap(built.bytes());
    return true;
}

}  // namespace kova::image
