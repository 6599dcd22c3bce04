#include "KvProductionView.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <optional>

#include "AppStart.h"
#include "EventRelay.h"
#include "ChipInfoDb.h"
#include "ImageFileLoader.h"
#include "InfoPanels.h"
#include "KovadeskView.h"
#include "Label.h"
#include "LogPanel.h"
#include "ProductionTexts.h"
#include "SiteArt.h"
#include "CountDownDialog.h"
#include "DeskDialogs.h"
#include "FileDrop.h"
#include "ManualDetection.h"
#include "ModalRunner.h"
#include "SearchDialog.h"
#include "SitePanel.h"
#include "MessageLineQueue.h"
#include "UserPrompt.h"
#include "kova/platform/Folders.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::production {

namespace {

constexpr int kLogPollMs = 200;
constexpr int kKeepSizeMs = 300;
constexpr int kFrameWidth = 1100;
constexpr int kFrameMinHeight = 300;
constexpr int kFrameMaxHeight = 730;
constexpr int kLogRowLimit = 1000;
constexpr const char* kSearchTitle = "Search for Programmers";
constexpr int kCommandPollMs = 500;
constexpr int kSitePollMs = 600;
const char16_t* const kCaption = u"KvProduction";
constexpr int kPanelStep = 130;
constexpr int kPanelWidth = 120;
constexpr int kPanelHeight = 180;

const QColor kValueBlue(0, 0, 0xFF);    // COLORREF 0xFF0000
const QColor kSuccessBack(162, 205, 224);
const QColor kFailureBack(255, 223, 128);

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// Record and saved-log lines end with CR LF, in UTF-8.
std::string RecordBytes(const QString& line)
{
    return (line + QStringLiteral("\r\n")).toStdString();
}

}  // namespace

bool IsProgrammerInterfaceName(const std::string& name)
{
    return QString::fromStdString(name).contains(QStringLiteral("Vid_0483&Pid_dada"), Qt::CaseInsensitive);
}

// The one view the site reports reach; the view leaves it before it goes.
struct CKvProductionView::Hub {
    std::mutex mutex;
    CKvProductionView* view = nullptr;
    // The view for the site reports: none before its initial update.
    CKvProductionView* reporting() const { return view && view->initialised_ ? view : nullptr; }
};

CKvProductionView::Hub& CKvProductionView::hub()
{
    static Hub instance;
    return instance;
}

CKvProductionView::CKvProductionView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("101"));
    setAcceptDrops(true);
    // The form is laid out for an 8-point dialog font.
    QFont formFont = font();
    formFont.setPointSize(8);
    setFont(formFont);
    for (size_t i = 0; i < sites_.SiteFilter.size(); ++i) sites_.SiteFilter[i] = int32_t(i);
    sites_.SiteCount = kSiteCount;
    relay_ = std::make_shared<ui::EventRelay>(
        this, [this](uint64_t generation, const engine::EngineEvent& event) { onEngineEvent(generation, event); });
    siteStatusColor_.fill(SiteStatusColor(SITE_READY));

    // The record file starts empty at each start; a file that cannot be made
    // leaves the program working without it.
    const std::filesystem::path folder = platform::GetUserDataFolder();
    platform::EnsureFolder(folder);
    recordPath_ = folder / "log.txt";
    record_.open(recordPath_, platform::AppendFile::Start::Truncate);
    engine::OpenProgramLog("TQProduction");
    engine::WriteProgramLog("CKvProductionView::CKvProductionView()");

    buildForm();
    {
        std::lock_guard lock(hub().mutex);
        hub().view = this;
    }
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

// ---------------------------------------------------------------- the form

CLabel* CKvProductionView::addLabel(QWidget* parent, int id, const QString& text, bool caption)
{
    auto* l = new CLabel(text, parent);
    l->setObjectName(QString::number(id));
    l->SetLayout(CLabel::Layout::LeftNoWrap);
    if (caption) l->SetFontBold(true);
    labels_[id] = l;
    return l;
}

QGroupBox* CKvProductionView::addGroup(QWidget* parent, int id, const QString& title)
{
    auto* box = new QGroupBox(title, parent);
    if (id) box->setObjectName(QString::number(id));
    if (id) groups_[id] = box;
    return box;
}

namespace {

// A group's rows: captions in the first column, values beside them.
QGridLayout* RowsOf(QGroupBox* box)
{
    auto* rows = new QGridLayout(box);
    rows->setContentsMargins(6, 4, 6, 4);
    rows->setHorizontalSpacing(8);
    rows->setVerticalSpacing(2);
    return rows;
}

}  // namespace

