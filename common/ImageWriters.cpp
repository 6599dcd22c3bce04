#include "ImageWriters.h"

#include "kova/platform/AtomicFileWriter.h"
#include "ImageText.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kova::image {

using platform::AtomicFileWriter;

namespace {

// Collects record text and hands it to the file in large pieces.
class RecordOutput {
public:
    explicit RecordOutput(AtomicFileWriter& file) : file_(file) { text_.reserve(kFlushSize + 1024); }

    void hexByte(uint8_t value) { text_.append(kHexPairs.of[value], 2); }
    void hex16(uint32_t value)
    {
        hexByte(uint8_t(value >> 8));
        hexByte(uint8_t(value));
    }
    void text(std::string_view value) { text_.append(value); }
    void endLine()
    {
        text_.append("\r\n");
        if (text_.size() >= kFlushSize) flush();
    }
    bool finish(std::string* error)
    {
        flush();
        return file_.commit(error);
    }

private:
    static constexpr size_t kFlushSize = 1 << 20;
    void flush()
    {
        file_.write(text_);
        text_.clear();
    }

    AtomicFileWriter& file_;
    std::string text_;
};

constexpr size_t kBinaryPiece = size_t(4) << 20;

// The bytes of memory the caller holds.
ByteSource MemorySource(const uint8_t* data)
{
    return [data](uint64_t offset, uint8_t* dst, size_t length) {
        std::memcpy(dst, data + offset, length);
        return true;
    };
}

// Tells `progress` the share of `done` in `size` when it has grown past `told`.
void Tell(const WriteProgress& progress, uint64_t done, uint64_t size, int& told)
{
    if (!progress) return;
    const int percent = size ? int(done * 100 / size) : 100;
    if (percent > told) progress(told = percent);
}

constexpr char kSourceFailed[] = "the bytes to write could not be read";

}  // namespace

bool WriteBinary(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error)
{
    return WriteBinary(file, size, MemorySource(data), error);
}

bool WriteBinary(const std::filesystem::path& file, uint64_t size, const ByteSource& bytes, std::string* error,
                 const WriteProgress& progress)
{
    AtomicFileWriter out;
    if (!out.open(file, error)) return false;
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(size, kBinaryPiece)));
    int told = -1;
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), size - done));
        if (!bytes(done, piece.data(), n)) {
            if (error) *error = kSourceFailed;
            return false;
        }
        if (!out.write(piece.data(), n)) break;  // commit gives the reason
        done += n;
        Tell(progress, done, size, told);
    }
    return out.commit(error);
}

bool WriteIntelHex(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error)
{
    return WriteIntelHex(file, size, MemorySource(data), error);
}

bool WriteIntelHex(const std::filesystem::path& file, uint64_t size, const ByteSource& bytes, std::string* error,
                   const WriteProgress& progress)
{
    AtomicFileWriter out;
    if (!out.open(file, error)) return false;
    RecordOutput records(out);
    std::vector<uint8_t> data(size_t(std::min<uint64_t>(size, 0x10000)));
    int told = -1;
    for (uint64_t segment = 0; segment <= size / 0x10000; ++segment) {
        records.text(":02000004");
        records.hex16(uint32_t(segment));
        records.hexByte(uint8_t(0x100 - (0x06 + (segment >> 8 & 0xFF) + (segment & 0xFF))));
        records.endLine();
        const uint64_t start = segment * 0x10000;
        const size_t length = size_t(std::min<uint64_t>(size - start, 0x10000));
        if (length && !bytes(start, data.data(), length)) {
            if (error) *error = kSourceFailed;
            return false;
        }
        for (size_t at = 0; at < length; at += 16) {
            const size_t count = std::min<size_t>(16, length - at);
            const uint32_t offset = uint32_t(at);
            uint8_t sum = uint8_t(count + (offset >> 8) + offset);
            records.text(":");
            records.hexByte(uint8_t(count));
            records.hex16(offset);
            records.text("00");
            for (size_t i = 0; i < count; ++i) {
                records.hexByte(data[at + i]);
                sum = uint8_t(sum + data[at + i]);
            }
            records.hexByte(uint8_t(-sum));
            records.endLine();
        }
        Tell(progress, start + length, size, told);
    }
    records.text(":00000001FF");
    records.endLine();
    return records.finish(error);
}

bool WriteSRecords(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error)
{
    AtomicFileWriter out;
    if (!out.open(file, error)) return false;
    RecordOutput records(out);
    for (size_t at = 0; at < size; at += 32) {
        const size_t count = std::min<size_t>(32, size - at);
        const uint32_t address = uint32_t(at);
        uint8_t sum = uint8_t(count + 5);
        records.text("S3");
        records.hexByte(uint8_t(count + 5));
        for (int shift = 24; shift >= 0; shift -= 8) {
            records.hexByte(uint8_t(address >> shift));
            sum = uint8_t(sum + uint8_t(address >> shift));
        }
        for (size_t i = 0; i < count; ++i) {
            records.hexByte(data[at + i]);
            sum = uint8_t(sum + data[at + i]);
        }
        records.hexByte(uint8_t(~sum));
        records.endLine();
    }
    return records.finish(error);
}

}  // namespace kova::image
