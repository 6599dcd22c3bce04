/*
 * Runs the dialog that shows, edits, compares, sums and saves the file buffer and the chip's
 * contents. Commands start a step in the engine and a timer; the timer polls until the engine is
 * idle, then finishStep() applies the result, shows a page that had to wait and enables the
 * buttons again. The difference search has no engine step of its own: a zero-interval timer
 * advances it a slice at a time from nRealAddr_, the address shared with scrolling and jumping. A
 * save is kept in save_ from its start to its report, because it may need a chip read followed by
 * a conversion. Construction powers the chip before the first page is loaded, and destruction
 * undoes this in reverse.
 */
#include "HexViewer.h"

#include <boost/format.hpp>

#include <QCloseEvent>
#include <QHash>
#include <QPainter>
#include <QProxyStyle>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Checksum.h"
#include "HexText.h"
#include "UserPrompt.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

namespace kova::ui {

using engine::EditBuffer;

namespace {

constexpr uint32_t kWindow = 0x10000;
constexpr int kSearchWindowsPerStep = 64;  // 4 MiB of each buffer per timer step
constexpr uint64_t kIntelHexLimit = 0x40000000;
constexpr size_t kReadToFileNameChars = 256;

// These numbers key the button and label maps. Those of the save, read and memory checksum buttons
// also arrive as timer ids, so onTimer() can write progress onto the button that started the step.
enum ControlId {
    kCompareButton = 1021, kOpenButton = 1161, kNextDiffButton = 1170, kGoButton = 1171, kFileSaveButton = 1173,
    kChipSaveButton = 1175, kByteSwap = 1206, kWordSwap = 1207, kDwordSwap = 1208, kMemChecksumButton = 1240,
    kReadButton = 1281, kFileChecksumButton = 1367,
    kFileCrcLabel = 1018, kChipTypeLabel = 1159, kPathLabel = 1160, kNoticeLabel = 1177, kMemCrcLabel = 1370,
};

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }
const char* TrueFalse(bool value) { return value ? "true" : "false"; }
QString OrEmpty(const std::u16string& text) { return text.empty() ? QStringLiteral("<empty>") : Text(text); }

// "<empty>" for no bytes, else the byte sum of the first `length` bytes of a buffer.
std::u16string BufferChecksumText(const engine::EditorServices& services, EditBuffer buffer, uint64_t length)
{
    return length == 0 ? u"<empty>" : SumText(BufferByteSum(services, buffer, length));
}

// Paints a grid cell directly: its background, and its text as a laid-out static
// text kept per text and font (a page repaint then shapes no text at all).
class HexCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws in a fixed order of background, focus frame and text, asking the model for each role
    // itself. The base class is not called, so anything it would have added has to be drawn here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.isValid()) painter->fillRect(option.rect, background.value<QBrush>());
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(option.palette.color(QPalette::Highlight));
            // A one-pixel pen draws one pixel beyond the rectangle's width and height, so the
            // frame is pulled in to stay inside the cell.
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) return;
        const QVariant fontValue = index.data(Qt::FontRole);
        const QFont font = fontValue.isValid() ? fontValue.value<QFont>() : option.font;
        const QVariant foreground = index.data(Qt::ForegroundRole);
        painter->setPen(foreground.isValid() ? foreground.value<QBrush>().color()
                                             : option.palette.color(QPalette::Text));
        painter->setFont(font);
        if (text.size() > 2) {  // addresses change with every page: not worth keeping
            painter->drawText(option.rect, Qt::AlignCenter, text);
            return;
        }
        // The key holds everything that alters the layout: the text, the weight, and whether the
        // family is the view's own ('d') or another ('h'). Without the last part a bold header and
        // a cell of equal text and weight could share one layout.
        const QString key = text + QChar(char16_t(font.weight())) + (font.family() == option.font.family() ? u'd' : u'h');
        auto it = texts_.find(key);
        if (it == texts_.end()) {
            QStaticText laidOut(text);
            laidOut.setTextFormat(Qt::PlainText);
            // Laying the text out for the font in advance moves the shaping cost to the first
            // paint of this key; later paints find it in the cache.
            laidOut.prepare(QTransform(), font);
            it = texts_.insert(key, laidOut);
        }
        const QSizeF size = it->size();
        painter->drawStaticText(QPointF(option.rect.x() + (option.rect.width() - size.width()) / 2,
                                        option.rect.y() + (option.rect.height() - size.height()) / 2),
                                *it);
    }

private:
    mutable QHash<QString, QStaticText> texts_;
};

// The grid's style: no per-cell row panel (the delegate paints each cell whole).
class GridStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_PanelItemViewRow) return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// A one-line label that shows as much of its text as its width allows, the rest
// elided, and the whole text in its tooltip: a long text never widens its window.
// It asks for room for its whole text up to `widestHint` pixels, and needs room
// for an ellipsis only.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, int widestHint, QWidget* parent)
        : QLabel(parent), mode_(mode), widestHint_(widestHint)
    {
        setFullText(text);
    }
    // Stores the text before updateGeometry(), since sizeHint() measures full_ and not the
    // shortened text on display.
    void setFullText(const QString& text)
    {
        full_ = text;
        updateGeometry();
        showFitting();
    }
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        // Rounded up: a text whose width has a fraction is elided at the rounded width.
        const int whole = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_)));
        return QSize(std::min(whole, widestHint_) + m.left() + m.right(), QLabel::minimumSizeHint().height());
    }
    // The width of one ellipsis is the lower limit, so a layout may shrink the label far below its
    // text.
    QSize minimumSizeHint() const override
    {
        const QMargins m = contentsMargins();
        return QSize(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right(),
                     QLabel::minimumSizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        showFitting();
    }

private:
    // Called for a new text and for each new width. It measures full_ again each time, so a label
    // that grows gets back what was elided. The tooltip is set only while something is cut off.
    void showFitting()
    {
        const QString shown = fontMetrics().elidedText(full_, mode_, contentsRect().width());
        // Setting an equal text again would ask the layout for another pass, so it is skipped.
        if (shown != text()) setText(shown);
        setToolTip(shown == full_ ? QString() : full_);
    }

    QString full_;
    Qt::TextElideMode mode_;
    int widestHint_;
};

}  // namespace

// Goes by the part after the last dot, in any case: "dump.HEX" counts, "dump.hex.bin" does not.
bool IsIntelHexName(const QString& path)
{
    return QFileInfo(path).suffix().compare(QStringLiteral("hex"), Qt::CaseInsensitive) == 0;
}

