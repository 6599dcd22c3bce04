#include "ImageWriters.h"

#include "kova/platform/AtomicFileWriter.h"
#include "ImageText.h"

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

}  // namespace

bool WriteBinary(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error)
{
    AtomicFileWriter out;
    if (!out.open(file, error)) return false;
    out.write(data, size);
    return out.commit(error);
}

bool WriteIntelHex(const std::filesystem::path& file, const uint8_t* data, size_t size, std::string* error,
                   const std::function<void(int percent)>& progress)
{
    AtomicFileWriter out;
    if (!out.open(file, error)) return false;
    RecordOutput records(out);
    int told = -1;
    for (size_t segment = 0; segment <= size / 0x10000; ++segment) {
        records.text(":02000004");
        records.hex16(uint32_t(segment));
        records.hexByte(uint8_t(0x100 - (0x06 + (segment >> 8 & 0xFF) + (segment & 0xFF))));
        records.endLine();
        const size_t start = segment * 0x10000;
        const size_t end = std::min(size, start + 0x10000);
        for (size_t at = start; at < end; at += 16) {
            const size_t count = std::min<size_t>(16, end - at);
            const uint32_t offset = uint32_t(at & 0xFFFF);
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
        if (progress) {
            const int percent = size ? int(uint64_t(end) * 100 / size) : 100;
            if (percent > told) progress(told = percent);
        }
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
