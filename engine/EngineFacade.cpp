// The programs' view of the engine (kova/engine/Engine.h) over CProject: each call
// is one named operation of the engine, the status view is a snapshot of its
// atomic values and texts, and events come from the worker frame, the message
// queue and usblink's device events.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "EditorServicesImpl.h"
#include "Power.h"
#include "MessageLineQueue.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "kova/lib/logsink.h"
#include "kova/engine/EditorServices.h"
#include "kova/engine/Engine.h"

namespace kova::engine {

namespace {

// Passes calls on to CProject and adds what the programs need around it: refusals while an
// operation runs, range checks on programmer numbers, and the spreading of events to subscribers.
// mutex_ guards the subscriber list and the detected chips; the project's own state is not under
// it.
class EngineFacade final : public Engine {
public:
    // Three sources feed emit: the project's own events, the message queue and the USB device
    // events. Their callbacks capture this object, which is why the destructor has to take them
    // off again.
    EngineFacade(USER_GROUP group, Context::STARTUP_MODE target, EngineMode mode) : project_(group, target, mode)
    {
        project_.setEventHandler([this](const EngineEvent& event) { emit(event); });
        messages_ = AddMessageLineListener([this] { emit(EngineEvent(EngineEvent::Kind::MessageQueued)); });
        devices_ = usb::SubscribeDeviceEvents([this](const usb::DeviceEvent& event) {
            // The USB event is turned into the engine's own event type, so subscribers get the
            // arrival flag and device name without handling usblink types.
            EngineEvent changed(EngineEvent::Kind::DeviceChanged);
            changed.arrival = event.kind == usb::DeviceEvent::Kind::Arrival;
            changed.deviceName = event.interfaceName;
            emit(changed);
        });
    }
    ~EngineFacade() override
    {
        // The workers go first: a detection's worker writes this facade's members.
        project_.StopWorkers();
        // No event once the engine begins to go.
        devices_.reset();
        RemoveMessageLineListener(messages_);
        // With the last callback gone, nothing calls emit while the members it uses are being
        // destroyed.
        project_.setEventHandler(nullptr);
    }

    bool startOperation(OPERATION_TYPE type) override { return project_.Run(type); }
    bool startSites(Operation op, const std::vector<Site>& sites) override { return project_.RunSites(op, sites); }
    bool startSite(Operation op, const Site& site) override { return project_.RunSite(op, site); }
    bool setDownloadProject(const std::u16string& path, std::vector<uint8_t> bytes) override
    {
        return project_.setDownloadProject(path, std::move(bytes));
    }
    bool checkFirmware(const Site& site) override { return project_.CheckFWVersionSuitable(site); }
    int programmerCount() const override { return project_.WorkerCount(); }
    void resetLeds() override
    {
        // While an operation runs the lights show its state, so the call is dropped without a
        // message.
        if (isBusy()) return;
        for (int i = 0; i < project_.WorkerCount(); ++i) project_.InitLED(i);
    }
    int connectedProgrammers() override { return project_.ConnectedProgrammers(); }
    // Binds the chip and, for a NAND record, renews that programmer's NAND stores as well; if the
    // second step fails the answer is false although Init succeeded.
    bool chooseChip(const memory::memory_id& chip, int programmer) override
    {
        if (!PerProgrammer<int>::valid(programmer)) return false;
        // Sampled before Init, so a choice refused for a running operation leaves the working
        // sizes alone even if that operation ends in the meantime.
        const bool busy = isBusy();  // Init refuses with its message then
        bool bound = project_.Init(chip, programmer);
        if (bound && IsNandRecord(chip)) bound = project_.RenewNandStores(programmer);
        // Programmer 0's chip sets what the program works with, bound or not. In
        // production mode every site serves the same chip type and programmer 0 need
        // not serve one: the programmer just bound gives the sizes.
        if (!busy && (project_.serving().everyProgrammer() ? bound : programmer == 0))
            project_.applyWorkingGeometry(chip, programmer);
        return bound;
    }
    bool startChipChoice(const memory::memory_id& chip, const std::vector<int>& programmers) override
    {
        return project_.StartChipChoice(chip, programmers);
    }
    bool startDetection() override
    {
        // Runs on one worker and returns at once; the caller learns the outcome from the status
        // and fetches the list with detectedChips.
        return project_.StartWorkers(1, [this](int) {
            std::vector<memory::memory_id> found;
            // The chips are read into a local list without holding mutex_, so detectedChips can go
            // on answering with the previous list during a slow detection.
            const bool ok = project_.readIds(found);
            project_.get_context().runtime.setResult(ok);
            std::lock_guard lock(mutex_);
            // Replaces the earlier list whether or not the detection succeeded.
            detected_ = std::move(found);
        });
    }
    bool recomputeImageChecksums() override { return !isBusy() && project_.RecomputeChipSizeChecksums(); }
    std::vector<memory::memory_id> detectedChips() const override
    {
        std::lock_guard lock(mutex_);
        return detected_;
    }
    bool loadImage(const std::u16string& path) override { return project_.LoadFile(path); }
    bool loadChosenImage(const Context::CKovaContext& chosen) override
    {
        return project_.LoadFile(chosen.file.LastLoadedFile, ImageOptions::Of(chosen));
    }
    bool loadNandImages(const Context::CKovaContext& described) override { return project_.LoadNandFile(described); }
    bool saveProject(const std::u16string& path) override { return project_.SaveProjectFile(path); }
    bool loadProject(const std::u16string& path) override { return project_.LoadProjectFile(path); }
    bool downloadProject(int programmer) override
    {
        return PerProgrammer<int>::valid(programmer) && project_.DownloadProjectFile(programmer);
    }
    bool updateFirmware(const std::u16string& file, const std::vector<uint8_t>& checkedHeader) override
    {
        // Tested before the file is set, so a refused call cannot replace the firmware file of an
        // update under way.
        if (isBusy()) return false;
        project_.setFirmwareFile(file, checkedHeader);
        return project_.Run(UPDATE_FIRMWARE);
    }

