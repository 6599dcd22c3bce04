/*
 * Fills the about box once, in the constructor: labels and links at the top, then a table built
 * from two chip lists taken from the chip database. AboutChipRows sorts and numbers those lists
 * and turns each record into five strings with IdCodeText and VppSupportText; none of the three
 * needs the dialog, so rows can be made without a window. After construction the event filter
 * keeps the column widths in step with the table's visible width.
 */
#include "AboutDialog.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ChipInfoDb.h"
#include "Label.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::desk {

namespace {
// The maker's addresses (placeholders until the maker names its own).
const QString kWebAddress = QStringLiteral("https://www.kovatron.example");
const QString kSupportAddress = QStringLiteral("support@kovatron.example");
const QString kNotice = QStringLiteral(
    "Warning: this program is protected by copyright law. Copying or distributing it, or any part of it, without "
    "the written permission of Kovatron may result in civil and criminal penalties.");
// Shares of the list's width, in column order. They add up to 23, while sizeColumns divides the
// width by 24, so one unit stays free at the right.
constexpr int kColumnUnits[5] = {2, 6, 7, 6, 2};
}  // namespace

// Matches 9 and 12 exactly; any other value, 0 included, reads as "Vcc".
QString VppSupportText(uint32_t vppSupport)
{
    if (vppSupport == 9) return QStringLiteral("9V");
    if (vppSupport == 12) return QStringLiteral("12V");
    return QStringLiteral("Vcc");
}

// Pads the digits before the prefix goes on, so 0x9f becomes "0x009f". A longer code is not cut:
// 0xef4018 stays "0xef4018".
QString IdCodeText(uint32_t uniqueId)
{
    if (uniqueId == 0) return {};
    return QStringLiteral("0x") + QString::number(uniqueId, 16).rightJustified(4, QLatin1Char('0'));
}

// Takes both lists by value because the sort reorders them in place.
std::vector<std::array<QString, 5>> AboutChipRows(std::vector<memory::memory_id> nor,
                                                  std::vector<memory::memory_id> nand)
{
    SortChipsByManufacturer(nor);
    SortChipsByManufacturer(nand);
    std::vector<std::array<QString, 5>> rows;
    int number = 0;
    // The counter lives outside both loops, so numbering runs on: after three NOR chips the first
    // NAND chip is number 4.
    for (const auto* group : {&nor, &nand}) {
        for (const memory::memory_id& chip : *group) {
            // The number is padded to two places behind a leading space, which lines up 1 to 99 in
            // a fixed-width font.
            rows.push_back({QString::asprintf(" %2d", ++number), QString::fromStdU16String(chip.TypeName),
                            QString::fromStdU16String(chip.Manufacturer), IdCodeText(chip.UniqueID),
                            VppSupportText(chip.VppSupport)});
        }
    }
    return rows;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("About Kovatron"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("133"));
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
    // version_ keeps the "\r\n" line break for versionText(); the label gets a copy without the
    // "\r", since remove() changes the string it is called on.
    version_ = QStringLiteral("KovaProgrammer Pro GUI Console\r\nVersion: ") +
               QString::fromStdU16String(KovaVersion::GetVersionText(true));
    auto* version = new QLabel(QString(version_).remove(QLatin1Char('\r')), this);
    version->setObjectName(QStringLiteral("1010"));

    web_ = new CLabel(kWebAddress, this);
    web_->setObjectName(QStringLiteral("1031"));
    web_->SetLinkTarget(kWebAddress);
    web_->SetLink(true, false);
    support_ = new CLabel(kSupportAddress, this);
    support_->setObjectName(QStringLiteral("1032"));
    support_->SetMailLink(true, false);
    for (CLabel* link : {web_, support_}) {
        link->SetTextColor(QColor(0, 0, 0xFF));
        link->SetFontUnderline(true);
        link->SetLinkCursor(Qt::PointingHandCursor);
    }
    auto* links = new QGridLayout;
    links->addWidget(new QLabel(QStringLiteral("Website:"), this), 0, 0);
    links->addWidget(web_, 0, 1);
    links->addWidget(new QLabel(QStringLiteral("Support:"), this), 1, 0);
    links->addWidget(support_, 1, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(version, 1);
    top->addLayout(links);

    auto* notice = new QLabel(kNotice, this);
    notice->setObjectName(QStringLiteral("1030"));
    notice->setWordWrap(true);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* caption =
        new QLabel(QStringLiteral("The following Serial Flash series are supported as of this version: "), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* above = new QHBoxLayout;
    above->addWidget(caption, 1);
    above->addWidget(ok);

    list_ = new QTableWidget(this);
    list_->setObjectName(QStringLiteral("1108"));
    list_->setColumnCount(5);
    list_->setHorizontalHeaderLabels({QStringLiteral("No."), QStringLiteral("Type"), QStringLiteral("Manufacturer"),
                                      QStringLiteral("ID Code"), QStringLiteral("Vpp")});
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->verticalHeader()->hide();
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    // The model name is fixed here, so the list does not depend on which programmer is connected.
    const auto rows = AboutChipRows(CChipInfoDb::GetChipList(true, u"Quor"), CChipInfoDb::GetChipList(false, u"Quor"));
    // The row count must be set before the items, because setItem places nothing outside the
    // table's range. The table owns the items it is given.
    list_->setRowCount(int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 5; ++c) list_->setItem(int(r), c, new QTableWidgetItem(rows[r][size_t(c)]));
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(notice);
    layout->addWidget(line);
    layout->addLayout(above);
    layout->addWidget(list_, 1);
    // Installed only once list_ is set, since eventFilter reads it. The constructor never calls
    // sizeColumns: the first widths come from the viewport's resize event when the dialog is laid
    // out.
    list_->viewport()->installEventFilter(this);
    resize(560, 520);
}

// Uses the viewport's width, which leaves out a vertical scroll bar. At 530 pixels a unit is 530 /
// 24 = 22, so the columns get 44, 132, 154, 132 and 44.
void CAboutDlg::sizeColumns()
{
    const int unit = list_->viewport()->width() / 24;
    for (int c = 0; c < 5; ++c) list_->setColumnWidth(c, kColumnUnits[c] * unit);
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The columns follow the list's client width.
    if (watched == list_->viewport() && event->type() == QEvent::Resize) sizeColumns();
    // The resize is passed on, not consumed, so the table still does its own layout.
    return QDialog::eventFilter(watched, event);
}

}  // namespace kova::desk
