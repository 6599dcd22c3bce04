#include "SitePanel.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <memory>
#include <utility>

#include "Label.h"
#include "KvProductionView.h"
#include "SiteArt.h"

namespace kova::production {

namespace {

const QColor kValueBlue(0, 0, 0xFF);

CLabel* MakeLabel(QWidget* parent, int id, const QString& text, QRect where, bool caption)
{
    auto* label = new CLabel(text, parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(where);
    label->SetLayout(CLabel::Layout::LeftNoWrap);
    if (caption)
        label->SetFontBold(true);
    else
        label->SetTextColor(kValueBlue);
    return label;
}

}  // namespace

CDlgSite::CDlgSite(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("163"));
    setAutoFillBackground(true);
    title_ = MakeLabel(this, 1186, QStringLiteral("Site #1"), QRect(10, 6, 100, 18), true);
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("1187"));
    picture_->setGeometry(10, 30, kSitePictureWidth, kSitePictureHeight);
    picture_->setPixmap(SitePicture(SITE_READY));
    MakeLabel(this, 1143, QStringLiteral("Type:"), QRect(2, 132, 56, 15), true);
    MakeLabel(this, 1023, QStringLiteral("F/W Ver:"), QRect(2, 147, 56, 15), true);
    MakeLabel(this, 1217, QStringLiteral("H/W Ver:"), QRect(2, 162, 56, 15), true);
    type_ = MakeLabel(this, 1144, QString(), QRect(58, 132, 60, 15), false);
    firmware_ = MakeLabel(this, 1024, QStringLiteral("1.0.0"), QRect(58, 147, 60, 15), false);
    hardware_ = MakeLabel(this, 1218, QStringLiteral("0.0"), QRect(58, 162, 60, 15), false);
}

void CDlgSite::setSite(int site)
{
    site_ = site;
    title_->SetText(QStringLiteral("Site #%1").arg(site + 1));
}

QMenu* CDlgSite::makeMenu()
{
    if (!view_ || !view_->sitePanelMenuAllowed(site_)) return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("180"));
    QAction* blink = menu->addAction(QStringLiteral("B&link Programmer (L)"));
    blink->setObjectName(QStringLiteral("32842"));  // no action of its own
    QAction* batch = menu->addAction(QStringLiteral("&Auto Batch (A)"));
    batch->setObjectName(QStringLiteral("32841"));
    connect(batch, &QAction::triggered, this, &CDlgSite::OnAutoBatch);
    return menu;
}

void CDlgSite::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(makeMenu());
    if (menu) menu->exec(event->globalPos());
}

void CDlgSite::OnAutoBatch()
{
    if (view_) view_->OnSiteAutoBatch(site_);
}

void CDlgSite::setPicture(int state)
{
    pictureState_ = (state >= SITE_BUSY && state <= SITE_OK) ? state : SITE_READY;
    picture_->setPixmap(SitePicture(pictureState_));
    // Drawn with the window's next paint, at the next turn of the event loop: an
    // immediate redraw would paint every other pending change of the window with it,
    // once per site when eight sites change at once.
    picture_->update();
}

void CDlgSite::setProgrammerTexts(const QString& type, const QString& firmware, const QString& hardware)
{
    // Every status change of the site sets them, but they change only with the
    // programmer: a label keeping its text is not redrawn (each redraw is at once).
    for (auto [label, text] :
         {std::pair{type_, &type}, std::pair{firmware_, &firmware}, std::pair{hardware_, &hardware}})
        if (label->text() != *text) label->SetText(*text);
}

}  // namespace kova::production
