// CLabel: the program's static text. It paints itself: text colour, a solid or
// horizontal-gradient background, its own font (bold, italic, underline, face,
// size, rotation), an optional raised or sunken second drawing of the text,
// flashing text or background, and a web or mail link (opened, or reported to the
// parent with linkClicked when the label notifies its parent).
#pragma once
#include <QColor>
#include <QLabel>
#include <QString>

class CLabel : public QLabel {
    Q_OBJECT
public:
    enum class LinkKind { None, Web, Mail };
    enum class FlashKind { None, Text, Background };
    // The static control's text layout.
    enum class Layout { LeftWrap, LeftNoWrap, Center, Right };

    explicit CLabel(QWidget* parent = nullptr);
    explicit CLabel(const QString& text, QWidget* parent = nullptr);

    CLabel& SetBackground(QColor colour, QColor secondColour = QColor(0, 0, 0), int fillMode = 0);
    CLabel& SetTextColor(QColor colour);
    CLabel& SetText(const QString& text);
    CLabel& SetFontBold(bool bold);
    CLabel& SetFontFace(const QString& face);
    CLabel& SetFontUnderline(bool underline);
    CLabel& SetFontItalic(bool italic);
    CLabel& SetFontPointSize(int points);
    CLabel& SetSunken(bool sunken);
    CLabel& SetBorder(bool border);
    CLabel& SetTransparent(bool transparent);
    CLabel& FlashText(bool on);
    CLabel& FlashBackground(bool on);
    CLabel& SetLink(bool on, bool notifyParent);
    CLabel& SetLinkCursor(const QCursor& cursor);
    CLabel& Set3DText(bool on, int kind);
    CLabel& SetRotation(int degrees, bool on);
    CLabel& Set3DHighlightColor(QColor colour);
    CLabel& SetLogFont(const QFont& font);
    CLabel& SetMailLink(bool on, bool notifyParent);
    CLabel& SetLinkTarget(const QString& target);
    CLabel& SetLayout(Layout layout, bool centerImage = false);

    QColor textColor() const { return textColour_; }
    bool isTransparent() const { return transparent_; }
    bool flashState() const { return flashState_; }
    bool isFlashing() const { return flashTimer_ != 0; }
    FlashKind flashKind() const { return flashKind_; }
    LinkKind linkKind() const { return linkKind_; }
    // What a click opens now ("" when it opens nothing or notifies the parent).
    QString clickTarget() const;
    // The painted colour of the text (the flash hides it on the background's colour).
    QColor paintedTextColor() const;
    // Qt alignment flags for the current layout and text.
    int textFlags() const;
    // Counts of paints into an off-screen image (non-transparent labels only).
    int offscreenPaints() const { return offscreenPaints_; }

    // The colours of a horizontal gradient's strips from `from` towards `to` for a
    // client width: min(width, 100) strips, each channel stepped in 8-bit fractions.
    static std::vector<QColor> GradientStrips(QColor from, QColor to, int width);

signals:
    // A click on a label that notifies its parent (the NM_LINKCLICK notification).
    void linkClicked(int controlId);

public slots:
    void Redraw();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintInto(QPainter& painter);
    void stopFlash();
    void applyFont();

    QColor textColour_;
    QColor highlightColour_{255, 255, 255};
    QColor backgroundColour_{0, 0, 0};
    QColor secondColour_{0, 0, 0};
    bool ownBrush_ = false;
    int fillMode_ = 0;
    QFont font_;
    bool flashState_ = false;
    int flashTimer_ = 0;
    FlashKind flashKind_ = FlashKind::None;
    LinkKind linkKind_ = LinkKind::None;
    bool notifyParent_ = false;
    bool transparent_ = false;
    bool text3d_ = false;
    int kind3d_ = 0;
    bool rotated_ = false;
    int rotation_ = 0;
    Layout layout_ = Layout::LeftWrap;
    bool centerImage_ = false;
    QString linkTarget_;
    int offscreenPaints_ = 0;
};
