/*
 * Runs the working area of the main window by tying one engine at a time to the log, the
 * information panels and the toolbar signals. OnInitialUpdate makes the first connection; a
 * plug-in event makes a later one, put off while a dialog or an operation is using the engine. A
 * command passes the enable rules, starts the engine's work and is then followed by its own timer
 * until the engine is idle. A chip detection ends through an engine event instead, matched by
 * generation and run id. The engine's context is read while it is idle, and callers supply a
 * fallback for the rest of the time.
 */
#include "KovadeskView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "ChipChooser.h"
#include "FileDrop.h"
#include "ChipInfoDb.h"
#include "CommandIds.h"
#include "InfoPanels.h"
#include "Label.h"
#include "LogPanel.h"
#include "UserPrompt.h"
#include "kova/platform/AtomicFileWriter.h"
#include "kova/platform/Folders.h"
#include "kova/platform/ModuleVersion.h"
#include "kova/platform/TextCodec.h"

namespace kova::desk {

namespace {

// The log timer does more than collect lines: the waiting reconnection, the start button and the
// command states are served at this pace too, so a change here shifts them together.
constexpr int kLogPollMs = 200;
constexpr int kKeepSizeMs = 300;
// Runs once after a successful connection, because the detect timer stops itself on its first
// tick.
constexpr int kDetectChipMs = 1000;
// How often a running command is checked for its end; a firmware update is checked every 500 ms
// instead.
constexpr int kCommandPollMs = 600;
// Sent with operationProgress when a command begins; the end of the command sends 0 in its place.
constexpr int kProgressPeriodMs = 50;
constexpr int kFrameWidth = 1040;
constexpr int kFrameMaxHeight = 820;
constexpr int kFrameMinHeight = 300;

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// OnRun lets these commands through even when the engine reports that it is not ready to run a
// chip operation.
bool IsProjectCommand(int command)
{
    return command == ID_LOAD_PROJECT || command == ID_SAVE_PROJECT || command == ID_DOWNLOAD_PROJECT;
}

// A firmware version above "7.0.1", compared number by number.
bool VersionAbove701(const std::u16string& version)
{
    // A missing part counts as 0, and so does one that is not a number, since toInt gives 0 for
    // it. "7.0" is read as 7.0.0 and is not above; "7.1" is decided at its second part and is
    // above.
    const QStringList parts = Q(version).split(QLatin1Char('.'));
    const int reference[3] = {7, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const int value = i < parts.size() ? parts[i].toInt() : 0;
        if (value != reference[i]) return value > reference[i];
    }
    for (int i = 3; i < parts.size(); ++i)
        if (parts[i].toInt() > 0) return true;
    return false;
}

// The operation buttons the settings offer: bit i for blank check, erase,
// program, verify, batch.
int ToolbarMask(const Context::CKovaContext& c)
{
    // The order of this array fixes the bit numbers, so it must stay in step with the receiver of
    // rebuildToolbar. With blank check and program alone enabled the mask is 1 + 4 = 5.
    const bool icons[5] = {c.EnableIcon_Blank, c.EnableIcon_Erase, c.EnableIcon_Program, c.EnableIcon_Verify,
                           c.EnableIcon_Batch};
    int mask = 0;
    for (int i = 0; i < 5; ++i) mask |= icons[i] ? (1 << i) : 0;
    return mask;
}

// Counts the zero bits among the five button bits: mask 5 gives 3, and the full mask 0x1F gives 0.
int ClearedButtons(int mask)
{
    int cleared = 0;
    for (int i = 0; i < 5; ++i) cleared += (mask >> i) & 1 ? 0 : 1;
    return cleared;
}

}  // namespace

// The first matching rule wins, so the order matters. The two commands tested first have
// conditions of their own and skip the later rules; a project download, for instance, is not held
// back by demo mode. The range tests rely on the numeric order of the command ids, so an operation
// command added outside ID_BLANK_CHECK to ID_LAST_OPERATION_COMMAND would count as unruled and
// stay enabled while the engine is busy.
bool CommandEnabled(int command, const CommandState& state)
{
    if (command == ID_DEMO_PROGRAMMER_TYPE) return state.demoMode;
    if (command == ID_DOWNLOAD_PROJECT) return state.standaloneDownload && !state.busy;
    const bool ruled = command == ID_ADVANCED_SETTINGS || command == ID_LOAD_PROJECT ||
                       command == ID_SAVE_PROJECT ||
                       (command >= ID_BLANK_CHECK && command <= ID_LAST_OPERATION_COMMAND);
    if (!ruled) return true;
    // Nothing that starts work or opens the engine's data while an operation runs
    // (also one the programmer's start button began).
    if (state.busy) return false;
    // Demo mode blocks the chip operations from blank check to batch but leaves the other ruled
    // commands, such as the settings and loading a file, available. It is tested before the
    // firmware because both a missing programmer and an unsupported firmware lead to demo mode.
    if (state.demoMode) return !(command >= ID_BLANK_CHECK && command <= ID_AUTO);
    return state.firmwareSupported;
}

// Looks for the name anywhere in the text and in any case, so a manufacturer with a suffix, such
// as "SILICONBLUE Corp", matches as well.
bool IsSiliconBlue(const std::u16string& manufacturer)
{
    return Q(manufacturer).trimmed().contains(QStringLiteral("SiliconBlue"), Qt::CaseInsensitive);
}

// The relay carries the engine's events to onEngineEvent together with the generation they were
// subscribed under. It is shared with the subscription, so OnDestroy detaches it before the engine
// goes. No engine exists yet when the constructor ends, which is why the other methods test
// engine_ first.
KovadeskView::KovadeskView(std::unique_ptr<DeskDialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)), relay_(std::make_shared<kova::ui::EventRelay>(
          this, [this](uint64_t generation, const engine::EngineEvent& event) { onEngineEvent(generation, event); }))
{
    setObjectName(QStringLiteral("101"));
    engine::OpenProgramLog("TQEngineer");
    engine::WriteProgramLog("CKovadeskView::CKovadeskView()");

    panels_ = new InfoPanels(this);
    panels_->setFixedWidth(340);
    // The label belongs to the panels; the view keeps a plain pointer to it for the "Loading..."
    // text and for the click that shows the path.
    fileName_ = panels_->label(ID_FILE_NAME_LABEL);
    fileName_->SetMailLink(false, true);
    fileName_->setProperty("controlId", ID_FILE_NAME_LABEL);
    connect(fileName_, &CLabel::linkClicked, this, [this](int) { OnFileNameClicked(); });

    detecting_ = new QLabel(QStringLiteral("Detecting Chip..."), this);
    detecting_->setObjectName(QStringLiteral("1298"));
    detecting_->hide();

    ui::LogListOptions logOptions;
    // The program's log file takes narrow text: each character cut to its low 8 bits.
    logOptions.copyLine = [](const QString& text) {
        // For example U+4E2D is written as the single byte 0x2D, while characters up to U+00FF
        // keep their value.
        std::string narrow;
        narrow.reserve(size_t(text.size()));
        for (QChar c : text) narrow.push_back(char(c.unicode() & 0xFF));
        engine::WriteProgramLog(narrow);
    };
    log_ = new CMyListCtrl(this, std::move(logOptions));
    auto* left = new QVBoxLayout;
    left->addWidget(detecting_);
    left->addWidget(log_, 1);
    // The panels scroll when the window is lower than they are (a 768-pixel screen).
    auto* panelFrame = new QScrollArea(this);
    panelFrame->setObjectName(QStringLiteral("panelFrame"));
    panelFrame->setWidget(panels_);
    panelFrame->setWidgetResizable(true);
    panelFrame->setFrameShape(QFrame::NoFrame);
    panelFrame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar's width is reserved in advance. The panels thus keep their full 340 pixels when the
    // vertical bar appears, which matters because horizontal scrolling is switched off.
    panelFrame->setFixedWidth(panels_->width() + panelFrame->verticalScrollBar()->sizeHint().width());
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(panelFrame);
    setAcceptDrops(true);

    // Of the three timers this one alone starts here. The size timer must wait until
    // OnInitialUpdate has recorded the frame's size, and the detect timer until a programmer is
    // connected.
    logTimer_ = new QTimer(this);
    connect(logTimer_, &QTimer::timeout, this, &KovadeskView::OnLogPollTimer);
    logTimer_->start(kLogPollMs);
    sizeTimer_ = new QTimer(this);
    connect(sizeTimer_, &QTimer::timeout, this, &KovadeskView::OnKeepSizeTimer);
    detectTimer_ = new QTimer(this);
    connect(detectTimer_, &QTimer::timeout, this, &KovadeskView::OnDetectChipTimer);
}