void CKvProductionView::buildForm()
{
    // The eight site panels across the top, each at its own place in pixels.
    auto* siteRow = new QWidget(this);
    siteRow->setObjectName(QStringLiteral("siteRow"));
    siteRow->setFixedHeight(kPanelHeight);
    siteRow->setMinimumWidth(10 + kPanelStep * kSiteCount);
    for (int i = 0; i < kSiteCount; ++i) {
        auto* panel = new CDlgSite(siteRow);
        panel->setGeometry(10 + kPanelStep * i, 0, kPanelWidth, kPanelHeight);
        panel->setSite(i);
        panel->setView(this);
        panel->setProgrammerTexts(QString(), QString(), QString());
        panel->show();
        panels_[size_t(i)] = panel;
    }

    // Below them: the site table with the counters, the project information and,
    // on the right, the log window.
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(siteRow);
    auto* lower = new QHBoxLayout;
    lower->setContentsMargins(8, 2, 8, 6);
    lower->setSpacing(8);
    form->addLayout(lower, 1);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    lower->addLayout(left, 0);

    // The site table: site, last command, state.
    auto* tableRow = new QHBoxLayout;
    tableRow->setSpacing(8);
    left->addLayout(tableRow, 1);
    QGroupBox* statusBox = addGroup(this, 1064, QStringLiteral("Status Window"));
    auto* statusLayout = new QVBoxLayout(statusBox);
    statusLayout->setContentsMargins(6, 4, 6, 6);
    siteTable_ = new QTableWidget(0, 3, statusBox);
    siteTable_->setObjectName(QStringLiteral("1035"));
    siteTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    siteTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    siteTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    siteTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    siteTable_->verticalHeader()->hide();
    siteTable_->verticalHeader()->setDefaultSectionSize(17);
    siteTable_->setShowGrid(false);
    const QString titles[3] = {QStringLiteral("Site"), QStringLiteral("Command"), QStringLiteral("Status")};
    for (int c = 0; c < 3; ++c) {
        auto* header = new QTableWidgetItem(titles[c]);
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        siteTable_->setHorizontalHeaderItem(c, header);
    }
    siteTable_->setColumnWidth(0, 120);
    siteTable_->setColumnWidth(1, 140);
    siteTable_->horizontalHeader()->setStretchLastSection(true);
    siteTable_->setMinimumWidth(380);
    statusLayout->addWidget(siteTable_);
    tableRow->addWidget(statusBox, 1);

    // Statistics and count-down.
    auto* counters = new QVBoxLayout;
    counters->setSpacing(4);
    tableRow->addLayout(counters, 0);
    QGroupBox* statistics = addGroup(this, 1006, QStringLiteral("Statistics"));
    QGridLayout* statRows = RowsOf(statistics);
    statRows->addWidget(&addLabel(statistics, 1084, QStringLiteral("Success :"))->SetBackground(kSuccessBack), 0, 0);
    statRows->addWidget(
        &addLabel(statistics, 1057, QStringLiteral("     0"))->SetBackground(kSuccessBack).SetFontBold(true), 0, 1);
    statRows->addWidget(&addLabel(statistics, 1122, QStringLiteral("Failure:"))->SetBackground(kFailureBack), 1, 0);
    statRows->addWidget(
        &addLabel(statistics, 1123, QStringLiteral("     0"))->SetBackground(kFailureBack).SetFontBold(true), 1, 1);
    statRows->addWidget(addLabel(statistics, 1085, QStringLiteral("Total :")), 2, 0);
    statRows->addWidget(&addLabel(statistics, 1058, QStringLiteral("     0"))->SetFontBold(true), 2, 1);
    auto addButton = [this](QWidget* parent, int id, const QString& text) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(QString::number(id));
        buttons_[id] = b;
        return b;
    };
    QPushButton* reset = addButton(statistics, 1188, QStringLiteral("Reset"));
    connect(reset, &QPushButton::clicked, this, &CKvProductionView::ResetCounters);
    statRows->addWidget(reset, 0, 2, 3, 1, Qt::AlignVCenter);
    statRows->setColumnStretch(1, 1);
    counters->addWidget(statistics);

    QGroupBox* countDown = addGroup(this, 1007, QString());
    QGridLayout* countRows = RowsOf(countDown);
    countRows->addWidget(addLabel(countDown, 1086, QStringLiteral("Count Down :")), 0, 0);
    countRows->addWidget(&addLabel(countDown, 1192, QStringLiteral("Disabled"))->SetFontBold(true), 0, 1);
    countRows->addWidget(addLabel(countDown, 1133, QStringLiteral("Remains :")), 1, 0);
    countRows->addWidget(&addLabel(countDown, 1146, QStringLiteral("0  of  0"))->SetFontBold(true), 1, 1);
    QPushButton* reload = addButton(countDown, 1189, QStringLiteral("Reload Count Down "));
    connect(reload, &QPushButton::clicked, this, &CKvProductionView::OnReloadCountDown);
    countRows->addWidget(reload, 2, 0, 1, 2, Qt::AlignRight);
    countRows->setColumnStretch(1, 1);
    counters->addWidget(countDown);
    counters->addStretch(1);

    // The information boxes: caption and value labels.
    QGroupBox* project = addGroup(this, 1190, QStringLiteral("Project Info"));
    auto* projectRows = new QGridLayout(project);
    projectRows->setContentsMargins(6, 4, 6, 6);
    projectRows->setSpacing(4);
    left->addWidget(project, 0);

    QGroupBox* windows = addGroup(project, 0, QStringLiteral("Windows Info"));
    QGridLayout* windowsRows = RowsOf(windows);
    windowsRows->addWidget(addLabel(windows, 1214, QStringLiteral("Windows Version:"), true), 0, 0);
    windowsRows->addWidget(addLabel(windows, 1216, QStringLiteral("Unrecognized")), 0, 1);
    windowsRows->setColumnStretch(1, 1);
    projectRows->addWidget(windows, 0, 0, 1, 3);

    const struct Row {
        int caption;
        const char* text;
        int value;
    } memoryRows[] = {{1119, "Type:", 1131}, {1125, "Manufact.:", 1137}, {1120, "Size(KB):", 1132},
                      {1128, "Manu. ID:", 1140}, {1129, "JEDEC ID:", 1141}},
      fileRows[] = {{1082, "Name :", 1055},
                    {1118, "Size:", 1121},
                    {1083, "Checksum(File size) :", 1056},
                    {1087, "Checksum(Chip size) :", 1059},
                    {1134, "CRC32 Checksum(file size):", 1135},
                    {1136, "CRC32 Checksum(chip size):", 1139},
                    {1142, "SA Operations:", 1145}},
      programmerRows[] = {{1143, "Type:", 1144}, {1023, "F/W Version:", 1024}, {1217, "H/W Version:", 1218},
                          {1147, "VCC Status:", 1148}, {1149, "VPP/Acc:", 1150}};
    auto fill = [this](QGroupBox* box, QGridLayout* rows, const Row* begin, const Row* end) {
        int r = 0;
        for (const Row* row = begin; row != end; ++row, ++r) {
            rows->addWidget(addLabel(box, row->caption, QString::fromLatin1(row->text), true), r, 0);
            rows->addWidget(addLabel(box, row->value, QString()), r, 1);
        }
        rows->setColumnStretch(1, 1);
        rows->setRowStretch(r, 1);
    };
    QGroupBox* memory = addGroup(project, 1062, QStringLiteral("Memory Info"));
    QGridLayout* memoryLayout = RowsOf(memory);
    fill(memory, memoryLayout, std::begin(memoryRows), std::end(memoryRows));
    for (int r = 0; r < 5; ++r) memoryLayout->itemAtPosition(r, 1)->widget()->setMinimumWidth(80);
    projectRows->addWidget(memory, 1, 0, 2, 1);
    QGroupBox* file = addGroup(project, 1004, QStringLiteral("File Info"));
    QGridLayout* fileLayout = RowsOf(file);
    fill(file, fileLayout, std::begin(fileRows), std::end(fileRows));
    labels_[1055]->setMinimumWidth(90);
    // The file name reports clicks: the loaded file's path.
    labels_[1055]->SetLink(false, true);
    connect(labels_[1055], &CLabel::linkClicked, this, [this] { OnFileNameClicked(); });
    for (int id : {1134, 1135, 1136, 1139}) labels_[id]->hide();
    projectRows->addWidget(file, 1, 1, 2, 1);

    QGroupBox* io = addGroup(project, 1220, QStringLiteral("IO Info"));
    QGridLayout* ioRows = RowsOf(io);
    ioRows->addWidget(addLabel(io, 1221, QStringLiteral("IO Mode:"), true), 0, 0);
    ioRows->addWidget(addLabel(io, 1219, QString()), 0, 1);
    ioRows->setColumnStretch(1, 1);
    projectRows->addWidget(io, 1, 2);
    QGroupBox* batch = addGroup(project, 1005, QStringLiteral("Batch Config setting"));
    QGridLayout* batchRows = RowsOf(batch);
    int line = 0;
    for (int id : {1151, 1153, 1152, 1154, 1155}) batchRows->addWidget(addLabel(batch, id, QString()), line++, 0);
    batchRows->setRowStretch(line, 1);
    projectRows->addWidget(batch, 2, 2);
    projectRows->setColumnStretch(1, 1);

    // Kept for the connection check, never shown: the programmer box and the device choice.
    QGroupBox* programmer = addGroup(this, 1003, QStringLiteral("Programmer Info"));
    programmer->hide();
    QGridLayout* programmerLayout = RowsOf(programmer);
    fill(programmer, programmerLayout, std::begin(programmerRows), std::end(programmerRows));
    addLabel(this, 1185, QStringLiteral("Choose Device to View Info"))->hide();
    deviceCombo_ = new QComboBox(this);
    deviceCombo_->setObjectName(QStringLiteral("1184"));
    deviceCombo_->hide();

    // The log window.
    QGroupBox* logBox = addGroup(this, 1063, QStringLiteral("Log Window"));
    auto* logLayout = new QVBoxLayout(logBox);
    logLayout->setContentsMargins(6, 4, 6, 6);
    ui::LogListOptions options;
    options.rules = ui::LogRules::Production;
    options.rowLimit = kLogRowLimit;
    options.flushRows = [this](const std::vector<QString>& lines) { appendSavedLog(lines); };
    options.columnHeader = false;  // a report list without a column header
    log_ = new ui::CMyListCtrl(logBox, std::move(options));
    logLayout->addWidget(log_);
    lower->addWidget(logBox, 1);
}

