/*
 * Writes the loaded images and the chip's settings into one project file, reads such a file back
 * into the engine's context, and sends a project to a programmer or compares it with what the
 * programmer holds. A save runs from beginSave through the Write_ methods to endSave; the head
 * record comes first because it fixes the image count and the layout, and the chip record comes
 * before the firmware and the images because it opens the firmware file and records its length. A
 * load reads, checks and builds the images in local objects before it replaces the context's
 * settings and stores.
 */
#include "CSPIProj.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "kova/PerProgrammer.h"
#include "kova/platform/AtomicFileWriter.h"
#include "ChipInfoDb.h"
#include "ImageText.h"
#include "ProjectFileReader.h"
#include "ProjectImages.h"
#include "MessageLineQueue.h"
#include "UserPrompt.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Folders.h"
#include "kova/platform/IniFile.h"
#include "kova/platform/TextCodec.h"

using namespace kova::project;
using kova::PushMessageLines;
using kova::ShowMessageBox;

namespace {

// Longer project file names are refused; the string record keeps 131 bytes of one.
constexpr size_t kMaxProjectNameLength = 132;
constexpr size_t kFirmwareCopyPiece = 4096;
// Target size of one read from an image store; Write_ImageStream rounds it down to whole pieces.
constexpr size_t kStreamChunk = 1u << 20;

const char* oneOrZero(bool value) { return value ? "1" : "0"; }

std::string narrow(const std::u16string& text) { return kova::platform::Utf16ToUtf8(text); }

// Handle 0 means no store. Zeroing the handle after the free makes a second call on it do nothing,
// which the loaders rely on when they resize or overwrite their handle lists.
void freeStore(uint64_t& handle)
{
    if (handle) vm_free(handle);
    handle = 0;
}

}  // namespace

// An invalid programmer index falls back to 0. The chip record is looked up with the corrected
// m_programmer, so that member has to be declared before m_chip: members are initialised in the
// order of their declaration.
CSPIProj::CSPIProj(kova::ProjectEngine& engine, int programmer)
    : m_project(engine),
      m_context(engine.get_context()),
      m_programmer(kova::PerProgrammer<int>::valid(programmer) ? programmer : 0),
      m_chip(engine.chipRecord(m_programmer)),
      m_geometry{engine.pageSize(), engine.blockSize()}
{
}

CSPIProj::~CSPIProj() = default;

const Context::CSerialFlashCmdTable& CSPIProj::commandTable() const
{
    return std::as_const(m_context).bus(m_programmer).SerialFlashCmdTable;
}

// ---------------------------------------------------------------- saving

int CSPIProj::SaveProject(const std::u16string& prjPath)
{
    const std::u16string fileName = FileNameOf(prjPath);
    kova::platform::AtomicFileWriter file;
    // The Write_ methods reach the writer through m_file, which points at this local object, so
    // they may run only inside this call.
    m_file = &file;
    if (!beginSave(prjPath, fileName)) return 0;
    int ok = 1;
    // Each step runs even when an earlier one failed. Results are 1 or 0 and are combined with &,
    // so a single 0 keeps ok at 0 for the rest of the save and endSave does not commit.
    auto step = [&](int result) { ok &= result; };
    m_context.chip.setProgress(20);
    step(Write_PRJ_HEAD_INFO());
    step(Write_PRJ_CHIP_INFO());
    step(Write_PRJ_GUI_INFO());
    m_context.chip.setProgress(50);
    step(Write_PRJ_STRING_INFO(fileName));
    step(Write_PRJ_CNTTST_INFO());
    step(Write_FPGA_FW());
    m_context.chip.setProgress(70);
    step(Write_PRJ_IMG_INFO());
    m_context.chip.setProgress(90);
    step(Write_PRJ_COUNTER_INFO());
    return endSave(ok, fileName);
}

int CSPIProj::SaveNandProject(const std::u16string& prjPath)
{
    const std::u16string fileName = FileNameOf(prjPath);
    kova::platform::AtomicFileWriter file;
    m_file = &file;
    if (!beginSave(prjPath, fileName)) return 0;
    m_context.chip.setProgress(10);
    // A refused head ends the save at once, since every later record takes its offset from the
    // layout the head sets.
    if (!Write_PRJ_HEAD_INFO()) return endSave(0, fileName);
    int ok = 1;
    // The Write_ call is an argument of step, so it has finished before this body runs: the
    // progress figure appears after its record is written, not before.
    auto step = [&](int progress, int result) {
        ok &= result;
        m_context.chip.setProgress(progress);
    };
    step(20, Write_PRJ_CHIP_INFO());
    step(30, Write_PRJ_GUI_INFO());
    step(40, Write_PRJ_STRING_INFO(fileName));
    step(50, Write_PRJ_NAND_INFO());
    step(60, Write_PRJ_CNTTST_INFO());
    step(70, Write_FPGA_FW());
    step(80, Write_PRJ_IMG_INFO());
    step(90, Write_PRJ_COUNTER_INFO());
    return endSave(ok, fileName);
}

// Announces the save and creates the temporary file. The name is checked first so
// that a refused name never touches the disk.
bool CSPIProj::beginSave(const std::u16string& prjPath, const std::u16string& fileName)
{
    m_context.chip.setProgress(0);
    PushMessageLines(u"Saving " + prjPath + u"...");
    // The length counts UTF-16 units of the name without its folder: 132 pass, 133 are refused.
    if (fileName.size() > kMaxProjectNameLength) {
        ShowMessageBox(u"Please short the length of file name! Thelength can not exceed 132 characters.");
        PushMessageLines(u"Error: " + fileName + u" saved FAIL...");
        return false;
    }
    if (!m_file->open(kova::platform::PathFromText(prjPath), nullptr)) {
        ShowMessageBox(u"Can not create Project File!");
        return false;
    }
    return true;
}