// The program log is closed last because OnDestroy still appends the engine's final lines, and the
// log list copies its lines to that file.
KovadeskView::~KovadeskView()
{
    engine::WriteProgramLog("CKovadeskView::~CKovadeskView()");
    OnDestroy();
    engine::CloseProgramLog();
}

// Can be called more than once; ended_ lets the first call do the work. The timers stop and the
// relay is detached before the engine is released, so that neither calls back into a view that is
// going down. The queued lines are taken last, to catch what the engine wrote while it ended.
void KovadeskView::OnDestroy()
{
    if (ended_) return;
    ended_ = true;
    logTimer_->stop();
    sizeTimer_->stop();
    detectTimer_->stop();
    for (auto& [command, timer] : commandTimers_) timer->stop();
    detection_ = Detection::None;
    reconnectPending_ = false;
    relay_->detach();
    subscription_.reset();
    engine_.reset();  // its workers are joined, its programmer closed, its preferences saved
    // A new generation makes an OperationFinished event from the released engine fail the
    // comparison in onEngineEvent.
    ++generation_;
    log_->AppendQueuedLines();
}

// ---------------------------------------------------------------- engine access

bool KovadeskView::engineBusy() const
{
    return engine_ && engine_->status().busy;
}

// Returns false without an engine, and otherwise passes on the engine's own answer. Callers here
// ignore a refusal, so a setting that must not be lost needs this result checked.
bool KovadeskView::changeContext(const std::function<void(Context::CKovaContext&)>& change)
{
    return engine_ && engine_->applySettings(change);
}

// Callers choose a fallback that does no harm for the moment: 0x1F shows all five operation
// buttons, and an empty text leaves a name open. A result equal to the fallback therefore does not
// tell whether the context was read. The value is returned by copy, so nothing keeps pointing into
// the context once an operation starts.
template <typename T>
T KovadeskView::readContext(const std::function<T(const Context::CKovaContext&)>& read, T fallback) const
{
    // The context is handed over only while the engine is idle.
    if (!engine_ || engine_->status().busy) return fallback;
    return read(engine_->contextForHandOver());
}

// The first programmer's chip, or a default record when there is no engine or no programmer.
// Callers recognise a missing chip by its empty type name or its size of 0.
memory::memory_id KovadeskView::chip0() const
{
    if (!engine_) return {};
    const engine::EngineStatus status = engine_->status();
    return status.programmers.empty() ? memory::memory_id{} : status.programmers.front().chip;
}

int KovadeskView::engineProgress() const
{
    return engine_ ? engine_->status().progressPercent : 0;
}

// While an operation runs the context is not available and 100 is returned, which fits the
// percentage that engineProgress reports.
int KovadeskView::engineProgressMax() const
{
    return readContext<int>([](const Context::CKovaContext& c) { return int(c.chip.progressMax); }, 100);
}