CLabel* CKvProductionView::label(int id) const
{
    auto it = labels_.find(id);
    return it == labels_.end() ? nullptr : it->second;
}

QGroupBox* CKvProductionView::group(int id) const
{
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : it->second;
}

QPushButton* CKvProductionView::button(int id) const
{
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- start-up

void CKvProductionView::OnInitialUpdate()
{
    passCount_ = 0;
    failCount_ = 0;
    countDownEnabled_ = false;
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
    case ID_SAVE_LOG:
        OnSaveLog();
        return;
    case ID_SEARCH_PROGRAMMERS:
        OnSearchProgrammers();
        return;
    case ID_SELECT_CHIP:
        OnSelectMemory();
        return;
    case ID_LOAD_FILE:
        OnLoadFile();
        return;
    case ID_LOAD_PROJECT:
        OnLoadProject();
        return;
    case ID_DOWNLOAD_PROJECT:
        OnDownloadProject();
        return;
    case ID_SET_PROJECT_PATH:
        OnSetProjectPath();
        return;
    case ID_BLANK_CHECK:
    case ID_ERASE:
    case ID_PROGRAM:
    case ID_VERIFY:
    case ID_AUTO_BATCH:
        OnRunCommand(command);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------- run control

void CKvProductionView::OnRunCommand(int command)
{
    if (sites_.SiteCount == 0 && command != ID_LOAD_PROJECT) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!chipTypeSet_ && command != ID_LOAD_PROJECT && command != ID_DOWNLOAD_PROJECT) {
        ShowMessageBox(u"You need to load project to set chip type.", kCaption);
        return;
    }
    if (!engine_) return;
    const bool ready = engine_->readyToRun();
    if (!ready && command != ID_LOAD_PROJECT && command != ID_DOWNLOAD_PROJECT) {
        logOperationAborted();
        return;
    }
    if (command == ID_AUTO_BATCH) tallySites_ = allSites();
    beginCommand(command, kCommandPollMs);
    RunBatch(command);
}

void CKvProductionView::beginCommand(int command, int periodMs)
{
    emit setBusy(1);
    emit operationProgress(0, 50);
    startCommandPoll(command, periodMs);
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
    case ID_AUTO_BATCH:
        engine_->applySettings([](Context::CKovaContext& c) { c.runtime.InvokeFrom = 2; });
        noteRun(engine_->startSites(engine::Operation::Auto, sites_.sites()));
        break;
    case ID_LOAD_PROJECT:
        engine_->loadProject(projectFile_);
        break;
    case ID_DOWNLOAD_PROJECT:  // the path was handed over when it was chosen
        noteRun(engine_->startSites(engine::Operation::ProjectDownload, sites_.sites()));
        break;
    default:
        break;  // the other commands start nothing: their poll ends them at once
    }
    return true;
}

