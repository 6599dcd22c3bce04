// "Load File": the image file of a serial-flash chip, typed, taken from the recent
// paths or found on disk, its data format and whether a file larger than the target
// area is cut to fit. OK writes the choice into the working context (path, format,
// flags, recent paths); the caller loads the file.
#pragma once
#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "kova/KovaContext.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace kova::desk {

// The format radio (1170-1173) for the format a path's extension names to the image
// readers (CFileIO::FormatTextOfExt), compared exactly: ".hex" Intel Hex, ".s19"
// Motorola S19, ".rom" ROM (with the other names of these formats), else raw binary.
int FormatRadioForPath(const QString& path);
// The radio for a stored format text, and the text a radio stores.
int FormatRadioForText(const std::u16string& format);
std::u16string FormatTextForRadio(int radio);
// The recent paths split at every "|" (empty entries kept).
std::vector<std::u16string> SplitSavedPaths(const std::u16string& saved);
// The recent paths after `path` was chosen: a known entry moves to the front; a new
// one goes in front of the list cut or padded to nine entries.
std::u16string SavedPathsAfter(const std::u16string& saved, const std::u16string& path);

// What differs in the production program's build of the dialog: the buffer may be
// erased with a chosen byte before loading (the fill value, two hex digits), and the
// path is kept as entered.
struct ImageLoaderOptions {
    bool production = false;
};

class CImageFileLoader : public QDialog {
    Q_OBJECT
public:
    // The context must stay for the dialog's one modal run.
    explicit CImageFileLoader(Context::CKovaContext& ctx, QWidget* parent = nullptr,
                              ImageLoaderOptions options = {});
    ~CImageFileLoader() override;

    void accept() override;
    // "Find": an open-file dialog; the chosen path and its (lower-cased) format.
    void OnFind();
    // The path typed or picked from the list: the format follows its extension.
    void OnPathEdited(const QString& text);

    QComboBox* pathCombo() const { return path_; }
    QButtonGroup* formats() const { return formats_; }
    QCheckBox* truncate() const { return truncate_; }
    QCheckBox* fillZero() const { return fill_; }
    QLabel* statusText() const { return status_; }
    // The production build's erase option and fill value (nullptr in the main program's).
    QCheckBox* eraseOption() const { return erase_; }
    QLineEdit* fillValue() const { return fillValue_; }
    // Enables the fill value exactly while the erase option is checked.
    void OnEraseOption();
    QString pathText() const { return pathText_; }

private:
    void checkFormat(int radio);

    Context::CKovaContext& ctx_;
    QString pathText_;
    QComboBox* path_;
    QButtonGroup* formats_;
    QCheckBox* truncate_;
    QCheckBox* fill_;
    QLabel* status_;
    ImageLoaderOptions options_;
    QCheckBox* erase_ = nullptr;
    QLineEdit* fillValue_ = nullptr;
};

}  // namespace kova::desk