// Counts upward until a name is free: with "out/dump.bin" present it tries "out/dump(1).bin", then
// "out/dump(2).bin". The answer holds for the moment of the check; the file is not created here.
QString FreeFileName(const QString& path)
{
    if (!QFileInfo::exists(path)) return path;
    const int slash = int(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))));
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    // A dot before the last slash belongs to a folder. "a.b/dump" therefore becomes "a.b/dump(1)"
    // and not "a(1).b/dump".
    const bool hasDot = dot > slash;
    for (int n = 1;; ++n) {
        const QString mark = QStringLiteral("(%1)").arg(n);
        const QString candidate = hasDot ? path.left(dot) + mark + path.mid(dot) : path + mark;
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

// The order matters: power, I/O mode and the edit flag are set up before initGrid(), whose first
// page on a NAND chip is already read from the chip. The widgets have to exist before initGrid()
// and initUi() touch them.
HexViewer::HexViewer(engine::EditorServices& services, Hooks hooks, QWidget* parent)
    : QDialog(parent), services_(services), hooks_(std::move(hooks))
{
    setWindowTitle(QStringLiteral("View Contents in the Memory Chip"));
    log("CHexProDlg::CHexProDlg(CProject* project)");
    services_.powerForViewer(true);
    services_.setReadIoMode();
    log("CProject::SetEditReadFlag()");
    services_.context().is_EditRead = true;
    services_.editBeforeRead();
    buildUi();
    initGrid();
    initUi();
}

// Stops the timers first so that no tick starts further work during teardown, then clears the
// flags and ends the edit read before the power is switched off.
HexViewer::~HexViewer()
{
    for (auto& [id, timer] : timers_) timer->stop();
    if (searchTimer_) searchTimer_->stop();
    log("CHexProDlg::~CHexProDlg()");
    // A step that has not been finished leaves none of its flags behind: no later
    // read writes into a file, and the engine's reads are quiet again.
    if (save_ && save_->reading) endReadIntoFile();
    services_.context().is_EditShowMessages = false;
    log("CProject::ClearEditFlag()");
    services_.context().is_EditRead = false;
    services_.editAfterRead();
    services_.powerForViewer(false);
}

void HexViewer::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto addButton = [&](QLayout* into, int id, const QString& text) {
        auto* button = new QPushButton(text, this);
        into->addWidget(button);
        buttons_[id] = button;
        return button;
    };
    auto addLabel = [&](QLayout* into, int id, const QString& text) {
        auto* label = new QLabel(text, this);
        into->addWidget(label);
        labels_[id] = label;
        return label;
    };
    // Chip type and image path as long as they are, elided to the room the grid
    // leaves them; the path takes the rest of the row.
    top->addWidget(new QLabel(QStringLiteral("Chip: "), this));
    labels_[kChipTypeLabel] = new ElidedLabel(QString(), Qt::ElideRight, 240, this);
    top->addWidget(labels_[kChipTypeLabel]);
    labels_[kPathLabel] = new ElidedLabel(QStringLiteral("No File Loaded"), Qt::ElideMiddle, 480, this);
    top->addWidget(labels_[kPathLabel], 1);
    layout->addLayout(top);

    auto* gridRow = new QHBoxLayout;
    view_ = new QTableView(this);
    view_->setModel(&model_);
    view_->setItemDelegate(new HexCellDelegate(view_));
    auto* gridStyle = new GridStyle;
    // QWidget::setStyle() does not take ownership, so the view is made the parent and deletes the
    // style with itself.
    gridStyle->setParent(view_);
    view_->setStyle(gridStyle);
    view_->horizontalHeader()->hide();
    view_->verticalHeader()->hide();
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setShowGrid(false);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->horizontalHeader()->setMinimumSectionSize(10);
    view_->setColumnWidth(0, 100);
    for (int c = 1; c < HexGridModel::kColumns; ++c) view_->setColumnWidth(c, c == HexGridModel::kSeparator ? 20 : 27);
    view_->verticalHeader()->setDefaultSectionSize(21);
    // With both of the view's scroll bars off, the whole grid has to fit: 100 + 32 * 27 + 20 + 4 =
    // 988 pixels wide and 25 + 16 * 21 + 4 = 365 high.
    view_->setMinimumSize(100 + 32 * 27 + 20 + 4, 25 + 16 * 21 + 4);
    // Sets the header row's 25 pixels again when the 16 data rows arrive with the first page.
    connect(&model_, &QAbstractItemModel::rowsInserted, this, [this] { view_->setRowHeight(0, 25); });
    view_->setRowHeight(0, 25);
    gridRow->addWidget(view_);
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setSingleStep(1);
    scroll_->setPageStep(16);
    gridRow->addWidget(scroll_);
    layout->addLayout(gridRow);
    // The user's scrolling (not the viewer's own moves of the bar) loads the page and
    // makes it where the next difference search starts.
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int value) {
        // The guard is raised around the viewer's own moves of the bar, whose callers load the
        // page themselves. Without it a page would be loaded twice and nRealAddr_ overwritten.
        if (updatingScroll_) return;
        log("CHexProDlg::OnVScroll");
        loadPage(uint32_t(value));
        nRealAddr_ = uint32_t(value) * 16;
    });
    // The model has stored the byte in its page by the time this arrives; writeBack() carries it
    // into the file buffer.
    connect(&model_, &HexGridModel::byteEdited, this, &HexViewer::writeBack);

    auto* commands = new QHBoxLayout;
    addButton(commands, kOpenButton, QStringLiteral("Open ..."));
    connect(buttons_[kOpenButton], &QPushButton::clicked, this, &HexViewer::openImage);
    addButton(commands, kReadButton, QStringLiteral("Read ..."));
    connect(buttons_[kReadButton], &QPushButton::clicked, this, &HexViewer::readChip);
    addButton(commands, kCompareButton, QStringLiteral("Compare File and Chip"));
    addButton(commands, kNextDiffButton, QStringLiteral("Next Difference"));
    connect(buttons_[kNextDiffButton], &QPushButton::clicked, this, &HexViewer::nextDifference);
    commands->addWidget(new QLabel(QStringLiteral("Address (Hex)"), this));
    address_ = new QLineEdit(this);
    address_->setMaximumWidth(110);
    commands->addWidget(address_);
    addButton(commands, kGoButton, QStringLiteral("Go!"));
    connect(buttons_[kGoButton], &QPushButton::clicked, this, [this] { jumpTo(address_->text()); });
    commands->addStretch();
    layout->addLayout(commands);

    auto* modes = new QHBoxLayout;
    hex_ = new QRadioButton(QStringLiteral(" Hex"), this);
    ascii_ = new QRadioButton(QStringLiteral(" ASCII"), this);
    modes->addWidget(hex_);
    modes->addWidget(ascii_);
    connect(ascii_, &QRadioButton::toggled, this, &HexViewer::setAsciiMode);
    bbmLabel_ = new QLabel(QStringLiteral("BBM: "), this);
    skipBb_ = new QRadioButton(QStringLiteral("Skip BB"), this);
    nonSkipBb_ = new QRadioButton(QStringLiteral("Non-Skip BB"), this);
    auto* bbGroup = new QWidget(this);
    auto* bbLayout = new QHBoxLayout(bbGroup);
    bbLayout->setContentsMargins(0, 0, 0, 0);
    bbLayout->addWidget(bbmLabel_);
    bbLayout->addWidget(skipBb_);
    bbLayout->addWidget(nonSkipBb_);
    // With exclusivity off, checking one button does not clear the other, so setSkipBadBlocks()
    // sets both on each of its paths. That lets it put the old choice back when a click is
    // refused.
    skipBb_->setAutoExclusive(false);
    nonSkipBb_->setAutoExclusive(false);
    // Connected to clicked and not to toggled: the setChecked() calls in setSkipBadBlocks() emit
    // toggled as well and would start it again.
    connect(skipBb_, &QRadioButton::clicked, this, [this] { setSkipBadBlocks(true); });
    connect(nonSkipBb_, &QRadioButton::clicked, this, [this] { setSkipBadBlocks(false); });
    modes->addWidget(bbGroup);
    modes->addStretch();
    addButton(modes, kByteSwap, QStringLiteral("Byte Swap"));
    addButton(modes, kWordSwap, QStringLiteral("Word Swap"));
    addButton(modes, kDwordSwap, QStringLiteral("DWord Swap"));
    connect(buttons_[kByteSwap], &QPushButton::clicked, this, [this] { reportSwap(0); });
    connect(buttons_[kWordSwap], &QPushButton::clicked, this, [this] { reportSwap(1); });
    connect(buttons_[kDwordSwap], &QPushButton::clicked, this, [this] { reportSwap(2); });
    layout->addLayout(modes);

    auto* sums = new QGridLayout;
    auto* fileBox = new QGroupBox(QStringLiteral("File checksum"), this);
    auto* fileLayout = new QHBoxLayout(fileBox);
    addLabel(fileLayout, kFileCrcLabel, QString());
    addButton(fileLayout, kFileChecksumButton, QStringLiteral("Caculate"));
    connect(buttons_[kFileChecksumButton], &QPushButton::clicked, this, &HexViewer::calculateFileChecksum);
    auto* memBox = new QGroupBox(QStringLiteral("Memory checksum"), this);
    auto* memLayout = new QHBoxLayout(memBox);
    addLabel(memLayout, kMemCrcLabel, QString());
    addButton(memLayout, kMemChecksumButton, QStringLiteral("Caculate"));
    connect(buttons_[kMemChecksumButton], &QPushButton::clicked, this, &HexViewer::calculateMemoryChecksum);
    sums->addWidget(fileBox, 0, 0);
    sums->addWidget(memBox, 0, 1);
    layout->addLayout(sums);

    auto* saves = new QHBoxLayout;
    addButton(saves, kFileSaveButton, QStringLiteral("File Buffer to File"));
    addButton(saves, kChipSaveButton, QStringLiteral("Chip Buffer to File"));
    connect(buttons_[kFileSaveButton], &QPushButton::clicked, this, [this] { saveBuffer(true); });
    connect(buttons_[kChipSaveButton], &QPushButton::clicked, this, [this] { saveBuffer(false); });
    saves->addStretch();
    layout->addLayout(saves);
    addLabel(layout, kNoticeLabel,
             QStringLiteral("A recent operation has change the source of file buffer, you may need to reload the file "
                            "to see the changes"));
    labels_[kNoticeLabel]->setStyleSheet(QStringLiteral("color: #FF0000"));
    labels_[kNoticeLabel]->hide();
    for (int id : {kFileCrcLabel, kMemCrcLabel}) {
        QFont font = labels_[id]->font();
        font.setBold(true);
        labels_[id]->setFont(font);
    }

    // One timer per kind of step, all sharing one handler that receives the id. They stay idle
    // until startTimer().
    for (int id : {int(kOpenTimer), int(kFileSaveTimer), int(kChipSaveTimer), int(kChecksumTimer), int(kReadTimer)}) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { onTimer(id); });
        timers_[id] = timer;
    }
    searchTimer_ = new QTimer(this);
    // An interval of 0 fires once per pass of the event loop, so the window keeps painting and
    // answering between two slices of the search.
    searchTimer_->setInterval(0);
    connect(searchTimer_, &QTimer::timeout, this, [this] {
        if (!searchStep()) searchTimer_->stop();
    });
}

