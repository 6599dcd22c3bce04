// The operation engine as the two programs see it: the operations the views start,
// a read-only status view for the panels and timers, and events a view subscribes
// to. A program includes this header only; the engine's own classes stay inside.
//
// One engine serves every programmer: the main program runs it in EngineMode::Desk
// (the one-programmer case), the production program in EngineMode::Production
// (every connected programmer opened and served, runs on sites).
//
// Threads: every call returns at once (long work runs on the engine's workers and
// ends with an OperationFinished event). Calls come from one thread, the view's;
// status() is safe at any time (while busy it gives the atomic values and the
// per-programmer rows only).
// Event handlers run on the thread that caused the event (a worker, a message
// push, or the emulator's plug and unplug): a view hands them to its own thread,
// and a handler never calls back into the engine.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kova/AddressRange.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"
#include "kova/OperationType.h"

// The user group the program runs for; it has no effect on the engine.
enum USER_GROUP : int32_t { USER_GROUP_ENGINEER = 0 };

namespace kova::engine {

class EditorServices;

// How the engine is made: the main program's one programmer, or every connected
// programmer for the production program.
enum class EngineMode { Desk, Production };

// What the engine runs; each program maps its own operation numbering onto these.
enum class Operation {
    BlankCheck,
    Program,
    Erase,
    ReadWholeChip,        // the hex viewer's read of the whole chip
    ReadByConfiguration,  // the read the preferences configure
    Verify,
    Auto,                 // the batch sequence the preferences configure
    RunProject,           // Auto without the driver's start of operation on serial NOR
    NandScanBadBlocks,
    ProjectDownload,      // the project set with setDownloadProject (several sites)
    Blink,                // blinks a programmer's LEDs (one site)
    UpdateFirmware,       // the main program's firmware update
};

// One site of a run: the number the user knows it by (messages name it "P<number + 1>")
// and the index of the programmer that serves it.
struct Site {
    int number = 0;
    int programmer = 0;
    bool operator==(const Site&) const = default;
};

// A site's panel state: idle, working, failed, passed.
enum class SiteState : uint8_t { Idle = 0, Busy = 1, Error = 2, Ok = 3 };

// One programmer's row as a site panel shows it; read at any time, also while busy.
struct ProgrammerRow {
    int programmer = 0;
    int site = -1;                   // the site number of its last run, -1 before any
    bool busy = false;               // a run occupies this programmer
    uint8_t resultCode = 0;          // of its last operation (production/SiteTable.h names them)
    int32_t progressPercent = 0;
    std::u16string statusText;       // the last site status shown ("Search Device ...", ...)
    SiteState state = SiteState::Idle;
    double elapsedSeconds = 0;       // of its last operation
};

// One programmer as the panels show it.
struct ProgrammerStatus {
    std::u16string programmerType;  // "Zell", "Quor", ...
    std::u16string firmwareVersion, fpgaVersion, hardwareVersion, productName;
    uint32_t serialNumber = 0;      // 0xFFFFFF: none
    memory::memory_id chip;         // the chip record bound to this programmer
    uint8_t resultCode = 0;         // of the last operation on it
    bool firmwareSupported = false;  // its firmware speaks this software's command set
    std::string deviceName;          // its device-interface name (tells twins apart while plugged)
};

// The loaded image as the panels show it.
struct ImageStatus {
    std::u16string fileName;  // without its folder
    std::u16string path;
    std::u16string checksum;  // "%08X" of the serial-flash image
    std::u16string size;      // "0x... Bytes"
};

// A snapshot of what the panels and timers read.
// Whether an operation may start now, and if not, why.
enum class RunReadiness {
    Ready,
    NoProgrammer,   // the programmer is not open
    ImageTooLarge,  // the loaded image is larger than the chip
};

struct EngineStatus {
    bool busy = false;          // an operation or job runs
    bool result = true;         // outcome of the last one
    int32_t progressPercent = 0;
    int32_t finishedCount = 0;  // programmers that finished the last operation
    uint64_t runId = 0;         // the run started last (0 before any): read it after a start to know its events
    bool connected = false;     // a programmer answered when the engine started
    bool firmwareSupported = false;  // programmer 0's firmware speaks this software's command set
    bool chipLibraryBound = false;
    bool firmwareUpdated = false;  // the programmer must be re-plugged before anything else
    bool vccOn = false;            // the target supply is applied
    bool vppOn = false;            // Vpp is applied
    bool chipListIsNor = true;     // the chip selection lists SPI NOR (else SPI NAND) chips
    std::u16string statusText;     // the last message the engine gave
    std::u16string identifyingTrials;  // what the last identification tried
    std::vector<ProgrammerStatus> programmers;  // one per served programmer (idle only)
    ImageStatus image;
    std::vector<ProgrammerRow> rows;  // one per served programmer, filled also while busy
};

struct EngineEvent {
    enum class Kind {
        OperationFinished,  // a run finished and the engine is idle: result and finishedCount tell the outcome
        MessageQueued,      // a line for the log panel is waiting (TakeMessageLines)
        DeviceChanged,      // a programmer arrived or left: re-create the engine
        SiteStatusChanged,  // a site's panel text and state changed (text, state)
        SiteFinished,       // a site of a run ended (passed, resultCode)
        ChipProgrammed,     // a site's program step programmed its chip (the count-down's step)
    };
    EngineEvent() = default;
    explicit EngineEvent(Kind k) : kind(k) {}