    RunReadiness runReadiness() override
    {
        // Starts as Ready and is handed over by pointer; the answer is whatever is_readyToDownload
        // leaves in it, and its return value is not used.
        RunReadiness why = RunReadiness::Ready;
        project_.is_readyToDownload(&why);
        return why;
    }
    bool hasStandaloneMemory() override { return !isBusy() && project_.CheckSDCard(); }
    int startButtonState(int programmer) override
    {
        // A number outside the programmer range answers 2 without asking the project.
        return PerProgrammer<int>::valid(programmer) ? project_.is_single_operationOnGoning(programmer) : 2;
    }

    bool applySettings(const std::function<void(Context::CKovaContext&)>& change) override
    {
        if (isBusy()) return false;
        // The change is made on the live context in the caller's thread, before this call returns.
        change(project_.get_context());
        return true;
    }
    bool setTarget(Context::STARTUP_MODE target, int programmer) override
    {
        if (isBusy() || !PerProgrammer<int>::valid(programmer)) return false;
        project_.get_context().targetFlash[programmer] = target;
        return true;
    }
    void setChipListIsNor(bool nor) override { chipListIsNor_ = nor; }
    bool setRegion(const address_util::CAddressRange& region) override
    {
        // The end may equal the start: 0x1000 to 0x1000 is accepted, 0x1000 to 0x0FFF is refused
        // and the earlier region stays.
        if (isBusy() || region.end < region.start) return false;
        project_.get_context().runtime.OperationRange = region;
        return true;
    }
    void resetProgress() override { project_.get_context().chip.setProgress(0); }
    Context::CKovaContext& contextForHandOver() override { return project_.get_context(); }

    // Fills the snapshot in two stages. Progress, results, supplies and rows are given at any
    // time; image, chip and programmer details are added when idle, so during an operation those
    // fields keep their initial values and callers should not read them as "nothing there".
    EngineStatus status() const override
    {
        const Context::CKovaContext& ctx = project_.get_context();
        EngineStatus s;
        // Read once: the same value is reported and decides below whether the second stage runs,
        // so the two cannot disagree within one snapshot.
        s.busy = ctx.runtime.isBusy();
        s.result = ctx.runtime.getResult();
        s.progressPercent = ctx.chip.getProgress();
        s.finishedCount = project_.finishedCount();
        s.runId = project_.lastRunId();
        s.firmwareUpdated = project_.firmwareUpdated();
        s.statusText = project_.getStatus();
        // Programmer 0's supplies (the main program's panel).
        s.vccOn = project_.programmer(0).appliedVcc.load() != 0;
        // The off state of this supply is kNoVpp, not zero as for Vcc above.
        s.vppOn = project_.programmer(0).appliedVpp.load() != power::kNoVpp;
        s.chipListIsNor = chipListIsNor_;
        const int served = project_.WorkerCount();
        for (int i = 0; i < served; ++i) s.rows.push_back(project_.programmerRow(i));
        // Texts and records the workers change are read while the engine is idle.
        if (s.busy) return s;
        // Only an image the buffers hold is named.
        if (project_.holdsImage())
            s.image = {project_.getImageFileInfo(0), project_.getImageFileInfo(6), project_.getImageFileInfo(1),
                       project_.getImageFileInfo(2)};
        s.chipLibraryBound = project_.IsChipLibraryBound();
        s.identifyingTrials = project_.getAllChipIdentifyingTrials();
        s.connected = served > 0;
        // Asked without a number, this speaks for programmer 0; its value is used again for that
        // programmer's entry below.
        s.firmwareSupported = s.connected && project_.firmwareSupported();
        // At least one entry is made, so programmer 0's record and chip can be shown with nothing
        // connected. With 0 served there is one entry, with firmware unsupported and an empty
        // device name; with 3 served there are three.
        for (int i = 0; i < std::max(served, 1); ++i) {
            const Context::CBoardContext& board = ctx.board[i];
            const std::u16string type = board.Is_ZellPlus ? u"ZellPlus" : board.ProgrammerType;
            // The values are matched by position, so their order must follow the members of the
            // entry type.
            s.programmers.push_back({type, board.FirmwareVersion, board.FpgaVersion, board.HardwareVersion,
                                     board.ProductName, board.SerialNumber, project_.getChipId(i),
                                     project_.programmer(i).resultCode,
                                     i == 0 ? s.firmwareSupported : i < served && project_.firmwareSupported(i),
                                     i < served ? CUSB_GetDeviceName(i) : std::string()});
        }
        return s;
    }
    std::vector<uint8_t> readData(int programmer) const override
    {
        // An empty result can mean a running operation or a bad number as well as an empty buffer.
        // The worker may be replacing the buffer during an operation, so it is not copied then.
        if (isBusy() || !PerProgrammer<int>::valid(programmer)) return {};
        return project_.programmer(programmer).readData;
    }
    // Handlers are stored under a growing number, since function objects cannot be compared; the
    // cancel function finds its entry by that number.
    EventSubscription subscribe(EngineEventHandler handler) override
    {
        std::lock_guard lock(mutex_);
        const uint64_t id = nextSubscriber_++;
        subscribers_.push_back({id, std::move(handler)});
        // The cancel function uses this facade, so it has to run before the engine is destroyed.
        return EventSubscription([this, id] {
            std::lock_guard cancelLock(mutex_);
            std::erase_if(subscribers_, [id](const auto& s) { return s.first == id; });
        });
    }