bool CKvProductionView::isCommandEnabled(int command) const
{
    const Context::CKovaContext* c = idleContext();
    const bool demo = c ? c->is_DemoMode : demoMode_;
    switch (command) {
    case ID_DOWNLOAD_PROJECT:
        return downloadAllowed_;
    case ID_BLANK_CHECK:
    case ID_ERASE:
    case ID_PROGRAM:
    case ID_VERIFY:
    case ID_AUTO_BATCH:
        if (!firmwareSupported_ && !demo) return false;
        return !demo;
    case ID_LOAD_PROJECT:
    case ID_SEARCH_PROGRAMMERS:
        return firmwareSupported_ || demo;
    default:
        return true;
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

void CKvProductionView::OnCommandPollTimer(int command)
{
    moveOneQueuedLine();
    if (engineBusy()) return;
    if (command == ID_SELECT_CHIP) {
        // The identification has ended: the choice follows on an idle frame.
        commandPolls_[command]->stop();
        emit operationProgress(1, 0);
        emit setBusy(0);
        finishSelectMemory();
        return;
    }
    engine::WriteProgramLog("CProject::is_operationSuccessful()");
    const engine::EngineStatus status = engine_ ? engine_->status() : engine::EngineStatus{};
    if (status.result && command == ID_LOAD_PROJECT) {
        if (const Context::CKovaContext* c = idleContext();
            c && !chipTypeSet_ && !c->chip.ChipTypeName.empty() && c->chip.ChipJedecID != 0)
            ApplyChipTypeToSites();
        UpdateInfoPanels();
    }
    UpdateFileInfo(false);
    if (auto it = commandPolls_.find(command); it != commandPolls_.end()) it->second->stop();
    log_->AppendLogLines(engine::TakeMessageLines());
    emit operationProgress(1, 0);
    emit setBusy(0);
    // Record lines only for a run on sites that wrote their result codes: a command
    // that ran nothing, a file or a project load would write the last run's again.
    if (command == ID_AUTO_BATCH && record_.good()) tallySites(tallySites_);
    labels_[1148]->SetText(GetVccText());
    labels_[1150]->SetText(GetVppText());
}

void CKvProductionView::moveOneQueuedLine()
{
    const std::u16string line = PopMessageLine();
    if (!line.empty()) log_->AppendLogLines({line});
}

void CKvProductionView::PollStartButtons()
{
    if (!engine_) return;
    const int count = std::min(engine_->programmerCount(), int(lastButtonState_.size()));
    for (int i = 0; i < count; ++i) {
        const int state = engine_->startButtonState(i);
        if (state == 2 || state == lastButtonState_[size_t(i)]) continue;
        if (state == 1) {
            const int site = siteOfProgrammer(i);
            if (site >= 0) noteRun(engine_->startSite(engine::Operation::Auto, {site, i}));
        }
        lastButtonState_[size_t(i)] = state;
    }
}

// ---------------------------------------------------------------- site setup

std::vector<SearchProgrammer> CKvProductionView::searchProgrammers() const
{
    std::vector<SearchProgrammer> list;
    const Context::CKovaContext* c = idleContext();
    for (size_t i = 0; i < programmers_.size(); ++i) {
        SearchProgrammer p;
        p.model = programmers_[i].programmerType;
        p.serial = programmers_[i].serialNumber;
        if (c) {
            p.boardText = c->board[i].ProgrammerName;
            p.quor = c->board[i].Is_Quor;
        }
        list.push_back(p);
    }
    return list;
}

void CKvProductionView::blinkSite(int site)
{
    // Nothing blinks while a run goes on.
    if (!engine_ || engineBusy() || site < 0 || site >= kSiteCount) return;
    const int programmer = sites_.SiteFilter[size_t(site)];
    if (programmer >= 0) noteRun(engine_->startSite(engine::Operation::Blink, {site, programmer}));
}

void CKvProductionView::OnSearchProgrammers()
{
    const Context::CKovaContext* c = idleContext();
    CDlgSearch dialog(sites_, searchProgrammers(), c ? c->CurProductName : std::u16string(),
                      [this](int site) { blinkSite(site); }, this);
    for (int s = 0; s < kSiteCount; ++s) {
        panels_[size_t(s)]->setPicture(SITE_READY);
        siteStatusColor_[size_t(s)] = SiteStatusColor(SITE_READY);
    }
    if (desk::RunModal(dialog) != QDialog::Accepted) return;
    if (engine_)
        engine_->applySettings([name = dialog.productName()](Context::CKovaContext& ctx) { ctx.CurProductName = name; });
    listSites();
}

void CKvProductionView::OnLoadFile()
{
    if (!engine_) {
        AppendLog(QStringLiteral("Error: Operation Canceled"), false);
        AppendLog(QStringLiteral("Device  not detected !"), false);
        return;
    }
    const Context::CKovaContext* current = idleContext();
    if (!current) return;
    // The dialog works on a copy; the choices reach the engine through its settings.
    Context::CKovaContext choice = *current;
    desk::CImageFileLoader dialog(choice, this, desk::ImageLoaderOptions{true});
    if (desk::RunModal(dialog) != QDialog::Accepted) return;
    engine_->applySettings([&choice](Context::CKovaContext& c) {
        c.file.LastLoadedFile = choice.file.LastLoadedFile;
        c.file.LastLoadedFileFormat = choice.file.LastLoadedFileFormat;
        c.file.TruncateToFit = choice.file.TruncateToFit;
        c.file.EraseBeforeLoad = choice.file.EraseBeforeLoad;
        c.file.fillCharacter = choice.file.fillCharacter;
        c.SavedPaths = choice.SavedPaths;
    });
    UpdateFileInfo(true);
    labels_[1055]->SetText(QStringLiteral("Loading..."));
    labels_[1055]->SetFontItalic(true);
    engine_->loadImage(choice.file.LastLoadedFile);
    beginCommand(ID_LOAD_FILE, kSitePollMs);
}

void CKvProductionView::OnSelectMemory()
{
    const bool demo = demoMode_ || (idleContext() && idleContext()->is_DemoMode);
    if (sites_.SiteCount == 0 && !demo) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!engine_ || engineBusy() || commandPollActive(ID_SELECT_CHIP)) return;
    // The chip is read on the engine's worker; the window goes on meanwhile.
    if (engine_->startDetection()) {
        beginCommand(ID_SELECT_CHIP, kCommandPollMs);
        return;
    }
    finishSelectMemory();
}

void CKvProductionView::finishSelectMemory()
{
    if (!engine_) return;
    log_->AppendLogLines(engine::TakeMessageLines());
    const std::vector<memory::memory_id> found = engine_->detectedChips();
    if (found.empty()) {
        AppendLog(QStringLiteral("Warning: Failed to detect type."), true);
        AppendLog(Q(engine_->status().identifyingTrials), true);
    }
    const Context::CKovaContext* c = idleContext();
    if (!c) return;
    memory::memory_id chip;
    {
        desk::CManualDetection dialog(found, *engine_, this, desk::ManualDetectionForm{true, c->chip.ChipTypeName});
        if (desk::RunModal(dialog) != QDialog::Accepted) return;
        chip = dialog.GetSelectedChip();
    }
    // A change of programmers waits while the dialog is open, so the engine is the
    // one the dialog worked on.
    if (!engine_ || engineBusy()) return;
    // Only a chosen chip sets the sites' chip type: "<Not Recognized>" leaves the
    // run commands asking for one.
    const bool isChip = !chip.TypeName.empty();
    if (isChip) {
        chipTypeSet_ = true;
        engine_->applySettings([name = chip.TypeName](Context::CKovaContext& ctx) { ctx.chip.ChipTypeName = name; });
    }
    bool programmerZeroBound = false;
    for (int s = 0; s < sites_.SiteCount && s < kSiteCount; ++s) {
        SetSiteStatus(s, QStringLiteral("Select Chip ..."), SITE_BUSY);
        const int d = siteFilter(s);
        if (isChip && d >= 0) {
            bindChip(chip, d, s);
            programmerZeroBound = programmerZeroBound || d == 0;
        } else {
            SetSiteStatus(s, QStringLiteral("Select Chip ..."), SITE_OK);
        }
    }
    // The engine sizes the image by programmer 0's chip: it gets the choice too when
    // it serves no site (and in demo state, where no site is listed).
    if (isChip && !programmerZeroBound) engine_->chooseChip(chip, 0);
    // The loaded image's chip-size sums, from the image padded with 0xFF to the chip.
    if (isChip && engine_->recomputeImageChecksums()) UpdateFileInfo(false);
    UpdateInfoPanels();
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
    projectFile_ = *path;
    if (engine_) engine_->setProjectPath(*path);
    // The engine reads the file's bytes itself when the run starts (exactly the
    // file's length); here only a file it cannot send is refused.
    switch (desk::CheckProjectFile(*path)) {
    case desk::ProjectFileCheck::CannotOpen:
        ShowMessageBox(u"Can not create Project File!", kCaption);
        return;
    case desk::ProjectFileCheck::Empty:
        ShowMessageBox(u"The size of project file is zero!", kCaption);
        return;
    case desk::ProjectFileCheck::Readable:
        break;
    }
    if (sites_.SiteCount == 0) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!engine_) return;
    engine_->readyToRun();  // reports its reason; the download goes on
    beginCommand(ID_DOWNLOAD_PROJECT, kCommandPollMs);
    RunBatch(ID_DOWNLOAD_PROJECT);
}