// A NAND chip starts without bad block skipping, and the flag is set to match the buttons before
// the first page is loaded. The controls for it are hidden for other chips.
void HexViewer::initGrid()
{
    log("InitGrid()");
    const bool nand = isNand();
    for (QWidget* w : {static_cast<QWidget*>(bbmLabel_), static_cast<QWidget*>(skipBb_),
                       static_cast<QWidget*>(nonSkipBb_)})
        w->setVisible(nand);
    if (nand) {
        nonSkipBb_->setChecked(true);
        skipBb_->setChecked(false);
        services_.context().file.nand_skipBadBlocks = false;
    }
    loadPage(0);
}

// Runs after initGrid(), because the checksum text and the enabled buttons depend on which halves
// received a page.
void HexViewer::initUi()
{
    log("InitUI()");
    buttons_[kCompareButton]->setEnabled(services_.bufferSize(EditBuffer::Chip) != 0);
    // Changing the range or the value can emit valueChanged; the guard keeps that from loading row
    // 0 a second time.
    updatingScroll_ = true;
    scroll_->setRange(0, int(loader_.lastPageRow()));
    scroll_->setValue(0);
    updatingScroll_ = false;
    hex_->setChecked(true);
    model_.setAsciiMode(false);
    if (isNand()) {
        setLabel(kFileCrcLabel, QStringLiteral("Buffered File = "));
        setLabel(kMemCrcLabel, QStringLiteral("Buffered Memory = "));
    } else if (!model_.page(HexGridModel::Half::File).empty()) {
        updateCrcDisplay();
    }
    setLabel(kPathLabel, Text(services_.imagePath()));
    setLabel(kChipTypeLabel, Text(services_.chipTypeText()));
    enableButtons(true);
}