// Both outcomes come through here, so the firmware file opened by Get_FPGA_FW_SIZE is closed
// either way. The commit is tried only when every step returned 1, and a commit that fails is
// reported like a failed step.
int CSPIProj::endSave(int ok, const std::u16string& fileName)
{
    m_context.chip.setProgress(100);
    m_fpgaFile.close();
    if (ok && m_file->commit(nullptr)) {
        PushMessageLines(fileName + u" saved OK...");
        return 1;
    }
    PushMessageLines(u"Error: " + fileName + u" saved FAIL...");
    return 0;
}

template <class Rec>
int CSPIProj::writeRecord(uint32_t offset, const Rec& record)
{
    return m_file->writeAt(offset, record.data(), record.size()) ? 1 : 0;
}

// Has to run before the other writers: it sets m_imageCount, which bounds their loops, and
// m_layout, which gives their offsets. The Quor check for a NAND project looks at board 0,
// whichever programmer this object was made for.
int CSPIProj::Write_PRJ_HEAD_INFO()
{
    const bool nand = m_context.is_NandChip;
    m_imageCount = ProjectImageCount(m_context);
    if (nand && !m_context.board[0].Is_Quor) {
        PushMessageLines(m_context.is_DemoMode
                             ? u"Error: the project ( for NAND chip ) is only saved for Quor. \nPlease re-select the "
                               u"Demo Programmer Type ( Help-> Demo Programmer Type)."
                             : u"Error: the project ( for NAND chip ) is only saved for Quor. \nPlease re-plug right "
                               u"Programmer.");
        return 0;
    }
    if (m_imageCount > kMaxImages) {
        PushMessageLines(u"Error: a project holds at most 255 images.");
        return 0;
    }
    m_layout = ProjectLayout::ForImageCount(m_imageCount);
    return writeRecord(0, BuildHeadInfo(m_context, m_chip, m_imageCount));
}

// Leaves the firmware file open for Write_FPGA_FW, which copies from the same stream. 0xFFFFFFFF
// reports a failure, and a file of that size or larger is refused too, so a real length can't be
// mistaken for it. On failure the stream is closed, which is how Write_FPGA_FW learns of it.
uint32_t CSPIProj::Get_FPGA_FW_SIZE()
{
    m_fpgaPath = kova::platform::TextFromPath(kova::platform::GetCommonDataFolder()) + kFpgaFirmwareName;
    m_fpgaFile.close();
    m_fpgaFile.clear();
    m_fpgaFile.open(kova::platform::PathFromText(m_fpgaPath), std::ios::binary);
    std::error_code error;
    uint64_t size = std::filesystem::file_size(kova::platform::PathFromText(m_fpgaPath), error);
    if (!m_fpgaFile || error || size >= 0xFFFFFFFFull) {
        m_fpgaFile.close();
        return 0xFFFFFFFF;
    }
    m_fpgaLength = uint32_t(size);
    return m_fpgaLength;
}

// Besides writing the record it opens the firmware file and keeps the length in
// m_firmwareLengthField. Write_FPGA_FW needs the open file and Write_PRJ_IMG_INFO the length, so
// both have to come later.
int CSPIProj::Write_PRJ_CHIP_INFO()
{
    const uint32_t firmwareLength = Get_FPGA_FW_SIZE();
    const ChipInfo record = BuildChipInfo(m_context, m_chip, commandTable(), m_layout.firmware, firmwareLength, m_geometry);
    m_firmwareLengthField = firmwareLength;
    log_level_add_ascii(0, "\t\tm_prj_chip_info.bySR_OptionUnprotect=%s", oneOrZero(record.get8(0x62)));
    log_level_add_ascii(0, "\t\tm_prj_chip_info.bySR_EnableWP=%s", oneOrZero(record.get8(0x2B)));
    return writeRecord(m_layout.chipInfo, record);
}

int CSPIProj::Write_PRJ_GUI_INFO()
{
    int ok = 1;
    for (uint32_t i = 0; i < m_imageCount; ++i) ok &= writeRecord(m_layout.guiRecord(i), BuildGuiInfo(m_context, i));
    return ok;
}

int CSPIProj::Write_PRJ_STRING_INFO(const std::u16string& projectName)
{
    return writeRecord(m_layout.stringInfo, BuildStringInfo(projectName, m_chip));
}

int CSPIProj::Write_PRJ_NAND_INFO()
{
    int ok = 1;
    for (uint32_t i = 0; i < m_imageCount; ++i)
        ok &= writeRecord(m_layout.nandInfoRecord(i), BuildNandInfo(m_context, m_chip, commandTable(), m_geometry, i));
    return ok;
}

int CSPIProj::Write_PRJ_CNTTST_INFO() { return writeRecord(m_layout.cnttst, BuildCnttstInfo()); }

int CSPIProj::Write_PRJ_COUNTER_INFO() { return writeRecord(m_layout.counter, BuildCounterInfo()); }

int CSPIProj::Write_FPGA_FW()
{
    if (!m_fpgaFile.is_open()) {
        ShowMessageBox(u"Can not open FPGA File!");
        return 0;
    }
    std::vector<char> piece(kFirmwareCopyPiece);
    uint64_t copied = 0;
    m_fpgaFile.seekg(0);
    // Copies exactly the length measured earlier. A length of 10000 goes in pieces of 4096, 4096
    // and 1808 bytes. If the file has become shorter since, the read fails and so does the save.
    while (copied < m_fpgaLength) {
        size_t n = size_t(std::min<uint64_t>(piece.size(), m_fpgaLength - copied));
        if (!m_fpgaFile.read(piece.data(), std::streamsize(n))) return 0;
        if (!m_file->writeAt(m_layout.firmware + copied, piece.data(), n)) return 0;
        copied += n;
    }
    return 1;
}

