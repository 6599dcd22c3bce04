/*
 * Offers four programmer models as radio buttons and writes the checked one into board[0] of the
 * caller's context. The constructor already sets the model text and starts a repeating timer.
 * After that accept() applies the choice, while OnTimer() ends the dialog as accepted without
 * applying it; both stop the timer first.
 */
#include "DemoTypeDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kova::desk {

namespace {
constexpr int kFirstRadio = 1361;
constexpr int kDemoCheckMs = 300;
// The order counts: radio kFirstRadio + i stands for entry i, and accept() derives the flags from
// the same index. Id 1363 gives index 2, so "ZellPlus" and Is_ZellPlus.
const char16_t* const kModels[] = {u"Varn", u"Zell", u"ZellPlus", u"Quor"};
}  // namespace

CDlgDemoType::CDlgDemoType(Context::CKovaContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("196"));
    setWindowTitle(QStringLiteral("Demo mode"));
    auto* box = new QGroupBox(QStringLiteral("Type choose"), this);
    auto* column = new QVBoxLayout(box);
    radios_ = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QString::fromStdU16String(kModels[i]), box);
        radio->setObjectName(QString::number(kFirstRadio + i));
        radios_->addButton(radio, kFirstRadio + i);
        column->addWidget(radio);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CDlgDemoType::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(ok, 0, Qt::AlignHCenter);

    // The model text names the Quor until a choice is applied.
    ctx_.board[0].ProgrammerType = u"Quor";
    // Checking the radio writes no flags; those wait for accept().
    radios_->button(kFirstRadio + 3)->setChecked(true);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CDlgDemoType::OnTimer);
    timer_->start(kDemoCheckMs);
}

void CDlgDemoType::accept()
{
    const int checked = radios_->checkedId();
    // checkedId() is -1 when no radio is checked; the dialog then closes with the board unchanged.
    if (checked >= kFirstRadio && checked < kFirstRadio + 4) {
        const int i = checked - kFirstRadio;
        Context::CBoardContext& board = ctx_.board[0];
        board.ProgrammerType = kModels[i];
        board.Is_Varn = i == 0;
        board.Is_Zell = i == 1;
        board.Is_ZellPlus = i == 2;
        board.Is_Quor = i == 3;
    }
    timer_->stop();
    QDialog::accept();
}

void CDlgDemoType::OnTimer()
{
    if (ctx_.is_DemoMode) return;
    timer_->stop();
    // The base class is called directly, because this class's accept() would write the checked
    // model.
    QDialog::accept();  // the programmer answers now: nothing to simulate
}

bool CDlgDemoType::timerActive() const
{
    return timer_->isActive();
}

}  // namespace kova::desk