// Enabling is not blanket: a button that works on the file or chip half comes on only if that half
// has a page, and the difference search needs both. Disabling turns off every control listed here.
void HexViewer::enableButtons(bool enable)
{
    const bool file = !model_.page(HexGridModel::Half::File).empty();
    const bool chip = !model_.page(HexGridModel::Half::Chip).empty();
    auto set = [&](int id, bool on) { buttons_[id]->setEnabled(enable && on); };
    for (int id : {kFileSaveButton, kFileChecksumButton, kByteSwap, kWordSwap, kDwordSwap}) set(id, file);
    for (int id : {kChipSaveButton, kMemChecksumButton}) set(id, chip);
    set(kNextDiffButton, file && chip);
    for (int id : {kOpenButton, kReadButton, kCompareButton, kGoButton}) set(id, true);
    hex_->setEnabled(enable && (file || chip));
    ascii_->setEnabled(enable && (file || chip));
    skipBb_->setEnabled(enable);
    nonSkipBb_->setEnabled(enable);
}

void HexViewer::log(const std::string& line) { services_.logLine(kova::platform::Utf8ToUtf16(line)); }

void HexViewer::startTimer(int id, int periodMs) { timers_.at(id)->start(periodMs); }

// A page asked for while a save runs is shown once it has ended: a NAND page is
// read from the chip, which the save's read holds or has just written to its file.
void HexViewer::loadPage(uint32_t row) { pageBehind_ = save_.has_value() || !loader_.load(row); }

int HexViewer::scrollPosition() const { return scroll_->value(); }
int HexViewer::scrollMaximum() const { return scroll_->maximum(); }

// Moves the bar without loading anything; the caller loads the page. The row is limited while
// still unsigned, so a value above the int range cannot turn negative in the cast.
void HexViewer::setScrollPosition(uint32_t row)
{
    updatingScroll_ = true;
    scroll_->setValue(int(std::min<uint32_t>(row, uint32_t(scroll_->maximum()))));
    updatingScroll_ = false;
}

// Does for a row given in code what the bar's handler does for the user. A negative row becomes 0
// and one past the end becomes the last page's row.
void HexViewer::scrollToRow(int64_t row)
{
    log("CHexProDlg::OnVScroll");
    const int64_t clamped = std::clamp<int64_t>(row, 0, scroll_->maximum());
    setScrollPosition(uint32_t(clamped));
    loadPage(uint32_t(clamped));
    nRealAddr_ = uint32_t(clamped) * 16;  // the next difference search starts at the shown row
}

void HexViewer::setButtonText(int id, const QString& text) { buttons_.at(id)->setText(text); }
// QLabel::setText() is not virtual, so on an eliding label it would replace just the visible text
// and be lost at the next resize. The cast finds those labels and updates their full text instead.
void HexViewer::setLabel(int id, const QString& text)
{
    if (auto* elided = dynamic_cast<ElidedLabel*>(labels_.at(id))) elided->setFullText(text);
    else labels_.at(id)->setText(text);
}
QString HexViewer::buttonText(int id) const { return buttons_.at(id)->text(); }
QString HexViewer::labelText(int id) const
{
    const auto* elided = dynamic_cast<const ElidedLabel*>(labels_.at(id));
    return elided ? elided->fullText() : labels_.at(id)->text();
}
// Tests isHidden() and not isVisible(), so a label that is not hidden counts as shown even before
// the dialog itself is on screen.
bool HexViewer::labelShown(int id) const { return !labels_.at(id)->isHidden(); }
bool HexViewer::buttonEnabled(int id) const { return buttons_.at(id)->isEnabled(); }
bool HexViewer::timerActive(int id) const { return timers_.at(id)->isActive(); }

// Brings the page with this address into view and marks its byte. Address 0x1234 on a
// 0x100000-byte chip starts the page at 0x1230 and marks grid row 1, byte column 4.
void HexViewer::showAddress(uint32_t address)
{
    const uint32_t size = chipSize();
    const uint32_t lastStart = loader_.lastPageRow() * 16;
    uint32_t pageStart = address & ~0xFu;
    // Within the last 256 bytes the page is pinned to the chip's last one, so it stays full. On
    // the same chip 0xFFF80 shows the page at 0xFFF00 and marks row 0x80 / 16 + 1 = 9. Testing the
    // size first keeps size - 256 from wrapping.
    if (size <= 256 || address >= size - 256) pageStart = lastStart;
    if (address < size) model_.setTargetCell(int((address - pageStart) >> 4) + 1, int(address & 0xF));
    else model_.setTargetCell(-1, -1);
    // An address past the chip clears the mark but still shows the last page.
    setScrollPosition(pageStart >> 4);
    loadPage(pageStart >> 4);
}

// ---- commands

void HexViewer::openImage()
{
    log("CHexProDlg::OnOpenFile");
    services_.setProgressPercent(0);
    if (!isNand()) {
        // The hook, if one is set, replaces the file dialog and starts the load itself; either way
        // true means a load is running and has to be polled.
        const bool started = hooks_.chooseImage ? hooks_.chooseImage(services_) : [this] {
            const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open"));
            if (path.isEmpty()) return false;
            // The chosen path goes into a copy of the context, so this code leaves the live one
            // unchanged while the load is being started.
            auto chosen = std::make_unique<Context::CKovaContext>(services_.context());
            chosen->file.LastLoadedFile = path.toStdU16String();
            return services_.startLoadChosenImage(*chosen);
        }();
        if (started) startTimer(kOpenTimer, 100);
        return;
    }
    // For NAND the images are chosen through the hook alone; without one, the button does nothing
    // here.
    if (hooks_.chooseNandImages && hooks_.chooseNandImages(services_)) {
        startTimer(kOpenTimer, 100);
        enableButtons(false);
    }
}

void HexViewer::readChip()
{
    if (stepRunning()) return;
    // A NAND chip has no whole-chip read to wait for here: each page is fetched from the chip when
    // it is shown, so loading the first page again is the read.
    if (isNand()) {
        loadPage(0);
        enableButtons(true);
        return;
    }
    if (!services_.startChipRead()) return;
    startTimer(kReadTimer, 500);
    enableButtons(false);
}

// Marks the typed address and lets the next difference search begin one byte after it, so a
// difference at the address itself is not found again.
void HexViewer::jumpTo(const QString& addressText)
{
    log("OnJumpTo");
    const uint32_t a = ParseHexText(addressText.toStdU16String());
    showAddress(a);
    nRealAddr_ = a + 1;
}

void HexViewer::setAsciiMode(bool ascii)
{
    model_.setAsciiMode(ascii);
    // Checking the button emits toggled, which calls this method once more. By then the button and
    // the argument agree, so it ends there.
    if (ascii_->isChecked() != ascii) ascii_->setChecked(ascii);
}