int CSPIProj::Write_PRJ_IMG_INFO()
{
    // The first stream follows the firmware, in 32-bit arithmetic like every offset.
    uint32_t offset = RoundUp512(m_layout.firmware + m_firmwareLengthField);
    const bool nand = m_context.is_NandChip;
    const uint8_t production = nand ? m_context.BatchNand_ProductionOption : m_context.Batch_ProductionOption;
    const auto& handles = m_context.chip.nand_file_buff_ptr;
    for (uint32_t i = 0; i < m_imageCount; ++i) {
        uint32_t length = nand ? (i < m_context.file.nand_size.size() ? m_context.file.nand_size[i] : 0)
                               : SerialImageLength(m_context, m_chip);
        // A missing image is refused only when one of the two low production bits asks for work
        // with image data: option 0x05 & 0x03 is 1 and stops here, while 0x04 & 0x03 is 0 and goes
        // on with an empty image.
        if (length == 0 && (production & 0x03)) {
            ShowMessageBox(u"Please load a image file!");
            return 0;
        }
        // The sum is formed in 64 bits because 32 would wrap: 0xFFFFF000 + 0x2000 is 0x100001000
        // and is refused here, but would look like 0x1000.
        if (uint64_t(offset) + length > 0xFFFFFFFFull) return 0;  // past what the format can address
        if (!writeRecord(m_layout.imageInfoRecord(i), BuildImageInfo(m_context, m_chip, i, offset, length)))
            return 0;
        // A list shorter than the image count gives handle 0, which Write_ImageStream refuses for
        // an image that has data.
        const uint64_t handle = i < handles.size() ? handles[i] : 0;
        uint32_t piece = kSerialStreamBlock;
        uint64_t streamLength = length;
        if (nand) {
            // A NAND stream is cut into the chip's program units, and its length also depends on
            // whether the file supplies the spare areas. It can therefore differ from the length
            // put into the image's record above.
            piece = ProgramUnit(commandTable(), m_chip);
            const bool withSpare = i < m_context.file.nand_SpareAreaUseFile.size() &&
                                   m_context.file.nand_SpareAreaUseFile[i];
            streamLength = NandStreamLength(length, withSpare, m_geometry.pageSizeWithSpare, piece);
        }
        if (!Write_ImageStream(offset, handle, streamLength, piece)) return 0;
        offset += length;
    }
    return 1;
}

// Writes `length` bytes of a store as pieces of `piece` bytes (the last one filled
// up with 0xFF), followed by a 512-byte block carrying the CRC over every piece.
int CSPIProj::Write_ImageStream(uint32_t offset, uint64_t handle, uint64_t length, uint32_t piece)
{
    // Handle 0 is accepted only for an empty image, which needs no store.
    if (length > 0 && handle == 0) return 0;
    const uint64_t padded = StreamPaddedLength(length, piece);
    // The chunk is the largest whole number of pieces within 1 MiB: for pieces of 2112 bytes, 496
    // of them, or 1047552 bytes. A piece larger than 1 MiB would round down to 0, so max takes the
    // piece itself. The test for 0 keeps the division defined.
    const size_t chunk = piece ? std::max<size_t>(piece, kStreamChunk / piece * piece) : kStreamChunk;
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(chunk, padded)));
    uint32_t reg = 0xFFFF;
    for (uint64_t at = 0; at < padded;) {
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), padded - at));
        // The part of this chunk that the store still holds; the rest is padding. With length 1000
        // and padded 1024, n is 1024, data is 1000 and the last 24 bytes become 0xFF. Testing at <
        // length first keeps the unsigned subtraction from wrapping once only padding is left.
        const size_t data = size_t(std::min<uint64_t>(n, at < length ? length - at : 0));
        if (data > 0 && vm_read(buffer.data(), handle + at, data) != VM_OK) return 0;
        std::fill(buffer.begin() + ptrdiff_t(data), buffer.begin() + ptrdiff_t(n), uint8_t(0xFF));
        // The CRC takes in the padding as well as the data, and its register is carried from one
        // chunk to the next, starting at 0xFFFF.
        reg = ProjectCrc16(buffer.data(), n, reg);
        if (!m_file->writeAt(offset + at, buffer.data(), n)) return 0;
        at += n;
    }
    std::array<uint8_t, kStreamCrcBlock> crcBlock{};
    // The CRC is stored low byte first, so 0x1234 becomes 0x34, 0x12; the other bytes of the block
    // stay zero.
    crcBlock[0] = uint8_t(reg);
    crcBlock[1] = uint8_t(reg >> 8);
    return m_file->writeAt(offset + padded, crcBlock.data(), crcBlock.size()) ? 1 : 0;
}

// ---------------------------------------------------------------- loading

bool CSPIProj::LoadProject(const std::u16string& prjPath)
{
    PushMessageLines(u"Loading " + prjPath + u"...");
    m_context.chip.setProgress(0);
    std::ifstream file;
    uint64_t fileSize = 0;
    std::string reason;
    if (!OpenProjectFile(kova::platform::PathFromText(prjPath), file, fileSize, reason))
        return refuse(prjPath, reason);
    m_context.chip.setProgress(5);

    ProjectFileContents contents;
    // The header's check value is tested before any of its fields is used, and the programmer type
    // is compared before the remaining records are read.
    if (!ReadProjectHeader(file, fileSize, contents, reason) || !CheckHeadCheckValue(contents.head, reason))
        return refuse(prjPath, DamagedProjectText(reason));
    if (!CheckQuorFlag(contents.head)) return false;
    if (!ReadProjectRecords(file, contents, reason)) return refuse(prjPath, DamagedProjectText(reason));
    const bool loaded = contents.nand ? LoadNandProject(prjPath, file, contents)
                                      : LoadSerialProject(prjPath, file, contents);
    if (!loaded) return false;
    // Set only after a complete load, so a refused project does not become the current file.
    m_context.file.CurrentFileInBuffer = prjPath;
    PushMessageLines(prjPath + u" is loaded.");
    return true;
}

