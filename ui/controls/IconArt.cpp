/*
 * Paints the toolbar, logo and log images in code and returns each set as one horizontal strip.
 * The main strip is drawn from a table of captions and colours, and the production strip is cut
 * out of a freshly drawn main strip, so a change to the table shows in both. The images have no
 * alpha channel: whatever must be see-through is left in the strip's mask colour, so drawing has
 * to stay clear of the bottom-left pixel.
 */
#include "IconArt.h"

#include <QPainter>
#include <QPainterPath>

namespace kova::ui {

namespace {

const QColor kMask(255, 0, 255);
constexpr int kButton = 48;

// One toolbar image: its caption and the colour of its chip. A null caption means the cell is left
// in the mask colour.
struct ButtonArt {
    const char* glyph;
    QColor colour;
};

// One entry per image of the main strip; spare images stay empty (image 9, the
// programmer search, is the production program's).
const ButtonArt kButtons[16] = {
    {"ID", QColor(0x2E, 0x6D, 0xB4)},  {"LOAD", QColor(0x8E, 0x6B, 0x23)}, {"BLNK", QColor(0x5B, 0x8C, 0x9A)},
    {"ERS", QColor(0xC0, 0x50, 0x30)}, {"PRG", QColor(0x2F, 0x8F, 0x3F)},  {"VFY", QColor(0x6A, 0x4C, 0x9C)},
    {"AUTO", QColor(0xD0, 0x8A, 0x10)}, {"HEX", QColor(0x40, 0x40, 0x40)}, {"SET", QColor(0x70, 0x70, 0x80)},
    {"SRCH", QColor(0x3A, 0x5F, 0x2E)}, {nullptr, {}},                      {nullptr, {}},
    {nullptr, {}},                     {"PRJ", QColor(0x1F, 0x7A, 0x8C)},  {"SAVE", QColor(0x1F, 0x5A, 0x8C)},
    {"DL", QColor(0x8C, 0x1F, 0x5A)},
};

// Derives the hot and disabled looks from the normal colour, so the table needs one colour per
// image. Disabled takes the colour's grey value and brightens it by half: (0x70, 0x70, 0x80) has
// grey 114, which becomes about 171.
QColor ForState(QColor colour, ArtState state)
{
    switch (state) {
    case ArtState::Hot:
        return colour.lighter(135);
    case ArtState::Disabled: {
        const int grey = qGray(colour.rgb());
        return QColor(grey, grey, grey).lighter(150);
    }
    case ArtState::Normal:
        break;
    }
    return colour;
}

}  // namespace

QImage MainToolbarStrip(ArtState state)
{
    QImage strip(kButton * 16, kButton, QImage::Format_RGB32);
    strip.fill(kMask);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    painter.setFont(font);
    for (int i = 0; i < 16; ++i) {
        if (!kButtons[i].glyph) continue;
        // The cell is inset by 4 pixels at the left and top. Image 0 spans x 4 to 44 and y 4 to
        // 42, and its lowest pins end at y 45, so the strip's bottom row keeps the mask colour.
        const QRectF cell(i * kButton + 4, 4, kButton - 8, kButton - 10);
        const QColor colour = ForState(kButtons[i].colour, state);
        // A chip body with pins: the programmer's subject.
        painter.setPen(QPen(colour.darker(140), 1.5));
        // The pins stand 8 pixels apart, at x 12, 20, 28 and 36 in image 0. The body drawn
        // afterwards spans y 6 to 40, so they stick out above and below it.
        for (int pin = 0; pin < 4; ++pin) {
            const qreal x = cell.left() + 8 + pin * 8;
            painter.drawLine(QPointF(x, cell.top() - 2), QPointF(x, cell.top() + 2));
            painter.drawLine(QPointF(x, cell.bottom() - 2), QPointF(x, cell.bottom() + 3));
        }
        painter.setBrush(colour);
        painter.drawRoundedRect(cell.adjusted(0, 2, 0, -2), 5, 5);
        painter.setPen(state == ArtState::Disabled ? QColor(0xF0, 0xF0, 0xF0) : Qt::white);
        painter.drawText(cell, Qt::AlignCenter, QString::fromLatin1(kButtons[i].glyph));
    }
    return strip;
}

// An entry's position is the target image and its value the source image. Entry 9 holds 13, so the
// pixels from x 624 go to x 432. Image 7 and the empty images 10 to 12 are left out.
QImage ProductionToolbarStrip(ArtState state)
{
    // The production toolbar's twelve images, taken from the main strip.
    static const int kFromMain[12] = {9, 0, 1, 2, 3, 4, 5, 6, 8, 13, 14, 15};
    const QImage main = MainToolbarStrip(state);
    QImage strip(kButton * 12, kButton, QImage::Format_RGB32);
    strip.fill(kMask);
    QPainter painter(&strip);
    for (int i = 0; i < 12; ++i)
        painter.drawImage(QPoint(i * kButton, 0), main, QRect(kFromMain[i] * kButton, 0, kButton, kButton));
    return strip;
}

QImage LogoStrip()
{
    QImage strip(360, kButton, QImage::Format_RGB32);
    strip.fill(kMask);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, 360, 0);
    shade.setColorAt(0, QColor(0x1B, 0x3A, 0x6B));
    shade.setColorAt(1, QColor(0x3F, 0x7C, 0xC4));
    painter.setBrush(shade);
    painter.setPen(Qt::NoPen);
    // The plate stops short of every edge, so the mask colour remains around it and in its rounded
    // corners.
    painter.drawRoundedRect(QRectF(2, 4, 354, 40), 8, 8);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(2, 4, 354, 40), Qt::AlignCenter, QStringLiteral("KOVATRON"));
    return strip;
}

QImage LogIconStrip()
{
    QImage strip(16 * 7, 16, QImage::Format_RGB32);
    strip.fill(Qt::black);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    // Call disc before mark for the same index: each paints over what is there, so the other order
    // would hide the character.
    auto disc = [&](int index, QColor colour) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(index * 16 + 1.5, 1.5, 13, 13));
    };
    auto mark = [&](int index, const QString& text, QColor colour) {
        painter.setPen(colour);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        painter.drawText(QRectF(index * 16, 0, 16, 16), Qt::AlignCenter, text);
    };
    // 0 warning: a yellow triangle.
    QPainterPath triangle;
    triangle.moveTo(8, 1.5);
    triangle.lineTo(15, 14.5);
    triangle.lineTo(1, 14.5);
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF2, 0xC0, 0x1E));
    painter.drawPath(triangle);
    // The mark is dark grey because black is this strip's mask colour.
    mark(0, QStringLiteral("!"), QColor(0x30, 0x30, 0x30));
    disc(1, QColor(0xA0, 0xA0, 0xA0));  // plain
    disc(2, QColor(0xD0, 0x20, 0x20));  // error
    mark(2, QStringLiteral("x"), Qt::white);
    disc(3, QColor(0x30, 0x70, 0xD0));  // information
    mark(3, QStringLiteral("i"), Qt::white);
    disc(4, QColor(0x30, 0x70, 0xD0));  // question
    mark(4, QStringLiteral("?"), Qt::white);
    disc(5, QColor(0x20, 0x50, 0xA0));  // completion
    mark(5, QStringLiteral("\u2713"), Qt::white);
    disc(6, QColor(0x20, 0x90, 0x30));  // success
    mark(6, QStringLiteral("\u2713"), Qt::white);
    return strip;
}

}  // namespace kova::ui