void KovadeskView::resetEngineProgress()
{
    if (engine_) engine_->resetProgress();
}

uint32_t KovadeskView::chipTimeoutSeconds() const
{
    return engine_ ? chip0().Timeout : 0;
}

void KovadeskView::setRegionOption(int region)
{
    changeContext([region](Context::CKovaContext& c) { c.Batch_RegionOption = region; });
}

// The old subscription and engine are gone before the new engine is created, so two engines do not
// hold the programmer at the same time. The generation is raised before subscribing, and events of
// the new engine carry the new number. Callers must make sure that no dialog or worker is using
// the old engine.
void KovadeskView::replaceEngine(int target)
{
    subscription_.reset();
    engine_.reset();
    const uint64_t generation = ++generation_;
    engine_ = engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_MODE(target));
    subscription_ = kova::ui::EventRelay::Subscribe(relay_, *engine_, generation);
}

// Device changes are handled whatever their generation, because plugging in or out concerns the
// program and not one engine. The end of a detection is tied to both the generation and the run
// id, since a new engine could use a run id that an earlier one used too.
void KovadeskView::onEngineEvent(uint64_t generation, const engine::EngineEvent& event)
{
    switch (event.kind) {
    case engine::EngineEvent::Kind::DeviceChanged:
        OnDeviceChange(event.arrival, event.deviceName);
        break;
    case engine::EngineEvent::Kind::OperationFinished:
        // Only the end of the detection this view started ends it: a late end of an
        // earlier run is not it.
        if (generation == generation_ && detection_ != Detection::None && event.runId == detectionRun_)
            finishDetection();
        emit commandStatesChanged();
        break;
    case engine::EngineEvent::Kind::MessageQueued:
    case engine::EngineEvent::Kind::SiteStatusChanged:
    case engine::EngineEvent::Kind::SiteFinished:
    case engine::EngineEvent::Kind::ChipProgrammed:
        break;  // the log timer collects lines; sites are the production window's
    }
}

// Uses two sources: the view's own count covers the calls wrapped in a ModalScope, and Qt's active
// modal widget covers dialogs opened elsewhere in the program.
bool KovadeskView::modalOpen() const
{
    return modalDepth_ > 0 || QApplication::activeModalWidget() != nullptr;
}

