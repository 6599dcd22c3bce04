/*
 * Shows the programmers of an emulated bench and turns button clicks into requests to it. The
 * timer and act() both lead to refresh(), which fetches the list through client_ and hands it to
 * showRows(); that updates labels and buttons in place and calls rebuild() when the count, a
 * serial or a model differs. Between refreshes rows_ and shown_ describe the same programmers in
 * the same order.
 */
#include "ControlWindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kova::emu::control {

namespace {

struct ButtonKind {
    Action action;
    const char* text;
};
// The position here is also the index into Row::buttons and, plus 2, the grid column, so this
// table and that array must keep the same length and order.
constexpr ButtonKind kButtons[] = {
    {Action::Press, "Press"}, {Action::Release, "Release"}, {Action::Unplug, "Unplug"}, {Action::Plug, "Plug"}};

QString SerialText(uint32_t serial)
{
    if (serial == 0xFFFFFF) return QStringLiteral("no serial");
    // Padding to six digits turns 0xA001 into 00A001; toUpper() binds to the digits alone, so the
    // 0x prefix stays lower case.
    return QStringLiteral("serial 0x") + QString::number(serial, 16).rightJustified(6, QLatin1Char('0')).toUpper();
}

QString StateText(const ProgrammerRow& p)
{
    if (!p.plugged) return QStringLiteral("unplugged");
    return p.pressed ? QStringLiteral("plugged, start button pressed") : QStringLiteral("plugged, start button up");
}

// Which buttons a programmer in this state offers.
bool Offers(const ProgrammerRow& p, Action action)
{
    switch (action) {
    case Action::Press: return p.plugged && !p.pressed;
    case Action::Release: return p.plugged && p.pressed;
    case Action::Unplug: return p.plugged;
    case Action::Plug: return !p.plugged;
    case Action::List: break;
    }
    return false;
}

}  // namespace

ControlWindow::ControlWindow(std::filesystem::path socket, QWidget* parent)
    : QWidget(parent), client_(std::move(socket), 300)
{
    setWindowTitle(QStringLiteral("Kovatron emulator control"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("The emulated programmers of the running program: press and release a "
                                            "start button, or pull and plug a cable."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(10);
    layout->addLayout(grid_);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addStretch(1);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ControlWindow::refresh);
    timer_->start(kRefreshMs);
    // Must follow the creation of grid_ and status_, which it uses. It fills the window at once
    // instead of after the first timer interval.
    refresh();
}

void ControlWindow::refresh()
{
    std::string error;
    const auto programmers = client_.list(&error);
    if (!programmers) {
        // Without a list the rows go too, so no button is left for a bench that does not answer.
        rebuild({});
        status_->setText(QStringLiteral("Waiting for the program's emulated bench (%1).").arg(QString::fromStdString(error)));
        return;
    }
    showRows(*programmers);
    QString text = QStringLiteral("%1 emulated programmers.").arg(programmers->size());
    // Stays in the status through the timer's refreshes until the next act() clears it.
    if (!lastError_.isEmpty()) text += QStringLiteral(" Last request refused: ") + lastError_;
    status_->setText(text);
}

void ControlWindow::act(Action action, size_t programmer)
{
    std::string error;
    lastError_.clear();
    if (!client_.act(action, programmer, &error))
        lastError_ = QStringLiteral("programmer %1: %2").arg(programmer + 1).arg(QString::fromStdString(error));
    refresh();
}

void ControlWindow::showRows(const std::vector<ProgrammerRow>& programmers)
{
    // Pressed and plugged states are left out of the comparison, so a change of state keeps the
    // widgets and the keyboard focus on them.
    bool sameRows = programmers.size() == shown_.size();
    for (size_t i = 0; sameRows && i < programmers.size(); ++i)
        sameRows = programmers[i].serial == shown_[i].serial && programmers[i].model == shown_[i].model;
    if (!sameRows) rebuild(programmers);
    shown_ = programmers;
    for (size_t i = 0; i < programmers.size(); ++i) {
        rows_[i].state->setText(StateText(programmers[i]));
        for (size_t b = 0; b < rows_[i].buttons.size(); ++b)
            rows_[i].buttons[b]->setEnabled(Offers(programmers[i], kButtons[b].action));
    }
}

void ControlWindow::rebuild(const std::vector<ProgrammerRow>& programmers)
{
    // Deleting a widget also takes it out of the grid and the window's children.
    for (Row& row : rows_) {
        delete row.name;
        delete row.state;
        for (QPushButton* b : row.buttons) delete b;
    }
    rows_.clear();
    shown_.clear();
    for (size_t i = 0; i < programmers.size(); ++i) {
        const ProgrammerRow& p = programmers[i];
        Row row;
        row.name = new QLabel(QStringLiteral("%1  %2  %3")
                                  .arg(p.index + 1)
                                  .arg(QString::fromStdString(p.model), SerialText(p.serial)),
                              this);
        row.state = new QLabel(this);
        // Reserves room for the longest state text, so the button columns hold still as the state
        // changes.
        row.state->setMinimumWidth(row.state->fontMetrics().horizontalAdvance(StateText({0, 0, {}, true, true})));
        grid_->addWidget(row.name, int(i), 0);
        grid_->addWidget(row.state, int(i), 1);
        for (size_t b = 0; b < row.buttons.size(); ++b) {
            auto* button = new QPushButton(QString::fromLatin1(kButtons[b].text), this);
            const Action action = kButtons[b].action;
            // The click carries the bench's own index, not the grid row, and by value, as p is
            // gone when the click comes.
            const size_t index = p.index;
            connect(button, &QPushButton::clicked, this, [this, action, index] { act(action, index); });
            grid_->addWidget(button, int(i), int(b) + 2);
            row.buttons[b] = button;
        }
        rows_.push_back(row);
    }
}

QPushButton* ControlWindow::button(size_t programmer, Action action) const
{
    if (programmer >= rows_.size()) return nullptr;
    for (size_t b = 0; b < std::size(kButtons); ++b)
        if (kButtons[b].action == action) return rows_[programmer].buttons[b];
    return nullptr;
}

// After a refresh that got no list there are no rows, so even programmer 0 gives an empty text.
QString ControlWindow::stateText(size_t programmer) const
{
    return programmer < rows_.size() ? rows_[programmer].state->text() : QString();
}

QString ControlWindow::statusText() const { return status_->text(); }

}  // namespace kova::emu::control
