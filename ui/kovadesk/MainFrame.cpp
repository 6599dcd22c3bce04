/*
 * Builds the main window around one KovadeskView and turns toolbar buttons, menu entries,
 * shortcuts and target radios into calls on it. A command has one QAction, kept in a map by its id
 * and shared by the bars, menus and accelerators, so its enabled state is set in one place. The
 * view answers with signals that lock the controls while it is busy, rebuild the toolbar and start
 * or end the progress display. Between start and end a timer polls the engine's progress through
 * the view and checks the chip's timeout. The constructor's order matters: actions first, then the
 * bars that show them, then the view that drives both.
 */
#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "AppStart.h"
#include "CommandIds.h"
#include "IconArt.h"
#include "KeyLockPanes.h"
#include "KovadeskView.h"
#include "LogPanel.h"
#include "ProgressBar.h"
#include "TrueColorToolBar.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Folders.h"

namespace kova::desk {

namespace {

// Used as the height of the logo picture too, so both bars on the first line are equally high.
constexpr int kButtonWidth = 48;
constexpr int kLogoWidth = 350;

// The image is an index into the picture strip, not a place on the bar: Load Prj is the tenth
// button but takes picture 13.
struct ToolButton {
    int command;
    int image;
};

// The full main toolbar, in order.
constexpr ToolButton kFullToolbar[] = {
    {ID_SELECT_MEMORY, 0}, {ID_LOAD_FILE, 1},  {ID_BLANK_CHECK, 2},       {ID_ERASE, 3},
    {ID_PROGRAM, 4},       {ID_VERIFY, 5},     {ID_AUTO, 6},              {ID_HEX_EDIT, 7},
    {ID_ADVANCED_SETTINGS, 8}, {ID_LOAD_PROJECT, 13}, {ID_SAVE_PROJECT, 14}, {ID_DOWNLOAD_PROJECT, 15},
};

// The text serves as the caption on the toolbar and in the menus alike; shortcuts holds zero or
// more key sequences separated by semicolons.
struct CommandText {
    int command;
    const char* text;
    const char* shortcuts;  // "F6;Ctrl+B"
};

// The constructor makes one action for each entry. A command placed on a bar or in a menu must be
// listed here, because looking up a missing id with actions_[id] inserts a null pointer instead of
// failing.
const CommandText kCommands[] = {
    {ID_SELECT_MEMORY, "Detect", "Ctrl+D"},
    {ID_LOAD_FILE, "File", "F3;Ctrl+F"},
    {ID_BLANK_CHECK, "Blank", "F6;Ctrl+B"},
    {ID_ERASE, "Erase", "Ctrl+E;Ctrl+F2"},
    {ID_PROGRAM, "Prog", "F9;Ctrl+P"},
    {ID_VERIFY, "Verify", "F8;Ctrl+V"},
    {ID_AUTO, "Batch", "Ctrl+R"},
    {ID_NO_OPERATION, "", "Ctrl+U"},
    {ID_HEX_EDIT, "Edit", "F4;Ctrl+H"},
    {ID_ADVANCED_SETTINGS, "Config", "Ctrl+C"},
    {ID_LOAD_PROJECT, "Load Prj", ""},
    {ID_SAVE_PROJECT, "Save Prj", ""},
    {ID_DOWNLOAD_PROJECT, "Std Alone", ""},
    {ID_OPEN_NOTHING, "", "Ctrl+O"},
    {ID_LOGO, "Kovatron", ""},
    {ID_SAVE_OPERATION_LOG, "Save Operation Log...", ""},
    {ID_APP_EXIT, "E&xit", ""},
    {ID_FIRMWARE_UPDATE, "Firmware &Manual Update(For Experts Only)", ""},
    {ID_LAUNCH_CALCULATOR, "&Launch Calculator", ""},
    {ID_DEMO_PROGRAMMER_TYPE, "Demo Programmer Type", ""},
    {ID_USER_MANUAL, "User &Manual", "F1"},
    {ID_VURODU_MANUAL, "VuRodu User Manual", ""},
    {ID_APP_ABOUT, "&About Kovatron...", ""},
    {ID_LANGUAGE_ENGLISH, "", ""},
    {ID_LANGUAGE_ROC, "", ""},
    {ID_LANGUAGE_PRC, "", ""},
};

}  // namespace

// Nothing here connects to the programmer; the constructor only builds the window and wires it to
// the view. The dialogs are handed on to the view, which owns them from then on.
CMainFrame::CMainFrame(std::unique_ptr<DeskDialogs> dialogs, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Kovatron programmer "));
    // The hints are listed one by one so that the window gets a minimize and a close button but no
    // maximize button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Qt holds back the resize event of a hidden window until it is shown. resizeEvent, which
    // needs both toolbars, therefore does not run at this point.
    resize(1024, 768);

    for (const CommandText& c : kCommands) makeAction(c.command, QString::fromUtf8(c.text));
    for (const CommandText& c : kCommands) {
        QList<QKeySequence> keys;
        // "F6;Ctrl+B" gives two sequences for the same action. Empty pieces are dropped, so no
        // empty key sequence is registered.
        for (const QString& key : QString::fromLatin1(c.shortcuts).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            keys << QKeySequence(key);
        actions_[c.command]->setShortcuts(keys);
    }

    toolBar_ = new CTrueColorToolBar(QStringLiteral("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("mainToolBar"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The calls are chained: the hot strip is set only after the normal one was accepted, and the
    // disabled strip only after both.
    if (toolBar_->SetImageListFromBitmap(kButtonWidth, CTrueColorToolBar::ImageList::Normal,
                                         ui::MainToolbarStrip(ui::ArtState::Normal)) &&
        toolBar_->SetImageListFromBitmap(kButtonWidth, CTrueColorToolBar::ImageList::Hot,
                                         ui::MainToolbarStrip(ui::ArtState::Hot)))
        toolBar_->SetImageListFromBitmap(kButtonWidth, CTrueColorToolBar::ImageList::Disabled,
                                         ui::MainToolbarStrip(ui::ArtState::Disabled));
    addToolBar(Qt::TopToolBarArea, toolBar_);
    logoBar_ = new CTrueColorToolBar(QStringLiteral("Logo"), this);
    logoBar_->setObjectName(QStringLiteral("logoToolBar"));
    // The same picture serves all three states, so the logo looks alike whether it is idle, under
    // the mouse or disabled.
    for (auto list : {CTrueColorToolBar::ImageList::Normal, CTrueColorToolBar::ImageList::Hot,
                      CTrueColorToolBar::ImageList::Disabled})
        logoBar_->SetImageListFromBitmap(kLogoWidth, list, ui::LogoStrip());
    logoBar_->setIconSize(QSize(kLogoWidth, kButtonWidth));
    logoBar_->SetButtons({{actions_[ID_LOGO], 0}});
    addToolBar(Qt::TopToolBarArea, logoBar_);
    addToolBarBreak();
    createTargetBar();
    createMenus();
    // Needs the actions and both bars: it fills the main bar and then sizes the logo beside it.
    // The view does not exist yet, so the command states are not updated by this call.
    ResetToolbar();

    // A signal sent before the connects below reaches no slot, so anything in the view that drives
    // the frame has to run after them, not in the view's constructor.
    view_ = new KovadeskView(std::move(dialogs), this);
    setCentralWidget(view_);
    // The view's messages are handled at once, as sent.
    connect(view_, &KovadeskView::operationProgress, this, &CMainFrame::OnOperationProgress, Qt::DirectConnection);
    connect(view_, &KovadeskView::setBusy, this, &CMainFrame::OnSetBusy, Qt::DirectConnection);
    connect(view_, &KovadeskView::showTarget, this, &CMainFrame::OnShowTarget, Qt::DirectConnection);
    connect(view_, &KovadeskView::rebuildToolbar, this, &CMainFrame::OnRebuildToolbar, Qt::DirectConnection);
    connect(view_, &KovadeskView::targetRadios, this, &CMainFrame::OnTargetRadios, Qt::DirectConnection);
    connect(view_, &KovadeskView::commandStatesChanged, this, &CMainFrame::UpdateCommandStates);

    statusBar()->setObjectName(QStringLiteral("statusBar"));
    // The message pane (with the progress bar) and the three key indicators.
    new ui::KeyLockPanes(statusBar());
    // Made before the progress bar, because OnOperationProgress tests only progress_ and then uses
    // this timer without a check.
    watchTimer_ = new QTimer(this);
    connect(watchTimer_, &QTimer::timeout, this, &CMainFrame::OnWatchTimer);
    createProgressBar();
}

CMainFrame::~CMainFrame()
{
    // The view (and its engine) goes before the bars it drives.
    delete view_;
    // The null pointer keeps the view_ checks in the handlers truthful once the view is gone.
    view_ = nullptr;
}

// Creates the action, files it under its id and routes its trigger. Window and help commands are
// handled here and two ids do nothing; all others go to the view. view_ is tested when the action
// fires, not when it is made, since the actions exist before the view.
QAction* CMainFrame::makeAction(int command, const QString& text)
{
    auto* action = new QAction(text, this);
    action->setProperty("commandId", command);
    action->setObjectName(QString::number(command));
    addAction(action);  // accelerators work wherever the focus is
    actions_[command] = action;
    connect(action, &QAction::triggered, this, [this, command] {
        switch (command) {
        case ID_APP_EXIT:
            close();
            return;
        case ID_USER_MANUAL:
        case ID_VURODU_MANUAL:
            // The help documents beside the program; a missing one gives no message.
            ui::OpenProgramDocument(command == ID_USER_MANUAL ? QStringLiteral("Help.pdf")
                                                              : QStringLiteral("VuRodu Support.pdf"));
            return;
        case ID_LAUNCH_CALCULATOR:
            ui::LaunchCalculator();
            return;
        case ID_OPEN_NOTHING:
        case ID_LOGO:
            return;
        default:
            if (view_) view_->OnCommand(command);
        }
    });
    return action;
}

// Returns null for an unknown id and leaves the map as it is, unlike actions_[id], which would add
// an empty entry that UpdateCommandStates would then dereference.
QAction* CMainFrame::action(int command) const
{
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QRadioButton* CMainFrame::radio(int id) const
{
    auto it = radios_.find(id);
    return it == radios_.end() ? nullptr : it->second;
}

void CMainFrame::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(actions_[ID_SAVE_OPERATION_LOG]);
    file->addSeparator();
    file->addAction(actions_[ID_APP_EXIT]);
    QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolbar = viewMenu->addAction(QStringLiteral("&Toolbar"));
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    connect(toolbar, &QAction::toggled, this, [this](bool on) {
        toolBar_->setVisible(on);
        logoBar_->setVisible(on);
    });
    QAction* status = viewMenu->addAction(QStringLiteral("&Status Bar"));
    status->setCheckable(true);
    status->setChecked(true);
    connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    for (int command : {ID_FIRMWARE_UPDATE, ID_LAUNCH_CALCULATOR, ID_DEMO_PROGRAMMER_TYPE, ID_USER_MANUAL,
                        ID_VURODU_MANUAL, ID_APP_ABOUT})
        help->addAction(actions_[command]);
}

// Builds the chip and region radios in two exclusive groups. The regions start disabled and are
// enabled later by OnSetBusy or OnTargetRadios.
void CMainFrame::createTargetBar()
{
    auto* bar = new QToolBar(QStringLiteral("Target"), this);
    bar->setObjectName(QStringLiteral("targetBar"));
    bar->setMovable(false);
    auto* box = new QWidget(bar);
    // Target and region on two lines: one line of both is wider than a 1024-pixel screen.
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(6, 2, 6, 2);
    lines->setSpacing(0);
    auto* targetLine = new QHBoxLayout;
    auto* regionLine = new QHBoxLayout;
    lines->addLayout(targetLine);
    lines->addLayout(regionLine);
    QHBoxLayout* row = targetLine;
    auto* targetLabel = new QLabel(QStringLiteral("Currently working on:"), box);
    auto* regionLabel = new QLabel(QStringLiteral("Currently working region:"), box);
    // Both captions as wide as the wider, so that the radios line up.
    const int captionWidth = std::max(targetLabel->sizeHint().width(), regionLabel->sizeHint().width());
    targetLabel->setMinimumWidth(captionWidth);
    regionLabel->setMinimumWidth(captionWidth);
    row->addWidget(targetLabel);
    targetGroup_ = new QButtonGroup(this);
    regionGroup_ = new QButtonGroup(this);
    // The id becomes the object name, the group id and the map key, so idClicked hands the command
    // id straight to the slot. The row is captured by reference: pointing it at regionLine below
    // sends the later radios to the second line.
    auto addRadio = [&](int id, const QString& text, QButtonGroup* group) {
        auto* button = new QRadioButton(text, box);
        button->setObjectName(QString::number(id));
        group->addButton(button, id);
        radios_[id] = button;
        row->addWidget(button);
    };
    addRadio(ID_TARGET_CHIP_1, QStringLiteral("Application Memory Chip 1"), targetGroup_);
    addRadio(ID_TARGET_CHIP_2, QStringLiteral("Application Memory Chip 2"), targetGroup_);
    targetLine->addStretch(1);
    row = regionLine;
    row->addWidget(regionLabel);
    // The five region ids must follow each other from ID_REGION_1, since the other methods reach
    // them by adding an offset. The third radio reads "Region 3" and has the offset 2.
    for (int i = 0; i < 5; ++i) addRadio(ID_REGION_1 + i, QStringLiteral("Region %1").arg(i + 1), regionGroup_);
    regionLine->addStretch(1);
    bar->addWidget(box);
    addToolBar(Qt::TopToolBarArea, bar);
    for (int i = 0; i < 5; ++i) radios_[ID_REGION_1 + i]->setEnabled(false);
    // Clicks only: the view's show-target message sets the radios without a command.
    connect(targetGroup_, &QButtonGroup::idClicked, this, &CMainFrame::OnTargetChip);
    connect(regionGroup_, &QButtonGroup::idClicked, this, &CMainFrame::OnRegion);
}

void CMainFrame::createProgressBar()
{
    if (progress_) return;
    progress_ = new CProgressBar(statusBar());
    progress_->setObjectName(QStringLiteral("progressBar"));
    progress_->CreateInStatusBar(statusBar());
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (progress_) progress_->Reposition();
}

void CMainFrame::changeEvent(QEvent* event)
{
    // A second chance to place the bar in the status bar, taken when the window gains or loses
    // activation and the first attempt has not succeeded. The pointer is tested because change
    // events can arrive while the constructor is still running.
    if (event->type() == QEvent::ActivationChange && progress_ && !progress_->isCreated())
        progress_->CreateInStatusBar(statusBar());
    QMainWindow::changeEvent(event);
}

// Call this after each SetButtons: the minimum width comes from the size hint of the buttons now
// on the bar, and the logo's share is worked out from the same hint.
void CMainFrame::keepButtonsShown()
{
    // On a narrow screen the logo gives way, never an operation button.
    toolBar_->setMinimumWidth(0);
    toolBar_->setMinimumWidth(toolBar_->sizeHint().width());
    fitLogo();
}

void CMainFrame::fitLogo()
{
    // The logo takes what the buttons leave of the line: drawn smaller on a narrow
    // window, left out when too little is left. The line is as wide as the window,
    // but never wider than the screen holds it; the logo's bar needs its own frame
    // beside the picture. Measured so, a window held at its minimum width keeps its
    // logo as it is: fitting the logo never narrows the minimum that holds the window.
    constexpr int kSmallestLogo = 120;
    const QRect screenArea = screen() ? screen()->availableGeometry() : QRect(0, 0, width(), height());
    const int line = std::min(width(), screenArea.width() - (frameGeometry().width() - geometry().width()));
    // The hint includes the current picture, so taking the icon width off leaves only the bar's
    // own border, whatever size the logo has at the moment.
    const int logoFrame = logoBar_->sizeHint().width() - logoBar_->iconSize().width();
    // Example with 640 pixels of buttons and a logo frame of 10: a 1024-pixel line leaves 374,
    // capped to 350; an 800-pixel line gives a logo of 150; a 760-pixel line leaves 110, below
    // 120, and the logo is hidden.
    const int room = std::min(kLogoWidth, line - toolBar_->sizeHint().width() - logoFrame);
    logoBar_->setVisible(room >= kSmallestLogo);
    if (room >= kSmallestLogo) logoBar_->setIconSize(QSize(room, kButtonWidth));
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitLogo();
}

// The order is fixed: ask the view, end it, then let Qt close the window. A refusal must come
// before OnDestroy, because the engine does not survive that call.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A window gone while the engine works would leave the process running on
    // unseen until the operation ends: the window stays until then.
    if (view_ && !view_->AcceptClose()) {
        event->ignore();
        return;
    }
    // The view's end: the lines still queued reach the window before it closes.
    if (view_) view_->OnDestroy();
    QMainWindow::closeEvent(event);
}

// Puts all twelve buttons back, undoing any reduced set from OnRebuildToolbar, and then refits the
// widths and renews the enabled states.
void CMainFrame::ResetToolbar()
{
    std::vector<CTrueColorToolBar::Button> buttons;
    for (const ToolButton& b : kFullToolbar) buttons.push_back({actions_[b.command], b.image});
    toolBar_->SetButtons(buttons);
    keepButtonsShown();
    UpdateCommandStates();
}

// Builds the bar from two fixed buttons, the operations chosen by the mask, and five more fixed
// buttons. Bit 0 of the mask stands for ID_BLANK_CHECK and each higher bit for the next id.
void CMainFrame::OnRebuildToolbar(int mask, int cleared)
{
    // The caller counts the cleared bits, so the buttons fill the bar without a gap.
    const int count = uint8_t(12 - cleared);
    std::vector<CTrueColorToolBar::Button> buttons{{actions_[ID_SELECT_MEMORY], 0}, {actions_[ID_LOAD_FILE], 1}};
    for (int id = ID_BLANK_CHECK; id <= ID_AUTO; ++id)
        if (mask & (1 << (id - ID_BLANK_CHECK))) buttons.push_back({actions_[id], id - 32770});
    for (const ToolButton& b : {ToolButton{ID_HEX_EDIT, 7}, ToolButton{ID_ADVANCED_SETTINGS, 8},
                                ToolButton{ID_LOAD_PROJECT, 13}, ToolButton{ID_SAVE_PROJECT, 14},
                                ToolButton{ID_DOWNLOAD_PROJECT, 15}})
        buttons.push_back({actions_[b.command], b.image});
    if (int(buttons.size()) > count) buttons.resize(size_t(std::max(count, 0)));
    toolBar_->SetButtons(buttons);
    keepButtonsShown();
    UpdateCommandStates();
}

// A wParam of 0 starts the display, with lParam as the polling interval in milliseconds. Any other
// value ends it, and 1 also resets the engine's progress value.
void CMainFrame::OnOperationProgress(int wParam, int lParam)
{
    if (!progress_) return;
    progress_->SetProgress(progress_->upper());
    if (wParam == 0) {
        progress_->SetProgress(progress_->lower());
        progress_->setMessage(QStringLiteral("Processing, please wait ..."));
        progress_->Reposition();
        operationStart_ = platform::Now();
        timeoutReported_ = false;
        // Read once at the start, so a chip chosen later does not change the limit of the
        // operation already being timed.
        timeoutSeconds_ = view_ ? view_->chipTimeoutSeconds() : 0;
        watchTimer_->start(lParam);
        return;
    }
    if (wParam == 1 && view_) view_->resetEngineProgress();
    progress_->SetProgress(progress_->lower());
    progress_->setMessage(QStringLiteral("No operation on-going."));
    progress_->Reposition();
    watchTimer_->stop();
}

void CMainFrame::OnWatchTimer()
{
    if (!view_ || !progress_) return;
    // The cast to unsigned lets one comparison catch negative values too: -1 becomes 4294967295
    // and is treated as beyond the maximum.
    uint32_t percent = uint32_t(view_->engineProgress());
    // A value beyond the maximum shows as 0 and is written back as 0.
    if (percent > uint32_t(view_->engineProgressMax())) {
        percent = 0;
        view_->resetEngineProgress();
    }
    progress_->SetProgress(int(percent));
    const double elapsed = std::chrono::duration<double>(platform::Now() - operationStart_).count();
    // With a timeout of 30 seconds, a tick at exactly 30.0 passes and one at 30.1 reports. The
    // flag and the stopped timer keep the message to one per operation, and the bar holds its last
    // value until the end message arrives.
    if (!timeoutReported_ && elapsed > double(timeoutSeconds_)) {
        timeoutReported_ = true;
        view_->AppendLog(QStringLiteral("Error: Abort abnormally due to timeout.\n*** You might need to un-plug the "
                                        "USB device to recover the state. ***"),
                         true);
        watchTimer_->stop();
    }
}

bool CMainFrame::watchTimerActive() const
{
    return watchTimer_->isActive();
}

// Takes 0 for idle and 1 for busy and ignores other values. Going idle frees the toolbar and both
// chip radios, but the regions only when lParam is 5.
void CMainFrame::OnSetBusy(int wParam, int lParam)
{
    if (wParam != 0 && wParam != 1) return;
    const bool idle = wParam == 0;
    toolBar_->setEnabled(idle);
    radios_[ID_TARGET_CHIP_1]->setEnabled(idle);
    radios_[ID_TARGET_CHIP_2]->setEnabled(idle);
    for (int i = 0; i < 5; ++i) radios_[ID_REGION_1 + i]->setEnabled(idle && lParam == 5);
    UpdateCommandStates();
}

// Shows a target that the view has already chosen. A target of 2 means the second chip and any
// other value the first. The region counts from 0, and an offset that matches no radio leaves the
// selection unchanged.
void CMainFrame::OnShowTarget(int target, int region)
{
    radios_[target == 2 ? ID_TARGET_CHIP_2 : ID_TARGET_CHIP_1]->setChecked(true);
    ResetToolbar();
    if (QRadioButton* button = radio(ID_REGION_1 + region)) button->setChecked(true);
}

// Without support all seven radios are disabled. With support only the regions are set, enabled
// when batchSelected is 5; the chip radios keep the state OnSetBusy gave them.
void CMainFrame::OnTargetRadios(bool supported, int batchSelected)
{
    radios_[ID_TARGET_CHIP_2]->show();
    if (!supported) {
        for (int id : {ID_TARGET_CHIP_1, ID_TARGET_CHIP_2}) radios_[id]->setEnabled(false);
        for (int i = 0; i < 5; ++i) radios_[ID_REGION_1 + i]->setEnabled(false);
        return;
    }
    for (int i = 0; i < 5; ++i) radios_[ID_REGION_1 + i]->setEnabled(batchSelected == 5);
}

// Runs on a user's click. The toolbar is reset and the warnings are logged before the programmer
// is connected again for the new target, passed as 0 or 2, the same 2 that OnShowTarget reads as
// the second chip.
void CMainFrame::OnTargetChip(int command)
{
    const bool second = command == ID_TARGET_CHIP_2;
    const QString name = second ? QStringLiteral("Application Memory Chip 2") : QStringLiteral("Application Memory Chip 1");
    ResetToolbar();
    if (!view_) return;
    view_->AppendLog(QStringLiteral("Warning: == Target Changed =="), true);
    view_->AppendLog(QStringLiteral("Current target: ") + name +
                         QStringLiteral(" selected.\nWarning: Internal file buffer has been flushed. You might need to "
                                        "re-load any previous file, if any"),
                     true);
    view_->ConnectProgrammer(second ? 2 : 0);
}

// Turns the radio's id into a region counted from 0, so "Region 1" passes 0 and "Region 5" passes
// 4.
void CMainFrame::OnRegion(int command)
{
    if (view_) view_->setRegionOption(command - ID_REGION_1);
}

// Takes one snapshot of the view's state and judges every command by it, so the commands cannot
// disagree about whether the engine is busy. Call it after anything that changes what
// CommandEnabled looks at; disabling an action also silences its shortcuts.
void CMainFrame::UpdateCommandStates()
{
    if (!view_) return;
    const CommandState state = view_->commandState();
    for (const auto& [command, act] : actions_) act->setEnabled(CommandEnabled(command, state));
}

}  // namespace kova::desk