// Skipping changes which chip block stands behind each address, so a successful change returns to
// the first page. When a step is running or the scan fails, the page stays and the buttons show
// the setting that is in force.
void HexViewer::setSkipBadBlocks(bool skip)
{
    log("OnBnClickedHexBBM(id=" + std::to_string(skip ? 1362 : 1363) + ")");
    Context::CKovaContext& ctx = services_.context();
    // The scan and the pages reach the chip: never beside a running step.
    if (stepRunning()) {
        skipBb_->setChecked(ctx.file.nand_skipBadBlocks);
        nonSkipBb_->setChecked(!ctx.file.nand_skipBadBlocks);
        return;
    }
    if (skip) {
        // Set before the scan and taken back if it fails, so a failed scan does not leave pages
        // mapped through an unusable list.
        ctx.file.nand_skipBadBlocks = true;
        if (!services_.scanNandBadBlocks()) {
            ctx.file.nand_skipBadBlocks = false;
            skipBb_->setChecked(false);
            nonSkipBb_->setChecked(true);
            return;
        }
    } else {
        ctx.file.nand_skipBadBlocks = false;
    }
    skipBb_->setChecked(skip);
    nonSkipBb_->setChecked(!skip);
    setScrollPosition(0);
    loadPage(0);
}

// Writes the swap type to the log and the message output; the buffers are not changed. An
// out-of-range kind is clamped to the nearest text.
void HexViewer::reportSwap(int kind)
{
    static const char* const kNames[] = {"CHexProDlg::OnBnClickedBtnByteswap", "CHexProDlg::OnBnClickedBtnWordswap",
                                         "CHexProDlg::OnBnClickedBtnDwordswap"};
    log(kNames[std::clamp(kind, 0, 2)]);
    static const char16_t* const kTexts[] = {u"The swap type is currently set as Byte Swap",
                                             u"The swap type is currently set as Word Swap",
                                             u"The swap type is currently set as Dward Swap"};
    services_.reportMessage(kTexts[std::clamp(kind, 0, 2)]);
}

void HexViewer::writeBack(int row, int column, uint8_t value)
{
    if (!HexGridModel::isFileColumn(column)) return;  // a chip byte changes only the shown page
    if (services_.busy()) {  // the engine may be replacing the buffer: the typed byte is dropped
        // A busy engine makes the loader refuse, which marks the page as behind. finishStep() then
        // loads it again and the typed byte disappears from the grid.
        loadPage(model_.currentRow());
        return;
    }
    if (services_.bufferSize(EditBuffer::File) == 0) {
        ShowMessageBox(u"Please load the file, This address data cannot be modified.");
        return;
    }
    // The byte's address comes from the page the grid shows, never from the
    // scroll bar or the search address (which may stand elsewhere).
    const uint64_t offset = (uint64_t(model_.currentRow()) + uint64_t(row) - 1) * 16 + uint64_t(column - 1);
    if (services_.writeFileBuffer(offset, value)) log((boost::format("\t\tEdit data=0x%x") % int(value)).str());
}

// ---- next difference

void HexViewer::nextDifference()
{
    // A search in progress is left alone: its position is in nRealAddr_ and search_, which a
    // second start would reset.
    if (search_) return;
    log("CHexProDlg::OnNextDiff");
    log((boost::format(isNand() ? "CHexProDlg::GoToNextDiff_Nand(nRealAddr=0x%x)" : "CHexProDlg::GoToNextDiff(nRealAddr=0x%x)") %
         nRealAddr_).str());
    services_.showBusyLeds(true);
    services_.context().is_EditNextDiff = true;  // chip reads keep the LEDs from here on
    // Only the state is prepared here; the comparing happens in searchStep(), called by the timer.
    // The second member is the index of the image to begin with.
    search_ = Search{isNand(), 0};
    enableButtons(false);
    if (!searchTimer_->isActive()) searchTimer_->start();
}

// Does one slice of the search and returns true while more remains. A NOR slice compares up to 64
// windows from the buffers; a NAND slice is a single page load, since each of those reads a block
// from the chip.
bool HexViewer::searchStep()
{
    if (!search_) return false;
    bool ended = false;
    if (search_->nand) {
        ended = nandSearchPage();
    } else {
        for (int i = 0; i < kSearchWindowsPerStep && !ended; ++i) ended = norSearchWindow();
    }
    return !ended;
}

// After a hit nRealAddr_ stays where the caller put it, just past the difference, so the next
// search continues from there. Without a hit it returns to 0 and the next search starts over.
void HexViewer::endSearch(bool found)
{
    if (!found) {
        setButtonText(kNextDiffButton, QStringLiteral("100%"));
        ShowMessageBox(u"There are no difference");
        nRealAddr_ = 0;
    }
    setButtonText(kNextDiffButton, QStringLiteral("Next Difference"));
    search_.reset();
    services_.showBusyLeds(false);
    enableButtons(true);
}

// Compares one 64 KiB window and either ends the search or moves nRealAddr_ to the next window.
// Address 0x12345 gives base 0x10000 and from 0x2345, so the first window starts in its middle and
// later ones at their beginning.
bool HexViewer::norSearchWindow()
{
    const uint64_t size = chipSize();
    const uint64_t limit = std::min<uint64_t>(size, services_.context().file.size);
    const uint64_t base = nRealAddr_ & 0xFFFF0000u;
    // Filled with 0xFF beforehand, so bytes that a buffer does not supply compare as 0xFF.
    std::vector<uint8_t> fileWindow(kWindow, 0xFF), chipWindow(kWindow, 0xFF);
    services_.readBuffer(EditBuffer::File, base, fileWindow.data(), kWindow);
    services_.readBuffer(EditBuffer::Chip, base, chipWindow.data(), kWindow);
    const uint64_t end = std::min<uint64_t>(size, base + kWindow);
    const size_t from = nRealAddr_ & 0xFFFF;
    // False when the search resumes at the chip's end. After a hit on the last byte of a
    // 0x100000-byte chip, base and end are both 0x100000, nothing is compared, and the search ends
    // below.
    if (base + from < end) {
        const size_t to = size_t(end - base);
        const auto hit = std::mismatch(fileWindow.begin() + from, fileWindow.begin() + to, chipWindow.begin() + from);
        if (hit.first != fileWindow.begin() + to) {
            const uint32_t x = uint32_t(base + size_t(hit.first - fileWindow.begin()));
            showAddress(x);
            nRealAddr_ = x + 1;
            endSearch(true);
            return true;
        }
    }
    const uint64_t next = base + kWindow;
    if (next >= limit) {
        endSearch(false);
        return true;
    }
    nRealAddr_ = uint32_t(next);
    // For a limit of 0x100000 a hundredth is 10485, so reaching 0x20000 shows 131072 / 10485 =
    // 12%. A limit below 100 would make the divisor 0, hence the test in the next statement.
    const uint64_t hundredth = limit / 100;
    setButtonText(kNextDiffButton, QStringLiteral("%1%").arg(hundredth ? int(next / hundredth) : 100));
    return false;
}

