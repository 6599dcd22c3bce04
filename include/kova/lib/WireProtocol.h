// The wire protocol between the programmer libraries (usblink, devlink, boardlink,
// chiplink) and a programmer's firmware (today the emulator): control requests,
// bulk set-up packets, transfer-mode codes and the blocks a programmer answers with.
// Both sides build and read every block through this one header; all multi-byte
// fields are little-endian.
//
// Control requests travel in a CNTRPIPE_RQ (Code 0x19, Index 0, Length = bytes of
// the data stage). Bulk data follows a set-up packet: the host announces a transfer
// (form and parameters), then moves its bytes with bulk IN or OUT packets of any
// size until the announced length is used up. A new control request ends an open
// transfer.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/UsbTypes.h"

namespace kova::wire {

// ---------------------------------------------------------------------------
// Control requests (CNTRPIPE_RQ::Request)

enum Request : uint8_t {
    kSpiCommand = 0x01,      // OUT payload: opcode, address, dummy and data bytes; Value: SpiFraming.
                             // IN (Value 1): the answer bytes of the frame opened by an OUT with Value 1
    kSetVpp = 0x03,          // OUT, Value: Vpp code (0 off; VppMillivolts)
    kSetTargetFlash = 0x04,  // OUT, Value: target 0 (application memory 1 / first chip select),
                             // 2 (application memory 2 / second chip select), 3 (socket)
    kSetVcc = 0x09,          // OUT, Value: Vcc code (0 off; SupplyMillivolts)
    kSetIoMode = 0x15,       // OUT, Value: I/O code (IoCode)
    kGetBoardInfo = 0x20,    // IN kBoardInfoSize bytes: BoardInfo
    kSetLeds = 0x21,         // OUT, Value: LED state; payload: two uint32 (the caller's a and b)
    kBlink = 0x22,           // OUT, Value: 1 start, 0 stop; payload: two uint32 (a and b)
    kGetButton = 0x23,       // IN 1 byte: non-zero while the start button is pressed
    kSetSpiClock = 0x24,     // OUT, Value: SPI clock code
    kSetChipSelect = 0x25,   // OUT, Value: chip-select level (0 asserted, 1 released)
    kSetIoPins = 0x26,       // OUT, Value: I/O pin pattern
    kStandalone = 0x27,      // OUT, Value: 1 leave stand-alone mode, 0 enter it
    kGetCommandSet = 0x28,   // IN 4 bytes: kCommandSetMagic; firmware of older command sets refuses it
    kGetStoreInfo = 0x29,    // IN kStoreInfoSize bytes: StoreInfo of the stand-alone project store
    kGetProjectName = 0x2A,  // IN up to kProjectNameSize bytes: name of the stored project, zero-filled
    kGetJobStatus = 0x2B,    // IN 1 byte: JobStatus of the last project or firmware download
    kSetup = 0x30,           // OUT, Value: SetupForm; payload: the form's block
    kProgramMode = 0x31,     // OUT, Value: modeWrite of the bulk program chunk that follows
    kNandJob = 0x32,         // IN kNandJobResultSize bytes, Value: NandJob. Runs the job the last
                             // NAND IC-information block describes, then answers its result
};

// Value of an IN request kNandJob.
enum NandJob : uint16_t {
    kNandJobScan = 0,   // bad-block scan of blocks 0 to Blocks - 1 (marks read with ECC as En_internalECC)
    kNandJobErase = 1,  // erase of EraseStartBlock to EraseEndBlock; EraseMode 1 erases marked blocks too,
                        // EraseMode 2 leaves them and lists them
};

// Value of an OUT request kSpiCommand: how the chip-select frame goes on.
enum SpiFraming : uint16_t {
    kFrameEnds = 0,      // chip select is released after the bytes
    kAnswerFollows = 1,  // chip select stays asserted; an IN kSpiCommand clocks in the answer and ends the frame
    kFrameContinues = 2, // chip select stays asserted; the next kSpiCommand continues the frame
};

inline constexpr uint32_t kCommandSetMagic = 0x31564B4B;  // "KKV1"

enum JobStatus : uint8_t { kJobNone = 0, kJobDone = 1, kJobFailed = 2 };

// ---------------------------------------------------------------------------
// Bus lanes, I/O codes and supplies

// How one phase of an SPI frame is clocked: data lines and transfer rate.
struct Lanes {
    uint8_t width = 1;  // 1, 2, 4 or 8 lines
    bool dtr = false;   // double transfer rate
    bool operator==(const Lanes&) const = default;
    // Clock edges (two per cycle) that one byte takes on these lanes: 16 on one line,
    // one on eight lines at double transfer rate.
    constexpr unsigned edgesPerByte() const { return (dtr ? 8u : 16u) / width; }
};
inline constexpr Lanes kSingle{1, false};
inline constexpr Lanes kDual{2, false};
inline constexpr Lanes kQuad{4, false};
inline constexpr Lanes kOctal{8, false};
inline constexpr Lanes kOctalDtr{8, true};

// I/O codes of kSetIoMode (the engine's I/O codes plus the programmer's own).
enum IoCode : uint16_t {
    kIoSingle = 0,
    kIoDual = 1,
    kIoDual2 = 2,
    kIoQuad = 3,
    kIoQuad4 = 4,
    kIoQuadCommand = 5,       // every phase of a control-request frame on four lines
    kIoOctalMt35Socket = 0x86,
    kIoOctalMx66Socket = 0x87,
    kIoOctalMt35 = 0x88,      // control-request frames on eight lines
    kIoOctalMx66 = 0x89,      // control-request frames on eight lines, double transfer rate
};

// Control-request frames in I/O mode 0x89 (Macronix octal DTR): the drivers give an
// instruction's two command bytes complement first ([~op, op, address..., data...]);
// the programmer clocks the opcode first, as the chip takes it ([op, ~op, ...]), and
// the rest as given. Register reads in this framing carry four address bytes (0)
// and wait four dummy cycles, eight byte times at double transfer rate.
inline constexpr size_t kDopiRegisterDummyBytes = 8;
constexpr void DopiBusOrder(std::span<uint8_t> frame)
{
    if (frame.size() >= 2) std::swap(frame[0], frame[1]);
}
// A register read (or a one-byte instruction when `read` is false) as the drivers
// give it in that framing.
inline std::vector<uint8_t> DopiInstruction(uint8_t opcode, bool read)
{
    // Sized once: growing the two-byte frame trips GCC 12's -Warray-bounds false
    // positive in optimised builds.
    std::vector<uint8_t> frame(read ? 2 + 4 + kDopiRegisterDummyBytes : 2, 0x00);
    frame[0] = uint8_t(~opcode);
    frame[1] = opcode;
    return frame;
}

struct IoModeInfo {
    Lanes controlFrames;     // how kSpiCommand frames are clocked
    uint8_t maxBulkWidth;    // widest lanes a bulk transfer may use
};

// What an I/O code means to the programmer; nullopt for codes it does not know.
// The socket forms of the octal codes cannot drive eight lines and act as dual I/O.
constexpr std::optional<IoModeInfo> DescribeIoMode(uint16_t code)
{
    switch (code) {
    case kIoSingle: return IoModeInfo{kSingle, 1};
    case kIoDual: case kIoDual2: return IoModeInfo{kSingle, 2};
    case kIoQuad: case kIoQuad4: return IoModeInfo{kSingle, 4};
    case kIoQuadCommand: return IoModeInfo{kQuad, 4};
    case kIoOctalMt35Socket: case kIoOctalMx66Socket: return IoModeInfo{kSingle, 2};
    case kIoOctalMt35: return IoModeInfo{kOctal, 8};
    case kIoOctalMx66: return IoModeInfo{kOctalDtr, 8};
    default: return std::nullopt;
    }
}

// Millivolts of a Vcc code: 16 = 3.3 V, 17 = 2.5 V, 18 = 1.8 V, 19 = 1.2 V; other
// codes below 100 are hundreds of millivolts, codes from 100 on are millivolts; 0 = off.
constexpr uint32_t SupplyMillivolts(uint16_t code)
{
    switch (code) {
    case 0: return 0;
    case 16: return 3300;
    case 17: return 2500;
    case 18: return 1800;
    case 19: return 1200;
    default: return code < 100 ? code * 100u : code;
    }
}

// Millivolts of a Vpp code (the engine's board codes): 1 = 12 V, 2 = 9 V, other
// codes are hundreds of millivolts (50 = 5 V, 74 = 7.4 V); 0 = off.
constexpr uint32_t VppMillivolts(uint16_t code)
{
    switch (code) {
    case 1: return 12000;
    case 2: return 9000;
    default: return code * 100u;
    }
}

// ---------------------------------------------------------------------------
// Little-endian block building and reading

class ByteWriter {
public:
    ByteWriter& u8(uint8_t v) { bytes_.push_back(v); return *this; }
    ByteWriter& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    ByteWriter& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    // Text in a zero-filled field of `size` bytes, always zero-terminated.
    ByteWriter& text(std::string_view t, size_t size)
    {
        const size_t n = std::min(t.size(), size - 1);
        bytes_.insert(bytes_.end(), t.begin(), t.begin() + n);
        bytes_.insert(bytes_.end(), size - n, 0);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    uint8_t u8() { return take(1) ? bytes_[pos_ - 1] : 0; }
    uint16_t u16() { uint16_t lo = u8(); return uint16_t(lo | (u8() << 8)); }
    uint32_t u32() { uint32_t lo = u16(); return lo | (uint32_t(u16()) << 16); }
    std::string text(size_t size)
    {
        if (!take(size)) return {};
        auto field = bytes_.subspan(pos_ - size, size);
        auto end = std::find(field.begin(), field.end(), uint8_t(0));
        return std::string(field.begin(), end);
    }

private:
    bool take(size_t n)
    {
        if (!ok_ || bytes_.size() - pos_ < n) { ok_ = false; return false; }
        pos_ += n;
        return true;
    }
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// ---------------------------------------------------------------------------
// Set-up packets (kSetup, Value = form)

enum SetupForm : uint16_t {
    kNorRead = 1,            // NorReadSetup; then bulk IN of end - start bytes
    kNorWrite = 2,           // NorWriteSetup; then bulk OUT of end - start bytes
    kNandRead = 3,           // NandStreamSetup; then bulk IN of packets x 512 bytes
    kNandWrite = 4,          // NandStreamSetup; then bulk OUT of packets x 512 bytes
    kDataFlashWrite = 5,     // DataFlashWriteSetup; then bulk OUT of its whole pages
    // Forms 7 to 15 are kept for further transfers; each brings its own block.
    kNandIcInfoDownload = 6, // LengthSetup (kNandIcInfoSize); then one bulk OUT of the block
    kProjectDownload = 16,   // LengthSetup; then bulk OUT of the project bytes
    kProjectUpload = 17,     // LengthSetup; then bulk IN of the stored project bytes
    kFirmwareDownload = 18,  // LengthSetup; then bulk OUT of the firmware image
};

// Serial-flash bulk read of [start, end) with a read mode (ReadModes below).
struct NorReadSetup {
    uint32_t start = 0;
    uint32_t end = 0;
    uint8_t mode = 0;
    uint8_t opcode = 0xFF;      // 0xFF: the mode's own opcode
    uint8_t addressBytes = 3;
    uint8_t dummyBytes = 0;

    std::vector<uint8_t> encode() const
    {
        return ByteWriter().u32(start).u32(end).u8(mode).u8(opcode).u8(addressBytes).u8(dummyBytes).take();
    }
    static std::optional<NorReadSetup> decode(std::span<const uint8_t> block)
    {
        ByteReader r(block);
        NorReadSetup s;
        s.start = r.u32(); s.end = r.u32();
        s.mode = r.u8(); s.opcode = r.u8(); s.addressBytes = r.u8(); s.dummyBytes = r.u8();
        if (!r.ok()) return std::nullopt;
        return s;
    }
};

// Serial-flash bulk program of [start, end) with a write mode (WriteModes below).
struct NorWriteSetup {
    uint32_t start = 0;
    uint32_t end = 0;
    uint8_t mode = 0;
    uint8_t opcode = 0xFF;      // 0xFF: the mode's own opcode
    uint8_t addressBytes = 3;   // the caller's address width
    uint32_t pageSize = 256;

    std::vector<uint8_t> encode() const
    {
        return ByteWriter().u32(start).u32(end).u8(mode).u8(opcode).u8(addressBytes).u8(0).u32(pageSize).take();
    }
    static std::optional<NorWriteSetup> decode(std::span<const uint8_t> block)
    {
        ByteReader r(block);
        NorWriteSetup s;
        s.start = r.u32(); s.end = r.u32();
        s.mode = r.u8(); s.opcode = r.u8(); s.addressBytes = r.u8(); r.u8();
        s.pageSize = r.u32();
        if (!r.ok()) return std::nullopt;
        return s;
    }
};

// DataFlash page modes (the `modeWrite` a DataFlash driver chooses): the page size
// and, for the standard ("264") sizes, the stride of the page-address form, in
// which a byte is page x stride + offset. Binary sizes address bytes linearly.
struct DataFlashPageMode {
    uint32_t pageSize = 0;
    uint32_t stride = 0;  // 0: linear addresses
};
constexpr std::optional<DataFlashPageMode> DescribeDataFlashMode(uint8_t mode)
{
    switch (mode) {
    case 1: return DataFlashPageMode{256, 0};
    case 2: return DataFlashPageMode{264, 512};
    case 3: return DataFlashPageMode{512, 0};
    case 4: return DataFlashPageMode{528, 1024};
    case 5: return DataFlashPageMode{1024, 0};
    case 6: return DataFlashPageMode{1056, 2048};
    default: return std::nullopt;
    }
}

// DataFlash page write: `length` bytes (whole pages of the mode) follow; the
// programmer writes page k at start + k x stride (standard sizes) or start + k x
// page size (binary sizes), each with the opcode (0xFF: 0x82, main memory page
// program through buffer 1 with built-in erase), and polls the status (0xD7)
// until the chip is ready again. start must be the first byte of a page.
struct DataFlashWriteSetup {
    uint32_t start = 0;
    uint32_t length = 0;
    uint8_t mode = 0;
    uint8_t opcode = 0xFF;

    std::vector<uint8_t> encode() const { return ByteWriter().u32(start).u32(length).u8(mode).u8(opcode).take(); }
    static std::optional<DataFlashWriteSetup> decode(std::span<const uint8_t> block)
    {
        ByteReader r(block);
        DataFlashWriteSetup s;
        s.start = r.u32(); s.length = r.u32(); s.mode = r.u8(); s.opcode = r.u8();
        if (!r.ok()) return std::nullopt;
        return s;
    }
};

// The set-up of the project, firmware and NAND IC-information transfers: the byte
// count that follows.
struct LengthSetup {
    uint32_t length = 0;

    std::vector<uint8_t> encode() const { return ByteWriter().u32(length).take(); }
    static std::optional<LengthSetup> decode(std::span<const uint8_t> block)
    {
        ByteReader r(block);
        LengthSetup s{r.u32()};
        if (!r.ok()) return std::nullopt;
        return s;
    }
};

// The NAND IC-information block a programmer takes before NAND operations and
// before a NAND project download: the chip's description, zero-filled to this size.
inline constexpr uint32_t kNandIcInfoSize = 512;

// ---------------------------------------------------------------------------
// SPI NAND

// A NAND page stream: `packets` x 512 bytes from page `row` on, `pageSize` bytes of
// each page (columns 0 to pageSize - 1: the main area, or the main and spare areas),
// pages in row order (row = block x pagesPerBlock + page).
//   Read: for each page the page-read instruction (0x13, three row bytes), a wait
//   for OIP, then `command` with columnBytes zero column bytes and dummyBytes dummy
//   bytes; a page whose ECC status says uncorrectable fails the packet it lies in.
//   Read modes 1, 2 and 9 (blank check); the lanes follow the command (0x03, 0x0B
//   single, 0x3B dual, 0x6B quad).
//   Write: for each page write enable, `command` (0x02, or 0x32 quad) with the column
//   bytes and the page's bytes, program execute (0x10, row), a wait for OIP; a page
//   whose program fails (P_FAIL) fails the packet it completes. Write modes 1 and 2.
struct NandStreamSetup {
    uint32_t row = 0;
    uint32_t packets = 0;
    uint8_t mode = 1;
    uint16_t pageSize = 0;
    uint16_t pagesPerBlock = 0;
    uint8_t command = 0;
    uint8_t addrLen = 3;
    uint8_t dummyBytes = 0;
    uint8_t columnBytes = 2;

    static constexpr uint32_t kPacketBytes = 512;
    uint64_t length() const { return uint64_t(packets) * kPacketBytes; }
    std::vector<uint8_t> encode() const
    {
        return ByteWriter().u32(row).u32(packets).u8(mode).u16(pageSize).u16(pagesPerBlock).u8(command)
            .u8(addrLen).u8(dummyBytes).u8(columnBytes).take();
    }
    static std::optional<NandStreamSetup> decode(std::span<const uint8_t> block)
    {
        ByteReader r(block);
        NandStreamSetup s;
        s.row = r.u32(); s.packets = r.u32(); s.mode = r.u8(); s.pageSize = r.u16(); s.pagesPerBlock = r.u16();
        s.command = r.u8(); s.addrLen = r.u8(); s.dummyBytes = r.u8(); s.columnBytes = r.u8();
        if (!r.ok()) return std::nullopt;
        return s;
    }
};

// SPI NAND status register (feature 0xC0) bits every part shares.
inline constexpr uint8_t kNandOip = 0x01;
inline constexpr uint8_t kNandWel = 0x02;
inline constexpr uint8_t kNandEraseFail = 0x04;
inline constexpr uint8_t kNandProgramFail = 0x08;
inline constexpr uint8_t kNandEccMask = 0x30;
inline constexpr uint8_t kNandEccCorrected = 0x10;
inline constexpr uint8_t kNandEccUncorrectable = 0x20;

// The CRC of the IC-information block: CRC-16/CCITT-FALSE (polynomial 0x1021 from
// 0xFFFF, no reflection, no final XOR).
constexpr uint16_t NandIcCrc16(std::span<const uint8_t> bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes)
        for (uint8_t mask = 0x80; mask; mask >>= 1) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
            if (b & mask) crc ^= 0x1021;
        }
    return crc;
}

// The drivers' IC-information block (124 bytes, packed, little-endian), as sent
// before an erase, a bad-block scan or a NAND job, and as the programmer returns it.
// A NAND project record (128 bytes) has another layout; both carry their length at
// byte 6 and their CRC in their last two bytes.
inline constexpr uint32_t kNandIcBlockSize = 124;
inline constexpr uint32_t kNandIcCrcOffset = 122;
// The answer of a kNandJob request: the updated block, and from byte 512 the bad
// block numbers found (16-bit, at most 256).
inline constexpr uint32_t kNandJobResultSize = 1024;
inline constexpr uint32_t kNandJobListOffset = 512;
inline constexpr uint32_t kNandJobListMax = 256;

struct NandIcBlock {
    uint16_t header = 0xA1A1, version = 1, type = 1, length = kNandIcBlockSize;
    uint32_t chipId = 0, chipIdMask = 0x00FFFFFF;
    uint16_t realPageSize = 0, pagesPerBlock = 0;
    uint32_t blocks = 0, blockIndex = 0, blockCount = 0;
    uint16_t enSpareArea = 0, spareSize = 0, mainSize = 0;
    uint8_t beCmd = 0xD8, rdCmd = 0x0B, wrCmd = 0x02, addrLen = 3, nCaRd = 2, nCaWr = 2, dummy = 1;
    uint16_t maxErrBits = 0, bbMark = 0;
    uint8_t bbByteType = 0x11, bbmType = 0;
    uint16_t bbkTotal = 0;
    uint8_t startBB = 1, unprotectType = 1, enInternalEcc = 0;
    uint32_t eraseStartBlock = 0, eraseEndBlock = 0;
    uint8_t eraseMode = 0, eraseStatus = 0, saveSta = 0;
    uint16_t reserved67 = 0, perPageSizeForErrBit = 0;
    uint8_t readStatusMode = 1;
    uint16_t vfMode = 0, vfCfgL = 0, vfCfgH = 0, staPvPageSize = 0;
    uint32_t staPvPages = 0, staPvSize = 0;

