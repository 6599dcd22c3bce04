#include "KvProductionView.h"

#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "AppStart.h"
#include "CountDownDialog.h"
#include "FileDrop.h"
#include "ImageFileLoader.h"
#include "Label.h"
#include "LogPanel.h"
#include "ManualDetection.h"
#include "ModalRunner.h"
#include "ProductionForm.h"
#include "ProductionTexts.h"
#include "ProjectFiles.h"
#include "SearchDialog.h"
#include "SiteArt.h"
#include "SitePanel.h"
#include "UserPrompt.h"
#include "kova/platform/Folders.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::production {

namespace {

constexpr int kLogPollMs = 200;
constexpr int kKeepSizeMs = 300;
constexpr int kFrameWidth = ProductionForm::kWidth;
constexpr int kFrameMinHeight = 300;
constexpr int kFrameMaxHeight = 730;
constexpr int kCommandPollMs = 500;
constexpr int kSitePollMs = 600;
const char16_t* const kCaption = u"KvProduction";

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

bool IsProgrammerInterfaceName(const std::string& name)
{
    return QString::fromStdString(name).contains(QStringLiteral("Vid_0483&Pid_dada"), Qt::CaseInsensitive);
}

CKvProductionView::CKvProductionView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("101"));
    setAcceptDrops(true);
    // The form is laid out for an 8-point dialog font.
    QFont formFont = font();
    formFont.setPointSize(8);
    setFont(formFont);
    siteStatusColor_.fill(SiteStatusColor(SITE_READY));
    engine::OpenProgramLog("TQProduction");
    engine::WriteProgramLog("CKvProductionView::CKvProductionView()");
    run_ = new RunController(this);
    form_ = std::make_unique<ProductionForm>(
        this, [this](const std::vector<QString>& lines) { return flushSavedLog(lines); });

    connect(run_, &RunController::siteStatusChanged, this, [this](int site, const QString& text, int state) {
        if (initialised_) applySiteStatus(site, text, state);
    });
    connect(run_, &RunController::sitesChanged, this, [this] {
        if (initialised_) showSites();
    });
    connect(run_, &RunController::countsChanged, this, &CKvProductionView::showCounts);
    connect(run_, &RunController::countDownChanged, this, &CKvProductionView::showCountDown);
    connect(run_, &RunController::logLine, this, &CKvProductionView::AppendLog);
    connect(run_, &RunController::deviceChanged, this, &CKvProductionView::OnDeviceChange);
    connect(button(1188), &QPushButton::clicked, run_, &RunController::resetCounters);
    connect(button(1189), &QPushButton::clicked, this, &CKvProductionView::OnReloadCountDown);
    connect(label(1055), &CLabel::linkClicked, this, [this] { OnFileNameClicked(); });

    logTimer_ = new QTimer(this);
    connect(logTimer_, &QTimer::timeout, this, &CKvProductionView::OnLogPollTimer);
    logTimer_->start(kLogPollMs);
    sizeTimer_ = new QTimer(this);
    connect(sizeTimer_, &QTimer::timeout, this, &CKvProductionView::OnKeepSizeTimer);
}

CKvProductionView::~CKvProductionView()
{
    engine::WriteProgramLog("CKvProductionView::~CKvProductionView()");
    OnDestroy();
    engine::CloseProgramLog();
}

ui::CMyListCtrl* CKvProductionView::logList() const { return form_->log(); }
CDlgSite* CKvProductionView::sitePanel(int site) const { return form_->panel(site); }
QTableWidget* CKvProductionView::siteTable() const { return form_->siteTable(); }
CLabel* CKvProductionView::label(int id) const { return form_->label(id); }
QGroupBox* CKvProductionView::group(int id) const { return form_->group(id); }
QPushButton* CKvProductionView::button(int id) const { return form_->button(id); }

// ---------------------------------------------------------------- start-up

