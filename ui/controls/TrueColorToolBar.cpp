/*
 * Cuts image strips into pixmaps for each button state, builds toolbar icons from them and pops up
 * menus under buttons. Strips have to be set before SetButtons, because it gives each action its
 * icon at that moment. Buttons are found again by the action's "commandId" property, which ties an
 * AddDropDown entry to the place where OnDropDown opens its menu. The log icons go through the
 * same cutting.
 */
#include "TrueColorToolBar.h"

#include <QAction>
#include <QBitmap>
#include <QMenu>
#include <QToolButton>

#include "IconArt.h"

namespace {

std::vector<QPixmap> CutStrip(const QImage& strip, int width, QColor mask)
{
    std::vector<QPixmap> images;
    if (strip.isNull() || width <= 0) return images;
    const int count = strip.width() / width;
    for (int i = 0; i < count; ++i) {
        QPixmap image = QPixmap::fromImage(strip.copy(i * width, 0, width, strip.height()));
        // Pixels of the mask colour become transparent.
        image.setMask(image.createMaskFromColor(mask, Qt::MaskInColor));
        images.push_back(image);
    }
    return images;
}

}  // namespace

CTrueColorToolBar::CTrueColorToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent)
{
    setMovable(false);
    setFloatable(false);
    setAllowedAreas(Qt::TopToolBarArea);
}

bool CTrueColorToolBar::SetImageListFromBitmap(int buttonWidth, ImageList list, const QImage& strip)
{
    if (strip.isNull() || buttonWidth <= 0) return false;
    // The first stored pixel of a bottom-up bitmap: the bottom-left one.
    const QColor mask = strip.pixelColor(0, strip.height() - 1);
    std::vector<QPixmap> images = CutStrip(strip, buttonWidth, mask);
    // A strip narrower than one button yields no image; the list set before then stays.
    if (images.empty()) return false;
    lists_[int(list)] = std::move(images);
    if (list == ImageList::Normal) setIconSize(QSize(buttonWidth, strip.height()));
    return true;
}

QIcon CTrueColorToolBar::iconAt(int index) const
{
    QIcon icon;
    const QIcon::Mode modes[3] = {QIcon::Normal, QIcon::Active, QIcon::Disabled};
    // The modes stand in the order of ImageList, so hot images serve as Active. An index outside a
    // list adds nothing, and SetButtons leaves an action's icon alone when no list had an image.
    for (int list = 0; list < 3; ++list)
        if (index >= 0 && size_t(index) < lists_[list].size()) icon.addPixmap(lists_[list][size_t(index)], modes[list]);
    return icon;
}

void CTrueColorToolBar::SetButtons(const std::vector<Button>& buttons)
{
    clear();
    for (const Button& button : buttons) {
        const QIcon icon = iconAt(button.image);
        if (!icon.isNull()) button.action->setIcon(icon);
        addAction(button.action);
    }
    update();
}

std::vector<int> CTrueColorToolBar::buttonIds() const
{
    std::vector<int> ids;
    for (QAction* action : actions()) ids.push_back(action->property("commandId").toInt());
    return ids;
}

void CTrueColorToolBar::AddDropDown(int buttonId, QMenu* menu)
{
    dropDowns_.push_back({buttonId, menu});
}

bool CTrueColorToolBar::OnDropDown(int buttonId)
{
    for (const stDropDownInfo& entry : dropDowns_) {
        // The QPointer turns null when its menu is deleted, so that entry is skipped and a later
        // one for the same button can serve.
        if (entry.buttonId != buttonId || !entry.menu) continue;
        for (QAction* action : actions()) {
            if (action->property("commandId").toInt() != buttonId) continue;
            QWidget* button = widgetForAction(action);
            const QPoint below = button ? button->mapToGlobal(button->rect().bottomLeft()) : mapToGlobal(QPoint());
            entry.menu->popup(below);
            return true;
        }
    }
    return false;
}

QList<QIcon> CTCImageList::CreateLogIcons()
{
    const QImage strip = kova::ui::LogIconStrip();
    QList<QIcon> icons;
    // Each image is as wide as the strip is high, so the icons come out square.
    for (const QPixmap& image : CutStrip(strip, strip.height(), QColor(0, 0, 0))) icons.append(QIcon(image));
    return icons;
}
