/*
 * Builds the column of information boxes and turns engine status and context into their texts. The
 * constructor gives the rows numeric ids, which serve both as object names and as keys of labels_,
 * the map that the update methods use. UpdateInfo() fills the system, programmer, memory and
 * region parts, while file values take their own path from FileRowsFromContext() to
 * UpdateFileInfo(). ShowUpdateRegion() remembers its arguments so that ResetPanels() can draw the
 * region again. The free functions only make values, except FormatIoModeText(), which may also
 * reset the context's IO mode.
 */
#include "InfoPanels.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QVBoxLayout>

#include "Label.h"
#include "ValueTexts.h"
#include "kova/engine/Engine.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::desk {

namespace {

// A COLORREF holds blue in its high byte and red in its low one, the reverse of QColor's
// arguments: 0xFF0000 is pure blue.
const QColor kValueBlue(0, 0, 0xFF);      // COLORREF 0xFF0000
const QColor kActiveRegion(0xFF, 0x45, 0);  // COLORREF 0x0045FF
const QColor kInactiveRegion(0x7F, 0x7F, 0x7F);

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// The last element of a path, split at either separator.
QString LastPathElement(const std::u16string& path)
{
    // Without a separator the whole text is the name. "C:\data/boot.bin" gives "boot.bin", and a
    // path that ends in a separator gives an empty name.
    const size_t cut = path.find_last_of(u"/\\");
    return Q(cut == std::u16string::npos ? path : path.substr(cut + 1));
}

// An empty list gives zero or an empty text, since front() on an empty vector is undefined.
template <typename T>
T First(const std::vector<T>& values)
{
    return values.empty() ? T{} : values.front();
}

// A small right-pointing arrow beside the active region line.
QPixmap MarkerPixmap()
{
    QPixmap pixmap(12, 12);
    // A new QPixmap has undefined content, so it is cleared before the arrow is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kActiveRegion);
    painter.setPen(Qt::NoPen);
    const QPointF arrow[3] = {{1, 1}, {11, 6}, {1, 11}};
    painter.drawPolygon(arrow, 3);
    return pixmap;
}

}  // namespace

QString DecimalOrEmpty(uint64_t value)
{
    // Zero means there is no value to show, so the row stays blank.
    return value == 0 ? QString() : QString::number(value);
}

// Code 2 and codes outside the list share the default, 12 MHz. Code 4 reads "2.18 MHz" on a Varn
// and "2 MHz" on the others.
QString FormatSpiClockText(int clockCode, bool varn)
{
    auto pick = [varn](const char* forVarn, const char* forOthers) {
        return QString::fromLatin1(varn ? forVarn : forOthers);
    };
    switch (clockCode) {
    case 0: return pick("24 MHz", "25 MHz");
    case 1: return pick("8 MHz", "6 MHz");
    case 3: return pick("3 MHz", "4 MHz");
    case 4: return pick("2.18 MHz", "2 MHz");
    case 5: return pick("1.5 MHz", "1 MHz");
    case 6: return pick("750 KHz", "800 KHz");
    case 7: return pick("375 KHz", "400 KHz");
    default: return QStringLiteral("12 MHz");
    }
}

