/*
 * Collects a path, a data format and the load flags, and hands them to the caller through the
 * shared context. The constructor fills the controls from that context; afterwards a path that is
 * typed, picked or found on disk also selects the format radio that fits its extension. accept
 * writes the controls back and moves the path to the front of the history, and closes the dialog
 * only if the path is not empty. The free functions translate between paths, format texts, radio
 * ids and the "|"-joined history without using the dialog.
 */
#include "ImageFileLoader.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "FileIO.h"
#include "HexText.h"
#include "PathCompletion.h"
#include "UserPrompt.h"

namespace kova::desk {

namespace {
// First of four consecutive ids. The constructor adds 0 to 3 to it, while FormatRadioForText and
// FormatTextForRadio spell out 1171 to 1173, so these must change together.
constexpr int kRawRadio = 1170;
constexpr size_t kKeptPaths = 9;  // before a new path goes in front

// The file name's part from its last "." (with the dot); "" without one.
QString Extension(const QString& path)
{
    // Both kinds of slash count as separators. With neither, the result is -1 and mid(0) takes the
    // whole text.
    const int slash = int(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))));
    const QString name = path.mid(slash + 1);
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    // Only the file name is searched, so "C:\a.b\image" gives "", while "boot.v2.hex" gives
    // ".hex".
    return dot < 0 ? QString() : name.mid(dot);
}
}  // namespace

int FormatRadioForPath(const QString& path)
{
    // The readers' names for the formats, all lower-case: the dialog compares them
    // exactly, so an extension in capitals checks no format.
    const QString ext = Extension(path);
    // "BOOT.HEX" therefore ends at raw binary. OnFind lower-cases the path before it calls this;
    // OnPathEdited does not.
    if (ext != ext.toLower()) return kRawRadio;
    return FormatRadioForText(std::u16string(CFileIO::FormatTextOfExt(path.toStdU16String())));
}

// A text that matches none of the three gives raw binary, so the dialog opens with a format
// checked whatever the context holds.
int FormatRadioForText(const std::u16string& format)
{
    if (format == CFileIO::kIntelHexText) return 1171;
    if (format == CFileIO::kSRecordText) return 1172;
    if (format == CFileIO::kRomText) return 1173;
    return kRawRadio;
}

// The default also takes -1, which QButtonGroup::checkedId() returns when no radio is checked.
std::u16string FormatTextForRadio(int radio)
{
    switch (radio) {
    case 1171: return std::u16string(CFileIO::kIntelHexText);
    case 1172: return std::u16string(CFileIO::kSRecordText);
    case 1173: return std::u16string(CFileIO::kRomText);
    default: return std::u16string(CFileIO::kRawBinText);
    }
}

// Gives one entry more than there are bars: "a||b" becomes "a", "" and "b", and an empty text
// gives a single empty entry, so the result is never empty.
std::vector<std::u16string> SplitSavedPaths(const std::u16string& saved)
{
    std::vector<std::u16string> entries;
    size_t from = 0;
    for (;;) {
        const size_t bar = saved.find(u'|', from);
        entries.push_back(saved.substr(from, bar == std::u16string::npos ? std::u16string::npos : bar - from));
        if (bar == std::u16string::npos) return entries;
        from = bar + 1;
    }
}

// The comparison is exact, case included. From "a|b|c", choosing "b" gives "b|a|c" and keeps the
// count; choosing "d" pads to nine entries and puts "d" in front, giving "d|a|b|c" and six more
// bars.
std::u16string SavedPathsAfter(const std::u16string& saved, const std::u16string& path)
{
    std::vector<std::u16string> entries = SplitSavedPaths(saved);
    if (auto known = std::find(entries.begin(), entries.end(), path); known != entries.end())
        entries.erase(known);
    else
        entries.resize(kKeptPaths);
    entries.insert(entries.begin(), path);
    std::u16string joined;
    for (size_t i = 0; i < entries.size(); ++i) joined += (i ? u"|" : u"") + entries[i];
    return joined;
}