namespace {

// Counts a dialog the view has open, so that a reconnection waits for its end.
class ModalScope {
public:
    // Counting instead of setting a flag keeps the state right when one dialog is opened from
    // within another: the depth goes 1, 2, 1, 0. The destructor lowers it on early returns and
    // exceptions as well.
    explicit ModalScope(int& depth) : depth_(depth) { ++depth_; }
    ~ModalScope() { --depth_; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    int& depth_;
};

}  // namespace

// ---------------------------------------------------------------- connection

void KovadeskView::OnInitialUpdate()
{
    // Connects before the frame is placed. When this ends in the demo model dialog, the placing
    // below waits until that dialog has returned.
    ConnectProgrammer(0);
    // Without its chip database the program can neither detect nor list a chip:
    // the log says why at once.
    if (const CChipInfoDb database(true, true, u""); !database.IsLoaded())
        AppendLog(QStringLiteral("Error: The chip database %1 cannot be read.").arg(Q(database.DbPath())), true);
    QWidget* frame = window();
    const QScreen* screen = frame->screen() ? frame->screen() : QApplication::primaryScreen();
    const QRect full = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    // The frame's own width, but never wider than the screen (a 1024-pixel screen
    // holds the whole window with its borders).
    const QSize borders = frame->frameGeometry().size() - frame->geometry().size();
    // With 16 pixels of borders, a 1280-pixel screen gives the full 1040, and a 1024-pixel screen
    // gives 1008. The result is kept in frameWidth_, the width the size timer goes back to.
    frameWidth_ = std::max(kFrameMinHeight, std::min(kFrameWidth, full.width() - borders.width()));
    int height = full.height() - borders.height();
    const int left = std::max(0, (full.width() - frameWidth_) / 2);
    const int top = std::max(0, (full.height() - height - 30) / 2);
    height = std::min(height, kFrameMaxHeight);
    frame->setGeometry(left, top, frameWidth_, height);
    // Recorded before the size timer starts, so its first tick finds nothing changed unless the
    // user has already resized the frame.
    recordedWidth_ = frameWidth_;
    recordedHeight_ = height;
    sizeTimer_->start(kKeepSizeMs);
}

// Builds a fresh connection: resets the log and panels, replaces the engine, then settles on
// normal or demo mode and tells the main window what to show. Returns true when a programmer with
// supported firmware answered. It must not be called while a dialog is open or an operation runs,
// because it releases the current engine; OnDeviceChange and OnLogPollTimer check this first.
bool KovadeskView::ConnectProgrammer(int target)
{
    reconnectPending_ = false;
    detecting_->hide();
    ResetPanels();
    if (!KovaVersion::IsReleaseBuild())
        AppendLog(QStringLiteral("                        <<Warning: THIS IS AN UNSTABLE INTERNAL BUILD ONLY.  DO NOT "
                                 "RELEASE>>"),
                  false);
    AppendLog(QStringLiteral("Welcome to Kovatron ") + Q(KovaVersion::GetVersionText(false)), true);
    AppendLog(QStringLiteral("Start logging ..."), true);
    AppendLog(QStringLiteral("Checking Windows version ...."), true);
    // One engine per connection: it opens the programmer and initialises the board.
    detection_ = Detection::None;
    // A detection planned for the old connection must not fire on the new engine; the timer is
    // started again below if the connection succeeds.
    detectTimer_->stop();
    connected_ = false;
    replaceEngine(target);
    AppendLog(QStringLiteral("Windows version: ") + Q(KovaVersion::GetWindowsVersionText()), true);
    AppendLog(QStringLiteral("Checking USB connction ...."), true);

    // A snapshot taken before the demo dialog. The decisions below on the radios and the
    // stand-alone download use the state at connection time.
    const engine::EngineStatus status = engine_->status();
    bool result = false;
    if (!status.connected) {
        AppendLog(QStringLiteral("Error: Hardware initialization failed."), true);
        AppendLog(QStringLiteral("Hint: USB connection might not be working."), true);
        AppendLog(QStringLiteral("Hint: Programmer might not be present.."), true);
        changeContext([](Context::CKovaContext& c) { c.is_DemoMode = true; });
    } else {
        // Set even when the firmware turns out to be unsupported: the programmer is present, so a
        // further plug-in event counts as a second one.
        connected_ = true;
        if (!status.firmwareSupported) {
            AppendLog(QStringLiteral("Error: This software Do Not Support the firmware version of your Programmer."),
                      true);
            AppendLog(QStringLiteral("Please contact Kovadesk for more informtion."), true);
            changeContext([](Context::CKovaContext& c) { c.is_DemoMode = true; });
        } else {
            changeContext([](Context::CKovaContext& c) { c.is_DemoMode = false; });
            AppendLog(QStringLiteral("USB OK."), true);
            // The detection is started by a timer and not called here, so this method can finish
            // its signals and the window can show the label first.
            detectTimer_->start(kDetectChipMs);
            QFont font(QStringLiteral("Arial"));
            font.setPixelSize(20);
            font.setBold(true);
            detecting_->setFont(font);
            detecting_->show();
            result = true;
        }
    }
    if (!result) {
        ModalScope scope(modalDepth_);
        dialogs_->chooseDemoModel(this, *engine_);
    }

    struct Shown {
        int target, region, batch, mask;
    };
    // Read after the demo model dialog, so a choice made there is already included, and in one
    // step, so that the four values belong together. If the context cannot be read, the requested
    // target and a full toolbar are shown.
    const Shown shown = readContext<Shown>(
        [](const Context::CKovaContext& c) {
            return Shown{c.targetFlash[0], c.Batch_RegionOption, c.Batch_SelectedOption, ToolbarMask(c)};
        },
        Shown{target, 0, 0, 0x1F});
    emit showTarget(shown.target, shown.region);
    UpdateInfo();
    emit targetRadios(status.connected && status.firmwareSupported, shown.batch);

    if (!status.programmers.empty()) {
        // A Quor keeps projects for stand-alone use; a Zell above 7.0.1 only on its
        // memory card, so the card must answer.
        const engine::ProgrammerStatus& p = status.programmers.front();
        // The conditions run from cheap to costly: the memory card is asked for only when the type
        // and the version already allow it.
        if (p.programmerType == u"Quor" ||
            (p.programmerType == u"Zell" && VersionAbove701(p.firmwareVersion) && engine_->hasStandaloneMemory()))
            standaloneDownload_ = true;
    }
    emit rebuildToolbar(shown.mask, ClearedButtons(shown.mask));
    emit commandStatesChanged();
    return result;
}

void KovadeskView::RebuildToolbar()
{
    const int mask = readContext<int>([](const Context::CKovaContext& c) { return ToolbarMask(c); }, 0x1F);
    emit rebuildToolbar(mask, ClearedButtons(mask));
}

// detection_ is set before the start, because the end event is ignored while it is None. If the
// start fails no event will come, so the state and the label are taken back here.
void KovadeskView::DetectAfterPlugIn()
{
    engine::WriteProgramLog("StartToProjectAndAutoDetectChip()");
    AppendLog(QStringLiteral("Detecting Chip ...."), true);
    detection_ = Detection::AfterPlugIn;
    if (!startDetection()) {
        detection_ = Detection::None;
        detecting_->hide();
        AppendLog(QStringLiteral("Warning: device unrecognizable or not found."), true);
    }
    emit commandStatesChanged();
}

// Needs an engine; callers test engine_ first. The type name is captured by copy for the change,
// and a chip without a name leaves the stored one alone, so preferredChipType can still offer the
// earlier name.
void KovadeskView::applyDetectedChip(const memory::memory_id& chip)
{
    engine_->chooseChip(chip, 0);
    if (!chip.TypeName.empty())
        changeContext([name = chip.TypeName](Context::CKovaContext& c) { c.chip.ChipTypeName = name; });
}

// The current chip's name comes first, then the name stored in the context. ChooseDetectedChip
// receives it together with the detected candidates.
std::u16string KovadeskView::preferredChipType() const
{
    const std::u16string current = chip0().TypeName;
    if (!current.empty()) return current;
    return readContext<std::u16string>([](const Context::CKovaContext& c) { return c.chip.ChipTypeName; }, {});
}

// Remembers the run id of the detection just started, which onEngineEvent needs to recognise its
// end. The caller sets detection_ beforehand and handles a false result.
bool KovadeskView::startDetection()
{
    if (!engine_ || !engine_->startDetection()) return false;
    detectionRun_ = engine_->status().runId;
    return true;
}

void KovadeskView::finishDetection()
{
    const Detection kind = detection_;
    // Cleared before any dialog opens. Otherwise the commands would stay disabled as busy, and a
    // further end event could enter this method again.
    detection_ = Detection::None;
    const std::vector<memory::memory_id> found = engine_->detectedChips();
    detecting_->hide();
    struct Supply {
        int code;
        bool adjustable;
    };
    // A function and not a value, because the supply has to be read after the chosen chip has been
    // applied.
    auto supply = [this] {
        return readContext<Supply>(
            [](const Context::CKovaContext& c) { return Supply{c.power.Misc_Vcc, c.power.Misc_ApplyAdjVcc}; },
            Supply{0, false});
    };

    if (kind == Detection::AfterPlugIn) {
        if (found.empty()) {
            AppendLog(QStringLiteral("Warning: device unrecognizable or not found."), true);
        } else {
            // Optional, since the user may close the choice without picking a chip; the current
            // chip then stays. The inner block ends the modal scope before the result is used.
            std::optional<memory::memory_id> chosen;
            {
                ModalScope scope(modalDepth_);
                chosen = kova::ChooseDetectedChip(found, preferredChipType());
            }
            if (chosen && engine_) {
                applyDetectedChip(*chosen);
                AppendLog(QStringLiteral("Current Type: ") + Q(chip0().TypeName), true);
            }
        }
        // Tested again because the view may have ended and released its engine while the choice
        // was open.
        if (!engine_) return;
        const Supply s = supply();
        AppendLog(SupplyLine(s.code, s.adjustable, true), true);
        UpdateInfo();
        emit commandStatesChanged();
        return;
    }

    // The chip selection: the trial lines first, then the selection dialog. Without
    // a programmer nothing was tried, so no failure is reported.
    log_->AppendQueuedLines();
    const bool nothingFound = found.empty() && engine_->status().connected;
    if (nothingFound) {
        AppendLog(QStringLiteral("Warning: Failed to detect type."), true);
        AppendLog(Q(engine_->status().identifyingTrials), true);
    }
    std::optional<memory::memory_id> chosen;
    {
        ModalScope scope(modalDepth_);
        chosen = dialogs_->chooseChip(this, *engine_, found);
    }
    if (chosen && engine_) {
        applyDetectedChip(*chosen);
        // A choice with neither a real id nor a type name is still applied, but it is not reported
        // in the log and the image checksums are left as they are.
        if (chosen->UniqueID != 0xFFFFFFFF || !chosen->TypeName.empty()) {
            AppendLog(QStringLiteral("Type ") + Q(chosen->TypeName) + QStringLiteral(" is applied"), true);
            // A loaded image's chip-size checksums follow the new chip.
            if (engine_->recomputeImageChecksums()) UpdateFileInfo(false);
        }
        UpdateInfo();
    }
    // The supply line follows the selection dialog, so it gives the supply as it stands after the
    // choice.
    if (nothingFound && engine_) {
        const Supply s = supply();
        AppendLog(SupplyLine(s.code, s.adjustable, false), true);
    }
    emit commandStatesChanged();
}

// ---------------------------------------------------------------- timers

void KovadeskView::OnLogPollTimer()
{
    // A reconnection waits until no dialog is open and no operation runs.
    if (reconnectPending_ && !modalOpen() && !engineBusy()) ConnectProgrammer(0);

    log_->AppendQueuedLines(1);
    if (!engine_) return;
    // Under an open dialog (the settings sheet with its console, a chip choice) the
    // button is not polled: a press then starts nothing.
    const int state = modalOpen() ? 2 : engine_->startButtonState();
    if (state != 2) {
        // While an operation runs the fallback says "released", so letting go of the button then
        // shows no change and does not start a second batch.
        int last = readContext<int>([](const Context::CKovaContext& c) { return int(c.board[0].ButtonStatus); },
                                    Context::CBoardContext::RELEASED);
        if (state != last) {
            // The state is stored on each change, which is what makes a press followed by a
            // release start one batch: the press is recorded at one tick, the release is seen at a
            // later one, and further ticks find both equal.
            changeContext([state](Context::CKovaContext& c) { c.board[0].ButtonStatus = state; });
            // Released after a press while nothing runs: the batch operation.
            if (state == Context::CBoardContext::RELEASED) engine_->startOperation(AUTO);
        }
    }
    emit commandStatesChanged();
}

// Holds the width fixed and leaves heights of 300 and more alone. If the user drags the width from
// 1040 to 900, this tick records 900 and sets 1040; the next one sees 1040, records it and sets
// the same width again, after which nothing differs.
void KovadeskView::OnKeepSizeTimer()
{
    QWidget* frame = window();
    const QRect r = frame->geometry();
    const int w = r.width();
    const int h = r.height();
    if (w != recordedWidth_) {
        recordedWidth_ = w;
        frame->setGeometry(r.x(), r.y(), frameWidth_, h);
    }
    if (h != recordedHeight_ && h < kFrameMinHeight) {
        recordedHeight_ = h;
        frame->setGeometry(r.x(), r.y(), w, kFrameMinHeight);
    }
}

void KovadeskView::OnDetectChipTimer()
{
    detectTimer_->stop();
    DetectAfterPlugIn();
}

bool KovadeskView::detectTimerActive() const
{
    return detectTimer_->isActive();
}

bool KovadeskView::commandTimerActive(int command) const
{
    auto it = commandTimers_.find(command);
    return it != commandTimers_.end() && it->second->isActive();
}

void KovadeskView::startCommandTimer(int command)
{
    // A reference into the map: the first use of a command creates a null entry that is filled
    // here, and later runs use the same timer again. Creating one each time would connect
    // OnCommandTimer repeatedly.
    QTimer*& timer = commandTimers_[command];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, command] { OnCommandTimer(command); });
    }
    timer->start(command == ID_FIRMWARE_UPDATE ? 500 : kCommandPollMs);
}