// Derives the text from the set mode and from what the chip's method name allows. Mode 3 with
// "SPDD" shows "Dual IO" and keeps the mode; mode 3 with a first piece outside the four names
// shows "Single IO" and sets the mode to 0. The early returns leave the mode alone.
QString FormatIoModeText(Context::CKovaContext& ctx, const memory::memory_id& chip)
{
    const QString single = QStringLiteral("Single IO");
    const Context::CBoardContext& board = ctx.board[0];
    if (!board.Is_Zell && !board.Is_Quor) return single;
    const QStringList pieces = Q(chip.ProgramIOMethod).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return single;
    const QString first = pieces.value(0);
    // value() gives an empty text for a missing piece, so a name without "_" is fine here.
    const QString second = pieces.value(1);
    auto oneOf = [](const QString& piece, std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (piece == QLatin1String(name)) return true;
        return false;
    };
    // A reference into the context: the assignments below change the setting itself, not just the
    // text.
    int32_t& mode = ctx.chip.Program_IOMode;
    QString text = single;
    switch (mode) {
    case 1:
    case 2:
        if (oneOf(first, {"SPDD", "DPDD", "SPQD", "QPQD"}))
            text = QStringLiteral("Dual IO");
        else
            mode = 0;
        break;
    case 3:
    case 4:
        if (oneOf(first, {"SPQD", "QPQD"}))
            text = QStringLiteral("Quad IO");
        else if (oneOf(first, {"SPDD", "DPDD"}))
            text = QStringLiteral("Dual IO");
        else
            mode = 0;
        break;
    case 136:
    case 137:
        if (second == QLatin1String("RSWOW"))
            text = QStringLiteral("Octal IO");
        else
            mode = 0;
        break;
    // Other modes read "Single IO" and stay as they are.
    default:
        break;
    }
    // For the start-up socket only the text is lowered from quad to dual; the mode in the context
    // keeps its value.
    if (ctx.targetFlash[0] == Context::STARTUP_SOCKET && text == QLatin1String("Quad IO"))
        text = QStringLiteral("Dual IO");
    return text;
}

QString PageSizeText(const memory::memory_id& chip, bool nand)
{
    if (chip.PageSizeInByte == 0) return {};
    // Only NAND pages count their spare area: 2048 + 64 bytes show as 2112. The sum is made in 64
    // bits.
    return QString::number(uint64_t(chip.PageSizeInByte) + (nand ? chip.SpareSizeInByte : 0));
}

QString SectorSizeText(const memory::memory_id& chip, bool nand)
{
    if (!nand) return DecimalOrEmpty(chip.SectorSizeInByte);
    // A block of pages, each with its spare area; nothing to count without a page size.
    if (chip.BlockSizeInByte == 0 || chip.PageSizeInByte == 0) return {};
    // A block of 131072 bytes with pages of 2048 has 64 pages; with 64 spare bytes each the row
    // shows 64 * 2112 = 135168.
    const uint64_t pages = chip.BlockSizeInByte / chip.PageSizeInByte;
    return QString::number(pages * (uint64_t(chip.PageSizeInByte) + chip.SpareSizeInByte));
}

uint32_t PartialUpdateStart(const Context::CKovaContext& ctx, uint32_t imageLength)
{
    // Programming up to the end places the image so that it stops at the end address: end 0x100000
    // and length 0x1000 give the start 0xFF000. In all other cases the entered start address
    // counts.
    if (ctx.Batch_SelectedOption == 3 && ctx.Batch_ProgramToEnd) return ctx.Batch_CustomizedAddrEnd - imageLength;
    return ctx.Batch_CustomizedAddrFrom;
}

FileRows FileRowsFromContext(const Context::CKovaContext& ctx)
{
    const Context::CFileContext& f = ctx.file;
    FileRows rows;
    if (!ctx.is_NandChip) {
        rows.name = LastPathElement(f.CurrentFileInBuffer);
        rows.size = FormatHexByteText(f.size, true);
        rows.checksum = FormatHex8Text(f.checksum);
        rows.checksumChipSize = FormatHex8Text(f.checksumChipSize);
        rows.crc32 = FormatHex8Text(f.crc32);
        rows.crc32ChipSize = FormatHex8Text(f.crc32ChipSize);
        return rows;
    }
    // A partition file replaces only the name. The size and the checksums still come from the
    // first image in the lists.
    rows.name = LastPathElement(f.nand_UsePartitionFile ? f.nand_partitionFile : First(f.nand_imageNames));
    rows.size = FormatHexByteText(First(f.nand_size), true);
    rows.checksum = FormatHex8Text(First(f.nand_checksum));
    rows.checksumChipSize = FormatHex8Text(First(f.nand_checksumPadded));
    rows.crc32 = FormatHex8Text(First(f.nand_crc32));
    rows.crc32ChipSize = FormatHex8Text(First(f.nand_crc32Padded));
    return rows;
}

