// The main window: the main toolbar and the logo toolbar, the target bar with the
// target-chip and region radios, the menus and accelerators, and the status bar
// with the progress bar. The view drives it with four messages (progress on and
// off, busy and idle, target and region shown, toolbar rebuilt); while an
// operation runs, its watch timer copies the engine's progress into the bar and
// reports, once, an operation that runs longer than the chip's time-out.
#pragma once
#include <QMainWindow>
#include <chrono>
#include <map>
#include <memory>

#include "DeskDialogs.h"

class QAction;
class QButtonGroup;
class QRadioButton;
class QTimer;
class CProgressBar;
class CTrueColorToolBar;

namespace kova::desk {

class KovadeskView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(std::unique_ptr<DeskDialogs> dialogs, QWidget* parent = nullptr);
    ~CMainFrame() override;

    KovadeskView* view() const { return view_; }

    // ---- the view's messages
    void OnOperationProgress(int wParam, int lParam);
    void OnSetBusy(int wParam, int lParam);
    void OnShowTarget(int target, int region);
    void OnRebuildToolbar(int mask, int cleared);
    void OnTargetRadios(bool supported, int batchSelected);

    // ---- commands of the target bar
    void OnTargetChip(int command);
    void OnRegion(int command);
    // The toolbar's full button set.
    void ResetToolbar();

    // The watch timer's handler (the timer calls it; tests call it directly).
    void OnWatchTimer();
    bool watchTimerActive() const;
    // Refreshes the enabled state of every command from the view's rules.
    void UpdateCommandStates();

    CProgressBar* progressBar() const { return progress_; }
    CTrueColorToolBar* mainToolBar() const { return toolBar_; }
    QAction* action(int command) const;
    QRadioButton* radio(int id) const;
    bool timeoutReported() const { return timeoutReported_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Refused while an operation runs (the view says why); the window stays.
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* makeAction(int command, const QString& text);
    void createMenus();
    void createTargetBar();
    void createProgressBar();
    // The main toolbar at least as wide as all its buttons.
    void keepButtonsShown();
    void fitLogo();

    KovadeskView* view_ = nullptr;
    CTrueColorToolBar* toolBar_ = nullptr;
    CTrueColorToolBar* logoBar_ = nullptr;
    CProgressBar* progress_ = nullptr;
    QTimer* watchTimer_ = nullptr;
    std::map<int, QAction*> actions_;
    std::map<int, QRadioButton*> radios_;
    QButtonGroup* targetGroup_ = nullptr;
    QButtonGroup* regionGroup_ = nullptr;
    // When the current operation began (steady clock): the time-out counts from it.
    std::chrono::steady_clock::time_point operationStart_{};
    bool timeoutReported_ = false;
    uint32_t timeoutSeconds_ = 480;
};

}  // namespace kova::desk
