// What the project, firmware and language commands decide, apart from their
// dialogs: the firmware file's header and the model and version gate, and the
// language file's entries applied to the form's controls by id.
#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace kova::desk {

// ---- firmware image header (the first 72 bytes)
constexpr size_t kFirmwareHeaderBytes = 72;
struct FirmwareHeader {
    std::u16string model;    // bytes 0-19, up to the first zero
    std::u16string version;  // bytes 20-39, up to the first zero
};
// The header of a firmware image read by its extension; nothing when the image is
// shorter than the header or its tag at byte 40 is not "KVFW" (stored as a
// little-endian number with "K" in its top byte: the file holds "WFVK").
std::optional<FirmwareHeader> ParseFirmwareHeader(const std::vector<uint8_t>& image);

struct FirmwareGate {
    bool accepted = false;
    // The two lines of a refusal.
    QString fileLine, programmerLine;
};
// Whether the file fits the programmer: equal first version numbers ("4.0.0" in
// the file counts as "5.0.0") and a model word (Zell, Varn, Quor) in both the
// programmer type and the file's model text.
FirmwareGate CheckFirmwareGate(const std::u16string& programmerType, const std::u16string& programmerFirmware,
                               const FirmwareHeader& header);

// ---- language file
constexpr size_t kLanguageEntries = 128;
constexpr size_t kLanguageBufferChars = 3072;
// "id=text" entries in file order: at most 128, within the section buffer's 3072
// characters; an entry without "=" or whose id is no decimal number is skipped.
std::vector<std::pair<int, QString>> ParseLanguageEntries(const std::vector<std::string>& lines);
// Gives each control of the form with an entry's id (its object name) the text;
// ids of no control are ignored. Returns the number of controls changed.
int ApplyLanguageEntries(QWidget& form, const std::vector<std::pair<int, QString>>& entries);

}  // namespace kova::desk
