/*
 * Paints the site status pictures in code and gives the colour and word that go with a state.
 * SitePicture hands out one of four pixmaps, which Draw paints once from the body colour and word
 * that LookOf picks. SiteStatusColor and SiteStatusWord have switches of their own with the same
 * colours, so a colour changed in LookOf must be changed there too. A state that is not busy,
 * error or OK counts as ready in each of them.
 */
#include "SiteArt.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace kova::production {

namespace {

struct Look {
    QColor body;
    const char* word;
};

Look LookOf(int state)
{
    switch (state) {
    case SITE_BUSY: return {QColor(235, 150, 35), "Busy"};
    case SITE_ERROR: return {QColor(255, 0, 0), "Error"};
    case SITE_OK: return {QColor(0, 255, 0), "OK"};
    default: return {QColor(100, 100, 100), ""};
    }
}

QPixmap Draw(int state)
{
    const Look look = LookOf(state);
    QPixmap pixmap(kSitePictureWidth, kSitePictureHeight);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The cable leaving the top of the box.
    p.setPen(QPen(QColor(40, 40, 40), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(48, 2), QPointF(48, 14));
    // The programmer's box with a darker rim.
    p.setPen(QPen(look.body.darker(160), 2));
    p.setBrush(look.body);
    p.drawRoundedRect(QRectF(6, 14, 84, 82), 9, 9);
    // The chip socket with its lever and pins.
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(245, 245, 245));
    p.drawRect(QRectF(24, 22, 48, 32));
    p.setBrush(QColor(30, 30, 30));
    // Four pins above and four below, their left edges at x = 30, 40, 50 and 60, inside the socket
    // that spans 24 to 72.
    for (int pin = 0; pin < 4; ++pin) {
        p.drawRect(QRectF(30 + pin * 10, 26, 5, 4));
        p.drawRect(QRectF(30 + pin * 10, 46, 5, 4));
    }
    p.drawRect(QRectF(70, 20, 4, 14));
    // The LED beside the socket.
    p.setBrush(look.body.lighter(150));
    p.drawEllipse(QPointF(80, 60), 4, 4);
    // The ready look has an empty word, so its box stays without text.
    if (*look.word) {
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(19);
        font.setBold(true);
        p.setFont(font);
        p.setPen(state == SITE_OK ? QColor(0, 60, 0) : QColor(255, 255, 255));
        p.drawText(QRectF(6, 58, 84, 34), Qt::AlignCenter, QString::fromLatin1(look.word));
    }
    return pixmap;
}

}  // namespace

QPixmap SitePicture(int state)
{
    // Painted at the first call and kept; a QPixmap needs the GUI application to exist by then.
    // The order must follow the values of the SITE_ constants, because the state is the index.
    static const QPixmap pictures[4] = {Draw(SITE_READY), Draw(SITE_BUSY), Draw(SITE_ERROR), Draw(SITE_OK)};
    return pictures[(state >= SITE_BUSY && state <= SITE_OK) ? state : SITE_READY];
}

QColor SiteStatusColor(int state)
{
    switch (state) {
    case SITE_BUSY: return QColor(235, 150, 35);
    case SITE_ERROR: return QColor(255, 0, 0);
    case SITE_OK: return QColor(0, 255, 0);
    default: return QColor(100, 100, 100);
    }
}

const char* SiteStatusWord(int state)
{
    switch (state) {
    case SITE_BUSY: return "Busy";
    case SITE_ERROR: return "Error";
    case SITE_OK: return "OK";
    default: return "Ready";
    }
}

}  // namespace kova::production
