/*
 * Keeps an icon list and a page stack in step by position: addPage appends to the list, the stack
 * and pages_ together, so one index serves all three. A row change in the list and a direct call
 * both end in showPage, which initialises a page before raising it. OK hands over to the
 * initialised pages first, and both OK and Cancel then close through done, where the size is
 * stored.
 */
#include "OptionSheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace kova::ui {

namespace {
constexpr int kBaseWidth = 640;
const QString kSizeKey = QStringLiteral("AdvancedSettingsSize");

// The six navigation icons, one per page position.
QIcon PageIcon(const QStyle* style, int i)
{
    static const QStyle::StandardPixmap kIcons[] = {QStyle::SP_FileDialogDetailedView, QStyle::SP_DialogApplyButton,
                                                    QStyle::SP_ComputerIcon, QStyle::SP_DriveHDIcon,
                                                    QStyle::SP_DialogSaveButton, QStyle::SP_FileDialogInfoView};
    // Positions past the sixth wrap round, so page 6 gets the icon of page 0.
    return style->standardIcon(kIcons[i % 6]);
}
}  // namespace

OptionSheet::OptionSheet(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Advanced Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setViewMode(QListView::IconMode);
    list_->setFlow(QListView::TopToBottom);
    list_->setMovement(QListView::Static);
    list_->setIconSize(QSize(48, 48));
    list_->setFixedWidth(100);
    list_->setSpacing(4);
    stack_ = new QStackedWidget(this);
    body->addWidget(list_);
    body->addWidget(stack_, 1);
    layout->addLayout(body, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionSheet::reject);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) showPage(row);
    });
    resize(kBaseWidth, 540);  // the tallest unscrolled page (SPI NAND batch) shows whole
}

void OptionSheet::addPage(ConfigPage* page)
{
    if (!page) return;
    stack_->addWidget(page);
    pages_.push_back({page, false});
    const QSignalBlocker quiet(list_);  // adding is no display
    auto* item = new QListWidgetItem(PageIcon(style(), int(pages_.size() - 1)), page->pageTitle(), list_);
    item->setTextAlignment(Qt::AlignHCenter);
    // The list is as wide as its longest page name, so that every name shows whole.
    const int textWidth = list_->fontMetrics().horizontalAdvance(page->pageTitle()) + 16;
    // The width only grows, from its start of 90: a 120-pixel name gives 136, and a shorter name
    // added later leaves it there. Earlier items are then resized to match.
    itemWidth_ = std::max(itemWidth_, textWidth);
    for (int i = 0; i < list_->count(); ++i) list_->item(i)->setSizeHint(QSize(itemWidth_, 72));
    list_->setFixedWidth(itemWidth_ + 2 * list_->frameWidth() + 2 * list_->spacing() + 4);
}

void OptionSheet::showPage(int i)
{
    if (i < 0 || size_t(i) >= pages_.size()) return;
    Entry& entry = pages_[size_t(i)];
    if (!entry.initialised) {
        // Set before the call, so that a showPage reached from within initPage does not initialise
        // the page twice.
        entry.initialised = true;
        entry.page->initPage();
    }
    stack_->setCurrentWidget(entry.page);
    // Changing the row signals back into showPage with the same i; that inner call finds the page
    // initialised and the row already set, so it ends there.
    if (list_->currentRow() != i) list_->setCurrentRow(i);
}

int OptionSheet::currentPage() const { return pages_.empty() ? -1 : stack_->currentIndex(); }

void OptionSheet::showEvent(QShowEvent* event)
{
    if (!widened_) {
        // Widened to the right once, as it opens; a page wider than that widens it
        // further (the layout keeps it no narrower than its widest page).
        widened_ = true;
        resize(std::max(kBaseWidth + 100, width()), height());
    }
    QDialog::showEvent(event);
    // The stack makes its first page current by itself, without showPage, so a sheet opened
    // directly still has that page to initialise.
    if (!pages_.empty() && !pages_[size_t(std::max(currentPage(), 0))].initialised) showPage(std::max(currentPage(), 0));
}

void OptionSheet::accept()
{
    for (Entry& entry : pages_)
        if (entry.initialised) entry.page->acceptPage();
    QDialog::accept();
}

void OptionSheet::done(int result)
{
    // Read before QDialog::done hides the sheet; a sheet that is not visible leaves the stored
    // size alone.
    if (profile_ && isVisible()) profile_->setValue(kSizeKey, size());
    QDialog::done(result);
}

void OptionSheet::keepSizeIn(QSettings* profile)
{
    profile_ = profile;
    if (!profile_) return;
    const QSize kept = profile_->value(kSizeKey).toSize();
    // A missing key yields an invalid size, which counts as empty, so the sheet still widens on
    // opening.
    if (kept.isEmpty()) return;
    // Without this, showEvent would stretch a kept width of 700 to 740.
    widened_ = true;  // the user's size as it is
    resize(kept);
}

}  // namespace kova::ui
