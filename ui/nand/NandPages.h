// What the pages of the NAND image dialog share: how a page runs the next one and
// asks for a file (both replaceable, so that tests answer them in place), and the
// little text and list helpers of the pages.
#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class QObject;
class QValidator;
class QWidget;

namespace kova::ui {

struct NandPageHooks {
    // Runs a page modally and gives its result (QDialog::Accepted or Rejected).
    std::function<int(QDialog&)> runPage = [](QDialog& page) { return page.exec(); };
    // Asks for a file to open (or to save): the proposed name and the filter in
    // "Text (*.x)|*.x|...||" form; an empty text when the user cancels.
    std::function<QString(QWidget* parent, bool save, const QString& name, const QString& filter)> chooseFile;

    NandPageHooks();
};

// Texts of the pages.
QString FromU16(const std::u16string& text);
std::u16string ToU16(const QString& text);
// The number of a text as _wtoi reads it, as the unsigned value the pages store.
uint32_t TextNumber(const QString& text);

// A validator for the digit-only number fields of the pages.
QValidator* DigitsOnly(QObject* parent);

// Element i of a per-image list, or the default when the list is shorter.
template <class T>
T ListValue(const std::vector<T>& list, size_t i)
{
    return i < list.size() ? T(list[i]) : T{};
}
// Grows a per-image list to hold element i and sets it.
template <class T, class V>
void SetListValue(std::vector<T>& list, size_t i, V value)
{
    if (list.size() <= i) list.resize(i + 1);
    list[i] = T(value);
}

// A message text with each "%d" replaced by the next number, in order.
std::u16string FormatNumbers(std::u16string text, std::initializer_list<long long> numbers);

// The length of a file, or false after the box a file that cannot be opened gets:
// it names the file, with the reason beneath as a failed load gives it.
bool FileLengthOrMessage(const QString& path, uint64_t& length);

}  // namespace kova::ui