// ---------------------------------------------------------------- the panels

InfoPanels::InfoPanels(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    QGroupBox* os = addGroup(1299, QStringLiteral("OS Info"));
    addRow(os, 1266, QStringLiteral("Windows Version:"), 1267, true);

    QGroupBox* programmer = addGroup(1003, QStringLiteral("Programmer Info"));
    addRow(programmer, 1143, QStringLiteral("Type:"), 1144);
    addRow(programmer, 1023, QStringLiteral("Firmware Version:"), 1024);
    addRow(programmer, 1308, QStringLiteral("FPGA Version:"), 1294);
    addRow(programmer, 1295, QStringLiteral("Hardware Version:"), 1293);
    addRow(programmer, 1147, QStringLiteral("VCC Status:"), 1148);
    addRow(programmer, 1149, QStringLiteral("VPP/Acc:"), 1150);
    addRow(programmer, 1204, QStringLiteral("SPI Clock:"), 1205);
    addRow(programmer, 1234, QStringLiteral("IO Mode:"), 1235);

    QGroupBox* memory = addGroup(1062, QStringLiteral("Memory Info"));
    addRow(memory, 1119, QStringLiteral("Type:"), 1131);
    addRow(memory, 1125, QStringLiteral("Manufact.:"), 1137);
    addRow(memory, 1126, QStringLiteral("Manu. URL:"), 1138);
    addRow(memory, 1120, QStringLiteral("Size(KB):"), 1132);
    addRow(memory, 1128, QStringLiteral("Manu. ID:"), 1140);
    addRow(memory, 1129, QStringLiteral("JEDEC ID:"), 1141);
    addRow(memory, 1302, QStringLiteral("Chip VCC:"), 1305);
    addRow(memory, 1303, QStringLiteral("Page size(B):"), 1306);
    addRow(memory, 1304, QStringLiteral("Sector size(B):"), 1307);
    // Hidden but still created, because UpdateInfo() writes label 1138 through the map.
    for (int id : {1126, 1138}) labels_[id]->hide();

    QGroupBox* file = addGroup(1019, QStringLiteral("File Info"));
    addRow(file, 1082, QStringLiteral("Name :"), 1055);
    addRow(file, 1118, QStringLiteral("Size:"), 1121);
    addRow(file, 1083, QStringLiteral("Checksum(File size) :"), 1056);
    addRow(file, 1084, QStringLiteral("Checksum(Chip size) :"), 1057);
    addRow(file, 1134, QStringLiteral("CRC32 Checksum(file size):"), 1135);
    addRow(file, 1142, QStringLiteral("CRC32 Checksum(chip size):"), 1145);
    addRow(file, 1136, QString(), 1139);
    for (int id : {1136, 1139}) labels_[id]->hide();

    // The batch region: the marker is placed by hand beside the active line.
    QGroupBox* region = addGroup(1020, QStringLiteral("Batch Config setting"));
    regionBox_ = region;
    // The cast holds because addGroup() gives every box a QGridLayout.
    auto* grid = static_cast<QGridLayout*>(region->layout());
    // Keeps room for the marker, which ShowUpdateRegion() places at x = 4 and which is 12 pixels
    // wide: 4 + 12 = 16.
    grid->setColumnMinimumWidth(0, 16);
    for (auto [id, text, row] : {std::tuple{1124, QStringLiteral("Full Chip update"), 0},
                                 std::tuple{1127, QStringLiteral("Partial Update and starting from:"), 1}}) {
        auto* line = new CLabel(text, region);
        line->setObjectName(QString::number(id));
        line->SetTextColor(kInactiveRegion);
        labels_[id] = line;
        grid->addWidget(line, row, 1, 1, 2);
    }
    auto* marker = new QLabel(region);
    marker->setObjectName(QStringLiteral("1130"));
    marker->setPixmap(MarkerPixmap());
    marker->setFixedSize(12, 12);
    marker_ = marker;
    layout->addStretch(1);
}