void CKvProductionView::OnInitialUpdate()
{
    run_->resetCounters();
    initialised_ = true;
    QWidget* frame = window();
    const QScreen* screen = frame->screen() ? frame->screen() : QApplication::primaryScreen();
    const QRect full = screen ? screen->geometry() : QRect(0, 0, 1280, 1024);
    const int available = screen ? screen->availableGeometry().height() : full.height();
    const int x = full.width() < kFrameWidth ? 0 : (full.width() - kFrameWidth) / 2;
    const int y = std::max(0, (full.height() - available - 30) / 2);
    frame->setGeometry(x, y, kFrameWidth, std::min(kFrameMaxHeight, available));
    sizeTimer_->start(kKeepSizeMs);
    CheckUSBConnection();
    emit issueCommand(ID_SEARCH_PROGRAMMERS);
}

void CKvProductionView::OnCommand(int command)
{
    switch (command) {
    case ID_SAVE_LOG: OnSaveLog(); return;
    case ID_SEARCH_PROGRAMMERS: OnSearchProgrammers(); return;
    case ID_SELECT_CHIP: OnSelectMemory(); return;
    case ID_LOAD_FILE: OnLoadFile(); return;
    case ID_LOAD_PROJECT: OnLoadProject(); return;
    case ID_DOWNLOAD_PROJECT: OnDownloadProject(); return;
    case ID_SET_PROJECT_PATH: OnSetProjectPath(); return;
    case ID_BLANK_CHECK:
    case ID_ERASE:
    case ID_PROGRAM:
    case ID_VERIFY:
    case ID_AUTO_BATCH: OnRunCommand(command); return;
    default: return;
    }
}

// ---------------------------------------------------------------- run control

void CKvProductionView::OnRunCommand(int command)
{
    if (run_->siteCount() == 0 && command != ID_LOAD_PROJECT) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!run_->chipTypeSet() && command != ID_LOAD_PROJECT && command != ID_DOWNLOAD_PROJECT) {
        ShowMessageBox(u"You need to load project to set chip type.", kCaption);
        return;
    }
    if (!engine()) return;
    // A run goes on: this command is refused before it touches that run's poll.
    if (runGoingOn()) {
        run_->reportRunGoingOn();
        return;
    }
    const bool ready = checkReady();
    if (!ready && command != ID_LOAD_PROJECT && command != ID_DOWNLOAD_PROJECT) {
        logOperationAborted();
        return;
    }
    beginCommand(command, kCommandPollMs);
    RunBatch(command);
}

void CKvProductionView::beginCommand(int command, int periodMs)
{
    emit setBusy(1);
    emit operationProgress(0, 50);
    startCommandPoll(command, periodMs);
}

bool CKvProductionView::checkReady()
{
    // The lines queued until now (a run's last lines) belong to the window as it
    // stands: a refusal starts it afresh, and the reason the check queues follows
    // the refusal's lines at the log tick.
    moveQueuedLines();
    return engine()->readyToRun();
}

void CKvProductionView::logOperationAborted()
{
    ResetInfoPanels();
    AppendLog(QStringLiteral("Error: Operation Aborted."), false);
    AppendLog(QStringLiteral("Hint: device type might not be supported yet."), false);
    AppendLog(QStringLiteral("Hint: memory device might not be present."), false);
    AppendLog(QStringLiteral("Hint: Programmer might not be present.."), false);
}

bool CKvProductionView::RunBatch(int command)
{
    switch (command) {
    case ID_AUTO_BATCH: run_->startAutoBatch(); break;
    case ID_LOAD_PROJECT: engine()->loadProject(projectFile_); break;
    case ID_DOWNLOAD_PROJECT:  // the path was handed over when it was chosen
        run_->startDownload();
        break;
    default: break;  // the other commands start nothing: their poll ends them at once
    }
    return true;
}

bool CKvProductionView::isCommandEnabled(int command) const
{
    const Context::CKovaContext* c = idleContext();
    const bool demo = c ? c->is_DemoMode : demoMode_;
    switch (command) {
    case ID_DOWNLOAD_PROJECT: return downloadAllowed_;
    case ID_BLANK_CHECK:
    case ID_ERASE:
    case ID_PROGRAM:
    case ID_VERIFY:
    case ID_AUTO_BATCH: return run_->firmwareSupported() && !demo && !runGoingOn();  // keys follow the toolbar
    case ID_LOAD_PROJECT: return run_->firmwareSupported() || demo;
    // The search lists the sites from the idle engine: not while a run goes on, but
    // during the chip's binding, which it waits for.
    case ID_SEARCH_PROGRAMMERS: return (run_->firmwareSupported() || demo) && (!runGoingOn() || run_->bindingChip());
    default: return true;
    }
}