// Follows a running command. While the engine is busy it refreshes the supply rows and leaves the
// timer running; at the first idle tick it shows the results, stops the timer and frees the
// toolbar. That last part happens for failed commands too, as the buttons would otherwise stay in
// their busy state.
void KovadeskView::OnCommandTimer(int command)
{
    if (!engine_) return;
    const engine::EngineStatus status = engine_->status();
    // The context cannot be read during an operation, so the settings copied by the last
    // UpdateInfo are combined with the live on and off states.
    panels_->UpdateSupplies(lastPower_, status.vccOn, status.vppOn);
    if (status.busy) return;
    if (command == ID_LOAD_FILE) {
        // A failed load keeps the image loaded before: File Info shows that one.
        UpdateFileInfo(false);
    }
    if (status.result) {
        switch (command) {
        case ID_FIRMWARE_UPDATE:
            AppendLog(QStringLiteral("Firmware update completly."), true);
            AppendLog(QStringLiteral("Please restart this program."), true);
            break;
        case ID_LOAD_PROJECT:
            UpdateInfo();
            UpdateFileInfo(true);
            UpdateFileInfo(false);
            break;
        default:
            break;
        }
    }
    if (auto it = commandTimers_.find(command); it != commandTimers_.end()) it->second->stop();
    log_->AppendQueuedLines();
    emit operationProgress(1, 0);
    emit setBusy(0, readContext<int>([](const Context::CKovaContext& c) { return c.Batch_SelectedOption; }, 0));
    emit commandStatesChanged();
}