CImageFileLoader::CImageFileLoader(Context::CKovaContext& ctx, QWidget* parent, ImageLoaderOptions options)
    : QDialog(parent), ctx_(ctx), pathText_(QString::fromStdU16String(ctx.file.LastLoadedFile)), options_(options)
{
    setObjectName(QStringLiteral("144"));
    setWindowTitle(QStringLiteral("Load File"));

    path_ = new QComboBox(this);
    path_->setObjectName(QStringLiteral("1137"));
    path_->setEditable(true);
    // Without this, pressing Enter would add the typed text to the drop-down list; the history is
    // changed in accept alone.
    path_->setInsertPolicy(QComboBox::NoInsert);
    path_->setMinimumWidth(380);
    ui::AddPathCompletion(path_);  // file-system completion in the edit field
    auto* find = new QPushButton(QStringLiteral("Find"), this);
    find->setObjectName(QStringLiteral("1073"));

    auto* group = new QGroupBox(QStringLiteral(" Program as "), this);
    group->setObjectName(QStringLiteral("1056"));
    auto* groupGrid = new QGridLayout(group);
    groupGrid->addWidget(new QLabel(QStringLiteral("Data Format:"), group), 0, 0);
    formats_ = new QButtonGroup(this);
    // The order must follow the ids, as the index is added to kRawRadio.
    const char* names[] = {"Raw Binary", "Intel Hex", "Motorola S19", "ROM"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(names[i]), group);
        radio->setObjectName(QString::number(kRawRadio + i));
        formats_->addButton(radio, kRawRadio + i);
        groupGrid->addWidget(radio, 0, i + 1);
    }
    truncate_ = new QCheckBox(QStringLiteral(" Truncate file to fit in the target area."), group);
    truncate_->setObjectName(QStringLiteral("1185"));
    groupGrid->addWidget(truncate_, 1, 0, 1, 5);
    fill_ = new QCheckBox(QStringLiteral(" Fill unuseed space with 00"), group);
    fill_->setObjectName(QStringLiteral("1335"));
    groupGrid->addWidget(fill_, 2, 0, 1, 5);
    if (options_.production) {
        // Off, with "FF", every time the dialog is made.
        erase_ = new QCheckBox(QStringLiteral("Erase buffer before loading. Erase with"), group);
        erase_->setObjectName(QStringLiteral("1248"));
        fillValue_ = new QLineEdit(QStringLiteral("FF"), group);
        fillValue_->setObjectName(QStringLiteral("1215"));
        fillValue_->setMaxLength(2);
        fillValue_->setMaximumWidth(fillValue_->fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 12);
        // textEdited is sent for the user's edits and not for setText, so the correction does not
        // call itself. Text already in capitals is left alone, which keeps the cursor where it is.
        connect(fillValue_, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (text != text.toUpper()) fillValue_->setText(text.toUpper());
        });
        auto* eraseRow = new QHBoxLayout;
        eraseRow->addWidget(erase_);
        eraseRow->addWidget(fillValue_);
        eraseRow->addStretch(1);
        groupGrid->addLayout(eraseRow, 3, 0, 1, 5);
        connect(erase_, &QCheckBox::toggled, this, &CImageFileLoader::OnEraseOption);
        // The box starts unchecked and sends no toggled signal for that, so the field's first
        // state is set by hand.
        OnEraseOption();
    }

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("1336"));
    status_->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0)"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("File Path:"), this), 0, 0);
    grid->addWidget(path_, 0, 1);
    grid->addWidget(find, 0, 2);
    grid->addWidget(group, 1, 0, 1, 3);
    grid->addWidget(status_, 2, 0, 1, 3);
    grid->addWidget(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    // The controls from the context: path, flags, recent paths (the most recent
    // replaces the path), then the stored format.
    path_->setEditText(pathText_);
    truncate_->setChecked(ctx_.file.TruncateToFit);
    fill_->setChecked(ctx_.file.is_ZeroBlank);
    // Empty entries are the padding SavedPathsAfter adds, so they are not offered.
    for (const std::u16string& entry : SplitSavedPaths(ctx_.SavedPaths))
        if (!entry.empty()) path_->addItem(QString::fromStdU16String(entry));
    if (path_->count() > 0) {
        path_->setCurrentIndex(0);
        pathText_ = path_->currentText();
    }
    // Taken from the stored text and not from the path's extension, so a format the user picked by
    // hand is still there the next time.
    checkFormat(FormatRadioForText(ctx_.file.LastLoadedFileFormat));
    fill_->hide();  // its value still travels

    connect(find, &QPushButton::clicked, this, &CImageFileLoader::OnFind);
    // activated and textEdited report user actions only, so the setEditText in OnFind does not
    // come back through OnPathEdited.
    connect(path_, &QComboBox::activated, this, [this](int index) { OnPathEdited(path_->itemText(index)); });
    connect(path_->lineEdit(), &QLineEdit::textEdited, this, &CImageFileLoader::OnPathEdited);
    // Enter or loss of focus reports the text once more, which covers text that got into the field
    // without a textEdited signal.
    connect(path_->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { OnPathEdited(path_->lineEdit()->text()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CImageFileLoader::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The controls live until the base class destroys its children, after members such as pathText_
// are gone, so the handlers have to be cut off here.
CImageFileLoader::~CImageFileLoader()
{
    // A dialog destroyed while shown is hidden by its base, and the path field then
    // loses its focus: by then nothing of this class may answer.
    path_->lineEdit()->disconnect(this);
    path_->disconnect(this);
}

// An id without a button leaves the current choice as it is.
void CImageFileLoader::checkFormat(int radio)
{
    if (QAbstractButton* button = formats_->button(radio)) button->setChecked(true);
}

// Trimming serves the format test only: "a.hex " with a trailing space would otherwise have the
// extension ".hex ". The text itself is kept as typed, and accept decides whether to trim it.
void CImageFileLoader::OnPathEdited(const QString& text)
{
    pathText_ = text;
    checkFormat(FormatRadioForPath(text.trimmed()));
}

void CImageFileLoader::OnFind()
{
    // The starting pattern comes from the last file in the context, not from the path field:
    // "boot.hex" gives "*.hex", and a name without an extension gives "*.*".
    QString ext = Extension(QString::fromStdU16String(ctx_.file.LastLoadedFile));
    if (ext.isEmpty()) ext = QStringLiteral(".*");
    UserPrompt::FileRequest request;
    request.caption = u"Open";
    request.initialName = (QStringLiteral("*") + ext).toStdU16String();
    request.mustExist = true;
    request.filter =
        u"Binary File (*.bin)|*.bin|Intel Hex Files(16-bit only) (*.hex)|*.hex|Motorola Hex Files (*.s19; "
        u"*.mot)|*.s19;*.mot|ROM Files (*.rom)|*.rom|All Files (*.*)|*.*||";
    const std::optional<std::u16string> chosen = ShowFileDialog(request);
    // Cancelling leaves the path and the format untouched.
    if (!chosen) return;
    pathText_ = QString::fromStdU16String(*chosen);
    path_->setEditText(pathText_);
    // Lower-cased for the format test only; the path keeps its own case.
    checkFormat(FormatRadioForPath(pathText_.toLower()));
}

// erase_ exists in the production form alone, and this method is public, so the test covers a call
// in the other form.
void CImageFileLoader::OnEraseOption()
{
    if (erase_) fillValue_->setEnabled(erase_->isChecked());
}

void CImageFileLoader::accept()
{
    // The production build keeps the path as entered; the main program's trims it.
    pathText_ = options_.production ? path_->currentText() : path_->currentText().trimmed();
    Context::CFileContext& file = ctx_.file;
    file.TruncateToFit = truncate_->isChecked();
    file.is_ZeroBlank = fill_->isChecked();
    // Set again on every OK, so a byte chosen in an earlier run does not linger. It stays 0xFF
    // unless the erase option is checked; then "A5" gives 165.
    file.fillCharacter = 0xFF;
    if (erase_) {
        file.EraseBeforeLoad = erase_->isChecked();
        // An empty or unreadable fill value gives 0.
        if (file.EraseBeforeLoad) file.fillCharacter = int32_t(ParseHexText(fillValue_->text().toStdU16String()));
    }
    file.LastLoadedFile = pathText_.toStdU16String();
    file.LastLoadedFileFormat = FormatTextForRadio(formats_->checkedId());
    // The history gets the same text as LastLoadedFile, after any trimming, so the two agree.
    ctx_.SavedPaths = SavedPathsAfter(ctx_.SavedPaths, file.LastLoadedFile);
    // Returning before QDialog::accept keeps the dialog open with the message showing. The context
    // has been written by this point.
    if (pathText_.isEmpty()) {
        status_->setText(QStringLiteral("Error: File name missing, loading file aborted."));
        return;
    }
    QDialog::accept();
}

}  // namespace kova::desk