void CKvProductionView::startCommandPoll(int command, int periodMs)
{
    QTimer*& timer = commandPolls_[command];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, command] { OnCommandPollTimer(command); });
    }
    timer->start(periodMs);
}

bool CKvProductionView::commandPollActive(int command) const
{
    auto it = commandPolls_.find(command);
    return it != commandPolls_.end() && it->second->isActive();
}

bool CKvProductionView::anyCommandOpen() const
{
    return std::any_of(commandPolls_.begin(), commandPolls_.end(),
                       [](const auto& poll) { return poll.second->isActive(); });
}

bool CKvProductionView::runGoingOn() const { return engineBusy() || run_->runOpen(); }

void CKvProductionView::OnCommandPollTimer(int command)
{
    moveOneQueuedLine();
    // A run's record waits for the run's end event, which follows its sites' ends.
    if (engineBusy() || !run_->runEnded()) return;
    if (auto it = commandPolls_.find(command); it != commandPolls_.end()) it->second->stop();
    if (command == ID_SELECT_CHIP || command == TIMER_CHIP_BINDING) {
        // The identification, or the binding, has ended: what follows runs on an
        // idle frame.
        emit operationProgress(1, 0);
        emit setBusy(0);
        if (command == ID_SELECT_CHIP)
            finishSelectMemory();
        else
            finishChipBinding();
        return;
    }
    engine::WriteProgramLog("CProject::is_operationSuccessful()");
    const engine::EngineStatus status = engine() ? engine()->status() : engine::EngineStatus{};
    const bool projectChip = status.result && command == ID_LOAD_PROJECT && !run_->chipTypeSet();
    if (status.result && command == ID_LOAD_PROJECT) UpdateInfoPanels();
    UpdateFileInfo(false);
    moveQueuedLines();
    emit operationProgress(1, 0);
    emit setBusy(0);
    // Record lines of the sites the command ran: a command that ran nothing, a file
    // or a project load writes none.
    run_->closeRun();
    label(1148)->SetText(GetVccText());
    label(1150)->SetText(GetVppText());
    // A loaded project sets the chip type for the sites when none was set.
    if (projectChip) bindChipWithPoll(true);
}

void CKvProductionView::moveOneQueuedLine() { logList()->AppendQueuedLines(1); }

void CKvProductionView::moveQueuedLines() { logList()->AppendQueuedLines(); }

// ---------------------------------------------------------------- site setup

void CKvProductionView::OnSearchProgrammers()
{
    // The search lists and checks the programmers once the chip is bound to them.
    if (run_->bindingChip()) {
        searchAfterBinding_ = true;
        return;
    }
    if (runGoingOn()) return;
    // The dialog works on a draft; the sites in use change only with its Accept.
    CDlgSearch dialog(
        run_->choice(), run_->searchProgrammers(), [this](int programmer) { run_->blinkProgrammer(programmer); }, this);
    for (int s = 0; s < kSiteCount; ++s) {
        sitePanel(s)->setPicture(SITE_READY);
        siteStatusColor_[size_t(s)] = SiteStatusColor(SITE_READY);
    }
    if (desk::RunModal(dialog) != QDialog::Accepted) {
        // The start-up search dismissed: no programmer serves a site.
        if (!run_->choice().made()) nameProgrammersWithoutSite();
        return;
    }
    run_->acceptSearch(dialog.answer());
    // A run that started while the dialog was open (a start button, a blink) goes on
    // on its programmer with its site: the search takes effect, and the sites' lines
    // and firmware checks follow, once the engine is idle (the log tick).
    if (run_->searchPending()) return;
    listSites();
    nameProgrammersWithoutSite();
}

void CKvProductionView::OnLoadFile()
{
    if (!engine()) {
        AppendLog(QStringLiteral("Error: Operation Canceled"), false);
        AppendLog(QStringLiteral("Device  not detected !"), false);
        return;
    }
    const Context::CKovaContext* current = idleContext();
    if (!current) return;
    // The dialog works on a copy; the engine keeps the choices only with the file
    // they load.
    auto choice = std::make_unique<Context::CKovaContext>(*current);
    desk::CImageFileLoader dialog(*choice, this, desk::ImageLoaderOptions{true});
    if (desk::RunModal(dialog) != QDialog::Accepted || !engine()) return;
    UpdateFileInfo(true);
    label(1055)->SetText(QStringLiteral("Loading..."));
    label(1055)->SetFontItalic(true);
    engine()->loadChosenImage(*choice);
    beginCommand(ID_LOAD_FILE, kSitePollMs);
}