void CKvProductionView::OnSetProjectPath()
{
    const std::optional<std::u16string> path = ShowFileDialog(desk::ProjectFileRequest(true));
    if (!path) return;
    projectFile_ = *path;
    if (sites_.SiteCount == 0) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!chipTypeSet_) {
        ShowMessageBox(u"You need to load project to set chip type.", kCaption);
        return;
    }
    if (!engine_) return;
    if (!engine_->readyToRun()) {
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

void CKvProductionView::dragEnterEvent(QDragEnterEvent* event)
{
    desk::AcceptFileDrag(*event);
}

void CKvProductionView::dropEvent(QDropEvent* event)
{
    OnDropFiles(desk::TakeDroppedFiles(*event));
}

void CKvProductionView::OnFileNameClicked()
{
    if (labels_[1055]->text().isEmpty()) {
        ShowMessageBox(u"File has not been loaded", kCaption);
        return;
    }
    const Context::CKovaContext* c = idleContext();
    ShowMessageBox(u"File path : " + (c ? c->file.LastLoadedFile : std::u16string()), kCaption);
}

void CKvProductionView::listSites()
{
    for (CDlgSite* panel : panels_) panel->setProgrammerTexts(QString(), QString(), QString());
    siteTable_->setRowCount(0);
    const Context::CKovaContext* c = idleContext();
    const int count = std::min(int(programmers_.size()), kSiteCount);
    for (int s = 0; s < count && sites_.SiteFilter[size_t(s)] != -1; ++s) {
        const int d = sites_.SiteFilter[size_t(s)];
        if (d < 0 || d >= int(programmers_.size())) break;
        const engine::ProgrammerStatus& p = programmers_[size_t(d)];
        const bool quor = c && c->board[size_t(d)].Is_Quor;
        const bool zell = c && c->board[size_t(d)].Is_Zell;
        setSiteName(s, SiteTableLine(s, p.serialNumber, quor, zell));
        SetSiteStatus(s, QStringLiteral("Search Device ..."), SITE_READY);
        AppendLog(QStringLiteral("Site %1  -  ").arg(s + 1) + Q(p.programmerType), false);
        if (c && c->board[size_t(d)].Is_Varn && KovaVersion::ParseVersionNumbers(p.firmwareVersion)[0] < 4)
            AppendLog(QStringLiteral("Site %1  -  Warning: FW V4.0.0 or earlier, only support 3.5V.").arg(s + 1),
                      false);
        downloadAllowed_ = c && (c->board[size_t(d)].Is_ZellPlus || c->board[size_t(d)].Is_Quor);
        if (engine_) engine_->checkFirmware({s, d});
    }
}

// ---------------------------------------------------------------- site panels

bool CKvProductionView::sitePanelMenuAllowed(int site) const
{
    if (!engine_ || engineBusy() || site < 0 || site >= kSiteCount) return false;
    // The site's own programmer must speak the command set, whatever programmer 0 does.
    const int d = sites_.SiteFilter[size_t(site)];
    return d >= 0 && d < int(programmers_.size()) && programmers_[size_t(d)].firmwareSupported;
}

void CKvProductionView::OnSiteAutoBatch(int site)
{
    if (sites_.SiteCount == 0) {
        ShowMessageBox(u"You need to search and find your programmer.", kCaption);
        return;
    }
    if (!chipTypeSet_) {
        ShowMessageBox(u"You need to load project.", kCaption);
        return;
    }
    if (!engine_ || site < 0 || site >= kSiteCount || sites_.SiteFilter[size_t(site)] == -1) return;
    emit setBusy(1);
    emit operationProgress(0, 50);
    startCommandPoll(ID_AUTO_BATCH, kSitePollMs);
    tallySites_ = {site};
    noteRun(engine_->startSite(engine::Operation::Auto, {site, sites_.SiteFilter[size_t(site)]}));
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
    if (!engine_) return;
    moveOneQueuedLine();
    PollStartButtons();
}

// ---------------------------------------------------------------- site reports

void CKvProductionView::SetSiteStatus(int site, const QString& text, int state)
{
    if (site < 0 || site >= kSiteCount) return;
    std::lock_guard lock(hub().mutex);
    CKvProductionView* view = hub().reporting();
    if (!view) return;
    if (QThread::currentThread() == view->thread()) {
        view->applySiteStatus(site, text, state);
        return;
    }
    QMetaObject::invokeMethod(
        view, [view, site, text, state] { view->applySiteStatus(site, text, state); }, Qt::QueuedConnection);
}

void CKvProductionView::IncrementPassCount()
{
    std::lock_guard lock(hub().mutex);
    if (CKvProductionView* view = hub().reporting()) {
        view->passCount_.fetch_add(1);
        view->showCounts();
    }
}

void CKvProductionView::IncrementFailCount()
{
    std::lock_guard lock(hub().mutex);
    if (CKvProductionView* view = hub().reporting()) {
        view->failCount_.fetch_add(1);
        view->showCounts();
    }
}

void CKvProductionView::UpdateTotalCount()
{
    std::lock_guard lock(hub().mutex);
    if (CKvProductionView* view = hub().reporting()) view->showCounts();
}

void CKvProductionView::DecrementCountDown()
{
    std::lock_guard lock(hub().mutex);
    CKvProductionView* view = hub().reporting();
    if (!view) return;
    int remaining = view->countDownRemaining_.load();
    while (remaining > 0 && !view->countDownRemaining_.compare_exchange_weak(remaining, remaining - 1)) {}
    QMetaObject::invokeMethod(view, [view] { view->showCountDown(); }, Qt::QueuedConnection);
}

void CKvProductionView::showCounts()
{
    // Called under the hub's lock from any thread: one queued refresh at a time,
    // which shows the counts as they are when it runs.
    if (QThread::currentThread() != thread()) {
        if (!countsPosted_.exchange(true))
            QMetaObject::invokeMethod(this, [this] { showCounts(); }, Qt::QueuedConnection);
        return;
    }
    countsPosted_ = false;
    const int pass = passCount_.load();
    const int fail = failCount_.load();
    labels_[1057]->SetText(QStringLiteral("     %1").arg(pass));
    labels_[1123]->SetText(QStringLiteral("     %1").arg(fail));
    labels_[1058]->SetText(QStringLiteral("     %1").arg(pass + fail));
}

void CKvProductionView::showCountDown()
{
    labels_[1146]->SetText(QStringLiteral("%1 of %2").arg(countDownRemaining_.load()).arg(countDownTotal_.load()));
}

void CKvProductionView::SetCountDown(int total, int remaining, bool enabled)
{
    countDownTotal_ = total;
    countDownRemaining_ = remaining;
    countDownEnabled_ = enabled;
    labels_[1192]->SetText(enabled ? QString::number(total) : QStringLiteral("Disabled"));
    showCountDown();
}

void CKvProductionView::ResetCounters()
{
    passCount_ = 0;
    failCount_ = 0;
    for (int id : {1058, 1057, 1123}) labels_[id]->SetText(QStringLiteral("     0"));
}

void CKvProductionView::OnReloadCountDown()
{
    CDlgCountDown dialog(this);
    const int answer = desk::RunModal(dialog);
    if (answer == QDialog::Accepted && dialog.count()) {
        countDownTotal_ = *dialog.count();
        countDownRemaining_ = *dialog.count();
        countDownEnabled_ = true;
        labels_[1192]->SetText(dialog.typed());
        showCountDown();
        return;
    }
    // OK without a count, or Cancel: the count-down is off; the counts stay.
    countDownEnabled_ = false;
    labels_[1192]->SetText(QStringLiteral("Disabled"));
    labels_[1146]->SetText(QStringLiteral("0 of 0"));
}

void CKvProductionView::ensureSiteRow(int site)
{
    while (siteTable_->rowCount() <= site) {
        const int row = siteTable_->rowCount();
        siteTable_->insertRow(row);
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem;
            item->setBackground(c == 0 ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white));
            item->setForeground(c == 0 ? QColor(Qt::white) : QColor(Qt::black));
            siteTable_->setItem(row, c, item);
        }
    }
}

