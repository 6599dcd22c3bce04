/*
 * Simulates one USB programmer: its cable, its supply and signal settings, and the chips on its
 * board. State shared between threads sits behind one mutex, and locked() runs an action under it
 * and publishes the plug events the action queued once the mutex is free. create() builds the
 * chips of a spec slot by slot and hands them to the board. A transfer carries the session number
 * it was opened with, passes the session check and the injected faults, and only then reaches the
 * board. Tests read the state back through getters that go through the same lock.
 */
#include "kova/emu/Programmer.h"

#include <cstdio>

#include "Board.h"
#include "kova/emu/ChipModels.h"

namespace kova::emu {

// The index keeps two devices with the same serial apart. Serial 0x1A at index 0 gives a middle
// part of KV00001A-0; six digits are a minimum width, so a larger serial prints up to eight.
std::string ProgrammerInterfaceName(uint32_t serial, size_t index)
{
    char name[128];
    std::snprintf(name, sizeof name, "\\\\?\\usb#vid_0483&pid_dada#KV%06X-%zu#{73bff151-cb17-4d4d-83d7-46f6876bedae}",
                  serial, index);
    return name;
}

// Helpers whose names end in Locked expect the mutex to be held already, so actions call those and
// the board directly. The return type is deduced, so this definition has to come before its
// callers; it also drops references, so callers receive a value.
template <class F>
auto Programmer::locked(F&& action) const
{
    std::vector<usb::DeviceEvent> events;
    auto run = [&] {
        std::lock_guard lock(mutex_);
        // Declared after the lock, so it is destroyed before it: the queue is emptied into the
        // local list while the mutex is still held, after the action's result has been formed.
        // Each call therefore publishes the events found at the end of its own action, and the
        // next call starts with an empty queue.
        struct Collect {
            std::vector<usb::DeviceEvent>& from;
            std::vector<usb::DeviceEvent>& to;
            ~Collect() { to.swap(from); }
        } collect{pendingEvents_, events};
        return action();
    };
    // A void result cannot be stored in a variable, hence two branches. In both, publishing waits
    // until run() has returned and released the mutex, so a handler may call back into this
    // object.
    if constexpr (std::is_void_v<decltype(action())>) {
        run();
        for (const auto& e : events) publish_(e);
    } else {
        auto result = run();
        for (const auto& e : events) publish_(e);
        return result;
    }
}

// Gives up at the first chip that cannot be built and returns nullptr with the reason in error;
// chips built before it are destroyed with the local array.
std::shared_ptr<Programmer> Programmer::create(ProgrammerSpec spec, size_t index, double timeScale,
                                               BusyProfile busyProfile, usb::DeviceEventHandler publish,
                                               BenchError& error)
{
    Chips chips;
    // Seeds are spaced by four per programmer: index 1, slot 2 draws from seed + 6, which no other
    // programmer uses as long as slots stay below 4.
    auto build = [&](const ChipSlotSpec& c, const std::string& model) {
        auto& chip = chips[size_t(c.slot)];
        chip = BuildChip(model, ChipBuildRequest{c.record, c.options, c.backingFile, timeScale}, error);
        if (!chip) {
            if (error.line == 0) error.line = c.line;
            return false;
        }
        // Each chip its own sequence of draws, the same on every run.
        chip->setBusyProfile({busyProfile.kind, busyProfile.seed + uint32_t(index * 4 + size_t(c.slot))});
        return true;
    };
    for (const auto& c : spec.chips) {
        // An empty name means the model is not a two-die part and is built as it stands.
        const std::string dieModel = TwoChipSelectDieModel(c.model);
        if (dieModel.empty()) {
            if (!build(c, c.model)) return nullptr;
            continue;
        }
        // Two dies: application memory 1 and its second chip select, application memory 2.
        if (c.slot != 0) {
            error = BenchError{c.line, "a part of two dies on two chip selects sits on application memory 1"};
            return nullptr;
        }
        ChipSlotSpec die = c;
        // Each die is a chip of its own with half the capacity: a 64 MB part becomes two of 32 MB.
        die.record.ChipSizeInByte = c.record.ChipSizeInByte / 2;
        if (!build(die, dieModel)) return nullptr;
        die.slot = 2;
        // The first die keeps the given file and the second gets one beside it: flash.bin is
        // joined by flash-die1.bin. Without a backing file both dies go without.
        if (!c.backingFile.empty())
            die.backingFile = c.backingFile.parent_path() /
                              (c.backingFile.stem().string() + "-die1" + c.backingFile.extension().string());
        if (!build(die, dieModel)) return nullptr;
    }
    // The spec is moved only here, since the loop above still reads its chips.
    return std::shared_ptr<Programmer>(new Programmer(std::move(spec), index, std::move(chips), std::move(publish)));
}

// The name and the board are made from the member spec_, because the parameter has been moved from
// by then. This relies on spec_ being declared before both in the class, as members are
// initialized in declaration order.
Programmer::Programmer(ProgrammerSpec spec, size_t index, Chips chips, usb::DeviceEventHandler publish)
    : spec_(std::move(spec)),
      interfaceName_(ProgrammerInterfaceName(spec_.serial, index)),
      publish_(std::move(publish)),
      board_(std::make_unique<Board>(spec_, std::move(chips)))
{
}

// Defined where Board is a complete type, which deleting it through a unique_ptr requires.
Programmer::~Programmer() = default;

void Programmer::plug() { locked([this] { setPluggedLocked(true, true); }); }
void Programmer::unplug() { locked([this] { setPluggedLocked(false, true); }); }
void Programmer::attachQuietly(bool plugged) { locked([&] { setPluggedLocked(plugged, false); }); }

// The caller holds the mutex; the event is only queued here and locked() delivers it. Setting the
// state it already has changes nothing: no event, no new session, no board reset.
void Programmer::setPluggedLocked(bool plugged, bool announce)
{
    if (plugged == plugged_.load()) return;
    plugged_.store(plugged);
    if (plugged)
        ++session_;
    else
        board_->reset();
    if (announce)
        pendingEvents_.push_back({plugged ? usb::DeviceEvent::Kind::Arrival : usb::DeviceEvent::Kind::Removal,
                                  interfaceName_});
}

// The unplug countdown is asked first, and when it fires the failure countdown is not asked for
// that transfer. The removal event goes out after the failed transfer has released the mutex.
bool Programmer::stopsTransfer(Countdown& unplugAt, Countdown& fail)
{
    if (unplugAt.fires()) {
        unplugLocked();
        return true;
    }
    return fail.fires();
}

void Programmer::unplugLocked() { setPluggedLocked(false, true); }

// The cable and the button are read and pressed without waiting for a transfer.
bool Programmer::isPlugged() const { return plugged_.load(); }
uint16_t Programmer::vccCode() const { return locked([this] { return board_->vcc; }); }
uint32_t Programmer::vccMillivolts() const { return wire::SupplyMillivolts(vccCode()); }
uint16_t Programmer::vppCode() const { return locked([this] { return board_->vpp; }); }
std::vector<SupplyChange> Programmer::supplyHistory() const { return locked([this] { return board_->supplyHistory; }); }
uint16_t Programmer::ioMode() const { return locked([this] { return board_->ioMode; }); }
uint16_t Programmer::spiClock() const { return locked([this] { return board_->spiClock; }); }
uint16_t Programmer::target() const { return locked([this] { return board_->target; }); }
LedState Programmer::leds() const { return locked([this] { return board_->leds; }); }
bool Programmer::isBlinking() const { return locked([this] { return board_->blinking; }); }
bool Programmer::inStandalone() const { return locked([this] { return board_->standalone; }); }
unsigned Programmer::ioPins() const { return locked([this] { return board_->ioPins; }); }
void Programmer::pressButton() { board_->buttonPressed.store(true); }
void Programmer::releaseButton() { board_->buttonPressed.store(false); }
bool Programmer::buttonPressed() const { return board_->buttonPressed.load(); }
void Programmer::setSdCard(bool present) { locked([&] { board_->sdCard = present; }); }

// The mutex covers the lookup only, not later use of the pointer; withChip holds it for the whole
// action.
MemoryChip* Programmer::chip(int slot) { return locked([&] { return board_->chip(slot); }); }

void Programmer::withChip(int slot, const std::function<void(MemoryChip*)>& action)
{
    locked([&] { action(board_->chip(slot)); });
}

// Copies the content under the lock. A slot without a chip gives an empty vector.
std::vector<uint8_t> Programmer::chipContent(int slot) const
{
    return locked([&] {
        MemoryChip* c = board_->chip(slot);
        return c ? std::vector<uint8_t>(c->content().begin(), c->content().end()) : std::vector<uint8_t>{};
    });
}

std::vector<uint8_t> Programmer::storedProject() const { return locked([this] { return board_->storedProject; }); }

void Programmer::setStoredProject(std::vector<uint8_t> project)
{
    locked([&] { board_->storedProject = std::move(project); });
}

std::vector<uint8_t> Programmer::lastNandIcInfo() const { return locked([this] { return board_->nandIcInfo; }); }

std::vector<uint8_t> Programmer::receivedFirmware() const
{
    return locked([this] { return board_->receivedFirmware; });
}

// Both directions share a countdown: controlIn and controlOut use up the control ones, bulkIn and
// bulkOut the bulk ones.
void Programmer::failNthControlRequest(unsigned n) { locked([&] { board_->faults.failControl.n = n; }); }
void Programmer::failNthBulkPacket(unsigned n) { locked([&] { board_->faults.failBulk.n = n; }); }
void Programmer::failNthSetup(unsigned n) { locked([&] { board_->faults.failSetup.n = n; }); }
void Programmer::unplugAtBulkPacket(unsigned n) { locked([&] { board_->faults.unplugAtBulk.n = n; }); }
void Programmer::unplugAtControlRequest(unsigned n) { locked([&] { board_->faults.unplugAtControl.n = n; }); }

std::vector<TraceEntry> Programmer::trace() const { return locked([this] { return board_->trace.entries(); }); }
uint64_t Programmer::traceDropped() const { return locked([this] { return board_->trace.dropped(); }); }
void Programmer::setTraceConsumer(Trace::Consumer consumer)
{
    locked([&] { board_->trace.setConsumer(std::move(consumer)); });
}

std::vector<uint8_t> Programmer::chipOpcodes(int slot) const
{
    std::vector<uint8_t> opcodes;
    // trace() returns a copy, so the filtering runs without the mutex. Frames with no head bytes
    // have no opcode to report and are skipped.
    for (const auto& e : trace())
        if (e.kind == TraceEntry::Kind::ChipFrame && e.request == slot && e.headLength) opcodes.push_back(e.opcode());
    return opcodes;
}

void Programmer::clearTrace() { locked([this] { board_->trace.clear(); }); }
void Programmer::setTraceCapacity(size_t entries) { locked([&] { board_->trace.setCapacity(entries); }); }

uint64_t Programmer::session() const { return locked([this] { return session_; }); }
// The answer holds only for the moment of the call, so each transfer checks the session again
// under its own lock.
bool Programmer::isConnected(uint64_t session) const { return locked([&] { return attached(session); }); }

bool Programmer::controlOut(uint64_t session, const CNTRPIPE_RQ& request, std::span<const uint8_t> payload)
{
    return locked([&] {
        // Checked before the faults, so a transfer from a stale session uses up no countdown.
        if (!attached(session)) return false;
        auto& f = board_->faults;
        if (stopsTransfer(f.unplugAtControl, f.failControl)) return false;
        // Only setup requests that got past the general control faults reach this countdown.
        if (request.Request == wire::kSetup && f.failSetup.fires()) return false;
        return board_->controlOut(request, payload);
    });
}

bool Programmer::controlIn(uint64_t session, const CNTRPIPE_RQ& request, std::span<uint8_t> data)
{
    return locked([&] {
        if (!attached(session)) return false;
        auto& f = board_->faults;
        return !stopsTransfer(f.unplugAtControl, f.failControl) && board_->controlIn(request, data);
    });
}

bool Programmer::bulkOut(uint64_t session, std::span<const uint8_t> data)
{
    return locked([&] {
        if (!attached(session)) return false;
        auto& f = board_->faults;
        return !stopsTransfer(f.unplugAtBulk, f.failBulk) && board_->bulkOut(data);
    });
}

bool Programmer::bulkIn(uint64_t session, std::span<uint8_t> data)
{
    return locked([&] {
        if (!attached(session)) return false;
        auto& f = board_->faults;
        // The short circuit keeps a stopped transfer from the board, and the caller's buffer is
        // then left as it was.
        return !stopsTransfer(f.unplugAtBulk, f.failBulk) && board_->bulkIn(data);
    });
}

}  // namespace kova::emu
