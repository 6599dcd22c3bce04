/*
 * Loads a project file's header and the records it points to, checking each offset against the
 * file size before reading there. The steps build on each other: the header is read first, its
 * check value is compared, and only then are its offsets followed to the records, whose contents
 * collect in one structure. Reading a whole project runs the same steps on the open file, then
 * reads all the bytes and checks the images in memory. Failures come back as false or a status
 * with a reason text, and the caller's bytes are filled only once everything has passed.
 */
#include "ProjectFileReader.h"

#include <cerrno>
#include <new>
#include <streambuf>
#include <system_error>

#include "ImageText.h"
#include "ProjectImages.h"

namespace kova::project {

namespace {

// Reads a record at an offset the file gives; false with the reason when it does
// not lie wholly inside the file.
template <class Rec>
bool readRecord(std::istream& in, uint64_t fileSize, uint64_t offset, Rec& rec, const std::string& what,
                std::string& reason)
{
    // The first test keeps the subtraction from wrapping below zero. In a file of 0x100 bytes, a
    // 0x80-byte record at 0xC0 has just 0x40 bytes left and is refused.
    if (offset > fileSize || fileSize - offset < rec.size()) {
        reason = "the " + what + " at " + HexText(offset) + " lies past the end of the file (" + HexText(fileSize) +
                 " bytes)";
        return false;
    }
    // A stream with a failure flag left from an earlier read would refuse to seek, so the flags
    // are cleared first.
    in.clear();
    in.seekg(std::streamoff(offset));
    if (!in.read(reinterpret_cast<char*>(rec.data()), std::streamsize(rec.size()))) {
        reason = "the " + what + " at " + HexText(offset) + " cannot be read";
        return false;
    }
    return true;
}

template <class Rec>
bool readRecords(std::istream& in, uint64_t fileSize, uint64_t first, uint32_t count, std::vector<Rec>& out,
                 const std::string& what, std::string& reason)
{
    // A count of 0 leaves the list empty and succeeds without looking at the offset.
    out.assign(count, Rec{});
    for (uint32_t i = 0; i < count; ++i) {
        if (!readRecord(in, fileSize, first + uint64_t(i) * Rec::size(), out[i], what + " " + std::to_string(i),
                        reason))
            return false;
    }
    return true;
}

// Bytes in memory as a stream to read and seek in.
class ByteStream : public std::streambuf {
public:
    // The buffer borrows the vector's memory without copying it, so the vector must outlive this
    // object and not be resized meanwhile.
    explicit ByteStream(std::vector<uint8_t>& bytes)
    {
        char* begin = reinterpret_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override
    {
        // The base class fails every seek, so positions are worked out here. With 10 bytes held,
        // -4 from the end gives 6; position 10, the end itself, is allowed, and 11 gives the
        // failure value -1.
        const off_type base = from == std::ios_base::beg ? 0 : from == std::ios_base::cur ? gptr() - eback()
                                                                                             : egptr() - eback();
        const off_type to = base + offset;
        if (!(which & std::ios_base::in) || to < 0 || to > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + to, egptr());
        return pos_type(to);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        // A stream calls this for an absolute position and seekoff for a relative one, so both
        // must be provided.
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

}  // namespace

bool OpenProjectFile(const std::filesystem::path& path, std::ifstream& in, uint64_t& size, std::string& reason)
{
    std::error_code error;
    size = std::filesystem::file_size(path, error);
    if (!error) {
        in.open(path, std::ios::binary);
        // The open failure is put into the same error code as a sizing failure, so one exit below
        // words both.
        if (!in) error.assign(errno, std::generic_category());
    }
    if (!error) return true;
    reason = kova::image::CannotOpenReason(error.value());
    return false;
}

WholeProject ReadWholeProject(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& reason)
{
    // Cleared first, so a result other than Read leaves the caller with no bytes.
    bytes.clear();
    std::ifstream in;
    uint64_t size = 0;
    if (!OpenProjectFile(path, in, size, reason)) return WholeProject::CannotOpen;
    if (size == 0) return WholeProject::Empty;
    if (size > kMostProjectBytes) {
        reason = DamagedProjectText("the file holds " + HexText(size) + " bytes, more than a project can (" +
                                    HexText(kMostProjectBytes) + ")");
        return WholeProject::CannotOpen;
    }
    ProjectFileContents contents;
    std::string damage;
    // The check value comes before the records because these are found through offsets stored in
    // the header. The chain stops at the first failure, whose reason is the one reported.
    if (!ReadProjectHeader(in, size, contents, damage) || !CheckHeadCheckValue(contents.head, damage) ||
        !ReadProjectRecords(in, contents, damage)) {
        reason = DamagedProjectText(damage);
        return WholeProject::CannotOpen;
    }
    std::vector<uint8_t> whole;
    // The size may approach 4 GiB, so a failed allocation is expected here and reported as an
    // out-of-memory error instead of escaping as an exception.
    try {
        whole.resize(size);
    } catch (const std::bad_alloc&) {
        reason = kova::image::CannotOpenReason(ENOMEM);
        return WholeProject::CannotOpen;
    }
    // Reading the records moved the file position, so it goes back to the start.
    in.clear();
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(whole.data()), std::streamsize(size))) {
        reason = DamagedProjectText("it cannot be read");
        return WholeProject::CannotOpen;
    }
    // The images are checked in the bytes read, so the file is read once.
    ByteStream held(whole);
    std::istream wholeStream(&held);
    if (!CheckProjectImages(wholeStream, contents, damage)) {
        reason = DamagedProjectText(damage);
        return WholeProject::CannotOpen;
    }
    bytes = std::move(whole);
    return WholeProject::Read;
}

std::string DamagedProjectText(const std::string& reason)
{
    return "Error: the project file is damaged: " + reason + ".";
}

bool ReadProjectHeader(std::istream& in, uint64_t fileSize, ProjectFileContents& out, std::string& reason)
{
    out.fileSize = fileSize;
    if (!readRecord(in, fileSize, 0, out.head, "header", reason)) {
        // The general out-of-range text is replaced, since at offset 0 the plain cause is a short
        // file.
        reason = "the file is shorter than a project header";
        return false;
    }
    return true;
}

bool CheckHeadCheckValue(const HeadInfo& h, std::string& reason)
{
    const uint32_t stored = h.get32(head::kCheckValue);
    const uint32_t computed = HeadCheckValue(h);
    if (stored == 0 || stored == computed) return true;
    reason = "the header check value " + HexText(stored) + " does not match the header (" + HexText(computed) + ")";
    return false;
}

bool ReadProjectRecords(std::istream& in, ProjectFileContents& out, std::string& reason)
{
    const HeadInfo& h = out.head;
    const uint64_t size = out.fileSize;
    // Only the value 1 selects NAND; anything else is read as serial flash with a single image.
    out.nand = h.get8(head::kNandFlag) == 1;
    if (out.nand) {
        out.imageCount = h.get8(head::kCountByte);
        // The count is stored twice, as a byte and as a 32-bit number. Requiring both to agree
        // also limits it to 255 records of each kind.
        if (h.get32(head::kImageCount) != out.imageCount) {
            reason = "the image count " + std::to_string(h.get32(head::kImageCount)) +
                     " does not match the count byte " + std::to_string(out.imageCount);
            return false;
        }
    } else {
        out.imageCount = 1;
    }
    // The GUI records sit at a fixed offset for NAND, while for serial flash the header gives it.
    const uint64_t guiOffset = out.nand ? kGuiAreaOffset : h.get32(head::kGuiOffset);
    // Serial flash asks for 0 IC-information records, so its offset for them is not checked.
    return readRecords(in, size, guiOffset, out.imageCount, out.gui, "GUI record", reason) &&
           readRecord(in, size, h.get32(head::kStringInfoOffset), out.strings, "string record", reason) &&
           readRecord(in, size, h.get32(head::kChipInfoOffset), out.chipInfo, "chip-settings record", reason) &&
           readRecords(in, size, h.get32(head::kNandInfoOffset), out.nand ? out.imageCount : 0, out.nandInfo,
                       "IC-information record", reason) &&
           readRecords(in, size, h.get32(head::kImageInfoOffset), out.imageCount, out.images, "image descriptor",
                       reason);
}

}  // namespace kova::project