// Returns false in every case, so a loader can report the reason and leave in one return
// statement.
bool CSPIProj::refuse(const std::u16string& prjPath, const std::string& why)
{
    m_context.runtime.setResult(false);
    log_level_add_ascii(0, "\t\t%s", why.c_str());
    PushMessageLines(kova::image::FailedToOpenLine(prjPath));
    PushMessageLines(kova::platform::Utf8ToUtf16(why));
    return false;
}

// The match has to hold both ways and is made against programmer 0 only: a Quor project needs a
// Quor, and any other project needs a programmer that is not one.
bool CSPIProj::CheckQuorFlag(const HeadInfo& head)
{
    const bool forQuor = head.get8(head::kQuorFlag) != 0;
    if (forQuor && !m_context.board[0].Is_Quor) {
        PushMessageLines(u"Error: this project is for Quor only ");
        return false;
    }
    if (!forQuor && m_context.board[0].Is_Quor) {
        PushMessageLines(u"Error: this project is not for Quor");
        return false;
    }
    return true;
}

// The partition flag decides which of the two counters gets the image count.
// Read_PRJ_NAND_GUI_INFO uses the same flag to place the file paths, so this has to run first.
void CSPIProj::Read_PRJ_HEAD_INFO(const HeadInfo& head)
{
    auto& file = m_context.file;
    m_context.is_NandChip = head.get8(head::kNandFlag) == 1;
    if (m_context.is_NandChip) {
        file.nand_UsePartitionFile = head.get8(head::kPartitionFlag) == 1;
        (file.nand_UsePartitionFile ? file.nand_partitionCount : file.nand_imageCount) = head.get32(head::kImageCount);
    }
    file.nand_guardValue = head.get8(head::kGuardValue);
    // Both forms set the guarded-area count: keep every area it names inside the lists.
    for (auto* list : {&file.nand_guardA, &file.nand_guardB, &file.nand_guardC})
        if (list->size() < file.nand_guardValue) list->resize(file.nand_guardValue);
}

bool CSPIProj::LoadSerialProject(const std::u16string& prjPath, std::ifstream& file,
                                 const ProjectFileContents& contents)
{
    m_context.chip.setProgress(40);
    const ImageInfo& descriptor = contents.images[0];
    log_level_add_ascii(0, "ReadSingleImageFromProject(path=%s,offset=0x%x,length=0x%x,chipSize=0x%x)",
                        narrow(prjPath).c_str(), descriptor.get32(0x20), contents.head.get32(head::kImageLength),
                        descriptor.get32(0x38));
    SerialImagePlan plan;
    SerialImage image;
    std::string reason;
    // Passed to LoadSerialImage as the fill byte: 0x00 when the context marks the chip as blank at
    // zero, otherwise 0xFF.
    const uint8_t fill = m_context.file.is_ZeroBlank ? 0x00 : 0xFF;
    if (!PlanSerialImage(contents, plan, reason) ||
        !LoadSerialImage(file, plan, m_project.chipRecord(0).ChipSizeInByte, fill, image, reason))
        return refuse(prjPath, DamagedProjectText(reason));
    m_context.chip.setProgress(70);

    Read_PRJ_HEAD_INFO(contents.head);
    m_context.file.LastLoadedFile = GetText16(contents.gui[0].data() + 2, 512);
    Read_PRJ_STRING_INFO(contents.strings);
    // The chip record has to be applied before the image record. In production mode it resets
    // Batch_ProductionOption and sets some of its bits, and Read_PRJ_IMG_INFO then adds the
    // others; in the opposite order those would be lost.
    Read_PRJ_CHIP_INFO(contents.chipInfo, false);
    Read_PRJ_IMG_INFO(contents.images[0]);

    auto& chip = m_context.chip;
    // The new images are complete by now, so the old stores can go. They are freed before their
    // handles are overwritten, since nothing else here would free them afterwards; release() then
    // passes ownership of the new stores to the context.
    for (auto& handle : chip.nand_file_buff_ptr) freeStore(handle);
    freeStore(chip.edit_buff_ptr);
    freeStore(chip.file_buff_ptr[0]);
    chip.nand_file_buff_ptr.assign(1, image.image.release());
    chip.edit_buff_ptr = image.edit.release();
    auto& f = m_context.file;
    f.checksum = image.data.sum();
    f.crc32 = image.data.crc32();
    f.checksumChipSize = image.padded.sum();
    f.crc32ChipSize = image.padded.crc32();
    f.size = image.length;
    m_context.Batch_CustomizedDataLength = image.length;
    chip.setProgress(100);
    return true;
}

