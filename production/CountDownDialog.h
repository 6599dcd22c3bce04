// "Reload Count Down": the number of chips still to produce. OK with a number sets
// the count-down, OK with nothing or Cancel switches it off; a text that is not a
// count (a letter, a sign, a blank, more than a 32-bit count holds) is refused with
// "Invalid number!" and the dialog stays open.
#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class QLineEdit;

namespace kova::production {

// The count a text gives: digits only, at most 2^31 - 1; nothing otherwise.
std::optional<int32_t> ParseCountDown(const QString& text);

class CDlgCountDown : public QDialog {
    Q_OBJECT
public:
    explicit CDlgCountDown(QWidget* parent = nullptr);

    void accept() override;

    QLineEdit* edit() const { return edit_; }
    // After OK: the count and the text as typed; nothing when the count-down is off.
    const std::optional<int32_t>& count() const { return count_; }
    QString typed() const { return typed_; }

private:
    QLineEdit* edit_;
    std::optional<int32_t> count_;
    QString typed_;
};

}  // namespace kova::production
