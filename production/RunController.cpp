#include "RunController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QStringList>
#include <algorithm>
#include <thread>

#include "ChipInfoDb.h"
#include "EventRelay.h"
#include "ProductionIds.h"
#include "ProductionTexts.h"
#include "SearchDialog.h"
#include "kova/platform/Folders.h"

namespace kova::production {

namespace {

using engine::production::kResultIdentifyFailed;

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Record lines end with CR LF, in UTF-8.
std::string RecordBytes(const QString& line) { return (line + QStringLiteral("\r\n")).toStdString(); }

// Whether a programmer model's chip lists (serial flash or SPI NAND) hold a chip type.
bool ModelLists(const std::u16string& model, const std::u16string& typeName)
{
    for (bool nor : {true, false})
        for (const memory::memory_id& candidate : CChipInfoDb::GetChipList(nor, model))
            if (candidate.TypeName == typeName) return true;
    return false;
}

RunController::EngineMaker& EngineMakerSlot()
{
    static RunController::EngineMaker maker;
    return maker;
}

}  // namespace

RunController::RunController(QObject* parent) : QObject(parent)
{
    // No site is in use until the first search is accepted.
    sites_.SiteFilter.fill(-1);
    sites_.SiteCount = 0;
    // The record file starts empty at each start; a file that cannot be made
    // leaves the program working without it (each record line tries it again).
    const std::filesystem::path folder = platform::GetUserDataFolder();
    platform::EnsureFolder(folder);
    recordPath_ = folder / "log.txt";
    openRecord(nullptr);
    relay_ = std::make_shared<ui::EventRelay>(
        this, [this](uint64_t generation, const engine::EngineEvent& event) { onEngineEvent(generation, event); });
}

RunController::~RunController()
{
    relay_->detach();
    subscription_.reset();
    engine_.reset();
}

void RunController::SetEngineMaker(EngineMaker maker) { EngineMakerSlot() = std::move(maker); }

// ---------------------------------------------------------------- the engine

void RunController::replaceEngine()
{
    const bool change = !programmers_.empty();
    // A search accepted during the old engine's run is the choice the change follows.
    takePendingSearch();
    subscription_.reset();
    engine_.reset();  // joins the old engine's workers
    // A run of the old engine gets no end event any more: its record closes as it stands.
    commandRunEnded_ = true;
    const uint64_t generation = ++generation_;
    engine_ = EngineMakerSlot() ? EngineMakerSlot()()
                                : engine::CreateEngine(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                                       engine::EngineMode::Production);
    const engine::EngineStatus status = engine_->status();
    programmers_ = status.programmers;
    if (!status.connected) programmers_.clear();
    boards_.assign(programmers_.size(), Context::CBoardContext{});
    if (const Context::CKovaContext* context = idleContext())
        std::copy_n(context->board.begin(), std::min(boards_.size(), context->board.size()), boards_.begin());
    firmwareSupported_ = status.firmwareSupported;
    lastButtonState_.fill(1);
    binding_.reset();
    subscription_ = ui::EventRelay::Subscribe(relay_, *engine_, generation);
    const std::vector<SearchProgrammer> connected = searchProgrammers();
    if (!change && !choice_.made()) {
        // The first programmers found: the sites wait for the first accepted search.
        const Context::CKovaContext* context = idleContext();
        choice_.meet(connected, context ? context->CurProductName : std::u16string());
    } else {
        choice_.follow(connected);
    }
    saveModelFilter();
    applyChoice();
}

void RunController::applyChoice()
{
    choice_.applyTo(sites_, searchProgrammers());
    emit sitesChanged();
}

void RunController::acceptSearch(const SearchAnswer& answer)
{
    // The sites do not change under a run: a run's lines, rows and record lines keep
    // naming the site its programmer serves. The search takes effect once the engine
    // is idle and the run closed.
    pendingSearch_ = answer;
    if (!applyPendingSearch()) emit logLine(QStringLiteral("The sites chosen take effect when the run ends."), false);
}

bool RunController::applyPendingSearch()
{
    if (!pendingSearch_ || engineBusy() || commandRun_) return false;
    takePendingSearch();
    saveModelFilter();
    applyChoice();
    return true;
}

void RunController::takePendingSearch()
{
    if (!pendingSearch_) return;
    const SearchAnswer answer = std::move(*pendingSearch_);
    pendingSearch_.reset();
    choice_.accept(answer, searchProgrammers());
    filterUnsaved_ = true;
}

std::vector<ChoiceRow> RunController::choiceRows() const { return choice_.rowsOn(searchProgrammers()); }

std::vector<int> RunController::unservedProgrammers() const
{
    std::vector<int> unserved;
    for (int d = 0; d < int(programmers_.size()); ++d)
        if (siteOfProgrammer(d) < 0) unserved.push_back(d);
    return unserved;
}

void RunController::saveModelFilter()
{
    if (!filterUnsaved_ || !engine_) return;
    // Refused while a run goes on: tried again when the engine is idle.
    filterUnsaved_ =
        !engine_->applySettings([name = choice_.filter()](Context::CKovaContext& ctx) { ctx.CurProductName = name; });
}

void RunController::dropEngine()
{
    // The sites end (at once when their programmers have gone); their end events,
    // posted before the engine went idle, are delivered here at once, so every
    // started site has its result (a destroyed engine sends none).
    // Only a command's run needs its sites' ends; the wait is the engine's own join.
    // An accepted search's filter reaches the settings the engine writes as it goes,
    // so that wait covers a search waiting for the run's end too.
    while ((commandRun_ || pendingSearch_ || filterUnsaved_) && engine_ && engine_->status().busy)
        std::this_thread::yield();
    takePendingSearch();
    saveModelFilter();
    subscription_.reset();
    engine_.reset();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    binding_.reset();
    if (commandRun_) closeRun();
}

bool RunController::engineBusy() const { return engine_ && engine_->status().busy; }

Context::CKovaContext* RunController::idleContext() const
{
    if (!engine_ || engine_->status().busy) return nullptr;
    return &engine_->contextForHandOver();
}

void RunController::onEngineEvent(uint64_t generation, const engine::EngineEvent& event)
{
    using Kind = engine::EngineEvent::Kind;
    switch (event.kind) {
    case Kind::DeviceChanged: emit deviceChanged(event.arrival, event.deviceName); break;
    case Kind::SiteFinished: siteFinished(generation, event); break;
    case Kind::OperationFinished:
        // The command's run has ended with the engine's end of it, or of a run
        // numbered after it (sites started beside it end with it).
        if (commandRun_ && generation == generation_ && event.runId >= commandRunId_) commandRunEnded_ = true;
        if (generation == generation_) saveModelFilter();
        break;
    case Kind::ChipProgrammed:
        if (countDownRemaining_ > 0) --countDownRemaining_;
        emit countDownChanged();
        break;
    case Kind::SiteStatusChanged:
        // A site's text only from the engine that serves the sites now, on the row of
        // the site its programmer serves now (a search accepted during the run may have
        // moved it); a programmer that serves no site in use shows nothing.
        if (generation == generation_)
            setSiteStatus(event.programmer >= 0 ? siteOfProgrammer(event.programmer) : event.site, Q(event.text),
                          int(event.state));
        break;
    default: break;
    }
}

void RunController::siteFinished(uint64_t generation, const engine::EngineEvent& event)
{
    // Only the end of a run this controller started on that engine counts.
    const Started* started = startedRunOf(generation, event);
    if (!started) return;
    const Started run = *started;
    started_[size_t(event.programmer)].reset();
    if (run.op != engine::Operation::Auto) return;  // a blink or a download produces no chip
    if (engine::production::TouchedChip(event.resultCode)) {
        ++(event.passed ? passCount_ : failCount_);
        emit countsChanged();
    }
    if (commandRun_ && commandRun_->contains(run.site)) (*commandRun_)[run.site] = event.resultCode;
}

// ---------------------------------------------------------------- the site table

int RunController::siteFilter(int site) const
{
    return site >= 0 && site < sites_.SiteCount && site < kSiteCount ? sites_.SiteFilter[size_t(site)] : -1;
}

int RunController::siteOfProgrammer(int programmer) const
{
    if (programmer < 0) return -1;
    for (int site = 0; site < sites_.SiteCount && site < kSiteCount; ++site)
        if (sites_.SiteFilter[size_t(site)] == programmer) return site;
    return -1;
}

std::vector<SearchProgrammer> RunController::searchProgrammers() const
{
    std::vector<SearchProgrammer> list;
    for (size_t i = 0; i < programmers_.size(); ++i)
        list.push_back({programmers_[i].programmerType, boards_[i].ProgrammerName, programmers_[i].serialNumber,
                        boards_[i].Is_Quor, programmers_[i].deviceName});
    return list;
}

void RunController::setSiteStatus(int site, const QString& text, int state)
{
    if (site < 0 || site >= kSiteCount || site >= sites_.SiteCount) return;
    emit siteStatusChanged(site, text, state);
}

// ---------------------------------------------------------------- runs

void RunController::noteStarted(engine::Operation op, const engine::Site& site)
{
    // Called right after the start returned: the engine's last run is this one.
    if (site.programmer >= 0 && size_t(site.programmer) < started_.size())
        started_[size_t(site.programmer)] = Started{op, site.number, generation_, engine_->status().runId};
}

const RunController::Started* RunController::startedRunOf(uint64_t generation, const engine::EngineEvent& event) const
{
    if (event.programmer < 0 || size_t(event.programmer) >= started_.size()) return nullptr;
    const std::optional<Started>& started = started_[size_t(event.programmer)];
    if (!started || started->generation != generation || started->runId != event.runId) return nullptr;
    return &*started;
}

void RunController::failStaleSite(int site)
{
    setSiteStatus(site, QStringLiteral("Search Device ..."), SITE_ERROR);
    ++failCount_;
    emit countsChanged();
    if (commandRun_) (*commandRun_)[site] = kResultIdentifyFailed;
}

bool RunController::startSites(engine::Operation op)
{
    if (!engine_) return false;
    // A site whose programmer has gone since the search fails alone; the others run.
    const int served = engine_->programmerCount();
    std::vector<engine::Site> runnable;
    std::vector<int> stale;
    for (const engine::Site& site : sites_.sites()) {
        if (site.programmer < served)
            runnable.push_back(site);
        else
            stale.push_back(site.number);
    }
    if (refuseWhileRunOpen()) return false;
    // Refused by the engine (a run goes on, reported by it): nothing of this one ran
    // and nothing is counted.
    if (!runnable.empty() && !engine_->startSites(op, runnable)) return false;
    openRun(runnable.empty() ? 0 : engine_->status().runId);
    for (const engine::Site& site : runnable) {
        noteStarted(op, site);
        (*commandRun_)[site.number] = engine::production::kResultNone;
    }
    if (op == engine::Operation::Auto)
        for (int site : stale) failStaleSite(site);
    return !runnable.empty();
}

void RunController::openRun(uint64_t runId)
{
    commandRun_.emplace();
    commandRunId_ = runId;
    commandRunEnded_ = runId == 0;
}

bool RunController::refuseWhileRunOpen()
{
    if (!commandRun_) return false;
    reportRunGoingOn();
    return true;
}

void RunController::reportRunGoingOn()
{
    emit logLine(QStringLiteral("Error: Another read or write operation is running. Aborted."), false);
}

bool RunController::startAutoBatch() { return startSites(engine::Operation::Auto); }

bool RunController::startDownload()
{
    if (refuseWhileRunOpen()) return false;
    const bool started = startSites(engine::Operation::ProjectDownload);
    commandRun_.reset();  // a download writes no record lines of its own
    return started;
}

bool RunController::startSiteAutoBatch(int site)
{
    const int programmer = siteFilter(site);
    if (!engine_ || site < 0 || site >= kSiteCount || programmer == -1 || refuseWhileRunOpen()) return false;
    if (programmer >= engine_->programmerCount()) {
        openRun(0);
        failStaleSite(site);
        return false;
    }
    const engine::Site run{site, programmer};
    if (!engine_->startSite(engine::Operation::Auto, run)) return false;  // refused: the open runs stay as they were
    openRun(engine_->status().runId);
    (*commandRun_)[site] = engine::production::kResultNone;
    noteStarted(engine::Operation::Auto, run);
    return true;
}

void RunController::blinkProgrammer(int programmer)
{
    // Nothing blinks while a run goes on.
    if (!engine_ || engineBusy() || programmer < 0 || programmer >= engine_->programmerCount()) return;
    // Named by its site when it serves one; a blink shows nothing on a site.
    const int site = siteOfProgrammer(programmer);
    const engine::Site run{site >= 0 ? site : programmer, programmer};
    if (engine_->startSite(engine::Operation::Blink, run)) noteStarted(engine::Operation::Blink, run);
}

void RunController::pollStartButtons()
{
    if (!engine_) return;
    const int count = std::min(engine_->programmerCount(), int(lastButtonState_.size()));
    for (int i = 0; i < count; ++i) {
        const int state = engine_->startButtonState(i);
        if (state == 2 || state == lastButtonState_[size_t(i)]) continue;
        if (state == 1) {
            const int site = siteOfProgrammer(i);
            const engine::Site run{site, i};
            if (site < 0 && size_t(i) < programmers_.size())
                emit logLine(StartButtonNoSiteLine(SearchProgrammerName(searchProgrammers()[size_t(i)])), false);
            else if (site >= 0 && engine_->startSite(engine::Operation::Auto, run))
                noteStarted(engine::Operation::Auto, run);
        }
        lastButtonState_[size_t(i)] = state;
    }
}

void RunController::closeRun()
{
    if (!commandRun_) return;
    const std::map<int, uint8_t> results = std::move(*commandRun_);
    commandRun_.reset();
    appendRecordLines(results);
}

// ---------------------------------------------------------------- the chip

bool RunController::startChipBinding(const memory::memory_id& chip)
{
    if (!engine_ || engineBusy() || chip.TypeName.empty()) return false;
    engine_->applySettings([name = chip.TypeName](Context::CKovaContext& ctx) { ctx.chip.ChipTypeName = name; });
    // Every site's programmer, and programmer 0 for the image's sizes when it serves
    // no site (and in demo state, where no site is listed).
    std::vector<int> programmers;
    const int served = engine_->programmerCount();
    for (int s = 0; s < sites_.SiteCount && s < kSiteCount; ++s) {
        const int d = siteFilter(s);
        if (d >= 0 && d < served) programmers.push_back(d);
    }
    for (int d = 0; d < served; ++d)
        if (siteOfProgrammer(d) < 0 || siteOfProgrammer(d) >= sites_.SiteCount) programmers.push_back(d);
    if (programmers.empty()) programmers.push_back(0);
    for (int d : programmers)
        if (const int site = siteOfProgrammer(d); site >= 0 && site < sites_.SiteCount)
            setSiteStatus(site, QStringLiteral("Select Chip ..."), SITE_BUSY);
    if (!engine_->startChipChoice(chip, programmers)) return false;
    chipTypeSet_ = true;
    chosenChip_ = chip;
    binding_ = chip;
    bindingProgrammers_ = programmers;
    return true;
}

void RunController::finishChipBinding()
{
    if (!binding_) return;
    const memory::memory_id chip = *binding_;
    binding_.reset();
    for (int d : bindingProgrammers_) bindReport(chip, d);
    // The loaded image's chip-size sums, from the image padded with 0xFF to the chip.
    if (engine_) engine_->recomputeImageChecksums();
}

void RunController::bindReport(const memory::memory_id& chip, int programmer)
{
    const int site = siteOfProgrammer(programmer);
    if (site < 0 || site >= sites_.SiteCount) return;
    emit logLine(QStringLiteral("Site %1  -  Type ").arg(site + 1) + Q(chip.TypeName) + QStringLiteral(" is applied"),
                 false);
    setSiteStatus(site, QStringLiteral("Select Chip ..."), SITE_OK);
}

bool RunController::applyChipTypeToSites()
{
    if (!engine_ || engineBusy() || programmers_.empty()) return false;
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
    if (!chip) return false;
    engine_->setChipListIsNor(true);
    return startChipBinding(*chip);
}

void RunController::restoreChipType()
{
    const std::optional<memory::memory_id> chip = chosenChip_;
    chipTypeSet_ = false;
    chosenChip_.reset();
    if (!chip || !engine_ || programmers_.empty()) return;
    // Every new programmer's model must list the chip.
    for (const engine::ProgrammerStatus& p : programmers_) {
        if (!ModelLists(p.programmerType, chip->TypeName)) {
            emit logLine(
                QStringLiteral("Warning: ") + Q(chip->TypeName) +
                    QStringLiteral(" is not supported by every programmer connected now, select the chip again."),
                false);
            return;
        }
    }
    startChipBinding(*chip);
}

// ---------------------------------------------------------------- counters

void RunController::resetCounters()
{
    passCount_ = 0;
    failCount_ = 0;
    emit countsChanged();
}

void RunController::setCountDown(int total, int remaining, bool enabled)
{
    countDownTotal_ = total;
    countDownRemaining_ = remaining;
    countDownEnabled_ = enabled;
    emit countDownChanged();
}

// ---------------------------------------------------------------- the record file

bool RunController::openRecord(std::string* error)
{
    // Until it has been opened once, the file is made empty when it opens: the
    // file never holds the lines of two starts of the program.
    if (record_.isOpen()) return true;
    return record_.open(recordPath_, platform::AppendFile::Start::Truncate, error);
}

bool RunController::appendRecord(const std::string& bytes, const QString& missing)
{
    std::string reason;
    if (openRecord(&reason) && record_.append(bytes, &reason)) return true;
    // The operator learns which records the file lacks, and why.
    QString text = QStringLiteral("Error: ") + missing + QStringLiteral(" not in the record file: ") +
                   QString::fromStdString(reason);
    std::error_code ignored;
    if (!record_.isOpen() && std::filesystem::is_regular_file(recordPath_, ignored))
        text += QStringLiteral(" The file holds the lines of an earlier start.");
    engine::WriteProgramLog(text.toStdString());
    emit logLine(text, false);
    return false;
}

bool RunController::writeRecordLine(const QString& text)
{
    return appendRecord(RecordBytes(FormatTimeStamp(QDateTime::currentDateTime()) + text),
                        QStringLiteral("The line \"") + text + QStringLiteral("\" is"));
}

void RunController::tallyResults()
{
    if (!engine_) return;
    std::map<int, uint8_t> results;
    const engine::EngineStatus status = engine_->status();
    for (int site = 0; site < kSiteCount; ++site) {
        const int d = siteFilter(site);
        for (const engine::ProgrammerRow& row : status.rows)
            if (d >= 0 && row.programmer == d) results[site] = row.resultCode;
    }
    appendRecordLines(results);
}

void RunController::appendRecordLines(const std::map<int, uint8_t>& results)
{
    const QString stamp = FormatTimeStamp(QDateTime::currentDateTime());
    std::string lines;
    QStringList sites;
    for (const auto& [site, code] : results) {
        const QString text = SiteRecordText(site, code);
        if (text.isEmpty()) continue;
        lines += RecordBytes(stamp + text);
        sites << QStringLiteral("Site#%1").arg(site + 1);
    }
    // The tally reaches the file as one append: every line whole, or none of them.
    if (!lines.empty())
        appendRecord(lines,
                     QStringLiteral("The results of ") + sites.join(QStringLiteral(", ")) + QStringLiteral(" are"));
}

}  // namespace kova::production
