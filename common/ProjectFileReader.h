// Reads the records of a project file and checks that every one the loader takes
// lies inside the file, before anything of the working context is changed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "ProjectFormat.h"

namespace kova::project {

struct ProjectFileContents {
    uint64_t fileSize = 0;
    HeadInfo head;
    bool nand = false;
    uint32_t imageCount = 0;          // NAND: the header's count byte; serial flash: 1
    std::vector<GuiInfo> gui;         // one per image
    ChipInfo chipInfo;
    StringInfo strings;
    std::vector<NandInfo> nandInfo;   // NAND only, one per image
    std::vector<ImageInfo> images;    // one per image

    bool quorOnly() const { return head.get8(head::kQuorFlag) != 0; }
};

// Opens a project file for reading and gives its size. Sized before it is opened: a
// folder, a pipe or a device holds no project (and opening a pipe would wait for its
// writer). False with the reason ("Cannot open the file: <system reason>.") when it
// cannot be opened: missing, behind a regular file, a link loop, not readable.
bool OpenProjectFile(const std::filesystem::path& path, std::ifstream& in, uint64_t& size, std::string& reason);
// The most bytes a project may have: the programmer takes its length as a 32-bit count.
constexpr uint64_t kMostProjectBytes = 0xFFFFFFFF;
// A whole project file as a stand-alone download sends it, opened once with
// OpenProjectFile. Its length is judged before a byte is read: an empty file is
// Empty, one longer than kMostProjectBytes is refused without being read (nor its
// buffer allocated). The file must then pass every check a load makes of it: the
// header and the records, and each image's place in the file and its stream's CRC
// (CheckProjectImages). Read gives its bytes; CannotOpen gives the line that says
// why (the system's reason, or the damage).
enum class WholeProject { Read, CannotOpen, Empty };
WholeProject ReadWholeProject(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& reason);
// The line that gives a refused project's reason: "Error: the project file is damaged: <reason>."
std::string DamagedProjectText(const std::string& reason);
// Reads the 132-byte header; false with the reason when the file is shorter.
bool ReadProjectHeader(std::istream& in, uint64_t fileSize, ProjectFileContents& out, std::string& reason);
// False with the reason when the header's check value is set (older files carry 0)
// and does not match the header.
bool CheckHeadCheckValue(const HeadInfo& head, std::string& reason);
// Reads every record that the header locates; false with the reason when one lies
// (partly) outside the file or the two image counts disagree.
bool ReadProjectRecords(std::istream& in, ProjectFileContents& out, std::string& reason);

}  // namespace kova::project
