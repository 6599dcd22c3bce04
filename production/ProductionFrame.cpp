/*
 * Turns each command into one QAction that menus, toolbar and keys share, and passes what the user
 * triggers on to the view. The constructor depends on its order: actions first, since toolbar and
 * menus look them up, then the bars, then the view, whose signals change those bars. A triggered
 * action reaches onAction, which handles the window's own commands and hands others to the view if
 * its rules allow. In the other direction the view's signals drive the progress bar, the toolbar
 * and queued commands, while a timer refreshes which actions are enabled.
 */
#include "ProductionFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "AboutDialog.h"
#include "AppStart.h"
#include "IconArt.h"
#include "KeyLockPanes.h"
#include "KvProductionView.h"
#include "ModalRunner.h"
#include "ProductionIds.h"
#include "ProgressBar.h"
#include "TrueColorToolBar.h"

namespace kova::production {

namespace {

constexpr int kButtonWidth = 48;
constexpr int kCommandUiMs = 250;
// Shared by the whole process, so a new operation picks up the animation where the last one
// stopped.
int g_animationStep = 0;

// `image` is the position of the picture in the toolbar strip, which is why the production buttons
// keep 0, 7, 9 and 11 and are not numbered afresh.
struct ToolButton {
    int command;
    int image;
};

// The toolbar as the program starts, and the production buttons.
constexpr ToolButton kFullToolbar[] = {
    {ID_SEARCH_PROGRAMMERS, 0}, {ID_SELECT_CHIP, 1}, {ID_LOAD_FILE, 2},        {ID_BLANK_CHECK, 3},
    {ID_ERASE, 4},              {ID_PROGRAM, 5},     {ID_VERIFY, 6},           {ID_AUTO_BATCH, 7},
    {ID_ADVANCED_SETTINGS, 8},  {ID_LOAD_PROJECT, 9}, {ID_SET_PROJECT_PATH, 10}, {ID_DOWNLOAD_PROJECT, 11},
};
constexpr ToolButton kProductionToolbar[] = {
    {ID_SEARCH_PROGRAMMERS, 0}, {ID_AUTO_BATCH, 7}, {ID_LOAD_PROJECT, 9}, {ID_DOWNLOAD_PROJECT, 11}};

// `keys` may hold several shortcuts separated by semicolons, and an empty string gives none. An
// empty `text` gives an action without a caption.
struct CommandText {
    int command;
    const char* text;
    const char* keys;  // "F6;Ctrl+B"
};

// A command used by a toolbar or by the File or Help menu needs a row here: they fetch it with
// actions_[id], which yields a null pointer for an id that was never made.
const CommandText kCommands[] = {
    {ID_SEARCH_PROGRAMMERS, "Search", ""},
    {ID_SELECT_CHIP, "Detect", "Ctrl+D"},
    {ID_LOAD_FILE, "File", "Ctrl+F;F3"},
    {ID_BLANK_CHECK, "Blank", "Ctrl+B;F6"},
    {ID_ERASE, "Erase", "Ctrl+E;F2"},
    {ID_PROGRAM, "Prog", "Ctrl+P;F9"},
    {ID_VERIFY, "Verify", "Ctrl+V;F8"},
    {ID_AUTO_BATCH, "Batch", "Ctrl+R;Return"},
    {ID_HEX_EDIT, "", "Ctrl+H;F4"},
    {ID_ADVANCED_SETTINGS, "Config", "Ctrl+C"},
    {ID_NO_ACTION_O, "", "Ctrl+O"},
    {ID_NO_ACTION_U, "", "Ctrl+U"},
    {ID_LOAD_PROJECT, "Load Prj", ""},
    {ID_SET_PROJECT_PATH, "", ""},
    {ID_DOWNLOAD_PROJECT, "Std Alone", ""},
    {ID_SAVE_LOG, "Save Log", ""},
    {ID_APP_EXIT, "E&xit", ""},
    {ID_LAUNCH_CALCULATOR, "&Launch Calculator", ""},
    {ID_USER_MANUAL, "User &Manual", "F1"},
    {ID_APP_ABOUT, "&About Kovatron...", ""},
};

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Kovatron programmer "));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(1024, 768);
    for (const CommandText& c : kCommands)
        makeAction(c.command, QString::fromUtf8(c.text), QString::fromLatin1(c.keys));
    actions_[ID_AUTO_BATCH]->setStatusTip(QStringLiteral("Automatically Blank Check, Download and Verify."));