// Looks for a difference within the loaded images, or the partitions when a partition file is
// used, and leaves the gaps between them out. One call loads one page, compares what it holds up
// to the block's end, and either finishes or moves nRealAddr_ on.
bool HexViewer::nandSearchPage()
{
    const Context::CFileContext& file = services_.context().file;
    const uint32_t d = loader_.rawBlockSize();
    const uint64_t size = chipSize();
    const size_t count = file.nand_UsePartitionFile ? file.nand_partitionCount : file.nand_imageCount;
    // The lists may be shorter than the count; a missing entry reads as 0.
    auto value = [](const std::vector<uint32_t>& list, size_t i) { return i < list.size() ? list[i] : 0u; };
    auto imageStart = [&](size_t j) { return uint64_t(value(file.nand_startBlock, j)) * d; };
    auto imageEnd = [&](size_t j) { return std::min(size, imageStart(j) + value(file.nand_size, j)); };
    size_t& j = search_->image;
    while (j < count && imageEnd(j) <= nRealAddr_) ++j;
    if (j >= count || d == 0) {
        endSearch(false);
        return true;
    }
    // An address before the image moves up to its start. With d = 135168 and start block 2, a
    // search from 0 begins at 270336.
    if (nRealAddr_ < imageStart(j)) nRealAddr_ = uint32_t(imageStart(j));
    const uint32_t pageStart = nRealAddr_ & ~0xFu;
    loadPage(pageStart >> 4);
    const auto& filePage = model_.page(HexGridModel::Half::File);
    const auto& chipPage = model_.page(HexGridModel::Half::Chip);
    // Only the rest of the block holds chip bytes; a page that crosses into the next
    // block is searched from that block's start in the next step.
    const uint32_t restOfBlock = d - pageStart % d;
    // A NAND page that starts a block carries the whole block, not just the 256 bytes on display.
    // One step from 270336 can thus cover all 135168 bytes, as far as both pages and the image
    // reach.
    const size_t length = std::min({filePage.size(), chipPage.size(), size_t(restOfBlock),
                                    size_t(imageEnd(j) - pageStart)});
    // Starts inside the first row, because the page begins at a multiple of 16 and the bytes
    // before nRealAddr_ lie outside this search.
    for (size_t i = nRealAddr_ & 0xF; i < length; ++i) {
        if (filePage[i] != chipPage[i]) {
            const uint32_t x = pageStart + uint32_t(i);
            // The page is loaded so that the differing byte's row comes first, so the mark belongs
            // in grid row 1.
            model_.setTargetCell(1, int(x & 0xF));
            setScrollPosition(x >> 4);
            loadPage(x >> 4);
            nRealAddr_ = x + 1;
            endSearch(true);
            return true;
        }
    }
    // From 270336 the next step starts at 405504, the beginning of the following block; the image
    // loop above decides whether that still lies in the same image.
    nRealAddr_ = pageStart + restOfBlock;
    const uint64_t hundredth = imageEnd(j) / 100;
    setButtonText(kNextDiffButton, QStringLiteral("%1%").arg(hundredth ? int(pageStart / hundredth) : 100));
    return false;
}

// ---- checksums

void HexViewer::updateSourceChecksum()
{
    // The loaded image's bytes as far as the chip holds them: an image larger than
    // the chip is summed over the chip's size only.
    log("CHexProDlg::UpdateSourceCRC()");
    // With no file size sourceCrc_ keeps the text it had.
    const Context::CFileContext& file = services_.context().file;
    if (file.size != 0)
        sourceCrc_ = BufferChecksumText(services_, EditBuffer::File, std::min<uint64_t>(file.size, chipSize()));
}

// Refreshes the source sum and both buffer sums but writes only the file label; the memory label
// is filled when the chip read in finishStep() ends.
void HexViewer::updateCrcDisplay()
{
    log("CHexProDlg::UpdateCRCDisplay(source=true,buffer=true)");
    updateSourceChecksum();
    log("CHexProDlg::UpdateBufferCRC()");
    std::tie(bufferFileCrc_, bufferMemCrc_) = loader_.bufferChecksums();
    setLabel(kFileCrcLabel, QStringLiteral("File = ") + Text(sourceCrc_) + QStringLiteral("   ") +
                                QStringLiteral("Buffered File = ") + OrEmpty(bufferFileCrc_));
}

// Sums within the call, with no engine step or timer. For NAND just the buffered sum is shown;
// otherwise the source sum over the image's own length stands beside it. The two can differ when
// the image is smaller than the chip, as the buffered one runs over the chip's full size.
void HexViewer::calculateFileChecksum()
{
    setButtonText(kFileChecksumButton, QStringLiteral("Caculating..."));
    enableButtons(false);
    if (isNand()) {
        setLabel(kFileCrcLabel, QStringLiteral("Buffered File = ") + Text(loader_.fileStoreChecksum()));
    } else {
        updateSourceChecksum();
        setLabel(kFileCrcLabel, QStringLiteral("File = ") + Text(sourceCrc_) + QStringLiteral("   ") +
                                    QStringLiteral("Buffered File = ") + Text(loader_.fileStoreChecksum()));
    }
    setButtonText(kFileChecksumButton, QStringLiteral("Caculate"));
    enableButtons(true);
}

// Starts a chip read and returns; the sums are taken in finishStep() once the buffer has been
// filled. If another step runs or the read is not started, no timer is set.
void HexViewer::calculateMemoryChecksum()
{
    if (services_.context().is_DemoMode) {
        ShowMessageBox(u"Memory checksum can not be caculated in demo mode !");
        return;
    }
    if (!stepRunning() && services_.startChipRead()) startTimer(kChecksumTimer, 500);
}

// ---- saves