bool CSPIProj::LoadNandProject(const std::u16string& prjPath, std::ifstream& file,
                               const ProjectFileContents& contents)
{
    const uint32_t n = contents.imageCount;
    const memory::memory_id projectChip = FindProjectChip(GetText8(contents.strings.data() + 0xA6, 32));
    // The sizes with spare areas are the project's; the others the chip record's.
    NandLoadGeometry geometry = RecordedNandGeometry(contents);
    // Without an image there is no NAND record to take the sizes from, so the engine's current
    // page and block sizes are used.
    if (n == 0) {
        geometry.pageWithSpare = m_project.pageSize();
        geometry.blockWithSpare = m_project.blockSize();
    }
    geometry.page = projectChip.PageSizeInByte;
    geometry.block = projectChip.BlockSizeInByte;
    geometry.spare = projectChip.SpareSizeInByte;
    geometry.chipSize = projectChip.ChipSizeInByte;

    std::vector<NandImagePlan> plans;
    std::string reason;
    if (!PlanNandImages(contents, geometry, plans, reason)) return refuse(prjPath, DamagedProjectText(reason));
    log_level_add_ascii(0, "ReadSingleNandImageFromProject(path=%s)", narrow(prjPath).c_str());
    std::vector<NandImage> images(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Spreads the images over 10 to 70 percent: with n = 4, the last one (i = 3) starts at 10
        // + 180 / 4 = 55. With no images the loop is not entered, so there is no division by zero.
        m_context.chip.setProgress(int(10 + i * 60 / n));
        log_level_add_ascii(0, "\t\tm_context.file.nand_size[imgCnt]=0x%x",
                            i < m_context.file.nand_size.size() ? m_context.file.nand_size[i] : 0u);
        if (!LoadNandImage(file, plans[i], images[i], reason)) return refuse(prjPath, DamagedProjectText(reason));
    }
    m_context.chip.setProgress(70);
    kova::project::OwnedStore chipImage;
    auto progress = [this](int percent) { m_context.chip.setProgress(percent); };
    if (!AssembleNandChipImage(plans, images, geometry, chipImage, progress, reason))
        return refuse(prjPath, DamagedProjectText(reason));

    // The loaded images' description, for a chip that then does not bind.
    const Context::CFileContext loadedFile = m_context.file;
    Read_PRJ_HEAD_INFO(contents.head);
    Read_PRJ_NAND_GUI_INFO(contents);
    Read_PRJ_STRING_INFO(contents.strings);
    Read_PRJ_CHIP_INFO(contents.chipInfo, true);
    // BindProjectChip binds m_chip, and Read_PRJ_NAND_INFO takes the chip size from it, so the
    // project's chip has to be in place before both.
    m_chip = projectChip;
    m_project.chipRecord(0) = m_chip;
    // A chip whose driver does not bind leaves no project half loaded behind a
    // success (the binding has said why), nor the project's description over the
    // images loaded before.
    if (!BindProjectChip()) {
        m_context.file = loadedFile;
        m_context.runtime.setResult(false);
        return false;
    }
    Read_PRJ_NAND_INFO(contents);
    Read_PRJ_NAND_IMG_INFO(contents);

    auto& chip = m_context.chip;
    auto& f = m_context.file;
    // Every old handle is freed and zeroed before the resize, so shrinking the list to fewer
    // images drops no live store.
    for (auto& handle : chip.nand_file_buff_ptr) freeStore(handle);
    freeStore(chip.edit_buff_ptr);
    chip.nand_file_buff_ptr.resize(n);
    f.nand_size.resize(n);
    f.nand_checksum.resize(n);
    f.nand_checksumPadded.resize(n);
    f.nand_crc32.resize(n);
    f.nand_crc32Padded.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        chip.nand_file_buff_ptr[i] = images[i].store.release();
        f.nand_size[i] = plans[i].storeLength;
        f.nand_checksum[i] = images[i].data.sum();
        f.nand_crc32[i] = images[i].data.crc32();
        f.nand_checksumPadded[i] = images[i].padded.sum();
        f.nand_crc32Padded[i] = images[i].padded.crc32();
    }
    chip.edit_buff_ptr = chipImage.release();
    // With several images, the last one's length is what stays. The test keeps n - 1 from wrapping
    // for a project without images.
    if (n > 0) m_context.Batch_CustomizedDataLength = plans[n - 1].length;
    chip.setProgress(90);
    WritePartitionTable(contents);
    chip.setProgress(100);
    return true;
}

// Searches by type name, ignoring case, in the list for programmer 0's type. The list is sorted by
// manufacturer first, so when two chips share a name the earlier one in that order is taken. An
// unknown name falls back to the engine's chip record 0.
memory::memory_id CSPIProj::FindProjectChip(const std::u16string& typeName) const
{
    auto chips = kova::CChipInfoDb::GetChipList(false, m_context.board[0].ProgrammerType);
    kova::SortChipsByManufacturer(chips);
    for (const auto& chip : chips)
        if (kova::platform::EqualsNoCase(chip.TypeName, typeName)) return chip;
    return m_project.chipRecord(0);
}

// Binds the project's chip to the programmers an operation serves: every connected
// one in the production program, else the first.
bool CSPIProj::BindProjectChip()
{
    const unsigned connected = CUSB_GetUSBDeviceNum();
    const unsigned count = unsigned(m_project.servingMode().served(int(connected)));
    bool bound = true;
    // Init stands on the left of && so that every served programmer is tried even after one has
    // failed; the other way round, the first failure would skip the rest. Demo mode also binds
    // programmer 0, whatever the count. With a count of 0 outside demo mode nothing is bound and
    // the result is true.
    for (unsigned i = 0; i < count; ++i) bound = m_project.Init(m_chip, int(i)) && bound;
    if (m_context.is_DemoMode) bound = m_project.Init(m_chip, 0) && bound;
    return bound;
}