// ---------------------------------------------------------------- commands

CommandState KovadeskView::commandState() const
{
    CommandState state;
    state.standaloneDownload = standaloneDownload_;
    if (!engine_) return state;
    const engine::EngineStatus status = engine_->status();
    // A detection counts as busy until finishDetection has taken it over, even if the engine
    // itself is already idle.
    state.busy = status.busy || detection_ != Detection::None;
    // During an operation the connection flag stands in for the firmware state. The value has
    // little effect then, because CommandEnabled turns the ruled commands down as busy before it
    // looks at the firmware.
    state.firmwareSupported = status.busy ? connected_ : status.firmwareSupported;
    state.demoMode = readContext<bool>([](const Context::CKovaContext& c) { return c.is_DemoMode; }, false);
    return state;
}

bool KovadeskView::IsCommandEnabled(int command) const
{
    return CommandEnabled(command, commandState());
}

// Checks the rules again at the moment of the call, since a button's shown state can be up to one
// log timer tick old. Commands without a case of their own go to the dialogs under a modal scope,
// so a reconnection waits for them.
void KovadeskView::OnCommand(int command)
{
    if (!IsCommandEnabled(command)) return;
    switch (command) {
    case ID_BLANK_CHECK:
    case ID_ERASE:
    case ID_PROGRAM:
    case ID_VERIFY:
    case ID_AUTO:
    case ID_NO_OPERATION:
        OnRun(command);
        return;
    case ID_SELECT_MEMORY:
        OnSelectMemory();
        return;
    case ID_LOAD_FILE:
        OnLoadFile();
        return;
    case ID_HEX_EDIT:
        OnHexEdit();
        return;
    case ID_ADVANCED_SETTINGS:
        OnAdvancedSettings();
        return;
    case ID_SAVE_OPERATION_LOG:
        OnSaveOperationLog();
        return;
    case ID_FILE_NAME_LABEL:
        OnFileNameClicked();
        return;
    default: {
        ModalScope scope(modalDepth_);
        dialogs_->runCommand(command, *this);
        return;
    }
    }
}

void KovadeskView::beginCommand()
{
    emit setBusy(1, readContext<int>([](const Context::CKovaContext& c) { return c.Batch_SelectedOption; }, 0));
    emit operationProgress(0, kProgressPeriodMs);
}

// Needs an engine, which OnRun has tested. The project commands work on projectPath_, so that must
// be set before the command is run. An id without a case starts nothing.
void KovadeskView::MapToolButtonToChipOperation(int command)
{
    engine::WriteProgramLog("MapToolButtonToChipOperation(id=" + std::to_string(command) + ")");
    switch (command) {
    case ID_BLANK_CHECK:
        engine_->startOperation(BLANKCHECK_WHOLE_CHIP);
        break;
    case ID_ERASE:
        engine_->startOperation(ERASE_WHOLE_CHIP);
        break;
    case ID_PROGRAM:
        engine_->startOperation(PROGRAM_CHIP);
        break;
    case ID_VERIFY:
        engine_->startOperation(VERIFY);
        break;
    case ID_AUTO:
        engine_->startOperation(AUTO);
        break;
    case ID_LOAD_PROJECT:
        engine_->loadProject(projectPath_);
        break;
    case ID_SAVE_PROJECT:
        engine_->saveProject(projectPath_);
        break;
    case ID_DOWNLOAD_PROJECT:
        engine_->downloadProject(0);  // the project handed over as it was read
        break;
    default:
        break;
    }
}

// Checks readiness and chip type, switches the window to its busy look, starts the engine and
// hands over to the command timer. It returns at once; the result appears in OnCommandTimer.
void KovadeskView::OnRun(int command)
{
    if (!engine_) return;
    engine::WriteProgramLog("OnRun(nID=" + std::to_string(command) + ")");
    const engine::RunReadiness readiness = engine_->runReadiness();
    if (readiness != engine::RunReadiness::Ready && !IsProjectCommand(command)) {
        // The log stays (the user may still save it); the engine's reason comes first.
        log_->AppendQueuedLines();
        AppendLog(QStringLiteral("Error: Operation Aborted."), true);
        if (readiness == engine::RunReadiness::NoProgrammer) {
            panels_->ResetPanels();  // the chip shown may be gone with its programmer
            AppendLog(QStringLiteral("Hint: device type might not be supported yet."), true);
            AppendLog(QStringLiteral("Hint: memory device might not be present."), true);
            AppendLog(QStringLiteral("Hint: Programmer might not be present.."), true);
        }
        return;
    }
    // For these chips programming is the one command that goes on from here.
    if (command != ID_PROGRAM && IsSiliconBlue(chip0().Manufacturer)) {
        AppendLog(QStringLiteral("This operation is not supported by a SiliconBlue SRAM chip."), true);
        return;
    }
    // Comes before the start because it reads the batch option from the context, which is no
    // longer available once the operation runs.
    beginCommand();
    MapToolButtonToChipOperation(command);
    startCommandTimer(command);
    emit commandStatesChanged();
}