void HexViewer::saveBuffer(bool fromFile)
{
    // Never beside a running step or save: each save keeps its file, buffer and
    // format, and the context's read names, until it has been reported.
    if (stepRunning()) return;
    log(std::string("CHexProDlg::OnSave(id=0x") + (fromFile ? "1173" : "1175") + ")");
    log(std::string("CHexProDlg::OnSaveAs2File(fromFile=") + TrueFalse(fromFile) + ")");
    std::optional<SaveChoice> choice;
    if (hooks_.chooseSavePath) {
        choice = hooks_.chooseSavePath();
    } else {
        QString filter;
        const QString filters = QStringLiteral(
            "Binary File (*.bin);;Intel Hex Files(16-bit only) (*.hex);;All Files (*.*)");
        const QString path = QFileDialog::getSaveFileName(this, QString(), QStringLiteral("*.bin"), filters, &filter);
        // The index is the chosen filter's place in the list, counted from 0, so the Intel HEX
        // entry is 1.
        if (!path.isEmpty()) choice = SaveChoice{path, int(filters.split(QStringLiteral(";;")).indexOf(filter))};
    }
    if (!choice || choice->path.isEmpty()) return;
    Context::CKovaContext& ctx = services_.context();
    const bool nand = isNand();
    QString path = choice->path;
    // An extension is added only to a name without one. "dump" with the Intel HEX filter becomes
    // "dump.hex", while a typed "dump.img" stays as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += choice->filterIndex == 1 ? QStringLiteral(".hex") : QStringLiteral(".bin");
    Save save;
    save.id = fromFile ? kFileSaveButton : kChipSaveButton;
    save.fromFile = fromFile;
    // A save of the file buffer writes to the chosen name itself; a chip save moves to a free name
    // such as "dump(1).bin" and leaves an existing file alone.
    save.target = fromFile ? path : FreeFileName(path);
    // The final name decides the format, not the filter, so "dump.hex" is written as Intel HEX
    // under any filter.
    save.intelHex = IsIntelHexName(save.target);
    // A NAND chip is read whole into a file: the target itself, or for an Intel HEX
    // file a temporary file beside it, under a name no file has, that is converted.
    if (!fromFile && nand)
        save.readFile = save.intelHex ? FreeFileName(save.target + QStringLiteral(".read")) : save.target;
    auto refuse = [](const std::u16string& text, UserPrompt::Icon icon) {
        ShowMessageBox(text, u"Kovatron", UserPrompt::Buttons::Ok, icon);
    };
    // The driver's record of the name it reads into holds 255 characters: a longer
    // name is refused rather than cut.
    if ((save.readFile.isEmpty() ? save.target : save.readFile).size() >= qsizetype(kReadToFileNameChars)) {
        refuse(u"The file name is too long.", UserPrompt::Icon::Warning);
        return;
    }

    const uint32_t d = loader_.rawBlockSize();
    uint64_t size = 0;
    bool limited = true;
    if (fromFile) {
        const bool loaded = nand ? ctx.file.nand_imageCount != 0 && !ctx.file.nand_startBlock.empty()
                                 : ctx.file.size != 0;
        if (!loaded) {
            refuse(u"No file is loaded.", UserPrompt::Icon::None);
            return;
        }
        // The raw end of the last image: start block 10 with 4 blocks of 135168 bytes gives 14 *
        // 135168 = 1892352. Without block counts just the start is used.
        size = nand ? (uint64_t(ctx.file.nand_startBlock.back()) +
                       (ctx.file.nand_blockCount.empty() ? 0 : ctx.file.nand_blockCount.back())) * d
                    : ctx.file.size;
    } else if (nand) {
        size = chipSize();
    } else {
        limited = false;
    }
    if (save.intelHex && limited && size > kIntelHexLimit) {
        refuse(u"Intel 16-bit hex file format does not support file size exceeding 2 GIgabyte.\n\nOperation "
               u"cancelled.",
               UserPrompt::Icon::Information);
        return;
    }

    // The save's lines (its read's, its outcome) reach the log window.
    ctx.is_EditShowMessages = true;
    if (!save.readFile.isEmpty()) {
        // Only this read writes into a file: the flag is cleared once it has ended.
        log("CProject::SetEditSaveChipMem()");
        ctx.is_EditSaveChipMem = true;
        ctx.readToFilePath[0] = save.readFile.toStdU16String();
        // Cleared so that continueSave() can tell whether this read filled in a file name; one
        // left from an earlier save would pass for its result.
        ctx.readToFileName[0].fill(0);
        save.reading = services_.startChipRead();
        if (!save.reading) {
            endReadIntoFile();
            // Its file cannot be made: the save has failed. Refused otherwise (the
            // engine has said why).
            if (!services_.saveFailure().empty()) {
                // endSave() takes all it needs from save_, so the save is stored even though it
                // has already failed.
                save_ = save;
                endSave(false);
                return;
            }
            ctx.is_EditShowMessages = false;
            return;
        }
        setButtonText(save.id, QStringLiteral("0%"));
    } else if (!startWriting(save)) {
        save_ = save;
        endSave(false);
        return;
    }
    // From here loadPage() holds pages back until the save is over. The timer started below
    // carries the save's button id and leads to continueSave().
    save_ = save;
    enableButtons(false);
    startTimer(save.id, 500);
}

// Starts the engine's writing step, either straight from a buffer or as a conversion of the file a
// chip read produced. False means that no step runs, and the caller has to end the save.
bool HexViewer::startWriting(const Save& save)
{
    engine::SaveSource from;
    if (!save.readFile.isEmpty()) {
        from.readFile = kova::platform::PathFromText(save.readFile.toStdU16String());
    } else {
        from.buffer = save.fromFile ? EditBuffer::File : EditBuffer::Chip;
        // The file buffer is written over the chip's whole size, not the image's length; the chip
        // buffer is written at the size it has.
        from.length = save.fromFile ? chipSize() : services_.bufferSize(EditBuffer::Chip);
    }
    if (!services_.startSave(from, kova::platform::PathFromText(save.target.toStdU16String()), save.intelHex))
        return false;
    setButtonText(save.id, save.intelHex || save.fromFile ? QStringLiteral("Writing data to file...")
                                                           : QStringLiteral("0%"));
    return true;
}

// Called each time the save's step has ended. A plain save finishes on the first call; a NAND chip
// saved as Intel HEX passes through twice, first after the read and then after the conversion.
// Returns true once the save is over and false if the conversion has just started.
bool HexViewer::continueSave()
{
    Save& save = *save_;
    if (!save.reading) {  // the writing of the file has ended
        endSave(services_.result());
        return true;
    }
    save.reading = false;
    endReadIntoFile();
    // Taken before startWriting(), which starts another step whose result would replace this one.
    const bool read = services_.result();
    // The file the read wrote, as it names it: a raw save's file, or the one an
    // Intel HEX file is made of (converted and removed by the writing).
    const auto& named = services_.context().readToFileName[0];
    // The name sits in a fixed array, so it ends at the first zero character, or at the array's
    // end if there is none. An empty name is treated as a failed read.
    const QString written = Text(std::u16string(named.data(), std::find(named.begin(), named.end(), u'\0')));
    if (read && !written.isEmpty()) {
        if (!save.intelHex) {
            save.target = written;
            endSave(true);
            return true;
        }
        save.readFile = written;
        if (startWriting(save)) return false;
        // The conversion would have removed the temporary file, but it did not start, so it is
        // deleted here. An error in doing so is ignored, as the save is reported as failed in any
        // case.
        std::error_code ignored;
        std::filesystem::remove(kova::platform::PathFromText(written.toStdU16String()), ignored);
    }
    endSave(false);
    return true;
}

