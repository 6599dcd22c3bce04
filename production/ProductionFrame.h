// The production program's main window: menus and keys, the toolbar (twelve
// buttons until the first connection check, then the four production buttons),
// and the status bar whose progress bar moves steadily while an operation runs
// (it shows that the program works, not how far). The view drives it with three
// signals, handled as sent: an operation starts or ends, busy or idle, and the
// production toolbar.
#pragma once
#include <QMainWindow>
#include <map>

class QAction;
class QTimer;
class CProgressBar;
class CTrueColorToolBar;

namespace kova::production {

class CKvProductionView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CKvProductionView* view() const { return view_; }

    // ---- the view's messages
    // wParam 0: an operation starts, the animation runs every lParam ms; else it ends.
    void OnOperationProgress(int wParam, int lParam);
    // 1 disables the toolbar, 0 enables it; other values change nothing.
    void OnSetBusy(int wParam);
    // The toolbar keeps only the four production buttons.
    void OnShowTarget();
    // One step of the busy animation (the timer calls it; tests call it directly).
    void OnBusyAnimationTimer();
    // Enables each command as the view's rules say now (a timer calls it; tests too).
    void UpdateCommandUi();

    bool animationActive() const;
    int animationPeriod() const;
    QAction* action(int command) const;
    CTrueColorToolBar* toolBar() const { return toolBar_; }
    CProgressBar* progressBar() const { return progress_; }
    // The process-wide animation step (not reset between operations).
    static int animationStep();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* makeAction(int id, const QString& text, const QString& keys);
    void createMenus();
    void onAction(int id);

    CKvProductionView* view_ = nullptr;
    CTrueColorToolBar* toolBar_ = nullptr;
    CProgressBar* progress_ = nullptr;
    QTimer* animation_ = nullptr;
    QTimer* commandUi_ = nullptr;
    std::map<int, QAction*> actions_;
};

}  // namespace kova::production