void CKvProductionView::setSiteName(int site, const QString& text)
{
    // Only the eight sites the window shows have a row.
    if (site < 0 || site >= kSiteCount) return;
    ensureSiteRow(site);
    siteTable_->item(site, 0)->setText(text);
}

void CKvProductionView::applySiteStatus(int site, const QString& text, int state)
{
    ensureSiteRow(site);
    siteTable_->item(site, 1)->setText(text);
    CDlgSite* panel = panels_[size_t(site)];
    panel->setPicture(state);
    siteStatusColor_[size_t(site)] = SiteStatusColor(state);
    QTableWidgetItem* status = siteTable_->item(site, 2);
    status->setText(QString::fromLatin1(SiteStatusWord(state)));
    status->setForeground(siteStatusColor_[size_t(site)]);
    const int programmer = siteFilter(site);
    if (programmer >= 0 && size_t(programmer) < programmers_.size()) {
        const engine::ProgrammerStatus& p = programmers_[size_t(programmer)];
        panel->setProgrammerTexts(Q(p.programmerType), Q(p.firmwareVersion), Q(p.hardwareVersion));
    } else {
        panel->setProgrammerTexts(QString(), QString(), QString());
    }
}

int CKvProductionView::siteFilter(int site) const
{
    return site >= 0 && size_t(site) < sites_.SiteFilter.size() ? sites_.SiteFilter[size_t(site)] : -1;
}

void CKvProductionView::setSiteFilter(int site, int programmer)
{
    if (site >= 0 && size_t(site) < sites_.SiteFilter.size()) sites_.SiteFilter[size_t(site)] = programmer;
}

int CKvProductionView::siteOfProgrammer(int programmer) const
{
    if (programmer < 0) return -1;
    for (int site = 0; site < kSiteCount; ++site)
        if (sites_.SiteFilter[size_t(site)] == programmer) return site;
    return -1;
}

// ---------------------------------------------------------------- log and files

void CKvProductionView::AppendLog(const QString& text, bool stamped)
{
    log_->AppendLog(text, stamped);
}

void CKvProductionView::ResetLogList()
{
    log_->ResetLog();
}

void CKvProductionView::appendSavedLog(const std::vector<QString>& lines)
{
    if (savedLogPath_.empty() || lines.empty()) return;
    std::string bytes;
    for (const QString& line : lines) bytes += RecordBytes(line);
    // One append: the file holds every flushed line whole, or (when it cannot be
    // written) nothing of this flush, and logging goes on.
    platform::AppendFile::AppendOnce(platform::PathFromText(savedLogPath_), bytes);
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

void CKvProductionView::OnDestroy()
{
    if (destroyed_) return;
    destroyed_ = true;
    {
        std::lock_guard lock(hub().mutex);
        if (hub().view == this) hub().view = nullptr;
    }
    if (engine_ && log_->rowCount() > 0) appendSavedLog(log_->rowTexts());
    relay_->detach();
    subscription_.reset();
    engine_.reset();  // its workers are joined, its preferences saved
    logTimer_->stop();
    sizeTimer_->stop();
}

bool CKvProductionView::WriteRecordLine(const QString& text)
{
    return record_.append(RecordBytes(FormatTimeStamp(QDateTime::currentDateTime()) + text));
}

void CKvProductionView::TallyResults()
{
    tallySites(allSites());
}

std::vector<int> CKvProductionView::allSites() const
{
    std::vector<int> all;
    for (int site = 0; site < kSiteCount; ++site) all.push_back(site);
    return all;
}

void CKvProductionView::tallySites(const std::vector<int>& sites)
{
    if (!engine_) return;
    const engine::EngineStatus status = engine_->status();
    const QString stamp = FormatTimeStamp(QDateTime::currentDateTime());
    std::string lines;
    for (int site : sites) {
        const int d = siteFilter(site);
        for (const engine::ProgrammerRow& row : status.rows) {
            if (d < 0 || row.programmer != d) continue;
            const QString text = SiteRecordText(site, row.resultCode);
            if (!text.isEmpty()) lines += RecordBytes(stamp + text);
        }
    }
    // The tally reaches the file as one append: every line whole.
    if (!lines.empty()) record_.append(lines);
}

// ---------------------------------------------------------------- engine

bool CKvProductionView::engineBusy() const
{
    return engine_ && engine_->status().busy;
}

Context::CKovaContext* CKvProductionView::idleContext() const
{
    if (!engine_ || engine_->status().busy) return nullptr;
    return &engine_->contextForHandOver();
}

CKvProductionView::EngineMaker& CKvProductionView::EngineMakerSlot()
{
    static EngineMaker maker;
    return maker;
}

void CKvProductionView::SetEngineMaker(EngineMaker maker)
{
    EngineMakerSlot() = std::move(maker);
}

void CKvProductionView::replaceEngine()
{
    subscription_.reset();
    engine_.reset();  // joins the old engine's workers
    const uint64_t generation = ++generation_;
    engine_ = EngineMakerSlot() ? EngineMakerSlot()()
                                : engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                                       engine::EngineMode::Production);
    const engine::EngineStatus status = engine_->status();
    programmers_ = status.programmers;
    if (!status.connected) programmers_.clear();
    firmwareSupported_ = status.firmwareSupported;
    lastButtonState_.fill(1);
    subscription_ = ui::EventRelay::Subscribe(relay_, *engine_, generation);
}