void CSPIProj::Read_PRJ_NAND_GUI_INFO(const ProjectFileContents& contents)
{
    auto& f = m_context.file;
    const uint32_t n = contents.imageCount;
    f.nand_imageNames.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        // With a partition file, each record's path goes into the same single field, so the last
        // record's path remains; otherwise each image gets its own name.
        std::u16string path = GetText16(contents.gui[i].data() + 2, 512);
        (f.nand_UsePartitionFile ? f.nand_partitionFile : f.nand_imageNames[i]) = std::move(path);
    }
    if (contents.head.get8(head::kGuardValue) == 0) return;
    for (auto* list : {&f.nand_guardA, &f.nand_guardB, &f.nand_guardC})
        if (list->size() < n) list->resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        f.nand_guardA[i] = contents.gui[i].get32(0x1014);
        f.nand_guardB[i] = contents.gui[i].get32(0x101C);
        f.nand_guardC[i] = contents.gui[i].get32(0x1024);
    }
}

// Sets is_NandChip from the record's text, after Read_PRJ_HEAD_INFO has set it from the head's
// flag, so this text has the last word. The engine's chip list is switched to match.
void CSPIProj::Read_PRJ_STRING_INFO(const StringInfo& strings)
{
    m_context.chip.chipText = GetText8(strings.data() + 0x86, 32);
    m_context.chip.ChipTypeName = GetText8(strings.data() + 0xA6, 32);
    const bool nand = GetText8(strings.data() + 0xC6, 32).find(u"SPI_NAND") != std::u16string::npos;
    m_context.is_NandChip = nand;
    m_project.setSerialFlashList(!nand);
}

void CSPIProj::Read_PRJ_CHIP_INFO(const ChipInfo& info, bool nand)
{
    auto& ctx = m_context;
    switch (info.get16(0x02)) {
    case 1800: ctx.power.Misc_Vcc = 18; break;
    case 2500: ctx.power.Misc_Vcc = 17; break;
    case 3400: ctx.power.Misc_Vcc = 16; break;
    default: break;
    }
    // Four bytes are joined with the first one highest, and an ID of 3 or 2 bytes is then shifted
    // down. Bytes 12 34 56 00 with length 3 give 0x12345600 and then 0x123456.
    uint32_t id = uint32_t(info.get8(0x55)) << 24 | uint32_t(info.get8(0x56)) << 16 | uint32_t(info.get8(0x57)) << 8 |
                  info.get8(0x58);
    if (info.get8(0x54) == 3) id >>= 8;
    if (info.get8(0x54) == 2) id >>= 16;
    ctx.chip.ChipJedecID = id;

    const uint16_t batch = info.get16(0x2C);
    // In production mode these bits are moved to other places in the option: a batch field of
    // 0x0061 has bits 0, 5 and 6 set and gives 0x04 | 0x10 | 0x08 = 0x1C. Bit 15 overrides them
    // and leaves only option 1, verify.
    const bool bit0 = batch & 0x0001, bit2 = batch & 0x0004, bit5 = batch & 0x0020, bit6 = batch & 0x0040,
               bit15 = batch & 0x8000;
    const bool multi = m_project.servingMode().everyProgrammer();
    if (!nand && multi) {
        ctx.Batch_ProductionOption = 0;
        if (bit15) {
            ctx.Batch_ProductionOption = 1;
            ctx.Batch_VerifyOnlyForPrj = true;
        } else {
            if (bit0) ctx.Batch_ProductionOption |= 0x04;
            if (bit5) ctx.Batch_ProductionOption |= 0x10;
            if (bit6) ctx.Batch_ProductionOption |= 0x08;
            ctx.Batch_VerifyOnlyForPrj = false;
        }
    } else if (!nand) {
        ctx.Batch_SelectedOption = bit6 ? 1 : 2;
        ctx.Batch_IdentifyBeforeOperation = bit5;
        ctx.Batch_EngbleWithoutErase = !bit0;
    } else if (multi) {
        ctx.BatchNand_ProductionOption = 0;
        if (bit15) {
            ctx.BatchNand_ProductionOption = 1;
            ctx.BatchNand_VerifyOnlyForPrj = true;
        } else {
            if (bit0) {
                ctx.BatchNand_ProductionOption |= 0x04;
                ctx.BatchNand_Erase = true;
            }
            if (bit5) ctx.BatchNand_ProductionOption |= 0x10;
            if (bit6) ctx.BatchNand_ProductionOption |= 0x08;
            ctx.BatchNand_SelectedOption = bit6 ? 0 : 1;
            if (bit2) ctx.BatchNand_ProductionOption |= 0x01;
            ctx.BatchNand_VerifyOnlyForPrj = false;
        }
    } else {
        ctx.BatchNand_SelectedOption = bit6 ? 0 : 1;
        ctx.BatchNand_IdentifyBeforeOperation = bit5;
        ctx.BatchNand_Erase = bit0;
        if (bit2) ctx.BatchNand_ProductionOption |= 0x01;
    }

    const uint16_t mode = info.get16(0x2E);
    // Both bits have to be tested first, because 0x000C also satisfies the second test. 0x0004
    // alone selects the button; 0x0008 alone or neither bit leaves StartMode as it was.
    if ((mode & 0x000C) == 0x000C)
        ctx.StartMode = u"Start from IO Port";
    else if (mode & 0x0004)
        ctx.StartMode = u"Start from Programmer Button";

    ctx.chip.ApplyUnProtectBlock = info.get8(0x62) != 0;
    if (!nand) ctx.serialFlash.ApplyUnProtectBlock = ctx.chip.ApplyUnProtectBlock;
    ctx.chip.Enable_WP = info.get8(0x2B) != 0;
    log_level_add_ascii(0, "\t\tm_project->get_context().chip.ApplyUnProtectBlock=%s",
                        oneOrZero(ctx.chip.ApplyUnProtectBlock));
    log_level_add_ascii(0, "\t\tm_project->get_context().chip.Enable_WP=%s", oneOrZero(ctx.chip.Enable_WP));
    const uint16_t ioMode = info.get16(0x40);
    // Only 1 to 5, 136 and 137 are accepted; any other value from the file becomes 0.
    ctx.chip.Program_IOMode = (ioMode >= 1 && ioMode <= 5) || ioMode == 136 || ioMode == 137 ? ioMode : 0;
    // The clock code at 0x42 decides the clock; the clock value at 0x74 only mirrors it.
    const uint16_t clockCode = info.get16(0x42);
    // Codes 0 to 7 are kept; 8 and above become 2.
    ctx.chip.SPIClock = clockCode <= 7 ? clockCode : 2;
    ctx.serialFlash.is_ForceSingleIO = info.get16(0x44) == 1;
}

