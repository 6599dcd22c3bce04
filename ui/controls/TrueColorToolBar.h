// CTrueColorToolBar: a toolbar whose buttons take their normal, hot and disabled
// images from 24-bit image strips, and that can pop up a menu under a drop-down
// button. CTCImageList builds the seven 16 x 16 icons of the operation log.
#pragma once
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>
#include <vector>

class QMenu;

class CTrueColorToolBar : public QToolBar {
    Q_OBJECT
public:
    enum class ImageList { Normal, Hot, Disabled };

    explicit CTrueColorToolBar(const QString& title, QWidget* parent = nullptr);

    // Cuts a strip into images of buttonWidth x its height (the whole images that
    // fit), the strip's bottom-left pixel taken as the mask colour; false for an
    // empty strip. The toolbar keeps the list.
    bool SetImageListFromBitmap(int buttonWidth, ImageList list, const QImage& strip);
    int imageCount(ImageList list) const { return int(lists_[int(list)].size()); }
    // The icon of image index: normal, hot (active) and disabled images.
    QIcon iconAt(int index) const;

    struct Button {
        QAction* action;
        int image;
    };
    // Replaces the buttons in this order.
    void SetButtons(const std::vector<Button>& buttons);
    // The command ids of the buttons, in order (the action's "commandId" property).
    std::vector<int> buttonIds() const;

    // A button that pops up a menu under itself; the menu's commands go to its own
    // receivers.
    void AddDropDown(int buttonId, QMenu* menu);
    // Pops up the menu registered for the button; false when none is.
    bool OnDropDown(int buttonId);

private:
    struct stDropDownInfo {
        int buttonId;
        QPointer<QMenu> menu;
    };
    std::vector<QPixmap> lists_[3];
    std::vector<stDropDownInfo> dropDowns_;
};

class CTCImageList {
public:
    // The log icons from the log strip (mask black); empty when the strip is.
    static QList<QIcon> CreateLogIcons();
};