void CKvProductionView::onEngineEvent(uint64_t generation, const engine::EngineEvent& event)
{
    using Kind = engine::EngineEvent::Kind;
    // A device change counts whichever engine saw it. So do a finished site and a
    // programmed chip of a run this window started: a site reports its end just
    // after the engine went idle, and a re-check may replace that engine first. A
    // site's panel text only from the engine that serves the sites now.
    const bool siteEvent =
        event.kind == Kind::SiteFinished || event.kind == Kind::ChipProgrammed || event.kind == Kind::SiteStatusChanged;
    if (siteEvent && !ownRun(event.runId)) return;
    switch (event.kind) {
    case Kind::DeviceChanged:
        OnDeviceChange(event.arrival, event.deviceName);
        break;
    case Kind::SiteFinished:
        if (event.passed)
            IncrementPassCount();
        else
            IncrementFailCount();
        UpdateTotalCount();
        break;
    case Kind::ChipProgrammed:
        DecrementCountDown();
        break;
    case Kind::SiteStatusChanged:
        if (generation == generation_)
            SetSiteStatus(event.site, QString::fromStdU16String(event.text), int(event.state));
        break;
    default:
        break;
    }
}

void CKvProductionView::noteRun(bool started)
{
    // More runs than sites are never under way at once.
    constexpr size_t kKeptRuns = size_t(4 * kSiteCount);
    if (!started || !engine_) return;
    ownRuns_.push_back(engine_->status().runId);
    if (ownRuns_.size() > kKeptRuns) ownRuns_.pop_front();
}

bool CKvProductionView::ownRun(uint64_t runId) const
{
    return runId != 0 && std::find(ownRuns_.begin(), ownRuns_.end(), runId) != ownRuns_.end();
}

// ---------------------------------------------------------------- connection

void CKvProductionView::logStartMessages()
{
    if (!KovaVersion::IsReleaseBuild())
        AppendLog(QString(24, QLatin1Char(' ')) +
                      QStringLiteral("<<Warning: THIS IS AN UNSTABLE INTERNAL BUILD ONLY.  DO NOT RELEASE>>"),
                  false);
    AppendLog(QStringLiteral("Start logging ..."), false);
    AppendLog(QStringLiteral("Checking Windows version ...."), false);
    AppendLog(QStringLiteral("Windows version: ") + Q(KovaVersion::GetWindowsVersionText()), false);
}

void CKvProductionView::CheckUSBConnection()
{
    recheckDue_ = false;
    ResetInfoPanels();
    logStartMessages();
    AppendLog(QStringLiteral("Checking USB connnection ...."), false);
    CreateProject();
    emit showTarget();
    if (Context::CKovaContext* c = idleContext(); c && !c->chip.ChipTypeName.empty() && c->chip.ChipJedecID != 0)
        ApplyChipTypeToSites();
    UpdateInfoPanels();
}

bool CKvProductionView::CreateProject()
{
    replaceEngine();
    savedLogPath_.clear();  // the saved log is chosen anew for each engine
    const engine::EngineStatus status = engine_->status();
    demoMode_ = false;
    auto setDemo = [this] {
        demoMode_ = true;
        engine_->applySettings([](Context::CKovaContext& c) { c.is_DemoMode = true; });
    };
    if (status.connected && !status.firmwareSupported) {
        AppendLog(QStringLiteral("Error: This software Do Not Support the firmware version of your Programmer."),
                  false);
        AppendLog(QStringLiteral("Please contact Kovadesk for more informtion."), false);
        setDemo();
        return false;
    }
    if (status.connected) {
        AppendLog(QStringLiteral("USB OK."), false);
        if (const Context::CKovaContext* c = idleContext()) {
            AppendLog(desk::SupplyLine(c->power.Misc_Vcc, false, false), false);
            AppendLog(SpiClockLine(c->chip.SPIClock), false);
        }
        WriteRecordLine(QStringLiteral("USB communication = true"));
        engine_->resetLeds();
        return true;
    }
    AppendLog(QStringLiteral("Error: Hardware initialization failed."), false);
    AppendLog(QStringLiteral("Hint: USB connection might not be working."), false);
    AppendLog(QStringLiteral("Hint: Programmer might not be present.."), false);
    WriteRecordLine(QStringLiteral("USB communication = false"));
    setDemo();
    return false;
}

QWidget* CKvProductionView::searchWindow() const
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QLatin1String(kSearchTitle)) return w;
    return nullptr;
}

bool CKvProductionView::otherDialogOpen() const
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->windowTitle() != QLatin1String(kSearchTitle);
}

void CKvProductionView::OnDeviceChange(bool arrival, const std::string& deviceName)
{
    // Once the last programmer has gone the program is ending: later changes
    // (the other removals of the same moment) start nothing.
    if (!IsProgrammerInterfaceName(deviceName) || quitRequested_) return;
    if (arrival)
        AppendLog(QStringLiteral("A Kovatron Programmer is plugged in, please wait while initilising ... "), false);
    // The last programmer gone: the engine's workers are joined, then the program
    // ends (under a dialog that holds the engine's data, once it has closed).
    if (!arrival && !otherDialogOpen() && engine_ && engine_->connectedProgrammers() == 0) {
        endForLastRemoval();
        return;
    }
    // Sites may still run on the programmers that stay, a run may wait for its
    // poll to write its record lines, and a dialog may hold the engine's data: the
    // re-check then waits until the engine is idle, the run closed and the dialog
    // gone, so no running site loses its engine or its numbering, and no site its
    // record line.
    if (engineBusy() || anyCommandOpen() || otherDialogOpen()) {
        recheckDue_ = true;
        return;
    }
    runRecheck();
}

void CKvProductionView::endForLastRemoval()
{
    recheckDue_ = false;
    subscription_.reset();
    engine_.reset();  // joins the workers
    quitRequested_ = true;
    emit quit();
}

void CKvProductionView::runRecheck()
{
    recheckDue_ = false;
    QWidget* search = searchWindow();
    if (search)
        for (size_t i = 0; i < sites_.SiteFilter.size(); ++i) sites_.SiteFilter[i] = int32_t(i);
    sites_.SiteCount = kSiteCount;
    relay_ = std::make_shared<ui::EventRelay>(
        this, [this](uint64_t generation, const engine::EngineEvent& event) { onEngineEvent(generation, event); });
    CheckUSBConnection();
    if (programmers_.empty() || !engine_->status().connected) {
        endForLastRemoval();
        return;
    }
    sites_.SiteCount = std::min(int(programmers_.size()), kSiteCount);
    if (search) {
        // The open search lists the programmers of the new engine.
        if (auto* dialog = qobject_cast<CDlgSearch*>(search)) dialog->setProgrammers(searchProgrammers());
        if (auto* rescan = search->findChild<QPushButton*>(QStringLiteral("3"))) rescan->click();
        return;
    }
    emit issueCommand(ID_SEARCH_PROGRAMMERS);
}

// ---------------------------------------------------------------- information boxes

void CKvProductionView::ResetInfoPanels()
{
    ResetLogList();
    static const int kCaptions[] = {1119, 1125, 1120, 1128, 1129, 1214, 1143, 1147, 1023, 1217, 1149,
                                    1082, 1083, 1118, 1087, 1136, 1134, 1142};
    static const int kValues[] = {1131, 1137, 1132, 1140, 1141, 1216, 1144, 1148, 1024, 1218, 1150,
                                  1055, 1056, 1121, 1059, 1139, 1135, 1145};
    for (int id : kCaptions) labels_[id]->SetFontBold(true);
    for (int id : kValues) {
        labels_[id]->SetTextColor(kValueBlue);
        labels_[id]->SetText(QString());
    }
    ShowBatchOperations();
}