    // The 124 bytes with bytes 88 to 121 zero and the CRC of bytes 0 to 121 at 122.
    std::vector<uint8_t> encode() const
    {
        ByteWriter w;
        w.u16(header).u16(version).u16(type).u16(length).u32(chipId).u32(chipIdMask).u16(realPageSize)
            .u16(pagesPerBlock).u32(blocks).u32(blockIndex).u32(blockCount).u16(enSpareArea).u16(spareSize)
            .u16(mainSize).u8(beCmd).u8(rdCmd).u8(wrCmd).u8(addrLen).u8(nCaRd).u8(nCaWr).u8(dummy)
            .u16(maxErrBits).u16(bbMark).u8(bbByteType).u8(bbmType).u16(bbkTotal).u8(startBB).u8(unprotectType)
            .u8(enInternalEcc).u32(eraseStartBlock).u32(eraseEndBlock).u8(eraseMode).u8(eraseStatus).u8(saveSta)
            .u16(reserved67).u16(perPageSizeForErrBit).u8(readStatusMode).u16(vfMode).u16(vfCfgL).u16(vfCfgH)
            .u16(staPvPageSize).u32(staPvPages).u32(staPvSize);
        std::vector<uint8_t> bytes = w.take();
        bytes.resize(kNandIcCrcOffset, 0);
        const uint16_t crc = NandIcCrc16(bytes);
        bytes.push_back(uint8_t(crc));
        bytes.push_back(uint8_t(crc >> 8));
        return bytes;
    }
    // nullopt when the bytes are shorter than a block (the CRC is not checked here).
    static std::optional<NandIcBlock> decode(std::span<const uint8_t> bytes)
    {
        ByteReader r(bytes);
        NandIcBlock b;
        b.header = r.u16(); b.version = r.u16(); b.type = r.u16(); b.length = r.u16();
        b.chipId = r.u32(); b.chipIdMask = r.u32(); b.realPageSize = r.u16(); b.pagesPerBlock = r.u16();
        b.blocks = r.u32(); b.blockIndex = r.u32(); b.blockCount = r.u32();
        b.enSpareArea = r.u16(); b.spareSize = r.u16(); b.mainSize = r.u16();
        b.beCmd = r.u8(); b.rdCmd = r.u8(); b.wrCmd = r.u8(); b.addrLen = r.u8(); b.nCaRd = r.u8(); b.nCaWr = r.u8();
        b.dummy = r.u8(); b.maxErrBits = r.u16(); b.bbMark = r.u16(); b.bbByteType = r.u8(); b.bbmType = r.u8();
        b.bbkTotal = r.u16(); b.startBB = r.u8(); b.unprotectType = r.u8(); b.enInternalEcc = r.u8();
        b.eraseStartBlock = r.u32(); b.eraseEndBlock = r.u32(); b.eraseMode = r.u8(); b.eraseStatus = r.u8();
        b.saveSta = r.u8(); b.reserved67 = r.u16(); b.perPageSizeForErrBit = r.u16(); b.readStatusMode = r.u8();
        b.vfMode = r.u16(); b.vfCfgL = r.u16(); b.vfCfgH = r.u16(); b.staPvPageSize = r.u16();
        b.staPvPages = r.u32(); b.staPvSize = r.u32();
        if (!r.ok() || bytes.size() < kNandIcBlockSize) return std::nullopt;
        return b;
    }
};

// True when the bytes start with an IC-information block or NAND project record
// that is whole and carries its CRC: header 0xA1A1, a length of 124 or 128 at byte 6,
// the CRC of the bytes before it in its last two bytes.
constexpr bool NandIcBlockIsSound(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 8 || bytes[0] != 0xA1 || bytes[1] != 0xA1) return false;
    const uint32_t length = uint32_t(bytes[6] | bytes[7] << 8);
    if ((length != kNandIcBlockSize && length != 128) || bytes.size() < length) return false;
    const uint16_t crc = NandIcCrc16(bytes.first(length - 2));
    return bytes[length - 2] == uint8_t(crc) && bytes[length - 1] == uint8_t(crc >> 8);
}

