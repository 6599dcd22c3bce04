/*
 * Moves data to and from large serial flash chips that may hold several dies and may need a
 * register to reach beyond three address bytes. The range methods check the request, switch
 * address mode and quad bit around the transfer, and end in run, which cuts the range into die
 * parts, windows and units. Hooks called at each level let a chip class add its own steps, and a
 * false result ends the transfer. Bytes read go to a sink that stores, writes, compares or tests
 * them. The free functions are building blocks for such classes: sector lists, register access and
 * erase waits.
 */
#include "kova/chipdrv/LargeFlashFamily.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "kova/UsbTypes.h"
#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/AtomicFileWriter.h"
#include "kova/platform/Delay.h"
#include "kova/platform/Folders.h"

namespace kova::chipdrv {

namespace {

constexpr uint8_t kRdcr = 0x35, kRdfsr = 0x70, kEnter4Byte = 0xB7, kExit4Byte = 0xE9, kEraseNvLocks = 0xE4;
constexpr uint8_t kDybWrite = 0xE1, kDybUnprotected = 0xFF, kVolatileLockWrite = 0xE5;
constexpr uint32_t kLastPageMs = 10;
constexpr size_t kFileNameCapacity = 255;  // readToFileName keeps a terminating zero
constexpr int kMaxFileNumber = 100000;

// 3-byte and 4-byte forms of the read, program and erase opcodes.
constexpr std::array<std::pair<uint8_t, uint8_t>, 11> kOpcodeForms{{{0x03, 0x13},
                                                                     {0x0B, 0x0C},
                                                                     {0x3B, 0x3C},
                                                                     {0xBB, 0xBC},
                                                                     {0x6B, 0x6C},
                                                                     {0xEB, 0xEC},
                                                                     {0x02, 0x12},
                                                                     {0x32, 0x34},
                                                                     {0x38, 0x3E},
                                                                     {0xD8, 0xDC},
                                                                     {0x20, 0x21}}};

// Builds the byte table of the common reflected CRC-32 by shifting each index eight times; entry 1
// becomes 0x77073096.
std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

const char* TransferName(Transfer kind)
{
    switch (kind) {
    case Transfer::Read: return "bulkPipeRead";
    case Transfer::Verify: return "bulkPipeVerify";
    case Transfer::BlankCheck: return "bulkPipeBlankCheck";
    case Transfer::Program: return "bulkPipeProgram";
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Splits, progress, checksum, opcodes, file names

std::vector<DiePart> SplitDies(const CAddressRange& range, uint32_t chipSize, unsigned dieCount)
{
    std::vector<DiePart> parts;
    // An empty range gives no parts, so run has nothing to loop over and succeeds.
    if (dieCount == 0 || range.end <= range.start) return parts;
    const uint64_t dieSize = uint64_t(chipSize) / dieCount;
    if (dieSize == 0) return parts;
    for (unsigned die = 0; die < dieCount; ++die) {
        // 64-bit sums keep the top of the last die from wrapping at 4 GB.
        const uint64_t base = die * dieSize, top = base + dieSize;
        const uint64_t from = std::max<uint64_t>(range.start, base), to = std::min<uint64_t>(range.end, top);
        // Part addresses count from the die's own start. With two dies of 0x4000000 bytes,
        // 0x3FFF000 to 0x4001000 becomes 0x3FFF000 to 0x4000000 on die 0 and 0 to 0x1000 on die 1
        // with base 0x4000000.
        if (from < to) parts.push_back({die, {uint32_t(from - base), uint32_t(to - base)}, uint32_t(base)});
    }
    return parts;
}

// Cuts at multiples of windowBytes, not at equal lengths from the start: with 0x1000000, the range
// 0xFFF000 to 0x1001000 gives two windows of 0x1000 bytes that meet at 0x1000000. windowBytes must
// not be zero, as it is a divisor.
std::vector<CAddressRange> SplitWindows(const CAddressRange& range, uint32_t windowBytes)
{
    std::vector<CAddressRange> windows;
    for (uint64_t from = range.start; from < range.end;) {
        const uint64_t to = std::min<uint64_t>(range.end, (from / windowBytes + 1) * windowBytes);
        windows.push_back({uint32_t(from), uint32_t(to)});
        from = to;
    }
    return windows;
}

// Lists lock addresses in 4 KB steps within edge bytes of either end and in 64 KB steps between.
// For edge 0x10000 and limit 0x40000 that is 16 small, 2 large and 16 small entries.
std::vector<uint32_t> LockWalk(uint32_t edge, uint32_t limit)
{
    constexpr uint32_t kSmall = 0x1000, kLarge = 0x10000;
    // Without a middle part the small step covers everything; otherwise the two end zones would
    // overlap.
    if (limit <= 2 * edge) return UniformSectorList(0, limit, kSmall);
    std::vector<uint32_t> list = UniformSectorList(0, edge, kSmall);
    for (uint32_t a : UniformSectorList(edge, limit - edge, kLarge)) list.push_back(a);
    for (uint32_t a : UniformSectorList(limit - edge, limit, kSmall)) list.push_back(a);
    return list;
}

// Gives each window an equal share of span and adds the share of the units done within it. Unit 50
// of 100 in window 1 of 4, base 0 and span 100, gives 25 + 12 = 37. Each division rounds down, and
// zero counts return base instead of dividing.
int32_t WindowProgress(uint64_t unit, uint64_t units, size_t window, size_t windows, int32_t base, int32_t span)
{
    if (units == 0 || windows == 0) return base;
    return int32_t(base + int64_t(span) * int64_t(window) / int64_t(windows) +
                   int64_t(unit) * span / int64_t(units * windows));
}

// Takes the raw running register, 0xFFFFFFFF at the start, and returns the complemented checksum.
// To carry on over further bytes, complement the result again before passing it in, as VerifySink
// does.
uint32_t Crc32OfBytes(uint32_t crc, std::span<const uint8_t> bytes)
{
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// An opcode without a 4-byte form comes back unchanged, and so does one that already is such a
// form, so converting twice does no harm: D8 gives DC and DC stays DC.
uint8_t FourByteOpcode(uint8_t opcode)
{
    for (const auto& [three, four] : kOpcodeForms)
        if (opcode == three) return four;
    return opcode;
}

uint8_t ThreeByteOpcode(uint8_t opcode)
{
    for (const auto& [three, four] : kOpcodeForms)
        if (opcode == four) return three;
    return opcode;
}

bool IsFourByteOpcode(uint8_t opcode)
{
    return std::any_of(kOpcodeForms.begin(), kOpcodeForms.end(), [&](const auto& f) { return f.second == opcode; });
}

// Tests the start addresses alone; an empty list passes.
bool SectorsInside(const std::vector<uint32_t>& sectorStarts, uint32_t chipSize)
{
    return std::all_of(sectorStarts.begin(), sectorStarts.end(), [&](uint32_t a) { return a < chipSize; });
}

std::optional<std::u16string> FreeReadFileName(const std::u16string& requested)
{
    namespace fs = std::filesystem;
    const size_t separator = requested.find_last_of(u"/\\");
    const size_t nameStart = separator == std::u16string::npos ? 0 : separator + 1;
    const size_t dot = requested.find_last_of(u'.');
    // A dot before the file name belongs to a folder: out.d/dump becomes out.d/dump(1), while
    // dump.bin becomes dump(1).bin.
    const size_t insertAt = dot == std::u16string::npos || dot < nameStart ? requested.size() : dot;
    std::u16string candidate = requested;
    for (int n = 1; n <= kMaxFileNumber; ++n) {
        std::error_code error;
        if (!fs::exists(fs::path(candidate), error)) break;
        const std::string number = "(" + std::to_string(n) + ")";
        candidate = requested.substr(0, insertAt) + std::u16string(number.begin(), number.end()) +
                    requested.substr(insertAt);
        if (n == kMaxFileNumber) return std::nullopt;
    }
    // The length limit lets bulkPipeRead copy the name into its fixed field without a check of its
    // own. An empty request is refused here too, as no file exists under an empty path.
    if (candidate.empty() || candidate.size() > kFileNameCapacity) return std::nullopt;
    return candidate;
}

// ---------------------------------------------------------------------------
// Register helpers

bool SetTargetFlash(const ChipFamily& family, uint16_t target, int usbIndex)
{
    log_level_add_ascii(0, "%s::SetTargetFlash(target=%d,Index=%d)", family.className(), target, usbIndex);
    if (!CUSB_IsOpen(false)) return false;
    CNTRPIPE_RQ rq;
    rq.Request = wire::kSetTargetFlash;
    rq.Value = target;
    rq.Index = 0;
    rq.Length = 0;
    rq.Direction = CNTRPIPE_RQ::DIR_OUT;
    return CUSB_OutCtrlRequest(rq, {}, usbIndex);
}

bool DoRDCR(const ChipFamily& family, uint8_t& value, int usbIndex)
{
    log_level_add_ascii(0, "%s::doRDCR(cSR,Index=%d)", family.className(), usbIndex);
    return ReadRegisterByRequest(kRdcr, value, usbIndex);
}

bool SendEraseWithAddress(uint8_t opcode, uint32_t address, int usbIndex, unsigned addressBytes)
{
    return ControlInstruction(AddressedInstruction(opcode, address, addressBytes), usbIndex);
}

bool WriteAddressRegister(uint8_t opcode, uint8_t value, int usbIndex)
{
    return WriteRegisterBytes({opcode, value}, usbIndex);
}

// Writes the register and reads it back, up to three times with 1 ms between. Bit 7 is left out of
// the comparison, so 0x81 read back after writing 0x01 counts as a match.
bool SelectWindowRegister(const ChipFamily& family, WindowRegister reg, uint8_t value, int usbIndex)
{
    constexpr uint8_t kAddressBits = 0x7F;
    for (int attempt = 0; attempt < 3; ++attempt) {
        log_level_add_ascii(0, "%s::WREAR(cSR=0x%x,Index=%d)", family.className(), value, usbIndex);
        WriteAddressRegister(reg.write, value, usbIndex);  // the read-back decides
        platform::DelayMs(1);
        log_level_add_ascii(0, "%s::RDEAR(cSR,Index=%d)", family.className(), usbIndex);
        uint8_t readBack = 0;
        if (CUSB_IsOpen(false) && ReadRegisterByRequest(reg.read, readBack, usbIndex) &&
            (readBack & kAddressBits) == (value & kAddressBits))
            return true;
    }
    return false;
}

// Takes up to four reads with 50 ms after each one, the successful one included, so true comes
// back after a pause at the earliest. A failed read counts as not ready.
bool WaitForFlagStatusReady(const ChipFamily& family, int usbIndex)
{
    log_level_add_ascii(0, "%s::waitForFSR(Index=%d)", family.className(), usbIndex);
    for (int read = 0; read < 4; ++read) {
        log_level_add_ascii(0, "%s::RDFSR(cSR,Index=%d)", family.className(), usbIndex);
        uint8_t status = 0;
        const bool ready = CUSB_IsOpen(false) && ReadRegisterByRequest(kRdfsr, status, usbIndex) && (status & 0x80);
        platform::DelayMs(50);
        if (ready) return true;
    }
    return false;
}

// The results of the sends are ignored; bit 0 of the flag status, read 100 ms later, shows whether
// the mode is on. After six rounds without the wanted value it gives up.
bool Enable4ByteModeByFlagStatus(const ChipFamily& family, bool enable, int usbIndex)
{
    log_level_add_ascii(0, "%s::Enable4ByteAddrMode(Enable4Byte=%s,vAddrs,Index=%d)", family.className(),
                        BoolText(enable), usbIndex);
    uint8_t status = 0;
    if (!enable) ReadRegisterByRequest(kRdfsr, status, usbIndex);
    for (int attempt = 0; attempt < 6; ++attempt) {
        TQ_waitForWEL(usbIndex);
        Dev_SendOutOnlyInstruction({enable ? kEnter4Byte : kExit4Byte}, usbIndex);
        platform::DelayMs(100);
        if (ReadRegisterByRequest(kRdfsr, status, usbIndex) && bool(status & 0x01) == enable) return true;
    }
    return false;
}

bool UnlockNonvolatileLockBits(int usbIndex)
{
    if (!TQ_waitForWEL(usbIndex)) return false;
    Dev_SendOutOnlyInstruction({kEraseNvLocks}, usbIndex);
    return TQ_waitForWIP(usbIndex);
}

// Writes 0x00 to the volatile lock of every sector that LockWalk lists, with four address bytes,
// highest first. The write latch is waited for anew each time, because a serial flash drops it
// after a completed write.
bool ClearVolatileLocks(uint32_t edge, uint32_t limit, int usbIndex)
{
    for (uint32_t a : LockWalk(edge, limit)) {
        if (!TQ_waitForWEL(usbIndex)) return false;
        Dev_SendOutOnlyInstruction(
            {kVolatileLockWrite, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x00}, usbIndex);
        TQ_waitForWIP(usbIndex);
    }
    return true;
}

bool WaitForWriteOrError(const ChipFamily& family, int usbIndex)
{
    constexpr uint8_t kWriteInProgress = 0x01, kErrors = 0x60, kClearStatus = 0x30;
    constexpr std::chrono::microseconds kLongestPoll{100'000};
    const memory_id* chip = family.binding().chip;
    // 480 seconds apply when there is no chip record or its timeout is zero.
    const uint32_t seconds = chip && chip->Timeout ? chip->Timeout : 480;
    const platform::Deadline deadline{std::chrono::milliseconds(uint64_t(seconds) * 1000)};
    std::chrono::microseconds interval{100};
    for (;;) {
        uint8_t status = 0;
        if (!TQ_ReadSR(&status, usbIndex)) return false;
        // Tested before the busy bit, so a refused operation ends the wait at once even while the
        // chip still shows busy. The clear instruction resets the error bits so that they are not
        // taken for a failure of the next operation.
        if (status & kErrors) {
            log_level_add_ascii(0, "\t\t%s: program or erase refused, cSR=0x%x", family.className(), status);
            Dev_SendOutOnlyInstruction({kClearStatus}, usbIndex);
            return false;
        }
        if (!(status & kWriteInProgress)) return true;
        if (deadline.expired()) return false;
        platform::DelayFor(interval);
        interval = std::min(kLongestPoll, interval * 2);
    }
}

// The instruction is the opcode without an address, so the die it acts on must be settled before
// the call.
bool EraseWholeDie(const ChipFamily& family, uint8_t opcode, int usbIndex)
{
    return TQ_waitForWEL(usbIndex) && Dev_SendOutOnlyInstruction({opcode}, usbIndex) &&
           WaitForWriteOrError(family, usbIndex);
}

// Lists sector starts for chips with 128 KB of small sectors at the bottom or the top and larger
// blocks elsewhere. A 0x1000000 chip with 4 KB sectors and 64 KB blocks gives 32 small and 254
// large entries.
std::vector<uint32_t> ParameterSectorList(uint32_t chipSize, uint32_t sectorSize, uint32_t blockSize, bool top)
{
    constexpr uint32_t kParameterArea = 0x20000;
    std::vector<uint32_t> list;
    // A zero step would loop without end, and a chip smaller than the area would make the
    // subtraction below wrap.
    if (sectorSize == 0 || blockSize == 0 || chipSize < kParameterArea) return list;
    auto add = [&](uint64_t from, uint64_t to, uint32_t step) {
        for (uint64_t a = from; a < to; a += step) list.push_back(uint32_t(a));
    };
    if (top) {
        add(0, chipSize - kParameterArea, blockSize);
        add(chipSize - kParameterArea, chipSize, sectorSize);
    } else {
        add(0, kParameterArea, sectorSize);
        add(kParameterArea, chipSize, blockSize);
    }
    return list;
}

std::vector<uint32_t> UniformSectorList(uint32_t begin, uint32_t end, uint32_t sectorSize)
{
    std::vector<uint32_t> list;
    if (sectorSize == 0) return list;
    // The counter has 64 bits because a 32-bit one could wrap past zero when end lies close to 4
    // GB.
    for (uint64_t a = begin; a < end; a += sectorSize) list.push_back(uint32_t(a));
    return list;
}

// ---------------------------------------------------------------------------
// Where the bytes of a read, verify or blank check go

class LargeFlashFamily::Sink {
public:
    virtual ~Sink() = default;
    // Bytes of one unit at chip address `at`.
    virtual bool unit(uint32_t at, std::span<const uint8_t> bytes) = 0;
    // A window [from, to) in chip addresses was read to its end; false ends the transfer.
    virtual bool windowDone(uint32_t from, uint32_t to) = 0;
};

namespace {

// The memory store of the read, written window by window at the range's offsets.
class StoreSink final : public LargeFlashFamily::Sink {
public:
    // Both values are needed to place a window: its offset in the store is its chip address less
    // the range's start.
    StoreSink(uint64_t handle, uint32_t rangeStart) : handle_(handle), rangeStart_(rangeStart) {}
    bool unit(uint32_t at, std::span<const uint8_t> bytes) override
    {
        // The first unit after a clear fixes the window's address; later units are appended and
        // must follow without a gap.
        if (window_.empty()) windowStart_ = at;
        window_.insert(window_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool windowDone(uint32_t, uint32_t) override
    {
        const bool stored = window_.empty() ||
                            vm_write(handle_ + (windowStart_ - rangeStart_), window_.data(), window_.size()) == VM_OK;
        window_.clear();
        return stored;
    }

private:
    uint64_t handle_;
    uint32_t rangeStart_;
    uint32_t windowStart_ = 0;
    std::vector<uint8_t> window_;
};

// Appends units in the order of their arrival and ignores their addresses, so it depends on run
// going through the range upwards. After one failed write nothing more is written.
class FileSink final : public LargeFlashFamily::Sink {
public:
    explicit FileSink(platform::AtomicFileWriter& file) : file_(file) {}
    bool unit(uint32_t, std::span<const uint8_t> bytes) override
    {
        return ok_ = ok_ && file_.write(bytes.data(), bytes.size());
    }
    bool windowDone(uint32_t, uint32_t) override { return ok_; }

private:
    platform::AtomicFileWriter& file_;
    bool ok_ = true;
};

class BlankSink final : public LargeFlashFamily::Sink {
public:
    bool unit(uint32_t, std::span<const uint8_t> bytes) override
    {
        blank_ = blank_ && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
        // True even for bytes that are not blank: the announced window is read to its end, and
        // windowDone then stops the transfer.
        return true;
    }
    bool windowDone(uint32_t, uint32_t) override { return blank_; }

private:
    bool blank_ = true;
};

// Compares the CRC-32 of each window's chip bytes inside the operation range with
// that of the image bytes for the same addresses.
class VerifySink final : public LargeFlashFamily::Sink {
public:
    VerifySink(uint64_t image, const CAddressRange& operation) : image_(image), operation_(operation) {}
    bool unit(uint32_t at, std::span<const uint8_t> bytes) override
    {
        // Clips the unit to the operation range. For an operation from 0x180 to 0x400, a unit of
        // 0x200 bytes at 0x100 adds 0x180 bytes, starting at its offset 0x80.
        const uint64_t from = std::max<uint64_t>(at, operation_.start);
        const uint64_t to = std::min<uint64_t>(uint64_t(at) + bytes.size(), operation_.end);
        if (from < to) chipCrc_ = ~Crc32OfBytes(chipCrc_, bytes.subspan(size_t(from - at), size_t(to - from)));
        return true;
    }
    bool windowDone(uint32_t windowFrom, uint32_t windowTo) override
    {
        const uint32_t chipCrc = ~chipCrc_;
        // Reset before any return, so the next window starts its checksum afresh.
        chipCrc_ = 0xFFFFFFFF;
        const uint64_t from = std::max<uint64_t>(windowFrom, operation_.start);
        const uint64_t to = std::min<uint64_t>(windowTo, operation_.end);
        // A window outside the operation range has nothing to compare and passes.
        if (from >= to) return true;
        uint32_t imageCrc = 0xFFFFFFFF;
        std::vector<uint8_t> chunk;
        for (uint64_t at = from; at < to; at += chunk.size()) {
            // The image is read in pieces of at most 64 KB, which keeps memory use small whatever
            // the window's size; the running register ties the pieces together.
            chunk.resize(size_t(std::min<uint64_t>(0x10000, to - at)));
            if (vm_read(chunk.data(), image_ + (at - operation_.start), chunk.size()) != VM_OK) return false;
            imageCrc = ~Crc32OfBytes(imageCrc, chunk);
        }
        return ~imageCrc == chipCrc;
    }

private:
    uint64_t image_;
    CAddressRange operation_;
    uint32_t chipCrc_ = 0xFFFFFFFF;  // running register (not yet complemented)
};

}  // namespace

// ---------------------------------------------------------------------------
// The family

LargeFlashFamily::LargeFlashFamily(LargeTraits traits, std::unique_ptr<ProtectStep> protect)
    : SerialFlashFamily({.className = traits.className, .commands = traits.commands},
                        protect ? std::move(protect)
                                : std::make_unique<NamedMaskProtect>(traits.protectMasks,
                                                                     UnprotectFlag::FamilySerialFlashPart,
                                                                     FinishText::AfterProtectingWrite),
                        std::make_unique<SecondRegisterQuadEnable>(
                            SecondRegisterQuadEnable::WriteBoth, 101,
                            [this](uint8_t& sr1, uint8_t& cr, int usbIndex) {
                                // The quad step gets status register 1 and the register read with
                                // 35h together; if either read fails, neither value is to be used.
                                return TQ_ReadSR(&sr1, usbIndex) && CUSB_IsOpen(false) &&
                                       DoRDCR(*this, cr, usbIndex);
                            })),
      traits_(std::move(traits))
{
}

// Zero when no chip is bound, which makes transferAllowed refuse any range that has bytes in it.
uint32_t LargeFlashFamily::chipSize() const
{
    const memory_id* chip = binding().chip;
    return chip ? chip->ChipSizeInByte : 0;
}

bool LargeFlashFamily::typeContains(std::u16string_view text) const
{
    const memory_id* chip = binding().chip;
    return chip && chip->TypeName.find(text) != std::u16string::npos;
}

TransferBytes LargeFlashFamily::readBytes(const CKovaContext& ctx, int usbIndex) const
{
    const auto& t = ctx.bus(usbIndex).SerialFlashCmdTable;
    return {t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen};
}

TransferBytes LargeFlashFamily::writeBytes(const CKovaContext& ctx, int usbIndex) const
{
    const auto& t = ctx.bus(usbIndex).SerialFlashCmdTable;
    return {t.modeWrite, t.WriteCom, t.AddrLen, 0};
}

// By default a program is cut into windows and its units go out through the plain bulk write; a
// plan with withMode set passes the mode along with each unit.
ProgramPlan LargeFlashFamily::programPlan(const CAddressRange&) const
{
    return {.windows = true, .unit = traits_.programUnit, .withMode = false};
}

TransferBytes LargeFlashFamily::partBytes(Transfer, const DiePart&, const TransferBytes& bytes) const { return bytes; }

unsigned LargeFlashFamily::programAddressWidth(const TransferBytes&, int) const
{
    const memory_id* chip = binding().chip;
    return chip ? chip->AddrWidth : 3;
}

// These defaults do nothing and let the transfer go on. For each part run calls selectDie, if
// there are several dies, then beginPart, then the window steps, and at the end endPart, or
// abortPart after a failure in between.
bool LargeFlashFamily::selectDie(unsigned, int) { return true; }
bool LargeFlashFamily::beginPart(Transfer, const DiePart&, bool, int) { return true; }
bool LargeFlashFamily::endPart(Transfer, const DiePart&, int) { return true; }
void LargeFlashFamily::abortPart(Transfer, const DiePart&, int) {}
bool LargeFlashFamily::endTransfer(Transfer, int) { return true; }
bool LargeFlashFamily::beforeUnprotect(int) { return true; }
bool LargeFlashFamily::beginProgramPiece(const CAddressRange&, int) { return true; }
// Sends nothing by default, so the wrappers below then run their step in the address mode the chip
// already has.
bool LargeFlashFamily::Enable4ByteAddrMode(bool, int) { return true; }

// Absolute means that the window's addresses are announced as they stand, counted from the die's
// start. An empty result ends the transfer.
std::optional<WindowAddressing> LargeFlashFamily::enterWindow(Transfer, uint32_t, const TransferBytes&, int)
{
    return WindowAddressing::Absolute;
}

// Carries out any of the four transfers: for each die part and each window it announces the range,
// then moves the units. Callers must have checked the context, index and range. For a program the
// data comes from the programmer's image buffer and the sink is not touched.
bool LargeFlashFamily::run(Transfer kind, CKovaContext& ctx, const CAddressRange& range,
                           const TransferBytes& exportBytes, Sink& sink, int usbIndex)
{
    const bool program = kind == Transfer::Program;
    const memory_id* chip = binding().chip;
    if (!chip) return false;
    const ProgramPlan plan = program ? programPlan(range) : ProgramPlan{};
    const uint32_t unitBytes = program ? plan.unit : traits_.readUnit;
    const bool scaled = program && traits_.scaledProgramProgress;
    // A scaled program reports within the slice of progress set in the context; everything else
    // uses 0 to 100.
    const int32_t base = scaled ? ctx.chip.progressBase : 0, span = scaled ? ctx.chip.progressSpan : 100;
    const uint64_t image = program ? ctx.chip.file_buff_ptr[size_t(usbIndex)] : 0;
    const auto parts = SplitDies(range, chip->ChipSizeInByte, traits_.dieCount);
    std::vector<uint8_t> unit;
    for (size_t i = 0; i < parts.size(); ++i) {
        const DiePart& part = parts[i];
        if (traits_.dieCount > 1) {
            if (parts.size() > 1 && !program) log_level_add_ascii(0, "dieNum=%d", int(part.die));
            if (!selectDie(part.die, usbIndex)) return false;
        }
        if (!beginPart(kind, part, i == 0, usbIndex)) return false;
        const TransferBytes bytes = partBytes(kind, part, exportBytes);
        // Once beginPart has succeeded, a failure inside the window loop goes through here, so a
        // chip class can undo in abortPart what it set up.
        auto failed = [&] {
            abortPart(kind, part, usbIndex);
            return false;
        };
        const auto windows = !program        ? SplitWindows(part.range)
                             : plan.windows ? SplitWindows(part.range, plan.piece)
                                            : std::vector<CAddressRange>{part.range};
        if (windows.size() > 1) log_level_add_ascii(0, "\t\tloop=%d", int(windows.size()));
        // A read in several parts or windows reports no progress per unit unless the trait asks
        // for it.
        const bool unitProgress = kind != Transfer::Read || traits_.windowedReadProgress ||
                                  (parts.size() == 1 && windows.size() == 1);
        for (size_t j = 0; j < windows.size(); ++j) {
            const CAddressRange& w = windows[j];
            const auto addressing = enterWindow(kind, w.start / kWindowBytes, bytes, usbIndex);
            if (!addressing) return failed();
            // Inside a window the chip takes three address bytes: the window register
            // gives the bits above them, and a fourth byte would be taken as data.
            const bool inWindow = *addressing == WindowAddressing::InWindow;
            // Strips the window's own start from the address: with 16 MB windows, 0x1234000 is
            // announced as 0x234000. The mask requires a window size that is a power of two.
            const uint32_t shift = inWindow ? w.start & ~(kWindowBytes - 1) : 0;
            // With Chip addressing the die's start is added back, so the range is announced in
            // whole-chip addresses.
            const uint32_t chipBase = *addressing == WindowAddressing::Chip ? part.dieBase : 0;
            const CAddressRange announced{w.start - shift + chipBase, w.end - shift + chipBase};
            log_level_add_ascii(0, program ? "\t\tloop_j=%d,down_range.start=0x%x,down_range.end=0x%x"
                                           : "\t\tloop_j=%d,read_range.start=0x%x,read_range.end=0x%x",
                                int(j), announced.start, announced.end);
            // The hook gets whole-chip addresses, whatever form is announced to the programmer.
            if (program && !beginProgramPiece({part.dieBase + w.start, part.dieBase + w.end}, usbIndex))
                return failed();
            const bool announcedOk =
                program ? Dev_SendSetupPacketForBulkWrite(announced, bytes.mode, bytes.opcode, chip->PageSizeInByte,
                                                          inWindow ? 3u : programAddressWidth(bytes, usbIndex),
                                                          usbIndex)
                        : Dev_SendSetupPacketForBulkRead(announced, bytes.mode, bytes.opcode,
                                                         inWindow ? uint8_t(3) : bytes.addrLen, bytes.dummyLen,
                                                         usbIndex);
            if (!announcedOk) return failed();
            // Rounds up so that a short tail is moved too: 1300 bytes in units of 512 make 3
            // units, the last of 276 bytes.
            const uint64_t length = w.end - w.start, units = (length + unitBytes - 1) / unitBytes;
            for (uint64_t u = 0; u < units; ++u) {
                if (unitProgress)
                    ctx.chip.setProgress(WindowProgress(u, units, j, windows.size(), base, span), usbIndex);
                const uint32_t at = part.dieBase + w.start + uint32_t(u * unitBytes);
                const size_t size = size_t(std::min<uint64_t>(unitBytes, length - u * unitBytes));
                if (program) {
                    unit.assign(size, 0);
                    // The image begins at the range's start, not at chip address 0.
                    if (vm_read(unit.data(), image + (at - range.start), size) != VM_OK) return failed();
                    if (!(plan.withMode ? CUSB_BulkPipeWriteForProgram(unit, bytes.mode, usbIndex)
                                        : CUSB_BulkPipeWrite(unit, usbIndex)))
                        return failed();
                } else {
                    unit.assign(size, 0xFF);
                    if (!CUSB_BulkPipeRead(unit, usbIndex) || !sink.unit(at, unit)) return failed();
                }
            }
            if (!program && !sink.windowDone(part.dieBase + w.start, part.dieBase + w.end)) {
                // A mismatch or a window that is not blank is a finished answer, so progress is
                // set to its end before the failure is returned.
                ctx.chip.setProgress(100, usbIndex);
                return failed();
            }
        }
        if (!endPart(kind, part, usbIndex)) return false;
    }
    // Leaves time for the last page to be written before endTransfer or the caller sends something
    // else.
    if (program) platform::DelayMs(kLastPageMs);
    if (!endTransfer(kind, usbIndex)) return false;
    ctx.chip.setProgress(base + span, usbIndex);
    return true;
}

namespace {

// What every transfer refuses before it touches the chip.
bool TransferAllowed(const CKovaContext* ctx, const CAddressRange& range, uint32_t chipSize, int usbIndex)
{
    if (!ctx || !ValidProgrammerIndex(usbIndex)) return false;
    // Equal start and end pass, so an empty transfer is allowed here; RequestAcceptable below
    // refuses one.
    if (range.start > range.end || range.end > chipSize) {
        log_level_add_ascii(0, "\t\trange refused: start=0x%x,end=0x%x,chipsize=0x%x", range.start, range.end,
                            chipSize);
        return false;
    }
    return CUSB_IsOpen(false);
}

}  // namespace

bool LargeFlashFamily::transferAllowed(const CKovaContext* ctx, const CAddressRange& range, int usbIndex) const
{
    return TransferAllowed(ctx, range, chipSize(), usbIndex);
}

namespace {

void LogReadEntry(const ChipFamily& family, Transfer kind, const CAddressRange& range, const TransferBytes& b,
                  int usbIndex)
{
    log_level_add_ascii(0,
                        "%s::%s(m_c, AddrRange.start=0x%x,AddrRange.end=0x%x, modeRead=0x%x,ReadCom=0x%x,AddrLen=%d,"
                        "ReadDummyLen=%d,Index=%d)",
                        family.className(), TransferName(kind), range.start, range.end, b.mode, b.opcode, b.addrLen,
                        b.dummyLen, usbIndex);
}

}  // namespace

bool LargeFlashFamily::bulkPipeRead(CKovaContext* ctx, const CAddressRange& range, const TransferBytes& bytes,
                                    int usbIndex)
{
    LogReadEntry(*this, Transfer::Read, range, bytes, usbIndex);
    if (!TransferAllowed(ctx, range, chipSize(), usbIndex)) return false;
    log_level_add_ascii(0, "\t\tm_context->is_EditSaveChipMem=%s", BoolText(ctx->is_EditSaveChipMem));
    if (ctx->is_EditSaveChipMem) {
        const auto name = FreeReadFileName(ctx->readToFilePath[size_t(usbIndex)]);
        if (!name) return false;
        // The file takes its name only when the whole read arrived: a failed read
        // leaves no partial file behind.
        platform::AtomicFileWriter file;
        if (!file.open(std::filesystem::path(*name), nullptr)) return false;
        auto& field = ctx->readToFileName[size_t(usbIndex)];
        field.fill(0);
        std::copy(name->begin(), name->end(), field.begin());
        FileSink sink(file);
        return run(Transfer::Read, *ctx, range, bytes, sink, usbIndex) && file.commit(nullptr);
    }
    const uint64_t store = ctx->chip.file_read_buff_ptr[size_t(usbIndex)];
    // A missing buffer matters only when there are bytes to store.
    if (!store && range.end > range.start) return false;
    StoreSink sink(store, range.start);
    return run(Transfer::Read, *ctx, range, bytes, sink, usbIndex);
}

bool LargeFlashFamily::bulkPipeVerify(CKovaContext* ctx, const CAddressRange& range, const TransferBytes& bytes,
                                      int usbIndex)
{
    LogReadEntry(*this, Transfer::Verify, range, bytes, usbIndex);
    if (!TransferAllowed(ctx, range, chipSize(), usbIndex)) return false;
    const auto& images = ctx->chip.nand_file_buff_ptr;
    // The comparison image is the first entry of this list for every programmer index, and its
    // first byte belongs to the start of the operation range.
    const uint64_t image = images.empty() ? 0 : images[0];
    const CAddressRange operation = ctx->runtime.OperationRange;
    // Without an image the verify is refused, unless the operation range is empty and nothing
    // would be compared.
    if (!image && operation.end > operation.start) return false;
    VerifySink sink(image, operation);
    return run(Transfer::Verify, *ctx, range, bytes, sink, usbIndex);
}

bool LargeFlashFamily::bulkPipeBlankCheck(CKovaContext* ctx, const CAddressRange& range, const TransferBytes& bytes,
                                          int usbIndex)
{
    LogReadEntry(*this, Transfer::BlankCheck, range, bytes, usbIndex);
    if (!TransferAllowed(ctx, range, chipSize(), usbIndex)) return false;
    BlankSink sink;
    return run(Transfer::BlankCheck, *ctx, range, bytes, sink, usbIndex);
}

bool LargeFlashFamily::bulkPipeProgram(const CAddressRange& range, const TransferBytes& bytes, int usbIndex)
{
    log_level_add_ascii(0, "%s::bulkPipeProgram( AddrRange.start=0x%x,AddrRange.end=0x%x, modeWrite=0x%x,"
                           "WriteCom=0x%x,Index=%d)",
                        className(), range.start, range.end, bytes.mode, bytes.opcode, usbIndex);
    // The context comes from the binding and not from the caller, so a program needs a family that
    // is still bound.
    CKovaContext* ctx = binding().context;
    if (!TransferAllowed(ctx, range, chipSize(), usbIndex)) return false;
    if (range.end > range.start && !ctx->chip.file_buff_ptr[size_t(usbIndex)]) return false;
    // run takes a sink by reference but does not use it when programming.
    BlankSink unused;
    return run(Transfer::Program, *ctx, range, bytes, unused, usbIndex);
}

bool LargeFlashFamily::ProtectBlock(bool protect, int usbIndex)
{
    // The hook runs just when protection is to be removed, and its failure stops the step before
    // any protection is changed.
    if (!protect && !beforeUnprotect(usbIndex)) return false;
    return protectBlock(usbIndex, binding().context, protect);
}

bool LargeFlashFamily::EnableQuadIO(bool on, bool wanted, int usbIndex)
{
    return quadStep(wanted, on, usbIndex);
}

bool LargeFlashFamily::UnlockDyb(const std::vector<uint32_t>& sectors, int usbIndex)
{
    CKovaContext* ctx = binding().context;
    if (!ctx || !TQ_waitForWIP(usbIndex)) return false;
    ctx->chip.setProgress(0, usbIndex);
    for (size_t i = 0; i < sectors.size(); ++i) {
        const uint32_t a = sectors[i];
        ctx->chip.setProgress(int32_t(i * 100 / sectors.size()), usbIndex);
        // Each sector's write needs the latch set again. The instruction is the opcode, four
        // address bytes and the value FF.
        if (!TQ_waitForWEL(usbIndex)) return false;
        Dev_SendOutOnlyInstruction(
            {kDybWrite, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), kDybUnprotected}, usbIndex);
    }
    return true;
}

// The looser wrapper, used for erases: the results of switching the mode are ignored and the
// step's own result is returned.
bool LargeFlashFamily::in4ByteMode(int usbIndex, const std::function<bool()>& step)
{
    Enable4ByteAddrMode(true, usbIndex);
    const bool done = step();
    Enable4ByteAddrMode(false, usbIndex);
    return done;
}

// The strict wrapper for transfers: address mode on, quad on, step, quad off, address mode off,
// and a failure at any point makes the result false. When quad cannot be switched on, the step is
// skipped but the address mode is still left.
bool LargeFlashFamily::inTransferMode(bool quadWanted, int usbIndex, const std::function<bool()>& step)
{
    if (!Enable4ByteAddrMode(true, usbIndex)) return false;
    bool done = EnableQuadIO(true, quadWanted, usbIndex);
    if (done) {
        done = step();
        // The switch-off stands left of the && so that it runs after a failed step as well.
        done = EnableQuadIO(false, quadWanted, usbIndex) && done;
    }
    return Enable4ByteAddrMode(false, usbIndex) && done;
}

// The engine's reads come without Chip_beforeRead: the read switches the address
// mode and the quad bit itself (inside Chip_beforeRead the quad step nests).
bool LargeFlashFamily::rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !range || !passes(kObject) || !TransferAllowed(ctx, *range, chipSize(), usbIndex)) return false;
    return inTransferMode(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                          [&] { return bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex); });
}

// The second range is not used: the bytes compared are bounded by the context's operation range,
// while range says what is read.
bool LargeFlashFamily::rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex)
{
    if (!ctx || !range || !passes(kObject) || !TransferAllowed(ctx, *range, chipSize(), usbIndex)) return false;
    return inTransferMode(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                          [&] { return bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex); });
}

bool LargeFlashFamily::rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !range || !passes(kObject) || !TransferAllowed(ctx, *range, chipSize(), usbIndex)) return false;
    return inTransferMode(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                          [&] { return bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex); });
}

