// The frame of the large serial-flash drivers (parts above 16 MB): they move the
// data themselves instead of handing the transfer to chiplink. A range is cut at
// the die boundary of a multi-die part, then into 16 MB windows; each window is
// announced with its own set-up packet and moved in fixed units, the last unit of
// a window shorter when the window is not a whole number of units.
//
// A family derives from LargeFlashFamily and gives its differences through the
// hooks: how many dies and how one is selected, what runs around each die's part
// of a transfer, how a window is reached (bank or extended-address register, or
// 4-byte addresses), the 4-byte address mode around an operation and the DYB walk
// before an unprotect. The export bodies here are those of the single-die parts;
// a family overrides the ones it does differently.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/chipdrv/SerialFlashFamily.h"

namespace kova::chipdrv {

inline constexpr uint32_t kWindowBytes = 0x1000000;  // 16 MB

enum class Transfer : uint8_t { Read, Verify, BlankCheck, Program };

// One die's share of a range: die addresses (the die counted from 0) and the chip
// address of the die's first byte.
struct DiePart {
    unsigned die = 0;
    CAddressRange range;
    uint32_t dieBase = 0;
};

// The range cut at the die boundaries of a part of dieCount equal dies (one part
// per die touched, in address order). An empty range gives no part.
std::vector<DiePart> SplitDies(const CAddressRange& range, uint32_t chipSize, unsigned dieCount);
// A die's range cut into 16 MB windows (a window never spans a boundary), or into
// pieces of another power-of-two size.
std::vector<CAddressRange> SplitWindows(const CAddressRange& range, uint32_t windowBytes = kWindowBytes);
// Progress before unit `unit` of `units` in window `window` of `windows`, scaled
// into base + span.
int32_t WindowProgress(uint64_t unit, uint64_t units, size_t window, size_t windows, int32_t base = 0,
                       int32_t span = 100);

// The standard CRC-32 (reflected 0xEDB88320) continued from `crc`: callers start
// with 0xFFFFFFFF; the result is the final (complemented) value.
uint32_t Crc32OfBytes(uint32_t crc, std::span<const uint8_t> bytes);

// Opcodes with three and with four address bytes (read, program, erase): the
// 4-byte form of a 3-byte opcode and back; other opcodes unchanged.
uint8_t FourByteOpcode(uint8_t opcode);
uint8_t ThreeByteOpcode(uint8_t opcode);
bool IsFourByteOpcode(uint8_t opcode);

// True when every sector address lies inside the chip (a batch erase checks its
// list before it touches the chip).
bool SectorsInside(const std::vector<uint32_t>& sectorStarts, uint32_t chipSize);

// The read of a file target: the requested path or, while a file of that name
// exists, the path with "(n)" (n = 1, 2, ...) before the file name's last '.' (or at
// its end). Nothing when no free name fits readToFileName (255 characters).
std::optional<std::u16string> FreeReadFileName(const std::u16string& requested);

// The checks an export makes before any chip traffic: a programmer index in range,
// a range neither empty, reversed nor past the chip, for a read into a file a free
// name in an existing folder, and an open programmer.
bool RequestAcceptable(const CKovaContext* ctx, const CAddressRange* range, uint32_t chipSize, bool read,
                       int usbIndex);

// Register and instruction helpers of the large parts (each logs with the
// family's class name).
//   SetTargetFlash: die or chip select (0 first, 2 second) by control request 4;
//   false without a request when the programmer is not open.
bool SetTargetFlash(const ChipFamily& family, uint16_t target, int usbIndex);
//   The configuration register (0x35) read by control request.
bool DoRDCR(const ChipFamily& family, uint8_t& value, int usbIndex);
//   An erase opcode with four (or, for 3-byte dies, three) address bytes, as one
//   control request.
bool SendEraseWithAddress(uint8_t opcode, uint32_t address, int usbIndex, unsigned addressBytes = 4);
//   A bank or extended-address register write: idle chip, write enable, {opcode, value}.
bool WriteAddressRegister(uint8_t opcode, uint8_t value, int usbIndex);
//   A window selected through a bank or extended-address register: up to three
//   tries of {write `value` (WriteAddressRegister), 1 ms, read it back}; true at
//   the first read whose address bits (all but bit 7, EXTADD) equal `value`.
struct WindowRegister {
    uint8_t write;  // 0x17 BRWR, 0xC5 WREAR
    uint8_t read;   // 0x16 BRRD, 0xC8 RDEAR
};
bool SelectWindowRegister(const ChipFamily& family, WindowRegister reg, uint8_t value, int usbIndex);
//   Flag status register (0x70) until ready (bit 7): four reads, 50 ms apart.
bool WaitForFlagStatusReady(const ChipFamily& family, int usbIndex);
//   Enter (B7) or leave (E9) 4-byte mode, confirmed by flag status bit 0: six tries.
bool Enable4ByteModeByFlagStatus(const ChipFamily& family, bool enable, int usbIndex);
//   Erase of the non-volatile lock bits (E4) and the wait for it.
bool UnlockNonvolatileLockBits(int usbIndex);
//   The volatile lock of each LockWalk(edge, limit) address cleared (E5, four
//   address bytes, 00) after write enable, each write awaited with its result
//   ignored; false at the first write enable that fails. The caller brackets it
//   with the address mode and its own first waits.
bool ClearVolatileLocks(uint32_t edge, uint32_t limit, int usbIndex);
//   The end of a program or erase on parts of the S25FL-S kind, whose status
//   register 1 shows a refused program or erase in P_ERR (bit 6) or E_ERR (bit 5)
//   with WIP held set: polls until WIP clears, within the chip record's Timeout;
//   an error bit fails at once and is cleared (CLSR, 0x30) so that the chip takes
//   commands again.
bool WaitForWriteOrError(const ChipFamily& family, int usbIndex);
//   A whole-die erase of that kind: write enable, `opcode` (C7 or 60), the wait
//   above.
bool EraseWholeDie(const ChipFamily& family, uint8_t opcode, int usbIndex);

// DYB sector addresses of a part with 4 KB parameter sectors in 128 KB at the
// bottom or the top (sector steps there, block steps elsewhere), and of a part
// with uniform sectors.
std::vector<uint32_t> ParameterSectorList(uint32_t chipSize, uint32_t sectorSize, uint32_t blockSize, bool top);
std::vector<uint32_t> UniformSectorList(uint32_t begin, uint32_t end, uint32_t sectorSize);
// The addresses of a sector-lock walk below `limit` (volatile locks, DYB bits) on
// parts with 4 KB sectors at both ends: 4 KB steps below `edge` and in the last
// `edge` bytes, 64 KB steps between.
std::vector<uint32_t> LockWalk(uint32_t edge, uint32_t limit);

// How a window's set-up range is given: chip (die) addresses as they are, for
// transfers with four address bytes; or offsets inside the window, for transfers
// with three address bytes into a window the family selected; or the chip's own
// addresses, the die's base included, for dies that take the whole address and
// ignore the bits above their size.
enum class WindowAddressing : uint8_t { Absolute, InWindow, Chip };

struct LargeTraits {
    const char* className;
    CommandBytes commands;
    uint32_t readUnit = 512;     // bytes per bulk read (read, verify, blank check)
    uint32_t programUnit = 256;  // bytes per bulk write
    unsigned dieCount = 1;
    // The program's progress is scaled into the context's progressBase/progressSpan.
    bool scaledProgramProgress = false;
    // Status register 1 bits of the block protection (parts with four BP bits: 0xBC).
    ProtectMasks protectMasks = {};
    // False: a read of more than one piece (window or die) leaves the progress as it
    // is until its end; verify, blank check and program keep their per-unit progress.
    bool windowedReadProgress = true;
};

// Opcode bytes of one transfer, as the export chose them.
struct TransferBytes {
    uint8_t mode = 0;
    uint8_t opcode = 0;
    uint8_t addrLen = 3;
    uint8_t dummyLen = 0;
};

// How a program transfer is cut and moved: split into 16 MB windows or announced
// as one set-up, the bytes per bulk write, and whether each bulk write is preceded
// by the programmer's program-mode request (CUSB_BulkPipeWriteForProgram).
struct ProgramPlan {
    bool windows = true;
    uint32_t unit = 256;
    bool withMode = false;
    // With windows: the size the range is cut at (each piece its own set-up).
    uint32_t piece = kWindowBytes;
};

class LargeFlashFamily : public SerialFlashFamily {
public:
    // protect: the family's own block-protection step (none: the frame's, below).
    explicit LargeFlashFamily(LargeTraits traits, std::unique_ptr<ProtectStep> protect = nullptr);