// With a programmer connected the choice is made in two steps: the detection starts here, and
// finishDetection opens the dialog when its end event arrives. If the detection cannot start, the
// method falls through to the dialog straight away.
void KovadeskView::OnSelectMemory()
{
    if (!engine_ || engineBusy() || detection_ != Detection::None) return;
    if (engine_->status().connected) {
        AppendLog(QStringLiteral("Detecting chip..."), true);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(20);
        font.setBold(true);
        detecting_->setFont(font);
        detecting_->show();
        detection_ = Detection::SelectMemory;
        if (startDetection()) {
            emit commandStatesChanged();
            return;  // the selection follows when the detection ends
        }
    }
    // No programmer: the selection dialog alone.
    detection_ = Detection::SelectMemory;
    finishDetection();
}

void KovadeskView::setLoadingLabel()
{
    fileName_->SetText(QStringLiteral("Loading..."));
    fileName_->SetFontItalic(true);
}

void KovadeskView::OnLoadFile()
{
    if (!engine_ || engineBusy()) return;
    // A size of 0 means that no chip is chosen yet, and the load is refused before any dialog
    // opens.
    if (chip0().ChipSizeInByte == 0) {
        ShowMessageBox(u"Chip id not detected or nselected. Please select the chip before loading file.");
        return;
    }
    const bool nand = readContext<bool>([](const Context::CKovaContext& c) { return c.is_NandChip; }, false);
    bool started = false;
    {
        ModalScope scope(modalDepth_);
        started = nand ? dialogs_->editNandImages(this, *engine_) : dialogs_->loadImageFile(this, *engine_);
    }
    // Cancelled: the panel goes on showing the loaded image. Started: the dialog
    // started the load, which the command timer sees to its end.
    if (!started || !engine_) return;
    // The order matters: clearing the panel empties the name row as well, so "Loading..." has to
    // be written after it.
    UpdateFileInfo(true);
    setLoadingLabel();
    beginCommand();
    startCommandTimer(ID_LOAD_FILE);
    emit commandStatesChanged();
}

void KovadeskView::OnHexEdit()
{
    if (!engine_) return;
    if (IsSiliconBlue(chip0().Manufacturer)) {
        AppendLog(QStringLiteral("This operation is not supported by a SiliconBlue SRAM chip."), true);
        return;
    }
    if (engineBusy()) return;  // the viewer reads the chip: never beside an operation
    bool changed = false;
    {
        ModalScope scope(modalDepth_);
        changed = dialogs_->showHexViewer(this, *engine_);
    }
    // Refreshed when the viewer reports a change, so the name, size and checksum rows match the
    // edited image.
    if (changed) UpdateFileInfo(false);
}

void KovadeskView::OnAdvancedSettings()
{
    if (!engine_ || engineBusy()) return;
    bool accepted = false;
    {
        ModalScope scope(modalDepth_);
        accepted = dialogs_->showSettings(this, *engine_);
    }
    if (accepted) UpdateInfo();
}

void KovadeskView::OnFileNameClicked()
{
    if (fileName_->text().isEmpty()) {
        ShowMessageBox(u"File has not been loaded");
        return;
    }
    // An SPI NAND set shows its first image (the engine's buffer name is the image
    // it loaded last).
    const std::u16string path = readContext<std::u16string>(
        [](const Context::CKovaContext& c) {
            if (!c.is_NandChip) return c.file.CurrentFileInBuffer;
            return c.file.nand_imageNames.empty() ? std::u16string() : c.file.nand_imageNames.front();
        },
        engine_ ? engine_->status().image.path : std::u16string());
    ShowMessageBox(u"File path : " + path);
}

void KovadeskView::OnSaveOperationLog()
{
    UserPrompt::FileRequest request;
    request.save = true;
    request.caption = u"Save Operation Log";
    request.defaultExtension = u"txt";
    request.initialName = u"*.txt";
    request.filter = u"Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";
    request.overwritePrompt = true;
    std::optional<std::u16string> chosen;
    {
        ModalScope scope(modalDepth_);
        chosen = ShowFileDialog(request);
    }
    if (!chosen) return;
    // Counted before the waiting line is added, so with 12 rows in the log the loop below writes
    // rows 0 to 11 and leaves that message out.
    const int rows = log_->rowCount();
    AppendLog(QStringLiteral("Save Operation Log into a File. Please wait...."), true);

    // The rows go after what the file already holds; the file is replaced only
    // when complete, so a failed save leaves it as it was.
    const std::filesystem::path file = platform::PathFromText(*chosen);
    QByteArray content;
    // A log that is there but cannot be read (nor a pipe or device, which is not
    // opened at all) is not replaced by the new rows alone.
    if (const QFileInfo info(Q(*chosen)); info.exists()) {
        QFile existing(Q(*chosen));
        // The tests stop at the first failure, so open is not called for something that is not a
        // regular file. The error is checked after readAll because readAll itself does not report
        // one: a read that breaks off would otherwise pass as a shorter file.
        const bool read = info.isFile() && existing.open(QIODevice::ReadOnly) &&
                          (content = existing.readAll(), existing.error() == QFileDevice::NoError);
        if (!read) {
            engine::WriteProgramLog("Save Operation Log failed: path=" + platform::Utf16ToUtf8(*chosen) +
                                    " reason=the file there cannot be read");
            AppendLog(QStringLiteral("Error: ") + Q(*chosen) +
                          QStringLiteral(" cannot be read; the operation log was not saved into it."),
                      true);
            return;
        }
    }
    // Each row becomes one UTF-8 line behind the old content; for a new file the content starts
    // out empty.
    for (int row = 0; row < rows; ++row) content += log_->rowText(row).toUtf8() + '\n';
    platform::AtomicFileWriter writer;
    std::string error;
    if (!writer.open(file, &error) || !writer.write(content.constData(), size_t(content.size())) ||
        !writer.commit(&error)) {
        engine::WriteProgramLog("Save Operation Log failed: path=" + platform::Utf16ToUtf8(*chosen) +
                                " reason=" + error);
        AppendLog(QStringLiteral("Error: ") + Q(*chosen) + QStringLiteral(" was not found"), true);
        return;
    }
    AppendLog(QStringLiteral("Save Operation Log Complete!"), true);
}