// Unprotects, erases in 4-byte mode, then sets the protection the context asks for. That last step
// is reached only after a successful erase.
bool LargeFlashFamily::chipErase(CKovaContext* ctx, int usbIndex)
{
    if (!ctx || !passes(kObjectAndConnection) || !ProtectBlock(false, usbIndex)) return false;
    if (!in4ByteMode(usbIndex, [&] { return eraseChip(ctx, usbIndex); })) return false;
    return ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
}

bool LargeFlashFamily::rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    // Everything that can be refused is checked before protection is removed, so a bad request
    // leaves the chip's protection alone.
    if (!ctx || !range || !passes(kObjectAndConnection) || !TransferAllowed(ctx, *range, chipSize(), usbIndex) ||
        !ProtectBlock(false, usbIndex))
        return false;
    const bool programmed = inTransferMode(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex,
                                           [&] { return bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex); });
    // The protection wanted afterwards is set only when the program succeeded.
    return programmed && ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
}

// Protection is not restored after a batch erase: the sectors are erased for a
// program that follows.
bool LargeFlashFamily::batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex)
{
    if (!ctx || !passes(kObjectAndConnection)) return false;
    // Without a block erase opcode there is nothing to send, and the call succeeds before the list
    // is looked at or protection is touched.
    if (ctx->bus(usbIndex).SerialFlashCmdTable.blockErase == 0) return true;
    // A null list or a start beyond the chip is refused while the chip is still protected.
    if (!sectorStarts || !SectorsInside(*sectorStarts, chipSize()) || !ProtectBlock(false, usbIndex)) return false;
    return in4ByteMode(usbIndex, [&] { return eraseSectors(*sectorStarts, usbIndex); });
}