void CKvProductionView::OnSelectMemory()
{
    const bool demo = demoMode_ || (idleContext() && idleContext()->is_DemoMode);
    if (run_->siteCount() == 0 && !demo) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!engine() || engineBusy() || commandPollActive(ID_SELECT_CHIP) || commandPollActive(TIMER_CHIP_BINDING)) return;
    // The chip is read on the engine's worker; the window goes on meanwhile.
    if (engine()->startDetection()) {
        beginCommand(ID_SELECT_CHIP, kCommandPollMs);
        return;
    }
    finishSelectMemory();
}

void CKvProductionView::finishSelectMemory()
{
    if (!engine()) return;
    moveQueuedLines();
    const std::vector<memory::memory_id> found = engine()->detectedChips();
    if (found.empty()) {
        AppendLog(QStringLiteral("Warning: Failed to detect type."), true);
        AppendLog(Q(engine()->status().identifyingTrials), true);
    }
    const Context::CKovaContext* c = idleContext();
    if (!c) return;
    memory::memory_id chip;
    {
        desk::CManualDetection dialog(found, *engine(), this, desk::ManualDetectionForm{true, c->chip.ChipTypeName});
        if (desk::RunModal(dialog) != QDialog::Accepted) return;
        chip = dialog.GetSelectedChip();
    }
    // A change of programmers waits while the dialog is open, so the engine is the
    // one the dialog worked on. Only a chosen chip sets the sites' chip type:
    // "<Not Recognized>" leaves the run commands asking for one.
    if (!engine() || engineBusy()) return;
    if (chip.TypeName.empty()) {
        for (int s = 0; s < run_->siteCount() && s < kSiteCount; ++s)
            run_->setSiteStatus(s, QStringLiteral("Select Chip ..."), SITE_OK);
        UpdateInfoPanels();
        return;
    }
    followChipBinding(run_->startChipBinding(chip));
}

void CKvProductionView::bindChipWithPoll(bool fromContext)
{
    bool started = false;
    if (fromContext) {
        started = run_->applyChipTypeToSites();
    } else {
        run_->restoreChipType();
        started = run_->bindingChip();
    }
    followChipBinding(started);
}

void CKvProductionView::followChipBinding(bool started)
{
    if (!started) return;
    if (engineBusy())
        beginCommand(TIMER_CHIP_BINDING, kCommandPollMs);
    else
        finishChipBinding();  // an engine that bound at once
}

void CKvProductionView::finishChipBinding()
{
    run_->finishChipBinding();
    UpdateFileInfo(false);
    UpdateInfoPanels();
    if (std::exchange(searchAfterBinding_, false)) emit issueCommand(ID_SEARCH_PROGRAMMERS);
}

void CKvProductionView::OnLoadProject()
{
    const std::optional<std::u16string> path = ShowFileDialog(desk::ProjectFileRequest(false));
    if (!path) return;
    projectFile_ = *path;
    OnRunCommand(ID_LOAD_PROJECT);
}

void CKvProductionView::OnDownloadProject()
{
    const std::optional<std::u16string> path = ShowFileDialog(desk::ProjectFileRequest(false));
    if (!path) return;
    // The file is read whole here, before any run: one that cannot be sent gets its
    // box and starts no site; the engine sends exactly these bytes.
    std::optional<std::vector<uint8_t>> bytes =
        desk::ReadProjectToDownload(*path, u"Can not create Project File!", kCaption);
    if (!bytes) return;
    projectFile_ = *path;
    if (run_->siteCount() == 0) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!engine()) return;
    if (runGoingOn()) {
        run_->reportRunGoingOn();
        return;
    }
    if (!engine()->setDownloadProject(*path, std::move(*bytes))) return;
    engine()->readyToRun();  // reports its reason; the download goes on
    beginCommand(ID_DOWNLOAD_PROJECT, kCommandPollMs);
    RunBatch(ID_DOWNLOAD_PROJECT);
}

