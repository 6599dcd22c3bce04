// The emulator control window: one row per emulated programmer of a running
// program's bench, with its start button (press, release) and its cable (unplug,
// plug). It talks to the bench only through the control channel, so it runs as a
// program of its own beside the one it drives.
#pragma once
#include <QWidget>
#include <array>
#include <filesystem>
#include <vector>

#include "kova/emu/Control.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace kova::emu::control {

class ControlWindow : public QWidget {
    Q_OBJECT
public:
    // How often the window asks the bench for its programmers' states.
    static constexpr int kRefreshMs = 500;

    explicit ControlWindow(std::filesystem::path socket, QWidget* parent = nullptr);

    // The refresh timer's handler: asks for the list and shows it.
    void refresh();
    // Carries out an action on a programmer, then shows the bench as it is now.
    void act(Action action, size_t programmer);

    // The button of an action on a programmer's row (nullptr when there is none).
    QPushButton* button(size_t programmer, Action action) const;
    QString stateText(size_t programmer) const;
    QString statusText() const;
    size_t rowCount() const { return rows_.size(); }

private:
    struct Row {
        QLabel* name = nullptr;
        QLabel* state = nullptr;
        std::array<QPushButton*, 4> buttons{};  // press, release, unplug, plug
    };
    void showRows(const std::vector<ProgrammerRow>& programmers);
    void rebuild(const std::vector<ProgrammerRow>& programmers);

    Client client_;
    QGridLayout* grid_;
    QLabel* status_;
    QTimer* timer_;
    std::vector<Row> rows_;
    std::vector<ProgrammerRow> shown_;
    QString lastError_;
};

}  // namespace kova::emu::control