bool LargeFlashFamily::eraseChip(CKovaContext*, int usbIndex) { return TQ_ChipErase(usbIndex); }

bool LargeFlashFamily::eraseSectors(const std::vector<uint32_t>& sectorStarts, int usbIndex)
{
    const CKovaContext* ctx = binding().context;
    if (!ctx) return false;
    // The table may hold the 3-byte opcode; D8 is sent as DC, and one already in 4-byte form stays
    // as it is.
    const uint8_t opcode = FourByteOpcode(ctx->bus(usbIndex).SerialFlashCmdTable.blockErase);
    log_level_add_ascii(0, "%s::BatchErase(vAddrs,Index=%d)", className(), usbIndex);
    // Repeated here, so it also holds for a caller that does not come through batchErase.
    if (!SectorsInside(sectorStarts, chipSize())) return false;
    for (uint32_t a : sectorStarts) {
        // Each sector is finished before the next one starts. A failure stops the list, with the
        // earlier sectors already erased.
        if (!TQ_waitForWEL(usbIndex) || !SendEraseWithAddress(opcode, a, usbIndex) || !waitForErase(usbIndex))
            return false;
    }
    return true;
}

bool LargeFlashFamily::waitForErase(int usbIndex) { return TQ_waitForWIP(usbIndex); }

// Judges a request before any work starts, without sending anything to the chip or creating a
// file.
bool RequestAcceptable(const CKovaContext* ctx, const CAddressRange* range, uint32_t chipSize, bool read,
                       int usbIndex)
{
    if (!ctx || !range || !ValidProgrammerIndex(usbIndex)) return false;
    // A range without bytes is refused, unlike in the transfers themselves.
    if (range->start >= range->end || range->end > chipSize) {
        log_level_add_ascii(0, "\t\trange refused: start=0x%x,end=0x%x,chipsize=0x%x", range->start, range->end,
                            chipSize);
        return false;
    }
    if (read && ctx->is_EditSaveChipMem) {
        const auto name = FreeReadFileName(ctx->readToFilePath[size_t(usbIndex)]);
        std::error_code error;
        if (!name) return false;
        const auto folder = platform::PathFromText(*name).parent_path();
        // An empty folder means a bare file name in the current directory, which needs no test.
        // Otherwise the folder must exist, so a read that could not be saved is turned down early.
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            log_level_add_ascii(0, "\t\tread file cannot be created (Index=%d)", usbIndex);
            return false;
        }
    }
    return CUSB_IsOpen(false);
}

}  // namespace kova::chipdrv