void CKvProductionView::OnSetProjectPath()
{
    const std::optional<std::u16string> path = ShowFileDialog(desk::ProjectFileRequest(true));
    if (!path) return;
    projectFile_ = *path;
    if (run_->siteCount() == 0) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!run_->chipTypeSet()) {
        ShowMessageBox(u"You need to load project to set chip type.", kCaption);
        return;
    }
    if (!engine()) return;
    if (!checkReady()) {
        logOperationAborted();
        return;
    }
    beginCommand(ID_SET_PROJECT_PATH, kCommandPollMs);  // starts nothing: closed at its first tick
}

void CKvProductionView::OnDropFiles(const std::vector<std::u16string>& paths)
{
    if (paths.size() > 1) {
        ShowMessageBox(u"Error: more than one project files has been loading!", kCaption);
        return;
    }
    if (paths.empty()) return;
    projectFile_ = paths.front();  // whole, however long
    OnRunCommand(ID_LOAD_PROJECT);
}

void CKvProductionView::dragEnterEvent(QDragEnterEvent* event) { desk::AcceptFileDrag(*event); }

void CKvProductionView::dropEvent(QDropEvent* event) { OnDropFiles(desk::TakeDroppedFiles(*event)); }

void CKvProductionView::OnFileNameClicked()
{
    if (label(1055)->text().isEmpty()) {
        ShowMessageBox(u"File has not been loaded", kCaption);
        return;
    }
    const Context::CKovaContext* c = idleContext();
    ShowMessageBox(u"File path : " + (c ? c->file.LastLoadedFile : std::u16string()), kCaption);
}

void CKvProductionView::showSites()
{
    for (int s = 0; s < kSiteCount; ++s) showNoResult(s);
    siteTable()->setRowCount(0);
    const std::vector<engine::ProgrammerStatus>& programmers = run_->programmers();
    // A programmer still running (a start button pressed while the search was open)
    // keeps the state of its run on the site it serves now.
    const std::vector<engine::ProgrammerRow> rows =
        engine() ? engine()->status().rows : std::vector<engine::ProgrammerRow>{};
    for (int s = 0; s < run_->siteCount() && s < kSiteCount; ++s) {
        const int d = run_->siteFilter(s);
        if (d < 0 || d >= int(programmers.size())) break;
        const Context::CBoardContext& board = run_->board(d);
        setSiteName(s, SiteTableLine(s, programmers[size_t(d)].serialNumber, board.Is_Quor, board.Is_Zell));
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [d](const engine::ProgrammerRow& r) { return r.programmer == d && r.busy; });
        if (row != rows.end())
            run_->setSiteStatus(s, Q(row->statusText), int(row->state));
        else
            run_->setSiteStatus(s, QStringLiteral("Search Device ..."), SITE_READY);
    }
}

void CKvProductionView::listSites()
{
    for (int s = 0; s < run_->siteCount() && s < kSiteCount; ++s) {
        const int d = run_->siteFilter(s);
        if (d < 0 || d >= int(run_->programmers().size())) break;
        const engine::ProgrammerStatus& p = run_->programmers()[size_t(d)];
        const Context::CBoardContext& board = run_->board(d);
        AppendLog(QStringLiteral("Site %1  -  ").arg(s + 1) + Q(p.programmerType), false);
        if (board.Is_Varn && KovaVersion::ParseVersionNumbers(p.firmwareVersion)[0] < 4)
            AppendLog(QStringLiteral("Site %1  -  Warning: FW V4.0.0 or earlier, only support 3.5V.").arg(s + 1),
                      false);
        downloadAllowed_ = board.Is_ZellPlus || board.Is_Quor;
        if (engine()) engine()->checkFirmware({s, d});
    }
}

void CKvProductionView::nameProgrammersWithoutSite()
{
    const std::vector<SearchProgrammer> connected = run_->searchProgrammers();
    for (const ChoiceRow& row : run_->choiceRows())
        if (row.away()) AppendLog(AwayLine(SearchProgrammerName(row.who)), false);
    for (const int d : run_->unservedProgrammers())
        if (size_t(d) < connected.size()) AppendLog(NoSiteLine(SearchProgrammerName(connected[size_t(d)])), false);
}

