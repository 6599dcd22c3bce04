// One site's panel at the top of the production view: its title ("Site #n"), the
// status picture and the model, firmware and hardware texts of the site's
// programmer. The view changes picture and texts; the panel never does.
#pragma once
#include <QWidget>

class CLabel;
class QLabel;
class QMenu;

namespace kova::production {

class CKvProductionView;

class CDlgSite : public QWidget {
    Q_OBJECT
public:
    explicit CDlgSite(QWidget* parent = nullptr);

    // The site number (0 to 7; -1 until the view sets it) and its title.
    void setSite(int site);
    int site() const { return site_; }
    // The view whose site this panel shows (not owned).
    void setView(CKvProductionView* view) { view_ = view; }

    // The panel's menu ("B&link Programmer (L)", "&Auto Batch (A)"), or nothing when
    // the engine is busy, the site has no programmer or its firmware does not answer.
    QMenu* makeMenu();
    // The menu's Auto Batch: the batch sequence on this site alone.
    void OnAutoBatch();

    void setPicture(int state);
    int pictureState() const { return pictureState_; }
    // Model, firmware and hardware texts.
    void setProgrammerTexts(const QString& type, const QString& firmware, const QString& hardware);

    CLabel* title() const { return title_; }
    CLabel* typeValue() const { return type_; }
    CLabel* firmwareValue() const { return firmware_; }
    CLabel* hardwareValue() const { return hardware_; }
    QLabel* picture() const { return picture_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CKvProductionView* view_ = nullptr;
    int site_ = -1;
    int pictureState_ = 0;
    CLabel* title_;
    QLabel* picture_;
    CLabel* type_;
    CLabel* firmware_;
    CLabel* hardware_;
};

}  // namespace kova::production
