/*
 * Judges whether a firmware file suits a programmer, and turns language-file lines into control
 * texts. ParseFirmwareHeader() checks the tag and extracts two texts, which CheckFirmwareGate()
 * compares with the programmer's, wording the refusal if they do not fit. ParseLanguageEntries()
 * yields pairs of id and text that ApplyLanguageEntries() sets on the controls with those object
 * names. No state is kept between calls.
 */
#include "DeskCommands.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "Label.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::desk {

namespace {

constexpr uint32_t kFirmwareTag = uint32_t('K') << 24 | uint32_t('V') << 16 | uint32_t('F') << 8 | uint32_t('W');

// Widens each byte to one character. The caller must make sure that at + length lies within the
// image; a field without a zero byte gives all its characters.
std::u16string HeaderText(const std::vector<uint8_t>& image, size_t at, size_t length)
{
    std::u16string text;
    for (size_t i = at; i < at + length && image[i] != 0; ++i) text.push_back(char16_t(image[i]));
    return text;
}

bool Contains(const std::u16string& text, std::u16string_view word)
{
    return text.find(word) != std::u16string::npos;
}

}  // namespace

std::optional<FirmwareHeader> ParseFirmwareHeader(const std::vector<uint8_t>& image)
{
    // This check covers the fixed indexes and both HeaderText() calls below.
    if (image.size() < kFirmwareHeaderBytes) return std::nullopt;
    // The bytes 57 46 56 4B (hex) give 0x4B564657, which equals kFirmwareTag.
    const uint32_t tag =
        uint32_t(image[40]) | uint32_t(image[41]) << 8 | uint32_t(image[42]) << 16 | uint32_t(image[43]) << 24;
    if (tag != kFirmwareTag) return std::nullopt;
    return FirmwareHeader{HeaderText(image, 0, 20), HeaderText(image, 20, 20)};
}

FirmwareGate CheckFirmwareGate(const std::u16string& programmerType, const std::u16string& programmerFirmware,
                               const FirmwareHeader& header)
{
    const std::u16string fileVersion = header.version == u"4.0.0" ? u"5.0.0" : header.version;
    const uint32_t fileMajor = KovaVersion::ParseVersionNumbers(fileVersion)[0];
    const uint32_t programmerMajor = KovaVersion::ParseVersionNumbers(programmerFirmware)[0];
    bool modelMatch = false;
    bool zellMatch = false;
    for (std::u16string_view word : {std::u16string_view(u"Zell"), std::u16string_view(u"Varn"),
                                     std::u16string_view(u"Quor")}) {
        // The match is by substring, so a "Zell" file also fits a "ZellPlus" programmer.
        if (Contains(programmerType, word) && Contains(header.model, word)) {
            modelMatch = true;
            zellMatch = zellMatch || word == u"Zell";
        }
    }
    FirmwareGate gate;
    gate.accepted = modelMatch && fileMajor == programmerMajor;
    if (!gate.accepted) {
        // After a Zell match only the version can have caused the refusal, so the line names the
        // programmer's own type.
        const std::u16string model = zellMatch ? programmerType : header.model;
        gate.fileLine = QStringLiteral("Error: This firmware is only for %1 hardware vesrion: %2")
                            .arg(QString::fromStdU16String(model))
                            .arg(fileMajor);
        gate.programmerLine = QStringLiteral("Your programmer is %1 hardware version: %2")
                                  .arg(QString::fromStdU16String(programmerType))
                                  .arg(programmerMajor);
    }
    return gate;
}

std::vector<std::pair<int, QString>> ParseLanguageEntries(const std::vector<std::string>& lines)
{
    std::vector<std::pair<int, QString>> entries;
    size_t used = 0;
    for (const std::string& line : lines) {
        const QString entry = QString::fromUtf8(line);
        // Each entry and its terminator must fit the section buffer.
        used += size_t(entry.size()) + 1;
        // An empty entry or a reached limit ends the parsing, whereas a bad id only skips its
        // line. "1144=Type" uses 10 characters, counting the terminator.
        if (entry.isEmpty() || used >= kLanguageBufferChars || entries.size() == kLanguageEntries) break;
        // Without "=" the whole entry names the control and its text becomes empty.
        const int equals = int(entry.indexOf(QLatin1Char('=')));
        bool number = false;
        const int id = (equals < 0 ? entry : entry.left(equals)).trimmed().toInt(&number, 10);
        if (!number) continue;
        // Only the first "=" separates: "12=a=b" gives id 12 and the text "a=b".
        entries.emplace_back(id, equals < 0 ? QString() : entry.mid(equals + 1));
    }
    return entries;
}

int ApplyLanguageEntries(QWidget& form, const std::vector<std::pair<int, QString>>& entries)
{
    int changed = 0;
    for (const auto& [id, text] : entries) {
        QWidget* control = form.findChild<QWidget*>(QString::number(id));
        if (auto* label = qobject_cast<CLabel*>(control)) {
            label->SetText(text);
        } else if (auto* plain = qobject_cast<QLabel*>(control)) {
            plain->setText(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            button->setText(text);
        } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
            box->setTitle(text);
        } else {
            // Reached for an id without a control, where every cast gives null, and for a control
            // of another kind.
            continue;
        }
        ++changed;
    }
    return changed;
}

}  // namespace kova::desk