// ---------------------------------------------------------------- site panels

bool CKvProductionView::sitePanelMenuAllowed(int site) const
{
    if (!engine() || engineBusy() || site < 0 || site >= kSiteCount) return false;
    // The site's own programmer must speak the command set, whatever programmer 0 does.
    const int d = run_->siteFilter(site);
    const std::vector<engine::ProgrammerStatus>& programmers = run_->programmers();
    return d >= 0 && d < int(programmers.size()) && programmers[size_t(d)].firmwareSupported;
}

void CKvProductionView::OnSiteAutoBatch(int site)
{
    if (run_->siteCount() == 0) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!run_->chipTypeSet()) {
        ShowMessageBox(u"You need to load project.", kCaption);
        return;
    }
    if (!engine() || site < 0 || site >= kSiteCount || run_->siteFilter(site) == -1) return;
    if (runGoingOn()) {
        run_->reportRunGoingOn();
        return;
    }
    emit setBusy(1);
    emit operationProgress(0, 50);
    startCommandPoll(ID_AUTO_BATCH, kSitePollMs);
    run_->startSiteAutoBatch(site);
}

void CKvProductionView::OnKeepSizeTimer()
{
    QWidget* frame = window();
    const QRect r = frame->geometry();
    const int height = std::clamp(r.height(), kFrameMinHeight, kFrameMaxHeight);
    if (r.width() != kFrameWidth || height != r.height()) frame->setGeometry(r.x(), r.y(), kFrameWidth, height);
}

void CKvProductionView::OnLogPollTimer()
{
    if (recheckDue_ && !engineBusy() && !anyCommandOpen() && !otherDialogOpen()) runRecheck();
    if (!engine()) return;
    // A search accepted during a run: its sites once the run has ended, listed after
    // the run's own lines.
    if (run_->searchPending() && !runGoingOn()) {
        moveQueuedLines();
        if (run_->applyPendingSearch()) {
            listSites();
            nameProgrammersWithoutSite();
        }
    }
    moveOneQueuedLine();
    run_->pollStartButtons();
}

// ---------------------------------------------------------------- site reports and counters

void CKvProductionView::showCounts()
{
    const int pass = run_->passCount();
    const int fail = run_->failCount();
    label(1057)->SetText(QStringLiteral("     %1").arg(pass));
    label(1123)->SetText(QStringLiteral("     %1").arg(fail));
    label(1058)->SetText(QStringLiteral("     %1").arg(pass + fail));
}

void CKvProductionView::showCountDown()
{
    label(1192)->SetText(run_->countDownEnabled() ? QString::number(run_->countDownTotal())
                                                  : QStringLiteral("Disabled"));
    label(1146)->SetText(QStringLiteral("%1 of %2").arg(run_->countDownRemaining()).arg(run_->countDownTotal()));
}

void CKvProductionView::OnReloadCountDown()
{
    CDlgCountDown dialog(this);
    const int answer = desk::RunModal(dialog);
    if (answer == QDialog::Accepted && dialog.count()) {
        run_->setCountDown(*dialog.count(), *dialog.count(), true);
        label(1192)->SetText(dialog.typed());
        return;
    }
    // OK without a count, or Cancel: the count-down is off; the counts stay.
    run_->setCountDown(run_->countDownTotal(), run_->countDownRemaining(), false);
    label(1146)->SetText(QStringLiteral("0 of 0"));
}

void CKvProductionView::ensureSiteRow(int site)
{
    while (siteTable()->rowCount() <= site) {
        const int row = siteTable()->rowCount();
        siteTable()->insertRow(row);
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem;
            item->setBackground(c == 0 ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white));
            item->setForeground(c == 0 ? QColor(Qt::white) : QColor(Qt::black));
            siteTable()->setItem(row, c, item);
        }
    }
}

void CKvProductionView::setSiteName(int site, const QString& text)
{
    // Only the eight sites the window shows have a row.
    if (site < 0 || site >= kSiteCount) return;
    ensureSiteRow(site);
    siteTable()->item(site, 0)->setText(text);
}