    // Where a read, verify or blank check puts its bytes.
    class Sink;

    // The four transfers. Each refuses, before any chip access, a range that is
    // empty-ended backwards or reaches past the chip, a missing store or image, and
    // a closed programmer.
    bool bulkPipeRead(CKovaContext* ctx, const CAddressRange& range, const TransferBytes& bytes, int usbIndex);
    bool bulkPipeVerify(CKovaContext* ctx, const CAddressRange& range, const TransferBytes& bytes, int usbIndex);
    bool bulkPipeBlankCheck(CKovaContext* ctx, const CAddressRange& range, const TransferBytes& bytes, int usbIndex);
    bool bulkPipeProgram(const CAddressRange& range, const TransferBytes& bytes, int usbIndex);

    // Block protection of status register 1 (protect bits 0x9C, kept 0x63, checked
    // 0x0C; the serial-flash part's ApplyUnProtectBlock); an unprotect first runs
    // beforeUnprotect (the DYB walk of "Secure" parts).
    bool ProtectBlock(bool protect, int usbIndex);
    // The configuration register's QUAD bit (bit 1) around a transfer, saved and
    // restored per programmer; false when the bit does not show.
    bool EnableQuadIO(bool on, bool wanted, int usbIndex);
    // The DYB walk: each address unprotected (E1, four address bytes, FF) after
    // write enable; false at the first write enable that fails.
    bool UnlockDyb(const std::vector<uint32_t>& sectors, int usbIndex);