bool CKvProductionView::UpdateInfoPanels()
{
    if (!engine_) return false;
    const engine::EngineStatus status = engine_->status();
    const engine::ProgrammerStatus first = status.programmers.empty() ? engine::ProgrammerStatus{} : status.programmers.front();
    ui::SetMainWindowTitle(window(), first.productName.empty() ? QString()
                                                               : QStringLiteral("for ") + Q(first.productName) +
                                                                     QStringLiteral(" "));
    groups_[1062]->setTitle(QStringLiteral("Memory Info"));
    groups_[1004]->setTitle(QStringLiteral("File Info"));
    labels_[1120]->SetText(QStringLiteral("Size(KB):"));
    groups_[1062]->show();
    for (int id : {1119, 1125, 1120, 1128, 1129, 1131, 1137, 1132, 1140, 1141}) labels_[id]->show();
    labels_[1216]->SetText(Q(KovaVersion::GetWindowsVersionText()));
    const memory::memory_id& chip = first.chip;
    labels_[1131]->SetText(Q(chip.TypeName));
    labels_[1137]->SetText(Q(chip.Manufacturer));
    labels_[1132]->SetText(chip.ChipSizeInByte == 0 ? QString() : QString::number(chip.ChipSizeInByte / 1024));
    labels_[1140]->SetText(HexText2(chip.ManufactureID, false));
    labels_[1141]->SetText(HexText6(chip.JedecDeviceID));
    ShowStandaloneOperations();
    for (int id : {1134, 1135, 1136, 1139}) labels_[id]->show();
    labels_[1134]->SetText(QStringLiteral("CRC32 Checksum(file size):"));
    labels_[1136]->SetText(QStringLiteral("CRC32 Checksum(chip size):"));
    labels_[1144]->SetText(Q(first.programmerType));
    labels_[1024]->SetText(Q(first.firmwareVersion));
    labels_[1218]->SetText(Q(first.hardwareVersion));
    labels_[1148]->SetText(GetVccText());
    labels_[1150]->SetText(GetVppText());
    if (status.image.fileName.empty()) UpdateFileInfo(true);
    ShowIoInfo();
    ShowBatchOperations();
    return true;
}

void CKvProductionView::UpdateFileInfo(bool blank)
{
    const Context::CKovaContext* c = blank ? nullptr : idleContext();
    const Context::CFileContext file = c ? c->file : Context::CFileContext{};
    const bool show = c != nullptr;
    const std::u16string& path = file.CurrentFileInBuffer;
    const size_t cut = path.find_last_of(u"/\\");
    labels_[1055]->SetText(show ? Q(cut == std::u16string::npos ? path : path.substr(cut + 1)) : QString());
    labels_[1055]->SetFontItalic(false);
    labels_[1056]->SetText(show ? HexText8(file.checksum) : QString());
    labels_[1059]->SetText(show ? HexText8(file.checksumChipSize) : QString());
    labels_[1121]->SetText(show ? HexText2(file.size, true) : QString());
    labels_[1135]->SetText(show ? HexText8(file.crc32) : QString());
    labels_[1139]->SetText(show ? HexText8(file.crc32ChipSize) : QString());
}

void CKvProductionView::ShowBatchOperations()
{
    const Context::CKovaContext* c = idleContext();
    if (!c) return;
    const uint8_t option = c->is_NandChip ? c->BatchNand_ProductionOption : c->Batch_ProductionOption;
    const auto lines = BatchOperationLines(option, c->is_NandChip, c->BatchNand_ForceErase);
    const int ids[5] = {1151, 1153, 1152, 1154, 1155};
    for (int i = 0; i < 5; ++i) {
        labels_[ids[i]]->SetTextColor(kValueBlue);
        labels_[ids[i]]->SetText(lines[size_t(i)]);
    }
}

void CKvProductionView::ShowStandaloneOperations()
{
    const Context::CKovaContext* c = idleContext();
    if (!c) return;
    const uint8_t option = c->is_NandChip ? c->BatchNand_ProductionOption : c->Batch_ProductionOption;
    labels_[1145]->SetTextColor(kValueBlue);
    labels_[1145]->SetText(StandaloneOperationsText(option));
}

void CKvProductionView::ShowIoInfo()
{
    groups_[1220]->setTitle(QStringLiteral("IO Info"));
    groups_[1220]->show();
    labels_[1221]->show();
    labels_[1219]->SetTextColor(kValueBlue);
    labels_[1219]->SetText(GetIoModeText());
}

QString CKvProductionView::GetIoModeText() const
{
    const Context::CKovaContext* c = idleContext();
    return c ? IoModeText(c->chip.Program_IOMode, c->targetFlash[0]) : IoModeText(0, 0);
}

QString CKvProductionView::GetVccText() const
{
    const Context::CKovaContext* c = idleContext();
    return VccText(c ? c->power.Misc_Vcc : 0, engine_ && engine_->status().vccOn);
}

QString CKvProductionView::GetVppText() const
{
    const Context::CKovaContext* c = idleContext();
    return desk::FormatVppStatusText(c ? c->power : Context::CPowerContext{}, engine_ && engine_->status().vppOn);
}

void CKvProductionView::ApplyChipTypeToSites()
{
    if (!engine_ || engine_->status().busy || programmers_.empty()) return;
    const Context::CKovaContext& c = engine_->contextForHandOver();
    const QString name = Q(c.chip.ChipTypeName);
    const std::u16string model = programmers_.front().programmerType;
    std::optional<memory::memory_id> chip;
    for (bool nor : {engine_->status().chipListIsNor, !engine_->status().chipListIsNor}) {
        for (const memory::memory_id& candidate : CChipInfoDb::GetChipList(nor, model))
            if (Q(candidate.TypeName).compare(name, Qt::CaseInsensitive) == 0) {
                chip = candidate;
                break;
            }
        if (chip) break;
    }
    if (!chip) return;
    engine_->setChipListIsNor(true);
    for (int programmer = 0; programmer < int(programmers_.size()); ++programmer) {
        // Each programmer gets the chip; a site's line and panel name the site the
        // programmer serves (the site order may differ from the programmers').
        bindChip(*chip, programmer, siteOfProgrammer(programmer));
        chipTypeSet_ = true;
    }
}

void CKvProductionView::bindChip(const memory::memory_id& chip, int programmer, int site)
{
    engine_->chooseChip(chip, programmer);
    if (site < 0) return;
    AppendLog(QStringLiteral("Site %1  -  Type ").arg(site + 1) + Q(chip.TypeName) + QStringLiteral(" is applied"),
              false);
    SetSiteStatus(site, QStringLiteral("Select Chip ..."), SITE_OK);
}

}  // namespace kova::production
