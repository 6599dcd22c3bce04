// CProgressBar: a smooth progress bar that lives in the first pane of a status bar,
// right of a short message, and paints its own percentage text (light grey on the
// green filled part, red on the grey rest).
#pragma once
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QStatusBar;

class CProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit CProgressBar(QWidget* parent = nullptr);
    ~CProgressBar() override;

    // Creates the bar in pane 0 of the status bar; false without one.
    bool CreateInStatusBar(QStatusBar* statusBar);
    bool isCreated() const { return statusBar() != nullptr; }
    // Stores and shows pos; redraws only when the filled width changes. Returns the
    // previous position, 0 when the bar has not been created.
    int SetProgress(int pos);
    // Writes the message into the pane and fits the bar into the rest of it.
    bool Reposition();
    bool ResetRange();
    void ShowBar();
    // Hides the bar and puts "Ready" back into the pane.
    void RestorePane();
    void setMessage(const QString& message) { message_ = message; }

    QString message() const { return message_; }
    int position() const { return position_; }
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    int redrawCount() const { return redraws_; }
    // The percentage text painted for the current position.
    QString percentText() const;

    // Where the bar goes in a pane: four blank widths after a non-empty message,
    // sizePercent of the remaining width, a tenth of the height off top and bottom.
    static QRect BarGeometry(QRect pane, int messageWidth, int blankWidth, int sizePercent, bool hasMessage);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int filledWidth(int pos) const;
    // The status bar while it lives (none once its destruction has begun).
    QStatusBar* statusBar() const;

    QPointer<QWidget> statusBar_;
    int lower_ = 0;
    int upper_ = 100;
    int position_ = 0;
    int filled_ = 0;
    int sizePercent_ = 80;
    QString message_;
    QString previousPaneText_;
    QRect lastRect_;
    int redraws_ = 0;
};
