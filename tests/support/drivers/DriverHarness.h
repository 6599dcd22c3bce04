// The host's part of the driver tests in a few lines: an emulated programmer bench
// opened through usblink with the chips powered, a working context with its memory
// stores, and a chip-driver plug-in loaded from the build's bin/ChipDll with the
// platform loader and bound to that context. Runs on virtual time.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/ChipExports.h"
#include "kova/emu/Bench.h"
#include "kova/emu/Emulator.h"
#include "kova/emu/SerialNorChip.h"
#include "kova/emu/TraceChecks.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Loader.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {

using address_util::CAddressRange;
using Context::CKovaContext;

inline constexpr uint32_t MiB = 0x100000;

// Lets the driver lift block protection for the operation; protectAfter: it protects
// the blocks again afterwards.
inline void AllowUnprotect(CKovaContext& ctx, bool protectAfter)
{
    ctx.chip.ApplyUnProtectBlock = true;
    ctx.serialFlash.ApplyUnProtectBlock = true;
    ctx.serialFlash.is_ProtectAfterOperation = protectAfter;
}

// Whether, and how often, the log lines hold `text` as a whole line.
inline bool Contains(const std::vector<std::u16string>& lines, std::u16string_view text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}
inline size_t Count(const std::vector<std::u16string>& lines, std::u16string_view text)
{
    return size_t(std::count(lines.begin(), lines.end(), text));
}

// The bytes [from, to) of `bytes`.
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint32_t from, uint32_t to)
{
    return {bytes.begin() + from, bytes.begin() + to};
}
using memory::memory_id;

// A chip record as the chip database would give it.
memory_id ChipRecord(std::u16string type, std::u16string chipClass, std::u16string library, uint32_t id,
                     uint32_t size, uint32_t sectorSize = 0x1000, uint32_t pageSize = 256);

// One chip of a bench: its record, emulator model (empty: by its Class) and options.
struct ChipSetup {
    memory_id record;
    std::string model;
    std::vector<emu::BenchOption> options;
    int slot = 3;  // 0 application memory 1, 2 application memory 2, 3 socket
    emu::StatusPoll poll = {};  // how the trace checks see the chip's busy bit
};

// Registers a context of its own with the command library, so that the
// registration never outlives a test's context.
void ParkChiplinkRegistration();
// The plug-in folder of the build (bin/ChipDll).
std::filesystem::path ChipDllFolder();

// Pseudo-random bytes (a fixed sequence per seed).
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

// The lines the drivers hand the message callback, oldest first.
std::vector<std::u16string> Messages();
void ClearMessages();
void CollectMessage(const std::u16string& line);

// The program log of one test: opened in a temporary user data folder on
// construction; text() closes it and gives its lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text();
    // How often `line` occurs in the text.
    size_t count(const std::string& line);

private:
    ScratchFolder folder_;
    ScopedEnv home_;
    bool open_ = false;
    std::string text_;
};

// The bench's busy times: none (time scale 0) by default; tests of a driver's
// waiting use scale 1 with the maximum or a seeded profile (on virtual time).
struct BusySetup {
    double timeScale = 0;
    emu::BusyProfile profile = {};
};

class DriverHarness {
public:
    // One programmer of `model` per chip setup (programmer i holds chips[i]), each
    // opened, supplied with 3.3 V and pointed at its chip's slot.
    explicit DriverHarness(std::vector<ChipSetup> chips, emu::ProgrammerModel model = emu::ProgrammerModel::Zell,
                           BusySetup busy = {});
    ~DriverHarness();
    DriverHarness(const DriverHarness&) = delete;
    DriverHarness& operator=(const DriverHarness&) = delete;

    // Loads bin/ChipDll/<library> and binds it (Chip_getClassName) to the context
    // for every programmer, each with its own chip record (programmer 0 last).
    // False when the library or export is missing.
    bool load(const std::string& library);
    // Loads it without binding it.
    bool open(const std::string& library);
    // Binds it for one programmer: its record, its command table.
    bool bind(CKovaContext& context, int programmer = 0);
    // The export, or nullptr when the library lacks it.
    template <class Fn>
    Fn get(const chip::Export<Fn>& e) const
    {
        return library_.function<Fn>(e.name);
    }
    const platform::DynamicLibrary& library() const { return library_; }

    CKovaContext& ctx() { return *context_; }
    memory_id& record(int programmer = 0) { return records_.at(size_t(programmer)); }
    emu::Programmer& programmer(int index = 0) { return emu::Emulator::instance().programmer(size_t(index)); }
    emu::MemoryChip& chip(int programmer = 0);
    emu::SerialNorChip& nor(int programmer = 0);
    std::vector<uint8_t> content(int programmer = 0);
    void setContent(const std::vector<uint8_t>& bytes, int programmer = 0);
    // Every byte of the chip set to `value`, in place.
    void fill(uint8_t value, int programmer = 0);

    // The loaded image (nand_file_buff_ptr[0], what verify compares with) and the
    // program buffer of a programmer (file_buff_ptr, whose byte 0 belongs to the
    // program range's start).
    void setImage(const std::vector<uint8_t>& bytes);
    void setProgramBuffer(const std::vector<uint8_t>& bytes, int programmer = 0);
    // A fresh read store of `length` bytes, as the host makes before a read, and its bytes.
    void renewReadStore(uint32_t length, int programmer = 0);
    std::vector<uint8_t> readStore(uint32_t length, int programmer = 0) const;

    // Chip frames of a programmer since the last clearTrace.
    std::vector<emu::TraceEntry> chipFrames(int programmer = 0);
    void clearTrace();
    // The trace checks (emu/TraceChecks.h), run as a stream over all of a
    // programmer's frames since the last clearTrace: the first fault, or nothing.
    std::optional<std::string> traceFault(int programmer = 0);

    // Export shortcuts over the whole chip of programmer 0 unless a range is given.
    bool chipErase(int programmer = 0);
    bool program(CAddressRange range, int programmer = 0);
    bool verify(CAddressRange range, CAddressRange verifyRange, int programmer = 0);
    bool read(CAddressRange range, int programmer = 0);
    bool blankCheck(CAddressRange range, int programmer = 0);
    bool batchErase(std::vector<uint32_t> sectors, int programmer = 0);
    CAddressRange wholeChip(int programmer = 0) { return {0, record(programmer).ChipSizeInByte}; }

private:
    platform::VirtualTimeScope virtualTime_;
    std::unique_ptr<CKovaContext> context_;
    std::vector<memory_id> records_;
    std::vector<int> slots_;
    std::vector<emu::StatusPoll> polls_;
    std::vector<std::unique_ptr<emu::TraceChecker>> checkers_;
    platform::DynamicLibrary library_;
};

// Bad input on a bound driver of a chip of `size` bytes: empty, reversed and
// past-the-chip ranges, a sector past the chip, a read file that cannot be created.
// None reaches the programmer.
void ExpectBadInputRefused(DriverHarness& h, uint32_t size);

}  // namespace kova::test
