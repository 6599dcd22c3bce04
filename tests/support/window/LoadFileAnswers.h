// "Load File" answered as a user does in either program, and the image files both
// programs' load tests type into it: S-records and Intel HEX under the names other
// tools give them, and a file whose extension names no format.
#pragma once
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "FileIO.h"
#include "ImageFileLoader.h"

namespace kova::test {

// `path` typed (the format radio follows its extension), then the format radio
// `checked` when given (0: none), and OK. `followed` gets the radio the typed path
// checked.
inline int AnswerLoadFile(QDialog& dialog, const std::u16string& path, int checked, int& followed)
{
    auto& loader = dynamic_cast<desk::CImageFileLoader&>(dialog);
    const QString text = QString::fromStdU16String(path);
    loader.pathCombo()->setEditText(text);
    loader.OnPathEdited(text);
    followed = loader.formats()->checkedId();
    if (checked) loader.formats()->button(checked)->setChecked(true);
    loader.accept();
    return loader.result();
}

struct RecordFileCase {
    const char* name;
    bool hex;     // Intel HEX, else S-records
    int checked;  // the format radio checked after typing the name (0: none)
    int followed;  // the radio the typed name checks
};
inline constexpr RecordFileCase kRecordFileCases[] = {
    {"objcopy.srec", false, 0, 1172},   {"image.s37", false, 0, 1172},    {"image.ihex", true, 0, 1171},
    {"image.srec", false, 1172, 1172},  {"image.dat", true, 1171, 1170},
};

inline bool WriteRecordFile(const std::u16string& path, const std::vector<uint8_t>& image, bool hex)
{
    return hex ? CFileIO::WriteHEXFile(path, image) : CFileIO::WriteS19File(path, image);
}

}  // namespace kova::test