    Kind kind = Kind::OperationFinished;
    // OperationFinished and Site*: the run the event belongs to (EngineStatus::runId
    // right after its start); 0 for events of no run. Ids are never reused, also
    // across engines, so a view drops the late events of a run that is not its own.
    uint64_t runId = 0;
    bool arrival = false;       // DeviceChanged: arrived (true) or left (false)
    std::string deviceName;     // DeviceChanged: the programmer's device-interface name
    int programmer = -1;        // Site*: the programmer; -1 for events of the whole engine
    int site = -1;              // Site*: the site number
    std::u16string text;        // SiteStatusChanged
    SiteState state = SiteState::Idle;  // SiteStatusChanged
    bool passed = false;        // SiteFinished
    uint8_t resultCode = 0;     // SiteFinished
};
using EngineEventHandler = std::function<void(const EngineEvent&)>;

// Ends a subscription when it goes (or at reset()).
class EventSubscription {
public:
    EventSubscription() = default;
    explicit EventSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~EventSubscription() { reset(); }
    EventSubscription(EventSubscription&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = {}; }
    EventSubscription& operator=(EventSubscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            cancel_ = std::move(other.cancel_);
            other.cancel_ = {};
        }
        return *this;
    }
    void reset()
    {
        if (auto cancel = std::move(cancel_)) {
            cancel_ = {};
            cancel();
        }
    }

private:
    std::function<void()> cancel_;
};

class Engine {
public:
    virtual ~Engine() = default;

    // ---- operations (each false when refused: busy, no programmer, firmware updated)
    // BLANKCHECK_WHOLE_CHIP ... AUTO on every served programmer (the main program's numbering).
    virtual bool startOperation(OPERATION_TYPE type) = 0;
    // A run on several sites at once: what they share is prepared on the calling
    // thread, then each site runs on a worker of its own; busy until the last site
    // has ended, and the run's result is the AND of the sites'. Refused (false, with
    // the "Another read or write operation" message) while a run or a site is busy,
    // and for an empty list, a programmer index out of range or twice in the list.
    virtual bool startSites(Operation op, const std::vector<Site>& sites) = 0;
    // A run on one site (a site panel, a start button, a blink), beside single-site
    // runs on other programmers; refused while that programmer or a several-site run
    // is busy. The programmer is claimed before the call returns, so two starts in
    // one tick never both run on it.
    virtual bool startSite(Operation op, const Site& site) = 0;
    // The project a download (a ProjectDownload run, downloadProject) sends: the
    // bytes of its file as the view read it, and the path its log lines name. The
    // download sends exactly these bytes and never opens the file; without them it
    // is refused before it starts. False, with nothing changed, while busy (a run
    // sends what it began with), for no bytes or for more than a programmer takes
    // (a 32-bit count).
    virtual bool setDownloadProject(const std::u16string& path, std::vector<uint8_t> bytes) = 0;
    // Whether a programmer's firmware suits this software; reports why not
    // ("Site %1% - ..." with the site number + 1).
    virtual bool checkFirmware(const Site& site) = 0;
    // The number of programmers the engine serves (EngineMode::Desk: at most 1).
    virtual int programmerCount() const = 0;
    // Every served programmer's LEDs to idle, with the LED words they are shown
    // with from then on (nothing while busy).
    virtual void resetLeds() = 0;
    // The programmers connected now: they are detected again first, unless a run is
    // under way (its sites keep their programmers; the count is then the opened
    // ones, 0 once none is still connected).
    virtual int connectedProgrammers() = 0;
    // Binds a chip record to a programmer (LEDs, clock, target, supply, plug-in).
    // An SPI NAND chip also gets that programmer fresh IC-information and bad-block
    // stores (the earlier ones freed) and, in production mode, the engine's NAND
    // geometry from the library of the programmer it was bound to.
    virtual bool chooseChip(const memory::memory_id& chip, int programmer = 0) = 0;
    // The same binding for several programmers, one after the other on a worker (the
    // caller's thread never waits for the chips): busy until the last is bound, then
    // OperationFinished; the result is false when any of them could not be bound.
    virtual bool startChipChoice(const memory::memory_id& chip, const std::vector<int>& programmers) = 0;
    // Identifies the chip on programmer 0 on a worker; detectedChips() then holds
    // every matching record of the chip database.
    virtual bool startDetection() = 0;
    virtual std::vector<memory::memory_id> detectedChips() const = 0;
    // After a chip choice: the loaded serial-flash image's chip-size byte sum and
    // CRC-32 taken again for programmer 0's chip (the image padded with 0xFF to its
    // size or cut to it). False while busy, for a NAND chip or without an image.
    virtual bool recomputeImageChecksums() = 0;
    // Loads an image file (serial flash) with the context's options.
    virtual bool loadImage(const std::u16string& path) = 0;
    // Loads the file an image dialog chose over a copy of the context (`chosen`'s
    // LastLoadedFile) with the options chosen there (ImageOptions): they become the
    // context's only once the file is in; a load that fails leaves the loaded image
    // and its options as they were.
    virtual bool loadChosenImage(const Context::CKovaContext& chosen) = 0;
    // Loads the NAND image set `described` describes (its NAND description and
    // recent paths; the context itself may be passed): the description replaces the
    // context's only with the whole set; a set that cannot be loaded leaves the
    // loaded set, its description, sizes and checksums as they were.
    virtual bool loadNandImages(const Context::CKovaContext& described) = 0;
    // Project files: save the working job, load one, store the project set with
    // setDownloadProject in programmer `programmer` for stand-alone use.
    virtual bool saveProject(const std::u16string& path) = 0;
    virtual bool loadProject(const std::u16string& path) = 0;
    virtual bool downloadProject(int programmer = 0) = 0;
    // Writes a firmware image into programmer 0: the file is read once on the worker
    // as an image by its extension, and sent only when it starts with
    // `checkedHeader`, the header the caller checked (empty: no such check).
    virtual bool updateFirmware(const std::u16string& file, const std::vector<uint8_t>& checkedHeader) = 0;
    // Whether an operation may start now: the programmer is open and the loaded image
    // fits the chip; when not, the reason is queued for the log panel.
    virtual RunReadiness runReadiness() = 0;
    bool readyToRun() { return runReadiness() == RunReadiness::Ready; }
    // Whether programmer 0 can keep a project for stand-alone use: a Quor, any model
    // but a Zell, or a Zell whose memory card answers (asked of the programmer).
    virtual bool hasStandaloneMemory() = 0;
    // A programmer's start button for the view's poll: 2 while an operation runs on
    // it (or on every programmer) or another engine lives, else 1 released or 0 pressed.
    virtual int startButtonState(int programmer = 0) = 0;