    toolBar_ = new CTrueColorToolBar(QStringLiteral("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("132"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->SetImageListFromBitmap(kButtonWidth, CTrueColorToolBar::ImageList::Normal,
                                     ui::ProductionToolbarStrip(ui::ArtState::Normal));
    toolBar_->SetImageListFromBitmap(kButtonWidth, CTrueColorToolBar::ImageList::Hot,
                                     ui::ProductionToolbarStrip(ui::ArtState::Hot));
    toolBar_->SetImageListFromBitmap(kButtonWidth, CTrueColorToolBar::ImageList::Disabled,
                                     ui::ProductionToolbarStrip(ui::ArtState::Disabled));
    std::vector<CTrueColorToolBar::Button> buttons;
    for (const ToolButton& b : kFullToolbar) buttons.push_back({actions_[b.command], b.image});
    toolBar_->SetButtons(buttons);
    addToolBar(Qt::TopToolBarArea, toolBar_);
    createMenus();

    statusBar()->setObjectName(QStringLiteral("statusBar"));
    progress_ = new CProgressBar(statusBar());
    progress_->setObjectName(QStringLiteral("progressBar"));
    progress_->CreateInStatusBar(statusBar());
    new ui::KeyLockPanes(statusBar());  // CAP, NUM and SCRL after the message pane
    // Stays stopped until OnOperationProgress starts it with the period the view sends.
    animation_ = new QTimer(this);
    connect(animation_, &QTimer::timeout, this, &CMainFrame::OnBusyAnimationTimer);
    // The commands' enabled states follow the view's rules, as the framework's idle
    // update would.
    commandUi_ = new QTimer(this);
    connect(commandUi_, &QTimer::timeout, this, &CMainFrame::UpdateCommandUi);
    // Already started before the view exists, but it fires only from the event loop, and
    // UpdateCommandUi returns while view_ is null.
    commandUi_->start(kCommandUiMs);

    view_ = new CKvProductionView(this);
    setCentralWidget(view_);
    // Direct connections run these slots inside the view's emit, so the bars have changed before
    // its next statement. The slots touch widgets, so the view has to emit on the GUI thread.
    connect(view_, &CKvProductionView::operationProgress, this, &CMainFrame::OnOperationProgress,
            Qt::DirectConnection);
    connect(view_, &CKvProductionView::setBusy, this, &CMainFrame::OnSetBusy, Qt::DirectConnection);
    connect(view_, &CKvProductionView::showTarget, this, &CMainFrame::OnShowTarget, Qt::DirectConnection);
    // Queued, so the command starts from the event loop once the view's current function has
    // returned, not nested inside it. onAction asks the view's rules once more before passing it
    // on.
    connect(view_, &CKvProductionView::issueCommand, this,
            [this](int id) {
                // As the rules allow it now, not as the last enable pass saw them.
                UpdateCommandUi();
                if (QAction* a = action(id)) a->trigger();
            },
            Qt::QueuedConnection);
}

// Left to the base class, the view would be deleted after actions_ is gone, and a signal it sent
// then could reach a frame already partly taken down.
CMainFrame::~CMainFrame()
{
    // The view (and its engine, whose workers it joins) goes before the bars.
    delete view_;
    view_ = nullptr;
}

// Creates an action owned by the frame and files it under its id. "Ctrl+B;F6" becomes two
// shortcuts; empty parts are skipped, so "" gives none. The lambda copies the id, which lets one
// handler serve all these actions.
QAction* CMainFrame::makeAction(int id, const QString& text, const QString& keys)
{
    auto* act = new QAction(text, this);
    act->setProperty("commandId", id);
    act->setObjectName(QString::number(id));
    QList<QKeySequence> shortcuts;
    for (const QString& key : keys.split(QLatin1Char(';'), Qt::SkipEmptyParts)) shortcuts << QKeySequence(key);
    act->setShortcuts(shortcuts);
    addAction(act);  // keys work wherever the focus is
    actions_[id] = act;
    connect(act, &QAction::triggered, this, [this, id] { onAction(id); });
    return act;
}

void CMainFrame::onAction(int id)
{
    switch (id) {
    // close() goes through closeEvent, so the view can still refuse.
    case ID_APP_EXIT:
        close();
        return;
    case ID_USER_MANUAL:
        ui::OpenProgramDocument(QStringLiteral("Help.pdf"));
        return;
    case ID_LAUNCH_CALCULATOR:
        ui::LaunchCalculator();
        return;
    case ID_APP_ABOUT: {
        desk::CAboutDlg about(this);
        desk::RunModal(about);
        return;
    }
    // These end here and are not passed to the view; their keys, such as Ctrl+O and Ctrl+U, stay
    // bound to the frame all the same.
    case ID_HEX_EDIT:
    case ID_ADVANCED_SETTINGS:
    case ID_NO_ACTION_O:
    case ID_NO_ACTION_U:
        return;
    default:
        // Every other command is the view's, when its rules allow it now (a key
        // reaches a command whose button is disabled).
        if (view_ && view_->isCommandEnabled(id)) view_->OnCommand(id);
    }
}

// Covers these eight commands only. Others, such as Save Log and Detect, are not switched here;
// onAction checks them when they are used.
void CMainFrame::UpdateCommandUi()
{
    if (!view_) return;
    for (int id : {ID_BLANK_CHECK, ID_ERASE, ID_PROGRAM, ID_VERIFY, ID_AUTO_BATCH, ID_LOAD_PROJECT,
                   ID_SEARCH_PROGRAMMERS, ID_DOWNLOAD_PROJECT})
        if (QAction* a = action(id)) a->setEnabled(view_->isCommandEnabled(id));
}

// Null for an id without a row in kCommands, which includes the two View menu toggles, as
// createMenus makes those directly.
QAction* CMainFrame::action(int command) const
{
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

// Uses both actions_ and toolBar_, so the constructor calls it only after they are set up.
void CMainFrame::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(actions_[ID_SAVE_LOG]);
    file->addAction(actions_[ID_APP_EXIT]);
    QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolbar = viewMenu->addAction(QStringLiteral("&Toolbar"));
    toolbar->setObjectName(QString::number(ID_VIEW_TOOLBAR));
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    connect(toolbar, &QAction::toggled, toolBar_, &QWidget::setVisible);
    QAction* status = viewMenu->addAction(QStringLiteral("&Status Bar"));
    status->setObjectName(QString::number(ID_VIEW_STATUS_BAR));
    status->setCheckable(true);
    status->setChecked(true);
    connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(actions_[ID_LAUNCH_CALCULATOR]);
    help->addSeparator();
    help->addAction(actions_[ID_USER_MANUAL]);
    help->addAction(actions_[ID_APP_ABOUT]);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The constructor placed the bar before the window was laid out, so its position is worked out
    // again when the window is shown.
    progress_->Reposition();
}

void CMainFrame::changeEvent(QEvent* event)
{
    // The event type has to be tested first: setWindowTitle in the constructor already sends a
    // change event, at a time when progress_ is still null.
    if (event->type() == QEvent::ActivationChange && !progress_->isCreated()) progress_->CreateInStatusBar(statusBar());
    QMainWindow::changeEvent(event);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Not while the engine runs (the view says why); else the view saves its log and
    // ends the engine before the window goes.
    if (view_ && !view_->AcceptClose()) {
        event->ignore();
        return;
    }
    // After a normal close RunKvProduction calls OnDestroy again once the event loop has ended, so
    // it has to bear a second call.
    if (view_) view_->OnDestroy();
    QMainWindow::closeEvent(event);
}

// Runs the bar to its upper limit and back, so a start and an end both leave it at the lower one.
// A call with (0, 100) then ticks every 100 ms; with wParam 1 the timer stops and lParam is not
// used.
void CMainFrame::OnOperationProgress(int wParam, int lParam)
{
    progress_->SetProgress(progress_->upper());
    progress_->SetProgress(progress_->lower());
    if (wParam == 0) {
        progress_->setMessage(QStringLiteral("Processing, please wait ..."));
        progress_->Reposition();
        animation_->start(lParam);
        return;
    }
    progress_->setMessage(QStringLiteral("No operation on-going."));
    progress_->Reposition();
    animation_->stop();
}

// Shows the stored step and saves the next one. After showing 100 it stores 101, which the next
// call turns into 0, so a round takes 101 ticks, or 10.1 seconds at 100 ms.
void CMainFrame::OnBusyAnimationTimer()
{
    int n = g_animationStep;
    if (n > 100) n = 0;
    g_animationStep = n + 1;
    progress_->SetProgress(n);
}

// The step the next tick starts from, between 0 and 101; 101 will be shown as 0.
int CMainFrame::animationStep()
{
    return g_animationStep;
}

bool CMainFrame::animationActive() const
{
    return animation_->isActive();
}

// Still gives the last period after the animation has stopped, so only animationActive() tells
// whether it runs.
int CMainFrame::animationPeriod() const
{
    return animation_->interval();
}

// Disables the toolbar widget alone. The actions keep their own state, so menus and keys can still
// trigger them, and the check in onAction decides.
void CMainFrame::OnSetBusy(int wParam)
{
    if (wParam == 0 || wParam == 1) toolBar_->setEnabled(wParam == 0);
}

// Swaps the buttons, not the actions: Erase leaves the toolbar, yet Ctrl+E and F2 still work while
// it is enabled, because makeAction added it to the frame. A repeated call sets the same four
// buttons again.
void CMainFrame::OnShowTarget()
{
    std::vector<CTrueColorToolBar::Button> buttons;
    for (const ToolButton& b : kProductionToolbar) buttons.push_back({actions_[b.command], b.image});
    toolBar_->SetButtons(buttons);
    update();
}

}  // namespace kova::production