// Refuses to close while the engine is busy, and says so in the log. Without an engine there is
// nothing to wait for and closing is accepted.
bool KovadeskView::AcceptClose()
{
    if (!engineBusy()) return true;
    AppendLog(QStringLiteral("Error: Another read or write operation is running. Aborted."), true);
    return false;
}

// ---------------------------------------------------------------- device events

void KovadeskView::OnDeviceChange(bool arrival, const std::string& deviceName)
{
    // Once the window has ended, a change (one posted before the engine went)
    // starts nothing.
    if (ended_ ||
        !QString::fromStdString(deviceName).contains(QStringLiteral("Vid_0483&Pid_dada"), Qt::CaseInsensitive))
        return;
    // Leaving the method here does not end the program at once: the exit is queued and runs when
    // control is back in the event loop.
    if (!arrival) {
        // The programmer left: the program ends after saying so. The engine goes
        // first, so its workers are joined before the event loop stops; under an
        // open dialog (which holds the engine) the dialog closes with the loop and
        // the engine goes with the view. What was queued before the removal reads
        // before it; what the engine's end queues, the view's end takes.
        log_->AppendQueuedLines();
        AppendLog(QStringLiteral("Error: Programmer plugged OUT\n-   USB communication is lost, Did you just un-plug "
                                 "it? "),
                  true);
        connected_ = false;
        detection_ = Detection::None;
        detectTimer_->stop();
        for (auto& [command, timer] : commandTimers_) timer->stop();
        // The same order as in OnDestroy, with the subscription before the engine and then a new
        // generation. From here on engine_ may be null while the window still exists, so the
        // timers and commands must keep testing it.
        if (!modalOpen()) {
            subscription_.reset();
            engine_.reset();
            ++generation_;
        }
        emit commandStatesChanged();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                  Qt::QueuedConnection);
        return;
    }
    AppendLog(QStringLiteral("A Kovatron Programmer is plugged in, please wait while initilising ... "), true);
    // An unconnected engine, as in demo mode, does not stop here: it is replaced below by one that
    // opens the new programmer.
    if (connected_) {
        AppendLog(QStringLiteral("Warning: Kovatron Engineer software doesn't support multi-programmer..."), true);
        return;
    }
    // Replacing the engine under an open dialog or a running worker would pull it
    // away from them: the log timer connects once both are done.
    if (modalOpen() || engineBusy()) {
        reconnectPending_ = true;
        return;
    }
    ConnectProgrammer(0);
}

// ---------------------------------------------------------------- panels

void KovadeskView::AppendLog(const QString& text, bool timestamp, bool clear)
{
    log_->AppendLog(text, timestamp, clear);
}

void KovadeskView::ResetPanels()
{
    log_->ResetLog();
    panels_->ResetPanels();
}

// Refreshes the window title and all panels from an idle engine. Returns false without an engine;
// while an operation runs it returns true with the old values left standing.
bool KovadeskView::UpdateInfo()
{
    if (!engine_) return false;
    const engine::EngineStatus status = engine_->status();
    if (status.busy) return true;  // the next refresh after the operation shows it
    QString suffix;
    // The suffix brings its own trailing space, so the version follows correctly with or without a
    // product name.
    if (!status.programmers.empty() && !status.programmers.front().productName.empty())
        suffix = QStringLiteral("for ") + Q(status.programmers.front().productName) + QStringLiteral(" ");
    window()->setWindowTitle(QStringLiteral("Kovatron Software ") + suffix + Q(KovaVersion::GetVersionText(false)));
    // Goes through changeContext and not readContext because filling the panels may reset the
    // chip's I/O mode in the context. The supply settings are copied on the same occasion for
    // OnCommandTimer to use while the engine is busy.
    changeContext([&](Context::CKovaContext& c) {
        panels_->UpdateInfo(status, c);
        lastPower_ = c.power;
    });
    return true;
}

// With clear set, or while the engine is busy, the rows are emptied. A caller that wants the
// loaded image shown must therefore wait until the operation has ended, as OnCommandTimer does.
void KovadeskView::UpdateFileInfo(bool clear)
{
    // Only an image the engine holds is shown: its context may name the last one
    // from the preferences.
    if (clear || !engine_ || engineBusy() || engine_->status().image.fileName.empty()) {
        panels_->ClearFileInfo();
        return;
    }
    panels_->UpdateFileInfo(
        readContext<FileRows>([](const Context::CKovaContext& c) { return FileRowsFromContext(c); }, FileRows{}));
}

// ---------------------------------------------------------------- dropped files

void KovadeskView::OnDropFiles(const std::vector<std::u16string>& paths)
{
    if (paths.empty() || engineBusy()) return;
    if (paths.size() > 1) {
        ShowMessageBox(u"Error: more than one project files has been loading!");
        return;
    }
    projectPath_ = paths.front();
    OnRun(ID_LOAD_PROJECT);
}

void KovadeskView::dragEnterEvent(QDragEnterEvent* event)
{
    desk::AcceptFileDrag(*event);
}

void KovadeskView::dropEvent(QDropEvent* event)
{
    OnDropFiles(desk::TakeDroppedFiles(*event));
}

}  // namespace kova::desk
