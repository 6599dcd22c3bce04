// One emulated programmer: the board's firmware behind a usblink port and the
// handles tests use to watch and disturb it. Every method is thread-safe.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kova/UsbTypes.h"
#include "kova/emu/Bench.h"
#include "kova/emu/Chip.h"
#include "kova/emu/Trace.h"
#include "kova/lib/UsbPort.h"
#include "kova/platform/Delay.h"

namespace kova::emu {

class Board;
struct Countdown;

struct SupplyChange {
    unsigned supply = 0;       // wire::kSetVcc (9) or wire::kSetVpp (3)
    uint16_t code = 0;
    uint32_t millivolts = 0;   // wire::SupplyMillivolts or wire::VppMillivolts of the code
    platform::Clock::time_point when;  // on the delay service's clock
};

struct LedState {
    unsigned state = 0;        // 0 idle, 1 busy, 2 fail, 3 pass
    unsigned a = 0;
    unsigned b = 0;
};

class Programmer {
public:
    using Chips = std::array<std::unique_ptr<MemoryChip>, 4>;
    // Builds the chips the bench entry describes; nullptr and the reason when one cannot be built.
    static std::shared_ptr<Programmer> create(ProgrammerSpec spec, size_t index, double timeScale,
                                              BusyProfile busyProfile, usb::DeviceEventHandler publish,
                                              BenchError& error);
    ~Programmer();
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    const ProgrammerSpec& spec() const { return spec_; }
    const std::string& interfaceName() const { return interfaceName_; }

    // Attaching: unplugging drops the target supply and resets the board; the chips
    // and the stored project stay. Both publish a device event.
    void plug();
    void unplug();
    bool isPlugged() const;
    // Attaches or detaches without a device event (bench loading: the programs see
    // the programmers present at start, not their arrival).
    void attachQuietly(bool plugged);

    // Board state as the firmware holds it.
    uint16_t vccCode() const;
    uint32_t vccMillivolts() const;
    uint16_t vppCode() const;
    // The latest supply switches, oldest first: at least the last kSupplyHistoryKept
    // (all of them while there are no more), at most twice as many.
    static constexpr size_t kSupplyHistoryKept = 1024;
    std::vector<SupplyChange> supplyHistory() const;
    uint16_t ioMode() const;
    uint16_t spiClock() const;
    uint16_t target() const;
    LedState leds() const;
    bool isBlinking() const;
    bool inStandalone() const;
    unsigned ioPins() const;
    void pressButton();
    void releaseButton();
    bool buttonPressed() const;
    void setSdCard(bool present);

    // The chip on slot 0, 2 or 3 (nullptr when empty). Use it while no transfer
    // runs, or through withChip.
    MemoryChip* chip(int slot);
    void withChip(int slot, const std::function<void(MemoryChip*)>& action);
    std::vector<uint8_t> chipContent(int slot) const;

    std::vector<uint8_t> storedProject() const;
    void setStoredProject(std::vector<uint8_t> project);
    // The last NAND IC-information block the programmer took (empty when none).
    std::vector<uint8_t> lastNandIcInfo() const;
    // The last firmware image the programmer took whole (empty when none).
    std::vector<uint8_t> receivedFirmware() const;

    // Faults, counted from the call: the n-th next control request (set-ups
    // included), bulk packet or set-up packet fails without effect; the n-th next
    // bulk packet or control request unplugs the programmer instead of running.
    // n = 0 cancels.
    void failNthControlRequest(unsigned n);
    void failNthBulkPacket(unsigned n);
    void failNthSetup(unsigned n);
    void unplugAtBulkPacket(unsigned n);
    void unplugAtControlRequest(unsigned n);

    std::vector<TraceEntry> trace() const;
    // Trace entries dropped for want of room since the last clearTrace.
    uint64_t traceDropped() const;
    // Hands every trace entry to consumer as it is recorded (with the lock held:
    // it must not call the programmer); an empty function stops it.
    void setTraceConsumer(Trace::Consumer consumer);
    // Opcodes of the chip frames on a slot, in order.
    std::vector<uint8_t> chipOpcodes(int slot) const;
    void clearTrace();
    void setTraceCapacity(size_t entries);

    // The firmware side, used by the port. session: the plug count the port was
    // opened in; a port of an earlier plug-in is dead.
    uint64_t session() const;
    bool isConnected(uint64_t session) const;
    bool controlOut(uint64_t session, const CNTRPIPE_RQ& request, std::span<const uint8_t> payload);
    bool controlIn(uint64_t session, const CNTRPIPE_RQ& request, std::span<uint8_t> data);
    bool bulkOut(uint64_t session, std::span<const uint8_t> data);
    bool bulkIn(uint64_t session, std::span<uint8_t> data);

private:
    Programmer(ProgrammerSpec spec, size_t index, Chips chips, usb::DeviceEventHandler publish);
    // Runs action under the lock, then publishes the device events it caused.
    template <class F>
    auto locked(F&& action) const;
    bool attached(uint64_t session) const { return plugged_.load() && session == session_; }
    void unplugLocked();
    void setPluggedLocked(bool plugged, bool announce);
    // The faults of one transfer: true when they stop it (failed or unplugged).
    bool stopsTransfer(Countdown& unplugAt, Countdown& fail);

    ProgrammerSpec spec_;
    std::string interfaceName_;
    usb::DeviceEventHandler publish_;
    mutable std::mutex mutex_;
    std::unique_ptr<Board> board_;
    std::atomic<bool> plugged_{false};  // written under the lock, read at any time
    uint64_t session_ = 0;
    mutable std::vector<usb::DeviceEvent> pendingEvents_;
};

std::string ProgrammerInterfaceName(uint32_t serial, size_t index);

}  // namespace kova::emu