QGroupBox* InfoPanels::addGroup(int id, const QString& title)
{
    auto* box = new QGroupBox(title, this);
    box->setObjectName(QString::number(id));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setVerticalSpacing(1);
    grid->setColumnStretch(2, 1);
    groups_[id] = box;
    // Relies on the constructor having set the vertical layout before the first group is added.
    static_cast<QVBoxLayout*>(layout())->addWidget(box);
    return box;
}

CLabel* InfoPanels::addRow(QGroupBox* box, int captionId, const QString& caption, int valueId, bool valueBelow)
{
    auto* grid = static_cast<QGridLayout*>(box->layout());
    // An empty QGridLayout already reports one row, so the first pair lands in row 1. A value
    // placed below its caption takes a second row, which the next call then counts.
    const int row = grid->rowCount();
    auto* captionLabel = new CLabel(caption, box);
    captionLabel->setObjectName(QString::number(captionId));
    captionLabel->SetFontBold(true);
    captionLabel->SetLayout(CLabel::Layout::LeftNoWrap);
    auto* value = new CLabel(QString(), box);
    value->setObjectName(QString::number(valueId));
    value->SetTextColor(kValueBlue);
    value->SetLayout(CLabel::Layout::LeftNoWrap);
    grid->addWidget(captionLabel, row, 0, 1, 2);
    if (valueBelow) grid->addWidget(value, row + 1, 0, 1, 3);
    else grid->addWidget(value, row, 2);
    labels_[captionId] = captionLabel;
    labels_[valueId] = value;
    // ResetPanels() walks these two lists; the region lines are not in them and are restored by
    // ShowUpdateRegion().
    captionIds_.push_back(captionId);
    valueIds_.push_back(valueId);
    return value;
}

CLabel* InfoPanels::label(int id) const
{
    // Uses find() because operator[] would add a null entry for an unknown id.
    auto it = labels_.find(id);
    return it == labels_.end() ? nullptr : it->second;
}

QGroupBox* InfoPanels::group(int id) const
{
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : it->second;
}

void InfoPanels::UpdateInfo(const engine::EngineStatus& status, Context::CKovaContext& ctx)
{
    // The id must be one that the constructor created: operator[] gives a null pointer for any
    // other, and it is used unchecked.
    auto set = [this](int id, const QString& text) { labels_[id]->SetText(text); };
    groups_[1062]->setTitle(QStringLiteral("Memory Info"));
    set(1120, QStringLiteral("Size(KB):"));
    groups_[1019]->setTitle(QStringLiteral("File Info"));
    groups_[1062]->show();
    for (int id : {1119, 1125, 1120, 1128, 1129, 1131, 1137}) labels_[id]->show();

    // With no programmer listed a default status stands in, so the rows are overwritten and do not
    // keep the values of the last programmer.
    const engine::ProgrammerStatus programmer =
        status.programmers.empty() ? engine::ProgrammerStatus{} : status.programmers.front();
    const memory::memory_id& chip = programmer.chip;
    set(1131, Q(chip.TypeName));
    set(1137, Q(chip.Manufacturer));
    set(1138, Q(chip.ManufactureUrl));
    set(1132, DecimalOrEmpty(chip.ChipSizeInByte / 1024));
    set(1140, FormatHexByteText(chip.ManufactureID, true));
    set(1141, FormatHex6Text(chip.JedecDeviceID));
    set(1305, Q(chip.Voltage));
    // This one flag decides whether spare bytes are counted and whether the caption says block or
    // sector.
    const bool nand = ctx.is_NandChip;
    set(1306, PageSizeText(chip, nand));
    set(1304, nand ? QStringLiteral("Block Size(B)") : QStringLiteral("Sector Size(B)"));
    set(1307, SectorSizeText(chip, nand));

    // The four CRC labels are shown again just below; 1136 and 1139 stay hidden.
    for (int id : {1139, 1135, 1145, 1136, 1134, 1142}) labels_[id]->hide();
    set(1134, QStringLiteral("CRC32 Checksum(file size):"));
    set(1142, QStringLiteral("CRC32 Checksum(chip size):"));
    for (int id : {1134, 1135, 1142, 1145}) labels_[id]->show();

    set(1144, Q(programmer.programmerType));
    set(1024, Q(programmer.firmwareVersion));
    set(1294, Q(programmer.fpgaVersion));
    set(1293, Q(programmer.hardwareVersion));
    // The context is not const in this method because FormatIoModeText(), called below, may reset
    // its IO mode.
    UpdateSupplies(ctx.power, status.vccOn, status.vppOn);
    set(1205, FormatSpiClockText(ctx.chip.SPIClock, ctx.board[0].Is_Varn));
    set(1235, FormatIoModeText(ctx, chip));
    set(1267, Q(KovaVersion::GetWindowsVersionText()));

    // With an image present the file rows are left as they are; new values reach them through
    // UpdateFileInfo().
    if (status.image.fileName.empty()) ClearFileInfo();
    // Options 0 to 2 mark the full-chip line. The partial line gets its start address in either
    // case.
    ShowUpdateRegion(ctx.Batch_SelectedOption < 3, PartialUpdateStart(ctx, ctx.file.size));
}

