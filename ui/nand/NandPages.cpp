/*
 * Supplies the NAND pages with their default file chooser, text and number conversions, and the
 * file-length query that reports its own failure. The chooser takes filters in the "|"-separated
 * form and translates them for Qt, so callers keep one form whichever hook is installed.
 */
#include "NandPages.h"

#include <QFileDialog>
#include <QRegularExpressionValidator>
#include <QStringList>

#include "FileIO.h"
#include "ImageText.h"
#include "PartitionTable.h"
#include "UserPrompt.h"
#include "kova/platform/TextCodec.h"

namespace kova::ui {
namespace {

// "Text (*.x)|*.x|All Files (*.*)|*.*||" -> "Text (*.x);;All Files (*.*)".
QString QtFilter(const QString& filter)
{
    // Texts and patterns alternate, so every second part is taken. The closing "||" leaves empty
    // parts at the end, which are skipped.
    const QStringList parts = filter.split(u'|');
    QStringList names;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) names << parts[i];
    return names.join(QStringLiteral(";;"));
}

QString AskForFile(QWidget* parent, bool save, const QString& name, const QString& filter)
{
    return save ? QFileDialog::getSaveFileName(parent, QString(), name, QtFilter(filter))
                : QFileDialog::getOpenFileName(parent, QString(), name, QtFilter(filter));
}

}  // namespace

NandPageHooks::NandPageHooks() : chooseFile(AskForFile) {}

QString FromU16(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string ToU16(const QString& text) { return text.toStdU16String(); }
uint32_t TextNumber(const QString& text) { return uint32_t(nand::TextToInt(ToU16(text))); }

QValidator* DigitsOnly(QObject* parent)
{
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
}

std::u16string FormatNumbers(std::u16string text, std::initializer_list<long long> numbers)
{
    size_t at = 0;
    for (long long number : numbers) {
        at = text.find(u"%d", at);
        if (at == std::u16string::npos) break;
        const std::u16string digits = QString::number(number).toStdU16String();
        text.replace(at, 2, digits);
        // The search resumes behind the inserted digits. Numbers without a "%d" left are ignored,
        // and a "%d" without a number stays in the text.
        at += digits.size();
    }
    return text;
}

bool FileLengthOrMessage(const QString& path, uint64_t& length)
{
    std::string reason;
    if (CFileIO::RegularFileSize(ToU16(path), length, &reason)) return true;
    // The path goes on the first line, the system's reason on the second.
    ShowMessageBox(image::FailedToOpenLine(ToU16(path)) + u"\n" + platform::Utf8ToUtf16(reason));
    return false;
}

}  // namespace kova::ui