// ---------------------------------------------------------------------------
// Serial-flash opcodes the programmer frames by itself in bulk transfers

struct OpcodeFraming {
    Lanes address;
    Lanes data;
    uint8_t standardDummyCycles;  // read opcodes: dummy (and mode-bit) cycles after the address
    bool fourByteAddress;         // the opcode always takes four address bytes
};

constexpr std::optional<OpcodeFraming> NorReadOpcode(uint8_t opcode)
{
    switch (opcode) {
    case 0x03: return OpcodeFraming{kSingle, kSingle, 0, false};  // read
    case 0x13: return OpcodeFraming{kSingle, kSingle, 0, true};
    case 0x0B: return OpcodeFraming{kSingle, kSingle, 8, false};  // fast read
    case 0x0C: return OpcodeFraming{kSingle, kSingle, 8, true};
    case 0x3B: return OpcodeFraming{kSingle, kDual, 8, false};    // dual output
    case 0x3C: return OpcodeFraming{kSingle, kDual, 8, true};
    case 0xBB: return OpcodeFraming{kDual, kDual, 4, false};      // dual I/O (mode bits + dummy)
    case 0xBC: return OpcodeFraming{kDual, kDual, 4, true};
    case 0x6B: return OpcodeFraming{kSingle, kQuad, 8, false};    // quad output
    case 0x6C: return OpcodeFraming{kSingle, kQuad, 8, true};
    case 0xEB: return OpcodeFraming{kQuad, kQuad, 6, false};      // quad I/O (mode bits + dummy)
    case 0xEC: return OpcodeFraming{kQuad, kQuad, 6, true};
    case 0x8B: return OpcodeFraming{kSingle, kOctal, 8, false};   // octal output
    case 0x7C: return OpcodeFraming{kSingle, kOctal, 8, true};
    case 0xEE: return OpcodeFraming{kOctalDtr, kOctalDtr, 20, true};  // octal DTR read
    default: return std::nullopt;
    }
}