void CKvProductionView::showNoResult(int site)
{
    CDlgSite* panel = sitePanel(site);
    panel->setPicture(SITE_READY);
    panel->setProgrammerTexts(QString(), QString(), QString());
    siteStatusColor_[size_t(site)] = SiteStatusColor(SITE_READY);
    for (int column = 1; column <= 2 && site < siteTable()->rowCount(); ++column)
        siteTable()->item(site, column)->setText(QString());
}

void CKvProductionView::applySiteStatus(int site, const QString& text, int state)
{
    ensureSiteRow(site);
    siteTable()->item(site, 1)->setText(text);
    CDlgSite* panel = sitePanel(site);
    panel->setPicture(state);
    siteStatusColor_[size_t(site)] = SiteStatusColor(state);
    QTableWidgetItem* status = siteTable()->item(site, 2);
    status->setText(QString::fromLatin1(SiteStatusWord(state)));
    status->setForeground(siteStatusColor_[size_t(site)]);
    const int programmer = run_->siteFilter(site);
    const std::vector<engine::ProgrammerStatus>& programmers = run_->programmers();
    if (programmer >= 0 && size_t(programmer) < programmers.size()) {
        const engine::ProgrammerStatus& p = programmers[size_t(programmer)];
        panel->setProgrammerTexts(Q(p.programmerType), Q(p.firmwareVersion), Q(p.hardwareVersion));
    } else {
        panel->setProgrammerTexts(QString(), QString(), QString());
    }
}

// ---------------------------------------------------------------- log and files

void CKvProductionView::AppendLog(const QString& text, bool stamped) { logList()->AppendLog(text, stamped); }

// The window's lines go to the saved log first, when one is chosen; lines it cannot
// take stay in the window.
void CKvProductionView::ResetLogList() { logList()->ResetLog(); }

std::optional<QString> CKvProductionView::appendSavedLog(const std::vector<QString>& lines)
{
    if (savedLogPath_.empty() || lines.empty()) return std::nullopt;
    std::string bytes;
    for (const QString& line : lines) bytes += (line + QStringLiteral("\r\n")).toStdString();
    // One append: the file holds every flushed line whole, or (when it cannot be
    // written) nothing of this flush, and logging goes on.
    std::string reason;
    if (platform::AppendFile::AppendOnce(platform::PathFromText(savedLogPath_), bytes, &reason)) return std::nullopt;
    const QString text = QStringLiteral("Warning: The log lines were not saved: ") + QString::fromStdString(reason);
    engine::WriteProgramLog(text.toStdString());
    return text;
}

bool CKvProductionView::flushSavedLog(const std::vector<QString>& lines)
{
    const std::optional<QString> failure = appendSavedLog(lines);
    // The window keeps its lines and says why.
    if (failure) AppendLog(*failure + QStringLiteral(" They stay in this window."), false);
    return !failure;
}

void CKvProductionView::OnSaveLog()
{
    UserPrompt::FileRequest request;
    request.save = true;
    request.defaultExtension = u"txt";
    request.initialName = u"*.txt";
    request.filter = u"Txt File (*.txt)|*.txt|";
    // A new file may be chosen too: lines are appended to it, a missing file is made.
    request.mustExist = false;
    const std::optional<std::u16string> path = ShowFileDialog(request);
    if (!path || path->empty()) return;
    AppendLog(QStringLiteral("Activate log save to ") + Q(*path) + QStringLiteral("\n"), false);
    savedLogPath_ = *path;
}

bool CKvProductionView::AcceptClose()
{
    if (!engineBusy()) return true;
    run_->reportRunGoingOn();
    return false;
}

void CKvProductionView::OnDestroy()
{
    if (destroyed_) return;
    destroyed_ = true;
    initialised_ = false;
    run_->dropEngine();  // its workers are joined, its preferences saved
    // The lines queued until the engine went (a run it waited for, or the run the
    // last programmer's removal ended) are saved with the window's.
    moveQueuedLines();
    if (logList()->rowCount() > 0)
        if (const std::optional<QString> failure = appendSavedLog(logList()->rowTexts()))
            ShowMessageBox(failure->toStdU16String(), kCaption, UserPrompt::Buttons::Ok, UserPrompt::Icon::Warning);
    logTimer_->stop();
    sizeTimer_->stop();
}

}  // namespace kova::production