    // ---- settings (refused with false while busy)
    // Applies settings pages' changes to the working context.
    virtual bool applySettings(const std::function<void(Context::CKovaContext&)>& change) = 0;
    // The programmer's target memory (application memory 1, 2 or the socket).
    virtual bool setTarget(Context::STARTUP_MODE target, int programmer = 0) = 0;
    // Which chip class the chip selection lists (status().chipListIsNor); the
    // choice outlives the dialog that makes it.
    virtual void setChipListIsNor(bool nor) = 0;
    // The region an operation works on (read, verify, program by configuration).
    virtual bool setRegion(const address_util::CAddressRange& region) = 0;
    // Sets the progress value status() gives to 0, also while an operation runs (the
    // main window's watch clears a value beyond the maximum, as the drivers' next
    // value would).
    virtual void resetProgress() = 0;
    // The working context for a hand-over the design names (the settings pages'
    // contract): only while the engine is idle, and only for that call.
    virtual Context::CKovaContext& contextForHandOver() = 0;

    // ---- status and events
    virtual EngineStatus status() const = 0;
    // The read bytes of the last read on a programmer (a copy).
    virtual std::vector<uint8_t> readData(int programmer = 0) const = 0;
    [[nodiscard]] virtual EventSubscription subscribe(EngineEventHandler handler) = 0;
    // What the settings sheet and the hex viewer use (nullptr for an engine without them).
    virtual EditorServices* editorServices() = 0;
};

// Counts itself in the cross-process engine counter, opens the programmer (in
// production mode every connected programmer) and loads the preferences;
// completes without a programmer too.
std::unique_ptr<Engine> CreateEngine(USER_GROUP group, Context::STARTUP_MODE target,
                                     EngineMode mode = EngineMode::Desk);

// The main program's operation numbering in the engine's terms; nothing for a
// number without an operation.
std::optional<Operation> OperationOf(OPERATION_TYPE type);

// The program's log file (the log library): opened once at start under the
// program's log name, closed at its end; each line is written as it stands.
bool OpenProgramLog(const std::string& name);
void CloseProgramLog();
void WriteProgramLog(const std::string& text);

// The oldest lines queued for the log panel (`most` of them at the most), removed
// from the queue.
std::vector<std::u16string> TakeMessageLines(size_t most = SIZE_MAX);

}  // namespace kova::engine
