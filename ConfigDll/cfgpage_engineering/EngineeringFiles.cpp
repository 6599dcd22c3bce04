/*
 * Turns the console's command list and answer bytes into files. Command rows go through an INI
 * object, with one section per column and the step number as key, and come back by counting the
 * keys up from 1. Answer bytes are first rendered in memory as Intel HEX or S-record text, or left
 * raw, according to the target's extension, and are then handed to an atomic writer. Failures are
 * reported by a false result and a text in the optional error argument.
 */
#include "EngineeringFiles.h"

#include <boost/format.hpp>

#include "kova/platform/AtomicFileWriter.h"
#include "kova/platform/IniFile.h"

namespace kova::cfgpage {

namespace {
// These section names are part of the file format: changing one makes existing command files load
// as empty or lose a column.
const std::string kStream = "Write byte stream";
const std::string kAnswer = "Need to return";
const std::string kSeconds = "Seconds for SR monitoring";

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Keeps only the low byte, which the checksum code relies on: 0x100 - 0 is 0x100 and must print as
// "00".
std::string Hex2(unsigned v) { return (boost::format("%02X") % (v & 0xFF)).str(); }
}  // namespace

bool SaveCommandFile(const std::filesystem::path& file, const std::vector<CommandRow>& rows, std::string* error)
{
    if (rows.size() > kMaxCommandRows) {
        if (error) *error = "more than 256 rows";
        return false;
    }
    platform::IniFile ini;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string key = std::to_string(i + 1);
        // A value the INI object refuses ends the whole save. Nothing has reached the disk by
        // then, because the file is written only after the last row.
        if (!ini.set(kStream, key, Utf8(rows[i].command)) || !ini.set(kAnswer, key, Utf8(rows[i].answer)) ||
            !ini.set(kSeconds, key, Utf8(rows[i].seconds))) {
            if (error) *error = "row " + key + " cannot be stored";
            return false;
        }
    }
    return ini.save(file, error);
}

bool LoadCommandFile(const std::filesystem::path& file, std::vector<CommandRow>& rows, std::string* error)
{
    platform::IniFile ini;
    if (!ini.load(file, error)) return false;
    // Cleared only after the file was read, so a failed load leaves the caller's rows untouched.
    rows.clear();
    for (size_t i = 1; i <= kMaxCommandRows; ++i) {
        const std::string key = std::to_string(i);
        const std::string stream = ini.get(kStream, key, "");
        // The first missing or empty stream ends the list, so rows after a gap in the numbering
        // are not read.
        if (stream.empty()) break;
        rows.push_back({FromUtf8(stream), FromUtf8(ini.get(kAnswer, key, "0")), FromUtf8(ini.get(kSeconds, key, "0"))});
    }
    return true;
}

DataFormat SelectDataFileFormat(const std::filesystem::path& file)
{
    const QString ext = QString::fromStdU16String(file.filename().extension().u16string()).toUpper();
    if (ext == ".HEX") return DataFormat::IntelHex;
    if (ext == ".S19" || ext == ".MOT") return DataFormat::SRecord;
    return DataFormat::Raw;
}

std::string IntelHexText(const std::vector<uint8_t>& data)
{
    std::string out;
    const size_t n = data.size();
    // Number of full 64 KiB segments. 70000 bytes give full = 1 and a rest of 4464, written as
    // segments 0 and 1.
    size_t full = n >> 16;
    uint32_t segment = 0;
    for (;;) {
        // Sum of the extended address record: length 2, type 4 and the two segment bytes. For
        // segment 0 it is 6, so the record ends in FA.
        const unsigned sum = 0x02 + 0x04 + ((segment >> 8) & 0xFF) + (segment & 0xFF);
        out += ":02000004" + (boost::format("%04X") % (segment & 0xFFFF)).str() + Hex2(0x100 - (sum & 0xFF)) + "\r\n";
        size_t remaining = full > 0 ? 0x10000 : (n & 0xFFFF);
        uint16_t offset = 0;
        while (remaining > 0) {
            const size_t length = std::min<size_t>(16, remaining);
            const size_t base = size_t(segment) * 0x10000 + offset;
            // The record type 00 adds nothing to the sum. Sixteen bytes of FF at offset 0 sum to
            // 0x1000, whose low byte is 0, so the checksum is 00.
            unsigned check = unsigned(length) + (offset >> 8) + (offset & 0xFF);
            // Appended piece by piece: GCC 12 takes ":" + a temporary for an overlapping copy
            // (-Wrestrict) in an optimised build.
            std::string line(1, ':');
            line += Hex2(unsigned(length)) + (boost::format("%04X") % offset).str() + "00";
            for (size_t i = 0; i < length; ++i) {
                line += Hex2(data[base + i]);
                check += data[base + i];
            }
            out += line + Hex2(0x100 - (check & 0xFF)) + "\r\n";
            // Wraps to 0 after the last line of a full segment, just when remaining reaches 0. As
            // 16 divides 0x10000, no line crosses a segment border.
            offset = uint16_t(offset + length);
            remaining -= length;
        }
        if (full == 0) break;
        --full;
        ++segment;
    }
    out += ":00000001FF\r\n";
    return out;
}

std::string SRecordText(const std::vector<uint8_t>& data)
{
    std::string out;
    for (size_t address = 0; address < data.size(); address += 32) {
        const size_t length = std::min<size_t>(32, data.size() - address);
        // The count covers four address bytes, the data and the checksum byte. A full line of 32
        // bytes has 37, printed as 25.
        const unsigned count = unsigned(length) + 5;
        unsigned sum = count;
        std::string line = "S3" + Hex2(count) + (boost::format("%08X") % uint32_t(address)).str();
        for (int shift = 24; shift >= 0; shift -= 8) sum += (uint32_t(address) >> shift) & 0xFF;
        for (size_t i = 0; i < length; ++i) {
            line += Hex2(data[address + i]);
            sum += data[address + i];
        }
        // The checksum is the ones' complement of the sum's low byte. One data byte 00 at address
        // 0 has count 6 and sum 6, which gives F9.
        out += line + Hex2(~sum & 0xFF) + "\r\n";
    }
    return out;
}

bool WriteDataFile(const std::filesystem::path& file, const std::vector<uint8_t>& data, std::string* error)
{
    platform::AtomicFileWriter writer;
    if (!writer.open(file, error)) return false;
    switch (SelectDataFileFormat(file)) {
    case DataFormat::IntelHex: writer.write(IntelHexText(data)); break;
    case DataFormat::SRecord: writer.write(SRecordText(data)); break;
    case DataFormat::Raw: writer.write(data.data(), data.size()); break;
    }
    // The target is replaced only here, so the result of the commit is the result of the whole
    // write.
    return writer.commit(error);
}

}  // namespace kova::cfgpage
