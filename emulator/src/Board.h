// The firmware of an emulated programmer board: control requests, set-up packets
// and bulk transfers, run against the chips on its chip selects. Not thread-safe:
// the Programmer owning it serialises every call.
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kova/emu/Bench.h"
#include "kova/emu/Chip.h"
#include "kova/emu/Programmer.h"
#include "kova/emu/Trace.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Poll.h"

namespace kova::emu {

// Waits between two status polls of `chip`: until its work ends when it tells when
// (as a firmware's tight poll loop sees the status change then) and that is within
// `budget`, else the next back-off pause.
void PauseBetweenPolls(MemoryChip* chip, platform::Backoff& backoff, std::chrono::milliseconds budget);

// The programmer's SPI bus: chip-select frames on one slot, each recorded in the trace.
class SpiBus {
public:
    explicit SpiBus(Trace& trace) : trace_(trace) {}
    void open(int slot, MemoryChip* chip);
    bool isOpen() const { return open_; }
    void write(std::span<const uint8_t> bytes, Lanes lanes);
    void read(std::span<uint8_t> bytes, Lanes lanes);
    void idle(unsigned cycles, Lanes lanes);
    // The chip's run of auto-address-increment instructions (MemoryChip::
    // continueAutoIncrement) in the open frame, recorded as the bytes the run's
    // instructions carry, each unit after its opcode. Answers the bytes taken.
    size_t autoIncrementRun(uint8_t opcode, std::span<const uint8_t> data, size_t unit);
    void close();
    // One whole frame: the bytes out, then `in` read back.
    void frame(int slot, MemoryChip* chip, std::span<const uint8_t> out, std::span<uint8_t> in, Lanes lanes);

private:
    Trace& trace_;
    MemoryChip* chip_ = nullptr;
    bool open_ = false;
    TraceEntry entry_;
};

// A fault that fires on the n-th next event.
struct Countdown {
    unsigned n = 0;
    bool fires() { return n != 0 && --n == 0; }
};

struct BoardFaults {
    Countdown failControl, failBulk, failSetup, unplugAtBulk, unplugAtControl;
};

class Board {
public:
    using Chips = std::array<std::unique_ptr<MemoryChip>, 4>;
    Board(const ProgrammerSpec& spec, Chips chips);

    bool controlOut(const CNTRPIPE_RQ& request, std::span<const uint8_t> payload);
    bool controlIn(const CNTRPIPE_RQ& request, std::span<uint8_t> data);
    bool bulkOut(std::span<const uint8_t> data);
    bool bulkIn(std::span<uint8_t> data);
    // The programmer was unplugged: supplies off, frames and transfers dropped.
    void reset();

    MemoryChip* chip(int slot) const { return slot >= 0 && slot < 4 ? chips_[size_t(slot)].get() : nullptr; }
    uint64_t storeCapacity() const;

    Trace trace;
    BoardFaults faults;
    std::vector<SupplyChange> supplyHistory;  // bounded: Programmer::kSupplyHistoryKept
    uint16_t vcc = 0;
    uint16_t vpp = 0;
    uint16_t ioMode = wire::kIoSingle;
    uint16_t spiClock = 2;
    uint16_t target = 0;
    LedState leds;
    bool blinking = false;
    // Pressed and released by a person at the bench, whatever transfer runs.
    std::atomic<bool> buttonPressed{false};
    bool standalone = false;
    bool sdCard = false;
    unsigned ioPins = 0;
    std::vector<uint8_t> storedProject;
    // The last NAND IC-information block taken (empty until one is); kept, like the
    // stored project, for the NAND work that follows.
    std::vector<uint8_t> nandIcInfo;
    std::vector<uint8_t> receivedFirmware;  // the last firmware image taken whole
    uint8_t jobStatus = wire::kJobNone;

private:
    struct NorRead {
        wire::SpiTransferPlan plan;
        uint64_t remaining;
        int slot = 0;
        uint32_t next = 0;   // chip address of the next byte (windowed reads)
        int window = -1;     // the extended address register as this transfer set it (-1: not yet)
    };
    struct NorWrite {
        wire::SpiTransferPlan plan;
        uint8_t mode;
        int slot;
        uint32_t pageStart;  // chip address of the first byte in `page`
        uint32_t end;
        std::vector<uint8_t> page;
        int window = -1;     // the extended address register as this transfer set it (-1: not yet)
    };
    // A configuration stream (write mode 0x07): raw bytes in one open frame.
    struct ConfigStream {
        uint64_t remaining;
    };
    struct Download {
        bool firmware;
        uint32_t length;
        std::vector<uint8_t> data;
    };
    struct Upload {
        uint64_t offset;
        uint64_t remaining;
    };
    // The NAND IC-information block, due in one bulk packet.
    struct IcInfoDownload {};
    // DataFlash pages, each written with one page program through a buffer.
    struct DataFlashWrite {
        int slot;
        uint8_t opcode;
        uint32_t pageSize;
        uint32_t step;       // chip address from one page to the next
        uint32_t address;    // of the page being collected
        uint32_t remaining;  // bytes still due, the page being collected included
        std::vector<uint8_t> page;
    };
    // A NAND page stream (BoardNand.cpp): the page under way and the bytes left.
    struct NandStream {
        wire::NandStreamSetup setup;
        int slot;
        uint32_t row;             // next page to read or program
        uint64_t remaining;       // stream bytes not yet moved
        std::vector<uint8_t> page;
        size_t pageAt = 0;        // read: bytes of `page` already sent
    };
    struct NandRead : NandStream {};
    struct NandWrite : NandStream {};
    using Transfer = std::variant<std::monostate, NorRead, NorWrite, ConfigStream, Download, Upload, IcInfoDownload,
                                  NandRead, NandWrite, DataFlashWrite>;