// Closes the save in one place for success and failure: button text, log line, message flag, then
// the error box or the notice about the image file. Requires save_ to be set.
void HexViewer::endSave(bool saved)
{
    // Copied because the reset on the next line destroys the original. The reset also has to
    // precede finishStep()'s page load, which loadPage() would otherwise put off again.
    const Save save = *save_;
    save_.reset();
    Context::CKovaContext& ctx = services_.context();
    setButtonText(save.id,
                  save.fromFile ? QStringLiteral("File Buffer to File") : QStringLiteral("Chip Buffer to File"));
    const std::u16string target = save.target.toStdU16String();
    if (saved && (!save.fromFile || save.intelHex))  // a file buffer saved raw is not reported
        services_.reportMessage(u"Successfully saved into file: " + target);
    // A failure is the save's last word in the log, after its read's lines; the box
    // in front of the log says why beneath the file's name.
    const std::u16string failed = u"Failed to save into file: " + target;
    if (!saved) services_.reportMessage(failed);
    // Cleared after the outcome has been reported, so that this line still falls within the time
    // messages are shown.
    ctx.is_EditShowMessages = false;
    if (!saved) {
        const std::u16string why = services_.saveFailure();
        ShowMessageBox(why.empty() ? failed : failed + u"\n" + why, u"Kovatron", UserPrompt::Buttons::Ok,
                       UserPrompt::Icon::Error);
        return;
    }
    // The loaded image itself was written: the file buffer no longer holds its bytes.
    std::error_code unknown;
    const std::u16string image = services_.imagePath();
    // Compares the files themselves, so two spellings of one path still match. The overload with
    // an error code gives false for a path that cannot be examined, where the other would throw.
    if (!image.empty() && std::filesystem::equivalent(kova::platform::PathFromText(target),
                                                      kova::platform::PathFromText(image), unknown))
        labels_[kNoticeLabel]->show();
}

// Ends the time in which a chip read goes into a file. It is called when the read has ended, when
// it could not start, and when the dialog closes in between.
void HexViewer::endReadIntoFile()
{
    log("CProject::SetEditSaveChipMem()");
    services_.context().is_EditSaveChipMem = false;
}

// ---- timers

void HexViewer::onTimer(int id)
{
    // While the engine works, a tick just updates the percentage and keeps the controls disabled.
    // The first tick that finds it idle completes the step.
    if (services_.busy()) {
        enableButtons(false);
        const QString percent = QStringLiteral("%1%").arg(services_.progressPercent());
        // The open timer has an id of its own and is mapped to its button; the other ids are
        // button ids already.
        setButtonText(id == kOpenTimer ? int(kOpenButton) : id, percent);
        if (id == kChecksumTimer) services_.context().is_EditShowMessages = true;
        return;
    }
    log("CHexProDlg::OnTimer (!m_project->is_operationOnGoing(nIDEvent=" + std::to_string(id) + "))//stop");
    // Stopped before finishStep(), which may start the same timer again for a save's writing;
    // stopping it afterwards would cut that second step off. It also keeps ticks away while a
    // message box is open.
    timers_.at(id)->stop();
    finishStep(id);
}

// Applies the result of an ended step and then runs the common ending: a waiting page is loaded
// and the controls come back. A save that goes on to its writing step leaves early and skips that
// ending.
void HexViewer::finishStep(int id)
{
    Context::CKovaContext& ctx = services_.context();
    switch (id) {
    case kChipSaveTimer:
    case kFileSaveTimer:
        if (save_ && !continueSave()) {
            startTimer(id, 500);  // its writing has started on the engine's worker
            return;
        }
        break;
    case kOpenTimer:
    case kReadTimer:
        // New contents are shown from the top, with the bar moved first because loadPage() does
        // not touch it.
        setScrollPosition(0);
        loadPage(0);
        setButtonText(id == kOpenTimer ? int(kOpenButton) : int(kReadButton),
                      id == kOpenTimer ? QStringLiteral("Open ...") : QStringLiteral("Read ..."));
        setLabel(kPathLabel, Text(services_.imagePath()));
        setLabel(kChipTypeLabel, Text(services_.chipTypeText()));
        buttons_[kCompareButton]->setEnabled(services_.bufferSize(EditBuffer::Chip) != 0);
        break;
    case kChecksumTimer: {
        const uint64_t all = services_.bufferSize(EditBuffer::Chip);
        // Limits the "Memory" sum to the range used for the "File" sum, so the two can be
        // compared. With a 0x100000-byte chip and a 0x8000-byte file both cover 0x8000 bytes,
        // while "Buffered Memory" covers the whole chip buffer.
        const uint64_t compared = isNand() ? chipSize() : std::min<uint64_t>(chipSize(), ctx.file.size);
        bufferMemCrc_ = BufferChecksumText(services_, EditBuffer::Chip, all);
        memCrc_ = BufferChecksumText(services_, EditBuffer::Chip, std::min(all, compared));
        setLabel(kMemCrcLabel, isNand() ? QStringLiteral("Buffered Memory = ") + OrEmpty(bufferMemCrc_)
                                        : QStringLiteral("Memory = ") + OrEmpty(memCrc_) + QStringLiteral("   ") +
                                              QStringLiteral("Buffered Memory = ") + OrEmpty(bufferMemCrc_));
        setButtonText(kMemChecksumButton, QStringLiteral("Caculate"));
        // Takes back what onTimer() set while the checksum's read was running.
        ctx.is_EditShowMessages = false;
        break;
    }
    default: break;
    }
    // The user may have scrolled while the step ran: the page is shown now.
    if (pageBehind_) loadPage(uint32_t(scrollPosition()));
    // Comes last, since the pages loaded above decide which buttons may be enabled.
    enableButtons(true);
}

// The Escape key arrives here. It is ignored during a step or a search, whose timers and state
// belong to this dialog.
void HexViewer::reject()
{
    if (stepRunning() || search_) return;
    QDialog::reject();
}

// Closing the window is held to the same condition as reject(); ignoring the event keeps the
// dialog open until the work has ended.
void HexViewer::closeEvent(QCloseEvent* event)
{
    if (stepRunning() || search_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace kova::ui
