// The project file: saving the working job (chip, settings, images, FPGA firmware)
// as a project file, loading one back into the engine, and storing one in a
// programmer for stand-alone use. One object serves one save, load or download.
#pragma once
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ProjectEngine.h"
#include "ProjectFormat.h"
#include "ProjectRecords.h"

namespace kova::platform {
class AtomicFileWriter;
}  // namespace kova::platform

namespace kova::project {
struct ProjectFileContents;
}  // namespace kova::project

class CSPIProj {
public:
    // The project of one programmer: its chip record and its command table (the main
    // program's is programmer 0).
    explicit CSPIProj(kova::ProjectEngine& engine, int programmer = 0);
    virtual ~CSPIProj();
    CSPIProj(const CSPIProj&) = delete;
    CSPIProj& operator=(const CSPIProj&) = delete;

    // Writing: 1 when the whole file was written, else 0. The target is replaced
    // only by a complete file; a failed save leaves an existing file as it was.
    int SaveProject(const std::u16string& prjPath);
    int SaveNandProject(const std::u16string& prjPath);

    // Reading: true when the project was loaded. A file that is refused leaves the
    // working context, the chip record and the loaded image as they were.
    bool LoadProject(const std::u16string& prjPath);

    // Stand-alone download, in this order: the NAND IC information (1 when sent or
    // not needed), the project bytes, then the read-back comparison (1 when equal).
    // All three work on the engine's project bytes; the path is only logged.
    int DownloadICInfoBeforeDLPrj(const std::u16string& filePath, int usbIndex);
    bool DownloadProject(const std::u16string& filePath, int usbIndex);
    // Programmer 0's store information read once for a run on several programmers:
    // the Quor downloads take their capacity from it instead of reading it each.
    void useStoreInfo(std::vector<uint8_t> info) { m_storeInfo = std::move(info); }
    int CompareProject(int usbIndex);

    // Name of the FPGA firmware file that every project carries.
    static constexpr const char16_t* kFpgaFirmwareName = u"Zell_V1006.bin";
    // Name of the partition-table file written after a NAND project load.
    static constexpr const char16_t* kPartitionTableName = u"KovatronPartitionTable.ini";

private:
    // Save steps (each 1 on success, else 0).
    int Write_PRJ_HEAD_INFO();
    int Write_PRJ_CHIP_INFO();
    int Write_PRJ_GUI_INFO();
    int Write_PRJ_STRING_INFO(const std::u16string& projectName);
    int Write_PRJ_NAND_INFO();
    int Write_PRJ_CNTTST_INFO();
    int Write_FPGA_FW();
    int Write_PRJ_IMG_INFO();
    int Write_PRJ_COUNTER_INFO();
    int Write_ImageStream(uint32_t offset, uint64_t handle, uint64_t length, uint32_t piece);
    uint32_t Get_FPGA_FW_SIZE();
    bool beginSave(const std::u16string& prjPath, const std::u16string& fileName);
    int endSave(int ok, const std::u16string& fileName);
    template <class Rec>
    int writeRecord(uint32_t offset, const Rec& record);

    // Load steps. Every check runs before the first Read_ step changes the context.
    bool CheckQuorFlag(const kova::project::HeadInfo& head);
    void Read_PRJ_HEAD_INFO(const kova::project::HeadInfo& head);
    bool LoadSerialProject(const std::u16string& prjPath, std::ifstream& file,
                           const kova::project::ProjectFileContents& contents);
    bool LoadNandProject(const std::u16string& prjPath, std::ifstream& file,
                         const kova::project::ProjectFileContents& contents);
    void Read_PRJ_STRING_INFO(const kova::project::StringInfo& strings);
    void Read_PRJ_CHIP_INFO(const kova::project::ChipInfo& chipInfo, bool nand);
    void Read_PRJ_NAND_GUI_INFO(const kova::project::ProjectFileContents& contents);
    void Read_PRJ_NAND_INFO(const kova::project::ProjectFileContents& contents);
    void Read_PRJ_IMG_INFO(const kova::project::ImageInfo& image);
    void Read_PRJ_NAND_IMG_INFO(const kova::project::ProjectFileContents& contents);
    memory::memory_id FindProjectChip(const std::u16string& typeName) const;
    bool BindProjectChip();
    void WritePartitionTable(const kova::project::ProjectFileContents& contents);
    // A project the user names that cannot be read: result false, and the window
    // says so: the failure, and why beneath it.
    bool refuse(const std::u16string& prjPath, const std::string& why);
    const Context::CSerialFlashCmdTable& commandTable() const;

    kova::ProjectEngine& m_project;
    Context::CKovaContext& m_context;
    const int m_programmer;
    memory::memory_id m_chip;              // the engine's chip record of the programmer (copy)
    kova::project::NandGeometry m_geometry;  // the engine's NAND sizes with spare areas
    std::u16string m_fpgaPath;
    std::ifstream m_fpgaFile;
    uint32_t m_fpgaLength = 0;
    uint32_t m_firmwareLengthField = 0;    // chip-settings field 0x20 as written
    kova::project::ProjectLayout m_layout;
    uint32_t m_imageCount = 0;
    kova::platform::AtomicFileWriter* m_file = nullptr;  // the file being saved
    std::array<uint8_t, 24> m_onBoardInfo{};
    std::optional<std::vector<uint8_t>> m_storeInfo;
    std::array<std::vector<uint8_t>, Context::kMaxProgrammers> m_readBack;
};