    void record(const CNTRPIPE_RQ& request, bool in, std::span<const uint8_t> payload, size_t inLength);
    bool spiCommand(uint16_t framing, std::span<const uint8_t> payload);
    bool spiAnswer(uint16_t framing, std::span<uint8_t> data);
    bool setSupply(uint8_t supply, uint16_t code);
    bool setIoMode(uint16_t code);
    bool setup(uint16_t form, std::span<const uint8_t> block);
    bool startNorRead(std::span<const uint8_t> block);
    bool startNorWrite(std::span<const uint8_t> block);
    bool startConfigStream(const wire::NorWriteSetup& setup);
    bool writeConfigStream(ConfigStream& c, std::span<const uint8_t> data);
    bool startDownload(std::span<const uint8_t> block, bool firmware);
    bool startUpload(std::span<const uint8_t> block);
    bool startIcInfoDownload(std::span<const uint8_t> block);
    bool takeIcInfo(std::span<const uint8_t> data);
    bool acceptProgramMode(uint16_t mode);
    // SPI NAND (BoardNand.cpp).
    bool startNandStream(std::span<const uint8_t> block, bool write);
    bool readNand(NandRead& r, std::span<uint8_t> data);
    bool writeNand(NandWrite& w, std::span<const uint8_t> data);
    bool nandJob(uint16_t job, std::span<uint8_t> result);
    uint8_t nandFeature(int slot, uint8_t address);
    void setNandFeature(int slot, uint8_t address, uint8_t value);
    // Waits while the chip reports OIP; the last status, or nullopt on a time-out or no answer.
    std::optional<uint8_t> waitNandReady(int slot);
    // Page read to cache, then `length` bytes from `column` with the read command.
    std::optional<uint8_t> readNandPage(int slot, uint32_t row, uint8_t command, uint8_t columnBytes,
                                        uint8_t dummyBytes, uint32_t column, std::span<uint8_t> out);
    bool programNandPage(int slot, uint32_t row, uint8_t command, uint8_t columnBytes, std::span<const uint8_t> page);
    bool eraseNandBlock(int slot, uint32_t row, uint8_t command);
    bool startDataFlashWrite(std::span<const uint8_t> block);
    bool writeDataFlash(DataFlashWrite& w, std::span<const uint8_t> data);
    bool programDataFlashPage(const DataFlashWrite& w);
    bool writeNor(NorWrite& w, std::span<const uint8_t> data);
    bool programPage(NorWrite& w);
    bool programAutoIncrement(NorWrite& w);
    bool awaitS70fsPage(const NorWrite& w);
    // Polls until the chip is ready; `operations` chained ones, each with the
    // firmware's own time-out.
    bool waitWhileBusy(int slot, size_t operations = 1);
    void ownInstruction(int slot, uint8_t opcode, std::span<uint8_t> answer);
    uint8_t readRegister(int slot, uint8_t opcode);
    uint8_t readStatus(int slot);
    bool waitFlagStatusReady(int slot);
    bool selectWindow(int slot, uint8_t window);
    bool readNorWindows(NorRead& r, std::span<uint8_t> data);
    static constexpr uint64_t kWindowBytes = 0x1000000;
    void sendCommand(const wire::SpiTransferPlan& plan, uint32_t address);
    MemoryChip* chipFor(const wire::SpiTransferPlan& plan, int& slot) const;
    bool lanesAllowed(const wire::SpiTransferPlan& plan) const;
    Lanes controlFrameLanes() const;
    // Lanes of the programmer's own instructions in bulk programs (write enable,
    // status polls): four in quad-command framing, else one.
    Lanes ownInstructionLanes() const;
    // In quad-command framing (a chip in QPI) every phase of a transfer goes on four lines.
    void frameForIoMode(wire::SpiTransferPlan& plan) const;
    void openFrame(int slot);
    void closeFrame();
    void endTransfer();
    wire::BoardInfo boardInfo() const;
    std::string storedProjectName() const;

    const ProgrammerSpec& spec_;
    Chips chips_;
    SpiBus bus_{trace};
    bool awaitingAnswer_ = false;
    bool rejectNextBulk_ = false;
    Transfer transfer_;
};

}  // namespace kova::emu