// In production mode this adds to the option Read_PRJ_CHIP_INFO has prepared: a field of 0x0006
// adds 0x02 and 0x01, so 0x1C becomes 0x1F. Bit 0x8000 replaces the whole option with 1 instead.
// In the other mode only bit 0x0004 counts.
void CSPIProj::Read_PRJ_IMG_INFO(const ImageInfo& image)
{
    const uint16_t verify = image.get16(0x66);
    if (!m_project.servingMode().everyProgrammer()) {
        m_context.Batch_VerifyAfterCompletion = verify & 0x0004;
        return;
    }
    if (verify & 0x8000) {
        m_context.Batch_ProductionOption = 1;
        m_context.Batch_VerifyOnlyForPrj = true;
        return;
    }
    if (verify & 0x0002) m_context.Batch_ProductionOption |= 0x02;
    if (verify & 0x0004) m_context.Batch_ProductionOption |= 0x01;
}

// The images share one set of batch options. In production mode the option bits of successive
// images add up until one with 0x8000 replaces them with 1, while the verify-only flag follows the
// last image.
void CSPIProj::Read_PRJ_NAND_IMG_INFO(const ProjectFileContents& contents)
{
    auto& ctx = m_context;
    for (const ImageInfo& image : contents.images) {
        const uint16_t verify = image.get16(0x66);
        if (!m_project.servingMode().everyProgrammer()) {
            if (verify & 0x8000) ctx.BatchNand_VerifyOnlyForPrj = true;
            ctx.BatchNand_VerifyAfterCompletion = verify & 0x0004;
        } else if (verify & 0x8000) {
            ctx.BatchNand_ProductionOption = 1;
            ctx.BatchNand_VerifyOnlyForPrj = true;
        } else {
            if (verify & 0x0002) ctx.BatchNand_ProductionOption |= 0x02;
            if (verify & 0x0004) ctx.BatchNand_ProductionOption |= 0x01;
            ctx.BatchNand_VerifyAfterCompletion = verify & 0x0004;
            ctx.BatchNand_VerifyOnlyForPrj = false;
        }
    }
}

// Start block, block count and partition values are kept per image, in lists resized together so
// that one index fits all of them. The ECC and erase settings and the working sizes exist once for
// the engine, so the last image's record decides them.
void CSPIProj::Read_PRJ_NAND_INFO(const ProjectFileContents& contents)
{
    auto& f = m_context.file;
    const uint32_t n = contents.imageCount;
    f.nand_startBlock.resize(n);
    f.nand_blockCount.resize(n);
    f.nand_partitionA.resize(n);
    f.nand_partitionB.resize(n);
    f.nand_partitionC.resize(n);
    f.nand_imageOverBadBlocks.resize(n);
    f.nand_SpareAreaUseFile.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const NandInfo& rec = contents.nandInfo[i];
        f.nand_startBlock[i] = rec.get32(0x18);
        f.nand_blockCount[i] = rec.get32(0x1C);
        f.nand_imageOverBadBlocks[i] = rec.get8(0x36) == 1;
        m_context.BatchNand_InternalECC = rec.get8(0x3B) == 1;
        m_context.BatchNand_ForceErase = rec.get8(0x44) == 1;
        f.nand_SpareAreaUseFile[i] = rec.get16(0x24) == 1;
        // The two 16-bit fields are multiplied in 32 bits: 64 times 2112 is 135168, more than 16
        // bits can hold.
        m_project.setWorkingSizes(m_chip.ChipSizeInByte, uint32_t(rec.get16(0x12)) * rec.get16(0x10),
                                  rec.get16(0x10));
        f.nand_partitionA[i] = rec.get16(0x4C) & 7;
        f.nand_partitionC[i] = rec.get8(0x4D);
        f.nand_partitionB[i] = rec.get16(0x49);
    }
    // Has to follow the loop, which would otherwise overwrite the setting from each record.
    if (n > 0 && f.nand_partitionA[0] == 4) m_context.BatchNand_InternalECC = true;
}

void CSPIProj::WritePartitionTable(const ProjectFileContents& contents)
{
    namespace platform = kova::platform;
    const std::filesystem::path folder = platform::GetUserDataFolder();
    const std::filesystem::path path = folder / platform::PathFromText(kPartitionTableName);
    platform::IniFile table;
    table.load(path);  // keys of other sections stay; a missing file starts empty
    for (uint32_t i = 0; i < contents.imageCount; ++i) {
        // Sections count from 1, so image 0 is File1. Sections left by a longer table stay in the
        // file: after five images and then two, File3 to File5 remain and ImageCount says 2.
        const std::string section = "File" + std::to_string(i + 1);
        const NandInfo& rec = contents.nandInfo[i];
        table.set(section, "FilePath", platform::Utf16ToUtf8(GetText16(contents.gui[i].data() + 2, 512)));
        table.set(section, "BlockIndex", std::to_string(rec.get32(0x18)));
        table.set(section, "BlockCount", std::to_string(rec.get32(0x1C)));
        table.set(section, "SpareAreaUseFile", rec.get16(0x24) != 0 ? "1" : "0");
    }
    table.set("Image Count", "ImageCount", std::to_string(contents.imageCount));
    platform::EnsureFolder(folder);
    table.save(path);
}