    EditorServices* editorServices() override { return &editor_; }

private:
    bool isBusy() const { return project_.get_context().runtime.isBusy(); }
    // Calls every current subscriber in order of subscription, on the thread that raised the
    // event, which may be a worker.
    void emit(const EngineEvent& event)
    {
        // The handlers are copied under the lock and called after it is released. A handler may
        // therefore subscribe or cancel without blocking on mutex_, but one cancelled during this
        // call can still receive the event.
        std::vector<EngineEventHandler> handlers;
        {
            std::lock_guard lock(mutex_);
            for (const auto& s : subscribers_) handlers.push_back(s.second);
        }
        for (const auto& handler : handlers) handler(event);
    }

    // Declared first and so destroyed last: editor_ below keeps a reference to it.
    CProject project_;
    ProjectEditorServices editor_{project_};
    mutable std::mutex mutex_;
    std::vector<memory::memory_id> detected_;
    // Atomic because it is set and read without mutex_.
    std::atomic<bool> chipListIsNor_{true};
    std::vector<std::pair<uint64_t, EngineEventHandler>> subscribers_;
    uint64_t nextSubscriber_ = 0;
    int messages_ = 0;
    usb::EventSubscription devices_;
};

}  // namespace

std::unique_ptr<Engine> CreateEngine(USER_GROUP group, Context::STARTUP_MODE target, EngineMode mode)
{
    return std::make_unique<EngineFacade>(group, target, mode);
}

// A type without a counterpart gives no operation. The switch has no default label, which lets a
// compiler warn about an enumerator not handled here.
std::optional<Operation> OperationOf(OPERATION_TYPE type)
{
    switch (type) {
    case BLANKCHECK_WHOLE_CHIP: return Operation::BlankCheck;
    case PROGRAM_CHIP: return Operation::Program;
    case ERASE_WHOLE_CHIP: return Operation::Erase;
    case READ_WHOLE_CHIP: return Operation::ReadWholeChip;
    case READ_ANY_BY_PREFERENCE_CONFIGURATION: return Operation::ReadByConfiguration;
    case VERIFY: return Operation::Verify;
    case AUTO: return Operation::Auto;
    case UPDATE_FIRMWARE: return Operation::UpdateFirmware;
    }
    return std::nullopt;
}

bool OpenProgramLog(const std::string& name) { return log_init_c(name.c_str()) == 0; }
void CloseProgramLog() { log_exit_c(); }
// The text goes in as an argument, not as the format, so a percent sign in it is written as it
// stands.
void WriteProgramLog(const std::string& text) { log_level_add_ascii(0, "%s", text.c_str()); }

EditorServices* GetEditorServices(Engine& engine) { return engine.editorServices(); }

// Takes lines off the queue in batches, so a caller can bound the work done at one time: with 5
// queued and a limit of 3, three come back and two wait for the next call. A limit of 0 takes
// nothing.
std::vector<std::u16string> TakeMessageLines(size_t most)
{
    std::vector<std::u16string> lines;
    while (lines.size() < most) {
        std::u16string line = PopMessageLine();
        // An empty line is the queue's sign that nothing is left, and it ends the batch.
        if (line.empty()) break;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace kova::engine
