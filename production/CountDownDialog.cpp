/*
 * Lets the user type a count and hands it over once the dialog is accepted. The constructor routes
 * OK to accept(), which checks the text through ParseCountDown and stores number and text together
 * before closing. A refused text leaves both as they were.
 */
#include "CountDownDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

#include "UserPrompt.h"

namespace kova::production {

std::optional<int32_t> ParseCountDown(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    int64_t value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Tested after each digit, so `value` enters a step at 2^31 - 1 at most and the 64-bit
        // product cannot overflow, however long the text. "2147483648" fails at its last digit.
        if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    return int32_t(value);
}

CDlgCountDown::CDlgCountDown(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("170"));
    setWindowTitle(QStringLiteral("Reload Count Down"));
    auto* caption = new QLabel(QStringLiteral("Count down value:"), this);
    caption->setObjectName(QStringLiteral("1191"));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("1192"));
    edit_->setMinimumWidth(160);
    // Letters typed become capitals.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text != text.toUpper()) {
            // setText moves the cursor to the end, so its place is saved first. It does not emit
            // textEdited, so this handler is not entered again.
            const int cursor = edit_->cursorPosition();
            edit_->setText(text.toUpper());
            edit_->setCursorPosition(cursor);
        }
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgCountDown::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* grid = new QGridLayout(this);
    grid->addWidget(caption, 0, 0);
    grid->addWidget(edit_, 0, 1);
    grid->addWidget(buttons, 1, 0, 1, 2);
}

void CDlgCountDown::accept()
{
    const QString text = edit_->text();
    if (text.isEmpty()) {
        count_.reset();
        typed_.clear();
        QDialog::accept();
        return;
    }
    const std::optional<int32_t> value = ParseCountDown(text);
    if (!value) {
        ShowMessageBox(u"Invalid number!", u"KvProduction");
        return;
    }
    count_ = value;
    // Kept beside the number, which loses leading zeros: "007" counts as 7.
    typed_ = text;
    QDialog::accept();
}

}  // namespace kova::production