// ---------------------------------------------------------------- stand-alone download

int CSPIProj::DownloadICInfoBeforeDLPrj(const std::u16string&, int usbIndex)
{
    // Only NAND chips need this record; for others there is nothing to send, and that counts as
    // success.
    if (!m_context.is_NandChip) return 1;
    // The record comes from the project bytes the download sends, read when its file
    // was opened: never from the path again, which may name another file by now.
    const uint8_t* bytes = m_project.projectData();
    const uint64_t size = m_project.projectSize();
    HeadInfo head;
    if (!bytes || size < head.size()) return 0;
    std::copy_n(bytes, head.size(), head.data());
    const uint64_t offset = head.get32(head::kNandInfoOffset);
    NandInfo record;
    // The offset comes from the project's bytes, so it is checked against the size first; only
    // then can size - offset not wrap, and the whole record is known to lie inside the data.
    if (offset > size || size - offset < record.size()) return 0;
    std::copy_n(bytes + offset, record.size(), record.data());
    // The programmer takes the record as the IC information of a project download.
    record.put8(0x39, 0);  // StartBB
    record.put8(0x44, 0);  // EraseMode
    record.put8(0x46, 1);  // saveSTA
    SealNandInfo(record);
    // The wire block is zero-filled past the end of the record. kNandIcInfoSize must not be
    // smaller than the record, or the copy would run over the block's end.
    std::vector<uint8_t> block(kova::wire::kNandIcInfoSize, 0);
    std::copy(record.bytes.begin(), record.bytes.end(), block.begin());
    if (!Dev_SendSetupPacketForDownloadICInfoNAND(block.size(), usbIndex)) return 0;
    return CUSB_BulkPipeWrite(block, usbIndex) ? 1 : 0;
}

// The path is used for the log line only; the bytes sent are those the engine already holds.
bool CSPIProj::DownloadProject(const std::u16string& filePath, int usbIndex)
{
    if (usbIndex < 0 || usbIndex >= Context::kMaxProgrammers) return false;
    const uint64_t size = m_project.projectSize();
    log_level_add_ascii(0, "CSPIProj::DownloadProject(path=%s,Index=%d)", narrow(filePath).c_str(), usbIndex);
    if (m_context.board[usbIndex].Is_Quor) {
        // The storage information of programmer 0 gives the capacity of every Quor.
        const std::vector<uint8_t>& info = m_storeInfo ? *m_storeInfo : Dev_GetOnBoardNandInfo(0);
        // Cleared first, so an empty or short answer leaves zeros in the capacity fields. The
        // capacity is then 0 and any project with content is refused.
        m_onBoardInfo.fill(0);
        std::copy_n(info.begin(), std::min(info.size(), m_onBoardInfo.size()), m_onBoardInfo.begin());
        auto le32 = [this](size_t at) {
            return uint32_t(m_onBoardInfo[at]) | uint32_t(m_onBoardInfo[at + 1]) << 8 |
                   uint32_t(m_onBoardInfo[at + 2]) << 16 | uint32_t(m_onBoardInfo[at + 3]) << 24;
        };
        // Multiplied in 64 bits, since 32768 units of 131072 bytes make 4294967296, which would be
        // 0 in 32 bits.
        const uint64_t capacity = uint64_t(le32(8)) * le32(12);
        if (capacity < size) {
            PushMessageLines(u"Error: The size of embeded memory smaller than project size");
            return false;
        }
    }
    // The programmer takes a 32-bit byte count.
    if (size == 0 || size > 0xFFFFFFFFull) return false;
    std::vector<uint8_t> bytes(m_project.projectData(), m_project.projectData() + size);
    return Dev_DownloadProject(m_context, bytes, uint32_t(size), usbIndex);
}

// Reads the project back from the programmer and returns 1 only when length and content both
// match. The bytes read stay in m_readBack for that programmer; they are cleared first, so a
// failed read leaves nothing from an earlier one.
int CSPIProj::CompareProject(int usbIndex)
{
    if (usbIndex < 0 || usbIndex >= Context::kMaxProgrammers) return 0;
    const uint64_t size = m_project.projectSize();
    std::vector<uint8_t>& readBack = m_readBack[usbIndex];
    readBack.clear();
    if (size == 0 || size > 0xFFFFFFFFull) return 0;
    readBack = Dev_ReadStandaloneProject(uint32_t(size), usbIndex);
    // Equal lengths are required before the loop, because mismatch is given only the end of the
    // sent bytes and would otherwise read past a shorter read-back.
    if (readBack.size() != size) return 0;
    const uint8_t* sent = m_project.projectData();
    // Compared in pieces; the progress shows how far the bytes agree.
    constexpr uint64_t kPiece = 1u << 16;
    for (uint64_t at = 0; at < size; at += kPiece) {
        m_context.chip.setProgress(int(at * 100 / size));
        const uint64_t end = std::min(size, at + kPiece);
        auto [mine, theirs] = std::mismatch(sent + at, sent + end, readBack.begin() + ptrdiff_t(at));
        if (mine != sent + end) {
            // Places the progress at the first differing byte: in a project of 200000 bytes that
            // differs at 150000, the piece starting at 131072 first shows 65 and this line then
            // shows 75.
            m_context.chip.setProgress(int(uint64_t(mine - sent) * 100 / size));
            return 0;
        }
    }
    return 1;
}