// Touches only the two supply rows, so they can be refreshed without the rest of UpdateInfo().
void InfoPanels::UpdateSupplies(const Context::CPowerContext& power, bool vccOn, bool vppOn)
{
    labels_[1148]->SetText(FormatVccStatusText(power, vccOn));
    labels_[1150]->SetText(FormatVppStatusText(power, vppOn));
}

void InfoPanels::UpdateFileInfo(const FileRows& rows)
{
    labels_[1055]->SetText(rows.name);
    // A file name is shown upright, whatever style the label had before.
    labels_[1055]->SetFontItalic(false);
    labels_[1121]->SetText(rows.size);
    labels_[1056]->SetText(rows.checksum);
    labels_[1057]->SetText(rows.checksumChipSize);
    labels_[1135]->SetText(rows.crc32);
    labels_[1145]->SetText(rows.crc32ChipSize);
}

// Empties the values and restores colour and bold type, but leaves the caption texts, which the
// language file may have changed.
void InfoPanels::ResetPanels()
{
    for (int id : captionIds_) {
        if (id == 1266) continue;  // the system's row stays
        labels_[id]->SetFontBold(true);
    }
    for (int id : valueIds_) {
        if (id == 1267) continue;
        labels_[id]->SetTextColor(kValueBlue);
        labels_[id]->SetText(QString());
    }
    // Draws the region from the arguments of the last call, so a reset does not change which line
    // is active.
    ShowUpdateRegion(regionFull_, regionStart_);
}

void InfoPanels::ShowUpdateRegion(bool fullChip, uint32_t partialStart)
{
    regionFull_ = fullChip;
    regionStart_ = partialStart;
    regionBox_->show();
    CLabel* full = labels_[1124];
    CLabel* partial = labels_[1127];
    full->show();
    partial->show();
    partial->SetText(QStringLiteral("Partial Update and starting from:") + FormatHexByteText(partialStart, false));
    full->SetTextColor(fullChip ? kActiveRegion : kInactiveRegion);
    partial->SetTextColor(fullChip ? kInactiveRegion : kActiveRegion);
    // Showing the lines and setting a text may leave the layout outdated. Activating it now makes
    // the geometry read below current; otherwise the marker could land beside an old position.
    regionBox_->layout()->activate();
    CLabel* active = fullChip ? full : partial;
    // The marker is in no layout, so it moves only here and has to follow each change of the
    // active line.
    marker_->move(4, active->geometry().top());
}

}  // namespace kova::desk