constexpr std::optional<OpcodeFraming> NorProgramOpcode(uint8_t opcode)
{
    switch (opcode) {
    case 0x02: return OpcodeFraming{kSingle, kSingle, 0, false};  // page program
    case 0x12: return OpcodeFraming{kSingle, kSingle, 0, true};
    case 0xA2: return OpcodeFraming{kSingle, kDual, 0, false};    // dual input
    case 0xD2: return OpcodeFraming{kDual, kDual, 0, false};      // dual I/O input
    case 0x32: return OpcodeFraming{kSingle, kQuad, 0, false};    // quad input
    case 0x34: return OpcodeFraming{kSingle, kQuad, 0, true};
    case 0x38: return OpcodeFraming{kQuad, kQuad, 0, false};      // quad I/O input
    case 0x3E: return OpcodeFraming{kQuad, kQuad, 0, true};
    case 0xAF: return OpcodeFraming{kSingle, kSingle, 0, false};  // SST byte auto-address-increment
    case 0xAD: return OpcodeFraming{kSingle, kSingle, 0, false};  // SST word auto-address-increment
    case 0x82: return OpcodeFraming{kSingle, kOctal, 0, false};   // octal input
    case 0x84: return OpcodeFraming{kSingle, kOctal, 0, true};
    default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Transfer modes (`modeRead` / `modeWrite` of the serial-flash set-ups)
//
// Read modes (NorReadSetup::mode). The opcode is the set-up's unless it is 0xFF;
// the lanes come from the opcode; the command always goes on one line. An opcode
// that always takes four address bytes gets them, with the whole address.
//   code  default opcode  address bytes                     dummy                      chip select
//   0x01  0x03 read       4 when addressBytes is 4, else 3  the opcode's standard       selected target
//   0x02  0x0B fast read  as 0x01                           the opcode's standard       selected target
//   0x03  0x0B            as 0x01 (DataFlash: the page-address form, passed as given)   as 0x02
//   0x04  0x0C            4                                 the opcode's standard       selected target
//   0x05  0x0B            4 when addressBytes is 4 (a chip in 4-byte mode), else 3, the low 24 bits (the
//                         chip's own bank or extended-address register selects the window)
//         With three address bytes and a range reaching past 16 MB, the programmer reads window by
//         window through the chip's extended address register (Micron): before each window it
//         writes the window number (write enable, 0xC5, window), reads it with the low 24 bits,
//         and after the transfer it writes 0 back. Mode 0x09 does the same (quad reads of the
//         same parts). A range inside the first 16 MB touches no register.
//   0x06  0x0B            as 0x01                           the opcode's standard       second chip select
//   0x09  0x6B            as 0x01                           dummyBytes clocked on the data lanes
//   0x82  0x7C            4                                 dummyBytes cycles           selected target
//         Octal (MT35X in octal mode, programmer in I/O mode 0x88): the opcode twice, the address,
//         dummy cycles and data all on eight lines
//   0x81  0xEE            4                                 dummyBytes cycles           selected target
//         Octal DTR (Macronix in DOPI, programmer in I/O mode 0x89): the opcode and its
//         complement, the address, dummy cycles and data on eight lines at double rate
// Write modes (NorWriteSetup::mode). Each page: write enable (WEL checked), the
// program opcode with address and data, then the status register polled until
// write-in-progress clears.
//   code  default opcode  address bytes                     program unit                chip select
//   0x01  0x02            4 when addressBytes is 4, else 3  pageSize                    selected target
//   0x02  0x02            as 0x01 (the context's initial value)
//   0x05  0x02            as 0x01
//   0x09  0x12            4                                 pageSize                    selected target
//   0x0A  0x38            as 0x01                           pageSize                    selected target
//   0x0B  0x02            as 0x01 (the Varn's program of   pageSize                    selected target
//                         the large parts; with three bytes the chip's register selects the window)
//   0x0D  0x12            4                                 pageSize                    selected target
//         two-die S70FS: each page awaited in status register 1 volatile of the
//         page's die (read any register 0x65 at the die's 0x800000, one dummy
//         byte) until write-in-progress clears; P_ERR (bit 6) fails the page
//   0x0E  0x02            as 0x01                           pageSize                    second chip select
//   0x0F  0x02            as 0x01                           256 (pageSize not used)     selected target
//   0x11  0x02            as 0x01                           512                         selected target
//   0x08  0x02            as 0x01 (the Brenmoor parts' code) pageSize                    selected target
//   0x0C  0x02            as 0x01                           pageSize                    selected target
//         Micron: after each page the flag status register (0x70) is read until ready (bit 7).
//         With three address bytes the programmer reaches a page above 16 MB through the chip's
//         extended address register: before the first page of each 16 MB window it writes the
//         window number (write enable, 0xC5, window), and after the transfer it writes 0 back
//   0x82  0x84            4                                 pageSize                    selected target
//         Octal: write enable (0x06 0x06), the program and the status polls (0x05 0x05, then
//         eight dummy cycles) in the octal framing of read mode 0x82
//   0x81  0x12            4                                 pageSize                    selected target
//         Octal DTR: write enable, the program (opcode and complement) and the status polls in
//         the DOPI framing of I/O mode 0x89
//   0x03  0xAF            3                                 pageSize                    selected target
//         SST byte auto-address-increment: per unit, write enable, the opcode with the
//         address and the first byte, then the opcode with each next byte (status
//         polled after each), ended by write disable (0x04) and a status read that
//         must show the latch cleared; the set-up's opcode is not used
//   0x04  0xAD            as 0x03, two bytes per instruction (word AAI; a unit with an
//         odd start or end is padded with 0xFF, which programs nothing)
//   0x07  none: a configuration stream (FPGA slave configuration). The programmer
//         pulses the target's configuration reset, then clocks the range's bytes out
//         raw in one chip-select frame, with no opcode, address, write enable or
//         status poll; the range's start is not sent.
// Two 3-byte dies on two chip selects (S70FL-P): 0x04 and 0x09 always send four
// address bytes, which such a die takes as three plus a data byte, and 0x05/0x0B
// keep only the low 24 bits, so no mode reaches past the first die's 16 MB. Their
// drivers read the first die with 0x02 (0x05 on a Varn) and the second with 0x06,
// program with 0x01 (0x0B) and 0x0E, each at die addresses, with target 0 selected.
inline constexpr uint8_t kWriteConfigStream = 0x07;
inline constexpr uint8_t kWriteTwoDieS70fs = 0x0D;

struct SpiTransferPlan {
    uint8_t chipSelect = 0;       // 0 the selected target, 1 its second chip select
    uint8_t opcode = 0;
    uint8_t addressBytes = 3;
    uint16_t dummyCycles = 0;
    Lanes command = kSingle;
    Lanes address = kSingle;
    Lanes data = kSingle;
    uint32_t pageSize = 0;        // writes: the program unit
    bool opcodeTwice = false;     // octal framing: the opcode is sent twice
    bool opcodeComplement = false; // octal DTR framing: the opcode, then its complement
    bool flagStatusPoll = false;  // writes: the flag status register read until ready after each page
    bool windowRegister = false;  // 3 address bytes: pages (writes of mode 0x0C) or windows (reads of
                                  // modes 0x05, 0x09) above 16 MB reached through the chip's extended
                                  // address register

    uint8_t widestLanes() const { return std::max({command.width, address.width, data.width}); }
};

namespace detail {
constexpr uint8_t CallerAddressBytes(uint8_t given) { return given == 4 ? 4 : 3; }
}  // namespace detail

// The bus plan of a serial-flash read set-up; nullopt for a mode or opcode this
// protocol does not define.
constexpr std::optional<SpiTransferPlan> PlanNorRead(const NorReadSetup& s)
{
    SpiTransferPlan p;
    uint8_t opcode = 0;
    bool dummyFromSetup = false;
    switch (s.mode) {
    case 0x01: opcode = 0x03; p.addressBytes = detail::CallerAddressBytes(s.addressBytes); break;
    case 0x02:
    case 0x03: opcode = 0x0B; p.addressBytes = detail::CallerAddressBytes(s.addressBytes); break;
    case 0x04: opcode = 0x0C; p.addressBytes = 4; break;
    case 0x05:
        opcode = 0x0B;
        p.addressBytes = detail::CallerAddressBytes(s.addressBytes);
        break;
    case 0x82: opcode = 0x7C; p.addressBytes = 4; p.opcodeTwice = true; break;
    case 0x81: opcode = 0xEE; p.addressBytes = 4; p.opcodeComplement = true; break;
    case 0x06: opcode = 0x0B; p.addressBytes = detail::CallerAddressBytes(s.addressBytes); p.chipSelect = 1; break;
    case 0x09: opcode = 0x6B; p.addressBytes = detail::CallerAddressBytes(s.addressBytes); dummyFromSetup = true; break;
    default: return std::nullopt;
    }
    p.opcode = s.opcode == 0xFF ? opcode : s.opcode;
    auto framing = NorReadOpcode(p.opcode);
    if (!framing) return std::nullopt;
    if (framing->fourByteAddress) p.addressBytes = 4;
    p.windowRegister = (s.mode == 0x05 || s.mode == 0x09) && p.addressBytes == 3 && s.end > 0x1000000;
    if (p.opcodeTwice || p.opcodeComplement) {
        p.command = p.address = p.data = p.opcodeTwice ? kOctal : kOctalDtr;
        p.dummyCycles = s.dummyBytes;
        return p;
    }
    p.address = framing->address;
    p.data = framing->data;
    p.dummyCycles = dummyFromSetup ? uint16_t(s.dummyBytes * framing->data.edgesPerByte() / 2)
                                   : framing->standardDummyCycles;
    return p;
}

// The bus plan of a serial-flash write set-up; nullopt for a mode or opcode this
// protocol does not define.
constexpr std::optional<SpiTransferPlan> PlanNorWrite(const NorWriteSetup& s)
{
    SpiTransferPlan p;
    uint8_t opcode = 0x02;
    p.addressBytes = detail::CallerAddressBytes(s.addressBytes);
    p.pageSize = s.pageSize;
    switch (s.mode) {
    case 0x01: case 0x02: case 0x05: case 0x08: case 0x0B: break;
    case 0x09: opcode = 0x12; p.addressBytes = 4; break;
    case 0x0A: opcode = 0x38; break;
    case 0x0D: opcode = 0x12; p.addressBytes = 4; break;
    case 0x0E: p.chipSelect = 1; break;
    case 0x0F: p.pageSize = 256; break;
    case 0x0C: p.flagStatusPoll = true; break;
    case 0x82: opcode = 0x84; p.addressBytes = 4; p.opcodeTwice = true; break;
    case 0x81: opcode = 0x12; p.addressBytes = 4; p.opcodeComplement = true; break;
    case 0x11: p.pageSize = 512; break;
    case 0x03: opcode = 0xAF; p.addressBytes = 3; break;
    case 0x04: opcode = 0xAD; p.addressBytes = 3; break;
    default: return std::nullopt;
    }
    // The auto-address-increment modes have their instruction: the set-up's opcode
    // (the part's single-byte program) is not theirs.
    const bool autoIncrement = s.mode == 0x03 || s.mode == 0x04;
    p.opcode = autoIncrement || s.opcode == 0xFF ? opcode : s.opcode;
    auto framing = NorProgramOpcode(p.opcode);
    if (!framing || p.pageSize == 0) return std::nullopt;
    if (framing->fourByteAddress) p.addressBytes = 4;
    p.windowRegister = p.flagStatusPoll && p.addressBytes == 3;
    if (p.opcodeTwice || p.opcodeComplement) {
        p.command = p.address = p.data = p.opcodeTwice ? kOctal : kOctalDtr;
        return p;
    }
    p.address = framing->address;
    p.data = framing->data;
    return p;
}

// ---------------------------------------------------------------------------
// Blocks a programmer answers with

enum class BoardModel : uint8_t { Varn = 0, Zell = 1, ZellPlus = 2, Quor = 3 };

enum BoardFlags : uint16_t {
    kHasSdCard = 0x0001,        // a stand-alone memory card is present
    kSupportsQuadIo = 0x0002,
    kHasProjectStore = 0x0004,  // projects can be stored for stand-alone use
};

inline constexpr size_t kBoardTextSize = 48;
inline constexpr size_t kBoardInfoSize = 12 + 5 * kBoardTextSize;  // 252

struct BoardInfo {
    BoardModel model = BoardModel::Zell;
    uint16_t revision = 0;
    uint16_t flags = 0;
    uint32_t serial = 0xFFFFFF;
    std::string firmware, fpga, hardware, productName, programmerName;  // UTF-8

    std::vector<uint8_t> encode() const
    {
        return ByteWriter()
            .u16(0x564B).u8(1).u8(uint8_t(model)).u16(revision).u16(flags).u32(serial)
            .text(firmware, kBoardTextSize).text(fpga, kBoardTextSize).text(hardware, kBoardTextSize)
            .text(productName, kBoardTextSize).text(programmerName, kBoardTextSize)
            .take();
    }
    static std::optional<BoardInfo> decode(std::span<const uint8_t> block)
    {
        ByteReader r(block);
        BoardInfo b;
        const uint16_t magic = r.u16();
        const uint8_t version = r.u8();
        const uint8_t model = r.u8();
        b.revision = r.u16(); b.flags = r.u16(); b.serial = r.u32();
        b.firmware = r.text(kBoardTextSize); b.fpga = r.text(kBoardTextSize);
        b.hardware = r.text(kBoardTextSize); b.productName = r.text(kBoardTextSize);
        b.programmerName = r.text(kBoardTextSize);
        if (!r.ok() || magic != 0x564B || version != 1 || model > 3) return std::nullopt;
        b.model = BoardModel(model);
        return b;
    }
};

// The stand-alone project store: capacity = blockCount x blockSize (the uint32 at
// bytes 8 and 12).
inline constexpr size_t kStoreInfoSize = 24;

struct StoreInfo {
    uint32_t projectLength = 0;  // bytes of the stored project, 0 when none
    uint32_t blockCount = 0;
    uint32_t blockSize = 0;

    uint64_t capacity() const { return uint64_t(blockCount) * blockSize; }
    std::vector<uint8_t> encode() const
    {
        return ByteWriter().u32(0x5453564B).u32(projectLength).u32(blockCount).u32(blockSize).u32(0).u32(0).take();
    }
    static std::optional<StoreInfo> decode(std::span<const uint8_t> block)
    {
        ByteReader r(block);
        const uint32_t magic = r.u32();
        StoreInfo s;
        s.projectLength = r.u32(); s.blockCount = r.u32(); s.blockSize = r.u32();
        if (!r.ok() || magic != 0x5453564B) return std::nullopt;
        return s;
    }
};

inline constexpr size_t kProjectNameSize = 132;

}  // namespace kova::wire