    // Export bodies of the single-die large parts.
    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override;
    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool chipErase(CKovaContext* ctx, int usbIndex) override;
    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override;

    uint32_t chipSize() const;
    const LargeTraits& traits() const { return traits_; }

    // The address mode around an operation (bank register EXTADD, B7/E9, ...);
    // true without one.
    virtual bool Enable4ByteAddrMode(bool enable, int usbIndex);

protected:
    // Read and program bytes of a transfer from the command table (a family may
    // choose them per programmer model).
    virtual TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const;
    virtual TransferBytes writeBytes(const CKovaContext& ctx, int usbIndex) const;
    // The bytes of one die's part of a transfer (dies on their own chip selects take
    // their own modes); the export's bytes by default.
    virtual TransferBytes partBytes(Transfer kind, const DiePart& part, const TransferBytes& bytes) const;
    // Address bytes a program's set-up packet announces where no window register is
    // in use (the chip record's AddrWidth); inside a window it is always three.
    virtual unsigned programAddressWidth(const TransferBytes& bytes, int usbIndex) const;

    // How a program of `range` is cut and moved: by default 16 MB windows in the
    // traits' program unit.
    virtual ProgramPlan programPlan(const CAddressRange& range) const;
    // What every transfer refuses before it touches the chip: a missing context, a
    // range backwards or past the chip's end, a closed programmer.
    bool transferAllowed(const CKovaContext* ctx, const CAddressRange& range, int usbIndex) const;

    // Selects a die of a multi-die part; the single-die default does nothing.
    virtual bool selectDie(unsigned die, int usbIndex);
    // Around each die's part of a transfer (the first part of a transfer has
    // `first` set), and after the whole transfer succeeded.
    virtual bool beginPart(Transfer kind, const DiePart& part, bool first, int usbIndex);
    virtual bool endPart(Transfer kind, const DiePart& part, int usbIndex);
    // A die's part that failed (or a blank check that stopped) after beginPart
    // succeeded: the family puts the die back as far as it can.
    virtual void abortPart(Transfer kind, const DiePart& part, int usbIndex);
    virtual bool endTransfer(Transfer kind, int usbIndex);
    // Makes window `window` (die address / 16 MB) reachable for a transfer with
    // `bytes`; nothing when it cannot be reached (the transfer fails).
    virtual std::optional<WindowAddressing> enterWindow(Transfer kind, uint32_t window, const TransferBytes& bytes,
                                                        int usbIndex);
    // Before the set-up packet of each piece of a program (chip addresses).
    virtual bool beginProgramPiece(const CAddressRange& piece, int usbIndex);
    // Before each unprotect (the DYB walk of "Secure" parts); its result is the
    // family's to judge: false fails the unprotect.
    virtual bool beforeUnprotect(int usbIndex);
    // The chip steps of the erase exports: the whole chip, and a list of sectors.
    bool eraseChip(CKovaContext* ctx, int usbIndex) override;
    virtual bool eraseSectors(const std::vector<uint32_t>& sectorStarts, int usbIndex);
    // The end of a sector erase (TQ_waitForWIP unless the family tells errors too).
    virtual bool waitForErase(int usbIndex);

    // A sequence in 4-byte address mode: the mode entered (result ignored, as the
    // mode step of every large family), the step, the mode left; the step's result.
    bool in4ByteMode(int usbIndex, const std::function<bool()>& step);
    // An export transfer bracketed with 4-byte mode and the quad step of `quadWanted`.
    bool inTransferMode(bool quadWanted, int usbIndex, const std::function<bool()>& step);
    // True when the chip record's type name contains `text`.
    bool typeContains(std::u16string_view text) const;

private:
    bool run(Transfer kind, CKovaContext& ctx, const CAddressRange& range, const TransferBytes& bytes, Sink& sink,
             int usbIndex);

    LargeTraits traits_;
};

// The exports of a large driver (the fourteen, Chip_Exit keeping the object as the
// hosts expect, Chip_RangeBlankCheck).
#define KOVA_LARGE_EXPORTS(F)   \
    KOVA_NOR_COMMON_EXPORTS(F); \
    KOVA_NOR_EXIT_EXPORT(F);    \
    KOVA_NOR_BLANKCHECK_EXPORT(F)

}  // namespace kova::chipdrv
