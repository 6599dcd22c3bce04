/*
 * Emulates a serial NOR flash chip at the level of its SPI instructions. A profile, which can be
 * derived from a device record, decides which handlers go into a table indexed by opcode, and
 * findInstruction picks the entry for a frame from the current modes: QPI, deep power-down,
 * continuous read and quad enable. Reads copy from the content at once; programs, erases and
 * status writes check WEL and protection first, then hand startBusy the work that changes the chip
 * and drops WEL. The profile's gaps must be filled before the table is built, because handlers
 * copy sizes and times from it.
 */
#include "kova/emu/SerialNorChip.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

// The most that three address bytes can reach; a larger chip gets the four-byte instructions and
// modes.
constexpr uint64_t k16MiB = 0x1000000;
constexpr uint8_t kWip = 0x01;
constexpr uint8_t kWel = 0x02;
constexpr uint8_t kSrp = 0x80;   // status register protect (SRWD)
constexpr uint8_t kQeSr2 = 0x02;
constexpr uint8_t kQeSr1 = 0x40;
// Shares bit 6 with kQeSr1, so writableStatus1Bits grants it only when the quad-enable bit lives
// elsewhere.
constexpr uint8_t kSecSr1 = 0x40;
constexpr uint8_t kCmpSr2 = 0x40;

}  // namespace

// Returns the supply range in millivolts, lowest first. Two or more numbers give the range
// directly, so "2.7V-3.6V" becomes {2700, 3600}; a single number is taken as a nominal voltage and
// widened to a usual range; text without digits gives the widest range, {1650, 3600}.
std::pair<uint32_t, uint32_t> SupplyRangeOfVoltageText(const std::u16string& voltage)
{
    // The numbers of the text: digits with an optional decimal part.
    std::vector<double> volts;
    for (size_t i = 0; i < voltage.size();) {
        if (voltage[i] < u'0' || voltage[i] > u'9') {
            ++i;
            continue;
        }
        // While scale is 0 the digits build the whole part. The first dot sets it to 1 and each
        // later digit divides it by ten, so "2.7" is 2 + 7 * 0.1. A second dot ends the number,
        // because scale is no longer 0.
        double value = 0, scale = 0;
        for (; i < voltage.size(); ++i) {
            const char16_t c = voltage[i];
            if (c == u'.' && scale == 0) scale = 1;
            else if (c >= u'0' && c <= u'9') scale ? (value += (c - u'0') * (scale /= 10)) : (value = value * 10 + (c - u'0'));
            else break;
        }
        volts.push_back(value);
    }
    if (volts.size() >= 2) {
        // Only the first and last numbers count, in either order. Adding 0.5 rounds to the nearest
        // millivolt, since a decimal such as 2.7 times 1000 may land just under the whole number
        // and would otherwise be cut to 2699.
        auto [lo, hi] = std::minmax(volts.front(), volts.back());
        return {uint32_t(lo * 1000 + 0.5), uint32_t(hi * 1000 + 0.5)};
    }
    if (volts.empty()) return {1650, 3600};
    // The thresholds are tested from the highest down: 3.3 gives 2700 to 3600, 2.5 gives 2300 to
    // 3600, 1.8 gives 1650 to 2000 and 1.2 gives 1140 to 1600.
    const double nominal = volts.front();
    if (nominal >= 3.0) return {2700, 3600};
    if (nominal >= 2.3) return {2300, 3600};
    if (nominal >= 1.6) return {1650, 2000};
    return {1140, 1600};
}

// Builds a profile from the record alone. A size field of zero in the record means "not given" and
// leaves the default of NorProfile in place.
NorProfile GenericNorProfile(const memory::memory_id& record)
{
    NorProfile p;
    const unsigned idBytes = record.IDNumber >= 1 && record.IDNumber <= 4 ? record.IDNumber : 3;
    // The ID is stored as one number and sent high byte first: with three bytes, 0xEF4018 becomes
    // EF 40 18. Zeros then fill the list up to six bytes, so a longer ID read shows them before
    // the ID starts again.
    for (unsigned k = idBytes; k-- > 0;) p.rdid.push_back(uint8_t(record.UniqueID >> (8 * k)));
    while (p.rdid.size() < 6) p.rdid.push_back(0x00);
    p.manufacturerId = record.ManufactureID ? uint8_t(record.ManufactureID) : p.rdid[0];
    // The usual electronic-signature ID: one below the capacity byte of the JEDEC ID.
    const uint8_t capacity = p.rdid[idBytes - 1];
    // A capacity byte of 0x18 gives 0x17. IDs shorter than three bytes, and capacity bytes of 0x10
    // or less, are used unchanged.
    p.deviceId = idBytes >= 3 && capacity > 0x10 ? uint8_t(capacity - 1) : capacity;
    std::tie(p.minMillivolts, p.maxMillivolts) = SupplyRangeOfVoltageText(record.Voltage);
    if (record.PageSizeInByte) p.pageSize = record.PageSizeInByte;
    if (record.SectorSizeInByte) p.sectorSize = record.SectorSizeInByte;
    if (record.BlockSizeInByte) p.blockSize = record.BlockSizeInByte;
    const uint64_t size = record.ChipSizeInByte;
    p.fourByteAddressing = size > k16MiB;
    if (p.fourByteAddressing) {
        p.protectBits = 4;
        p.protectUnit = 0x10000;
    }
    // The erase time grows with the size, at 40 seconds per 16 MiB: an 8 MiB chip takes 20
    // seconds. The floor of 100 ms takes over below roughly 42 KB.
    const auto chipErase = std::max(std::chrono::microseconds(100'000),
                                    std::chrono::microseconds(int64_t(40'000'000.0 * double(size) / double(k16MiB))));
    p.chipErase = BusyTime(chipErase);
    return p;
}

// The base class is initialised before profile_, so it reads the voltages from the parameter
// before that is moved from. The body then fills the gaps, builds the instruction table and sets
// the power-up state, in that order.
SerialNorChip::SerialNorChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                             double timeScale)
    : InstructionChip(std::move(record), std::move(content), profile.minMillivolts, profile.maxMillivolts,
                      timeScale),
      profile_(std::move(profile))
{
    // Page size and ID length are used as divisors later, in programInstruction and in the ID
    // output, so neither may stay zero. A missing protect unit becomes 1/64 of the chip, which is
    // 256 KB for 16 MiB.
    if (profile_.pageSize == 0) profile_.pageSize = 256;
    if (profile_.protectUnit == 0) profile_.protectUnit = std::max<uint64_t>(size() / 64, 1);
    if (profile_.rdid.empty()) profile_.rdid.push_back(0xFF);
    pageBuffer_.assign(profile_.pageSize, 0xFF);
    if (profile_.statusRegister3) sr3_ = profile_.statusRegister3Shipped & profile_.statusRegister3Writable;
    defineInstructions();
    resetVolatileState();
}

// Puts the register together on each call: WEL comes from wel_ and WIP from the busy state, while
// the write paths mask both bits out of what they store in sr1_. This is why a status write by the
// host cannot set or clear them.
uint8_t SerialNorChip::statusRegister1() const
{
    return uint8_t(sr1_ | (wel_ ? kWel : 0) | (settledBusy() ? kWip : 0));
}

// The quad-enable bit sits in either status register, depending on the profile. A profile with
// None answers false, and findInstruction then refuses the instructions that use four lines.
bool SerialNorChip::quadEnabled() const
{
    switch (profile_.quadEnable) {
    case NorProfile::QuadEnable::StatusRegister2Bit1: return sr2_ & kQeSr2;
    case NorProfile::QuadEnable::StatusRegister1Bit6: return sr1_ & kQeSr1;
    case NorProfile::QuadEnable::None: break;
    }
    return false;
}

// Builds the mask of bits a status write may change, which depends on how many BP bits there are.
// With three BP bits, TB and SEC, and quad enable outside this register, it is 0x1C | 0x80 | 0x20
// | 0x40 = 0xFC. TB sits just above the BP bits and is dropped where it would fall on QE or SRP.
uint8_t SerialNorChip::writableStatus1Bits() const
{
    const unsigned bp = profile_.protectBits;
    uint8_t bits = uint8_t(((1u << bp) - 1) << 2) | kSrp;
    const unsigned tb = 2 + bp;
    const bool qeInSr1 = profile_.quadEnable == NorProfile::QuadEnable::StatusRegister1Bit6;
    if (profile_.topBottomBit && tb < 7 && !(qeInSr1 && tb == 6)) bits |= uint8_t(1u << tb);
    if (qeInSr1) bits |= kQeSr1;
    if (profile_.sectorProtectBit && !qeInSr1) bits |= kSecSr1;
    return bits;
}

// A mask of 0 means the second register cannot be written; that holds for profiles whose
// quad-enable bit is not there, even if they name a complement bit.
uint8_t SerialNorChip::writableStatus2Bits() const
{
    if (profile_.quadEnable != NorProfile::QuadEnable::StatusRegister2Bit1) return 0;
    return uint8_t(kQeSr2 | (profile_.complementProtectBit ? kCmpSr2 : 0));
}

// Sets the registers directly, without WEL, WP#, busy time or the fault masks that the host's
// write instructions go through. Bits the part does not implement are still dropped.
void SerialNorChip::setStatusRegisters(uint8_t sr1, uint8_t sr2, uint8_t sr3)
{
    sr1_ = sr1 & writableStatus1Bits();
    sr2_ = sr2 & writableStatus2Bits();
    sr3_ = profile_.statusRegister3 ? uint8_t(sr3 & profile_.statusRegister3Writable) : 0;
}

// The BP bits start at bit 2: with three of them, a register value of 0x0C gives 3.
uint8_t SerialNorChip::protectValue() const
{
    return uint8_t((sr1_ >> 2) & ((1u << profile_.protectBits) - 1));
}

// Returns the protected bytes as a half-open range; equal ends mean nothing is protected. BP of 0
// protects nothing, all BP bits set protects the whole chip, and the values between double the
// length each step. On a 16 MiB chip with a 256 KB unit, and SEC, TB and CMP clear, BP = 3 covers
// 256 KB << 2, the top 1 MB from 0xF00000. The length is capped at the chip size so that the
// subtraction from size() cannot wrap round.
std::pair<uint64_t, uint64_t> SerialNorChip::protectedRange() const
{
    const unsigned bp = protectValue();
    const bool sectors = (writableStatus1Bits() & kSecSr1) && profile_.sectorProtectBit && (sr1_ & kSecSr1);
    std::pair<uint64_t, uint64_t> range{0, 0};
    if (bp == (1u << profile_.protectBits) - 1) {
        range = {0, size()};
    } else if (bp != 0) {
        // SEC: 4, 8, 16, then 32 KB; otherwise the unit doubled per step.
        const uint64_t length = sectors ? std::min<uint64_t>(size(), uint64_t(0x1000) << std::min(bp - 1, 3u))
                                        : std::min<uint64_t>(size(), profile_.protectUnit << (bp - 1));
        const unsigned tb = 2 + profile_.protectBits;
        const bool bottom = (writableStatus1Bits() & (1u << tb)) && (sr1_ & (1u << tb));
        range = bottom ? std::pair<uint64_t, uint64_t>{0, length} : std::pair<uint64_t, uint64_t>{size() - length, size()};
    }
    if (!(profile_.complementProtectBit && (sr2_ & kCmpSr2))) return range;
    // CMP: the rest of the chip (the range lies at one end of it).
    if (range.first == range.second) return {0, size()};
    // A range over the whole chip also starts at 0 and turns into {size, size}, which is empty. So
    // with CMP set, all BP bits on means nothing is protected.
    if (range.first == 0) return {range.second, size()};
    return {0, range.first};
}

// An overlap of a single byte is enough, so a program or erase that is partly in the protected
// range is refused as a whole. The empty range {0, 0} matches no address, as none is below 0.
bool SerialNorChip::isProtected(uint64_t address, uint64_t length) const
{
    const auto [from, to] = protectedRange();
    return address < to && address + length > from;
}

// Runs at construction and for the 0x99 software reset. The status registers are left out on
// purpose of the state cleared here: protection and quad enable stay as they are, while modes,
// WEL, error bits and the extended address return to their power-up values.
void SerialNorChip::resetVolatileState()
{
    wel_ = false;
    errorBits_ = 0;
    ear_ = 0;
    qpi_ = false;
    xipRead_ = nullptr;
    fourByteMode_ = profile_.fourByteAddressing && profile_.fourByteAtPowerUp;
    deepPowerDown_ = false;
    resetEnabled_ = false;
    continuousRead_ = profile_.powerUpContinuousRead;
}

void SerialNorChip::setWriteEnable(bool on)
{
    // A fault can stop WEL from being set but not from being cleared; a blocked 0x06 is dropped
    // without an error, and the host notices only by reading the status register.
    if (on && faults().setBlocked(0, kWel)) return;
    wel_ = on;
}

// Replaces whatever the slot held, so for an opcode defined twice the later definition wins.
void SerialNorChip::define(uint8_t opcode, Instruction instruction)
{
    instructions_[opcode] = std::move(instruction);
}

void SerialNorChip::undefine(uint8_t opcode) { instructions_[opcode].reset(); }

// Decides whether an opcode means anything in the present state; null says the chip does not take
// it. The order of tests matters: the power-up continuous state hides everything else, then QPI
// uses its own table, and only then come the single-line instructions with their deep power-down,
// reset and quad checks.
const InstructionChip::Instruction* SerialNorChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    // A software reset needs the reset-enable instruction right before it.
    const bool resetArmed = resetEnabled_;
    // Cleared on each lookup, before the first return, so the permission lasts for one frame: 0x66
    // then 0x99 resets, but 0x66, 0x05, 0x99 does not.
    resetEnabled_ = false;
    if (continuousRead_) return lanes == wire::kSingle ? &exitContinuousRead_ : nullptr;
    if (qpi_) {
        if (lanes != wire::kQuad || (deepPowerDown_ && opcode != 0xAB) || (opcode == 0x99 && !resetArmed))
            return nullptr;
        if (opcode == 0xAF && profile_.multiIoId) return &multiIoId_;
        return qpiInstruction(opcode);
    }
    // The ID read with its opcode on four lines is answered outside QPI too, so it must be tested
    // before the lanes check below rejects such frames.
    if (lanes == wire::kQuad && opcode == 0xAF && profile_.multiIoId && !deepPowerDown_) return &multiIoId_;
    if (lanes != wire::kSingle) return nullptr;
    if (deepPowerDown_ && opcode != 0xAB) return nullptr;
    if (opcode == 0x99 && !resetArmed) return nullptr;
    const auto& entry = instructions_[opcode];
    if (!entry) return nullptr;
    // Any phase on four lines counts, so 0x6B with only its data on four lines needs quad enable
    // just as 0xEB does.
    const bool quad = entry->dataLanes.width == 4 || entry->addressLanes.width == 4;
    if (quad && !quadEnabled()) return nullptr;
    return &*entry;
}

// Since define() overwrites, the order settles shared opcodes. The modes come last, so the
// profile's QPI enter opcode wins over an instruction of an earlier group with the same number.
void SerialNorChip::defineInstructions()
{
    defineIdentification();
    defineRegisters();
    defineReads();
    defineProgramAndErase();
    defineModes();
}

// The QPI table is filled when the chip enters QPI; an empty slot is an opcode not taken there.
const InstructionChip::Instruction* SerialNorChip::qpiInstruction(uint8_t opcode)
{
    auto& entry = qpiInstructions_[opcode];
    return entry ? &*entry : nullptr;
}

// Tests the mode byte sent after the address of an I/O read. Winbond looks at bits 5 and 4, which
// must be 10; Macronix wants the high four bits to be the inverse of the low four. 0xA5 satisfies
// both, and 0xFF neither.
bool SerialNorChip::keepsContinuousRead(uint8_t mode) const
{
    switch (profile_.continuousRead) {
    case NorProfile::ContinuousRead::Winbond: return (mode & 0x30) == 0x20;
    case NorProfile::ContinuousRead::Macronix: return uint8_t(mode >> 4) == uint8_t(~mode & 0x0F);
    case NorProfile::ContinuousRead::None: break;
    }
    return false;
}

void SerialNorChip::continuationBroken(uint8_t firstByte, Lanes)
{
    // The mode-bit reset: 0xFF where the address would begin.
    if (firstByte == 0xFF) xipRead_ = nullptr;
}

// Adds the extended address register as bits 24 to 31, but only for three-byte frames of
// instructions whose address length follows the mode. With ear_ at 1, address 0x000100 becomes
// 0x01000100. Programs, erases and reads all go through here, so they agree on the cell meant.
uint64_t SerialNorChip::arrayAddress(const Frame& f) const
{
    uint64_t address = f.address;
    if (profile_.extendedAddressRegister && f.addressBytes == 3 && f.instruction &&
        f.instruction->address == Instruction::Address::ByMode)
        address |= uint64_t(ear_) << 24;
    return wrap(address);
}

void SerialNorChip::defineModes()
{
    // Unlike whenAlone in defineRegisters, this refuses a frame with extra bytes instead of
    // passing over it silently.
    auto alone = [this](std::function<void()> action) {
        return Instruction::Acting([this, action](Frame& f) {
            if (f.extraBytes) return refuseFrame();
            action();
        });
    };
    if (profile_.qpi.enter) {
        define(profile_.qpi.enter, alone([this] {
                   if (profile_.qpi.needsQuadEnable && !quadEnabled()) return refuseFrame();
                   // The whole instruction set in QPI framing: address and data on four lines.
                   for (size_t k = 0; k < instructions_.size(); ++k) {
                       auto& q = qpiInstructions_[k];
                       q = instructions_[k];
                       if (!q) continue;
                       if (q->address != Instruction::Address::None) q->addressLanes = wire::kQuad;
                       q->dataLanes = wire::kQuad;
                   }
                   qpiInstructions_[0x9F].reset();  // the ID comes by 0xAF in QPI
                   qpiInstructions_[profile_.qpi.enter].reset();
                   // Assigned after the two resets above, so the exit opcode survives even if it
                   // equals the enter opcode. It lives in the QPI table alone and means nothing in
                   // single-line mode through this definition.
                   qpiInstructions_[profile_.qpi.exit] = Instruction::Acting([this](Frame& f) {
                       if (f.extraBytes) return refuseFrame();
                       qpi_ = false;
                   });
                   qpi_ = true;
               }));
    }
    if (profile_.extendedAddressRegister) {
        define(0xC5, Instruction::TakingByte([this](Frame& f) {
                   // Exactly one byte with WEL set is accepted. The register changes at once, with
                   // no busy time, and WEL is used up as with other writes.
                   if (!wel_ || f.dataCount != 1) return refuseFrame();
                   ear_ = uint8_t(f.scratch);
                   setWriteEnable(false);
               }));
        define(0xC8, Instruction::Answering(
                         [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), ear_); }));
    }
}

void SerialNorChip::defineIdentification()
{
    using A = Instruction::Address;
    auto idOutput = [this](Frame& f, std::span<uint8_t> out) {
        // Output can be asked for in pieces, so f.dataCount carries the position on from one call
        // to the next. The ID repeats once its last byte is sent; the constructor makes sure the
        // list is not empty.
        for (size_t k = 0; k < out.size(); ++k) out[k] = profile_.rdid[(f.dataCount + k) % profile_.rdid.size()];
    };
    define(0x9F, Instruction::Answering(idOutput));
    multiIoId_ = Instruction::Answering(idOutput);
    multiIoId_.withDataLanes(wire::kQuad);

    define(0x90, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                     // Address bit 0 chooses which ID goes first and the two then alternate:
                     // address 0 gives manufacturer, device, manufacturer; address 1 starts with
                     // the device.
                     const bool deviceFirst = f.address & 1;
                     for (size_t k = 0; k < out.size(); ++k) {
                         const bool even = (f.dataCount + k) % 2 == 0;
                         out[k] = even == deviceFirst ? profile_.deviceId : profile_.manufacturerId;
                     }
                 }).withAddress(A::Three));

    // Release from deep power-down, with the electronic signature after three dummy bytes.
    auto res = Instruction::Answering(
        [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), profile_.deviceId); });
    // 24 dummy cycles on one line are the three dummy bytes. Waking happens when the frame
    // completes, and 0xAB is the one opcode findInstruction lets through in deep power-down.
    res.withDummy(24).complete = [this](Frame&) { deepPowerDown_ = false; };
    define(0xAB, std::move(res));
    define(0xB9, Instruction::Acting([this](Frame& f) {
               if (f.extraBytes == 0) deepPowerDown_ = true;
           }));

    // Power-up continuous-read state: only a frame of 0xFF bytes (opcode and three
    // more) brings the chip back to instructions.
    exitContinuousRead_ = Instruction::Taking(
        [](Frame& f, std::span<const uint8_t> data) {
            // f.scratch counts the unbroken run of 0xFF bytes from the start: it goes up only
            // while it equals the byte's position. FF FF FF reaches 3, while FF 00 FF stops at 1,
            // because the third byte is at position 2.
            for (size_t k = 0; k < data.size(); ++k)
                if (data[k] == 0xFF && f.scratch == f.dataCount + k) ++f.scratch;
        },
        [this](Frame& f) {
            if (f.opcode == 0xFF && f.scratch >= 3) continuousRead_ = false;
        });
}

void SerialNorChip::defineRegisters()
{
    const bool hasSr2 = profile_.quadEnable == NorProfile::QuadEnable::StatusRegister2Bit1;
    auto whenAlone = [](std::function<void()> action) {
        return Instruction::Acting([action](Frame& f) {
            if (f.extraBytes == 0) action();
        });
    };
    // The register is read afresh for each piece of output, so a host that polls within one long
    // frame can see WIP drop.
    define(0x05, Instruction::Answering(
                     [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), statusRegister1()); },
                     true));
    define(0x06, whenAlone([this] { setWriteEnable(true); }));
    define(0x04, whenAlone([this] { setWriteEnable(false); }));

    // Keeps the leading bytes in statusInput_ until the frame completes and ignores the ones past
    // its end. The buffer is shared by the status write instructions and not cleared, so their
    // handlers check f.dataCount before using a byte.
    auto takeStatus = [this](Frame& f, std::span<const uint8_t> data) {
        for (size_t k = 0; k < data.size() && f.dataCount + k < statusInput_.size(); ++k)
            statusInput_[f.dataCount + k] = data[k];
    };
    // Status writes need WEL; with SRP set they need WP# high as well.
    auto statusWritable = [this](const Frame& f) {
        return wel_ && f.dataCount > 0 && (!(sr1_ & kSrp) || writeProtectPin()) && !refusesStatusWrite();
    };
    // Faults: bits that never set and bits that never clear.
    auto faulty = [this](unsigned reg, uint8_t old, uint8_t written) {
        return uint8_t((written & ~faults().bitsNeverSet[reg]) | (old & faults().bitsNeverClear[reg]));
    };
    auto finishStatusWrite = [this](uint8_t sr1, uint8_t sr2) {
        startRegisterWrite([this, sr1, sr2] {
            sr1_ = sr1;
            sr2_ = sr2;
        });
    };
    // Bits outside the mask keep their present value: with a mask of 0xFC, writing 0xFF stores
    // 0xFC. A frame with one byte leaves the second register alone. The helper lambdas are
    // captured by copy because this handler outlives the function that declares them.
    define(0x01, Instruction::Taking(takeStatus, [=, this](Frame& f) {
               if (!statusWritable(f)) return refuseFrame();
               const uint8_t w = writableStatus1Bits();
               const uint8_t sr1 = faulty(0, sr1_, uint8_t((sr1_ & ~w) | (statusInput_[0] & w)));
               const uint8_t w2 = writableStatus2Bits();
               const uint8_t sr2 =
                   hasSr2 && f.dataCount >= 2 ? faulty(1, sr2_, uint8_t((sr2_ & ~w2) | (statusInput_[1] & w2))) : sr2_;
               finishStatusWrite(sr1, sr2);
           }));
    if (hasSr2) {
        define(0x35, Instruction::Answering(
                         [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), sr2_); }, true));
        define(0x31, Instruction::Taking(takeStatus, [=, this](Frame& f) {
                   if (!statusWritable(f)) return refuseFrame();
                   const uint8_t w2 = writableStatus2Bits();
                   finishStatusWrite(sr1_, faulty(1, sr2_, uint8_t((sr2_ & ~w2) | (statusInput_[0] & w2))));
               }));
    }
    // The third register has its own mask from the profile, yet needs the same WEL and WP#
    // conditions as the other two.
    if (profile_.statusRegister3) {
        define(0x15, Instruction::Answering(
                         [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), sr3_); }, true));
        define(0x11, Instruction::Taking(takeStatus, [=, this](Frame& f) {
                   if (!statusWritable(f)) return refuseFrame();
                   const uint8_t w = profile_.statusRegister3Writable;
                   const uint8_t sr3 = faulty(2, sr3_, uint8_t((sr3_ & ~w) | (statusInput_[0] & w)));
                   startRegisterWrite([this, sr3] { sr3_ = sr3; });
               }));
    }
    if (profile_.refusal.errorRegister)
        define(profile_.refusal.errorRegister,
               Instruction::Answering(
                   [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), errorBits_); }, true));

    define(0x66, Instruction::Acting([this](Frame& f) { resetEnabled_ = f.extraBytes == 0; }));
    define(0x99, whenAlone([this] { resetVolatileState(); }));
    // Chips of 16 MiB or less normally stop here; an instruction meant for all chips has to be
    // defined above this line.
    if (!profile_.fourByteAddressing) return;
    define(0xB7, whenAlone([this] { fourByteMode_ = true; }));
    define(0xE9, whenAlone([this] { fourByteMode_ = false; }));
}

void SerialNorChip::outputMemory(Frame& f, std::span<uint8_t> out)
{
    auto memory = content();
    // Reading past the last cell goes on from address 0. On a 16 MiB chip, four bytes from
    // 0xFFFFFE are the last two cells and then the first two. Fault flips are applied to the
    // output copy, so the stored content does not change.
    uint64_t address = wrap(arrayAddress(f) + f.dataCount);
    while (!out.empty()) {
        const size_t n = size_t(std::min<uint64_t>(out.size(), memory.size() - address));
        std::memcpy(out.data(), memory.data() + address, n);
        faults().applyFlips(address, out.first(n));
        out = out.subspan(n);
        address = 0;
    }
}

void SerialNorChip::defineReads()
{
    // The lanes and dummy cycles come from the shared wire table. Its result is used without a
    // check, so an opcode added to the lists below must be known to wire::NorReadOpcode.
    auto read = [this](uint8_t opcode, Instruction::Address address) {
        const auto framing = wire::NorReadOpcode(opcode);
        auto in = Instruction::Answering([this](Frame& f, std::span<uint8_t> out) { outputMemory(f, out); });
        in.withAddress(address, framing->address).withDummy(framing->standardDummyCycles).withDataLanes(framing->data);
        define(opcode, std::move(in));
    };
    for (uint8_t opcode : {0x03, 0x0B, 0x3B, 0xBB, 0x6B, 0xEB}) read(opcode, Instruction::Address::ByMode);
    if (profile_.fourByteAddressing)
        for (uint8_t opcode : {0x13, 0x0C, 0x3C, 0xBC, 0x6C, 0xEC}) read(opcode, Instruction::Address::Four);
    // The dual and quad I/O reads carry mode bits that may keep the chip reading.
    if (profile_.continuousRead == NorProfile::ContinuousRead::None) return;
    for (uint8_t opcode : {0xBB, 0xEB, 0xBC, 0xEC}) {
        auto& entry = instructions_[opcode];
        if (!entry) continue;
        entry->modeBits = true;
        // Holds a pointer to the slot's own instruction, so the table entry must stay where it is.
        // This must also run after the reads are defined: defining one of these opcodes again
        // would drop the mode handling.
        entry->complete = [this, in = &*entry](Frame& f) {
            if (f.modeTaken) xipRead_ = keepsContinuousRead(f.mode) ? in : nullptr;
            else xipRead_ = nullptr;  // idle cycles: all ones
        };
    }
}

void SerialNorChip::defineProgramAndErase()
{
    define(0x02, programInstruction(0x02));
    define(0x32, programInstruction(0x32));

    // A size of zero is harmless here: the instruction exists, but eraseRange refuses it on each
    // use.
    define(0x20, eraseInstruction(profile_.sectorSize, profile_.sectorErase));
    define(0x52, eraseInstruction(0x8000, profile_.block32Erase));
    define(0xD8, eraseInstruction(profile_.blockSize, profile_.blockErase));
    define(0xC7, chipEraseInstruction());
    define(0x60, chipEraseInstruction());

    if (!profile_.fourByteAddressing) return;
    using A = Instruction::Address;
    define(0x12, programInstruction(0x12, A::Four));
    define(0x34, programInstruction(0x34, A::Four));
    define(0x21, eraseInstruction(profile_.sectorSize, profile_.sectorErase, A::Four));
    define(0x5C, eraseInstruction(0x8000, profile_.block32Erase, A::Four));
    define(0xDC, eraseInstruction(profile_.blockSize, profile_.blockErase, A::Four));
}

// Works in two steps: input gathers the bytes in pageBuffer_, and complete checks the conditions
// and lets the busy work merge the buffer into the array. A pageSize of 0 means the profile's
// page.
InstructionChip::Instruction SerialNorChip::programInstruction(uint8_t opcode, Instruction::Address address,
                                                                uint32_t pageSize)
{
    const uint32_t page = pageSize ? pageSize : profile_.pageSize;
    // One buffer serves all the program instructions, so it grows to the largest page asked for.
    if (pageBuffer_.size() < page) pageBuffer_.resize(page);
    const auto framing = wire::NorProgramOpcode(opcode);
    // Bytes past the end of the page wrap to its start; the last ones sent count.
    Instruction in;
    in.withAddress(address, framing->address).withDataLanes(framing->data);
    in.input = [this, page](Frame& f, std::span<const uint8_t> data) {
        // Cells are combined with the buffer by AND, so 0xFF in the places the host did not send
        // leaves those cells as they are.
        if (f.dataCount == 0) std::fill(pageBuffer_.begin(), pageBuffer_.begin() + page, uint8_t(0xFF));
        uint64_t position = f.address % page + f.dataCount;
        // The position moves on by as many bytes as are dropped, so the rest keep their columns.
        // With a 256-byte page and 300 bytes from column 0, 44 are skipped; bytes 44 to 255 stay
        // in place and bytes 256 to 299 land in columns 0 to 43.
        if (data.size() > page) {  // only the last page of bytes survives the wrap
            position += data.size() - page;
            data = data.last(page);
        }
        while (!data.empty()) {
            const size_t at = size_t(position % page);
            const size_t n = std::min<size_t>(data.size(), page - at);
            std::memcpy(pageBuffer_.data() + at, data.data(), n);
            data = data.subspan(n);
            position += n;
        }
    };
    in.complete = [this, page](Frame& f) {
        // Without WEL the frame is refused and the fail bits stay as they were; the refusals after
        // this go through refuseWrite, which records a program failure.
        if (!wel_) return refuseFrame();
        const uint64_t base = arrayAddress(f) / page * page;
        if (!f.addressComplete() || f.dataCount == 0 || isProtected(base, page)) return refuseWrite(false);
        acceptWrite();
        const uint64_t end = std::min<uint64_t>(base + page, size());
        // The work reads pageBuffer_ itself, not a copy, when it runs, so the buffer has to keep
        // its bytes until then.
        startBusy(
            profile_.pageProgram,
            [this, base, end] {
                // Locals: the byte stores must not reload the range (they may alias anything).
                uint8_t* cells = array().data() + base;
                const uint8_t* data = pageBuffer_.data();
                const size_t n = size_t(end - base);
                for (size_t i = 0; i < n; ++i) cells[i] &= data[i];  // programming only clears bits
                setWriteEnable(false);
            },
            base, end);
    };
    return in;
}

// Any address within the unit selects it: with a 4 KB unit, 0x12345 erases from 0x12000. A unit of
// 0 skips the division and leaves the refusal to eraseRange.
InstructionChip::Instruction SerialNorChip::eraseInstruction(uint64_t unit, BusyTime time,
                                                              Instruction::Address address)
{
    auto in = Instruction::Acting([=, this](Frame& f) {
        eraseRange(f, unit ? arrayAddress(f) / unit * unit : 0, unit, time);
    });
    return std::move(in.withAddress(address));
}

// Shared by the sector and block erases. Missing WEL is a plain refusal; an incomplete address,
// extra bytes, a zero length or any protected byte counts as a failed erase. The end is cut off at
// the chip size.
void SerialNorChip::eraseRange(const Frame& f, uint64_t base, uint64_t length, const BusyTime& time)
{
    if (!wel_) return refuseFrame();
    if (!f.addressComplete() || f.extraBytes || length == 0 || isProtected(base, length)) return refuseWrite(true);
    acceptWrite();
    const uint64_t end = std::min<uint64_t>(base + length, size());
    startBusy(
        time,
        [this, base, end] {
            auto cells = array();
            std::fill(cells.begin() + long(base), cells.begin() + long(end), uint8_t(0xFF));
            setWriteEnable(false);
        },
        base, end);
}

void SerialNorChip::startRegisterWrite(std::function<void()> apply) { startRegisterWrite(std::move(apply), profile_.statusWrite); }

// Applies the new register value and then drops WEL in the same piece of work, so the two change
// together.
void SerialNorChip::startRegisterWrite(std::function<void()> apply, const BusyTime& time)
{
    startBusy(time, Work{[this, apply = std::move(apply)] {
                  apply();
                  setWriteEnable(false);
              }});
}

InstructionChip::Instruction SerialNorChip::chipEraseInstruction()
{
    return Instruction::Acting([this](Frame& f) {
        if (!wel_) return refuseFrame();
        // The check looks at the BP bits themselves and not at protectedRange, so the complement
        // bit has no say in whether a chip erase is taken.
        if (f.extraBytes || refusesChipErase()) return refuseWrite(true);
        acceptWrite();
        startBusy(profile_.chipErase, Work{[this] {
                                               auto cells = array();
                                               std::fill(cells.begin(), cells.end(), uint8_t(0xFF));
                                               setWriteEnable(false);
                                           },
                                           0, size()});
    });
}

// Clearing both fail bits first and then setting one means a failed erase leaves no trace of an
// earlier failed program. Whether WEL survives the refusal depends on the profile.
void SerialNorChip::refuseWrite(bool erase)
{
    refuseFrame();
    const auto& row = profile_.refusal;
    if (row.clearsWriteEnable) setWriteEnable(false);
    // The fail bits tell of the last program or erase only.
    acceptWrite();
    errorBits_ |= erase ? row.eraseFailBit : row.programFailBit;
}

void SerialNorChip::acceptWrite()
{
    errorBits_ &= uint8_t(~(profile_.refusal.programFailBit | profile_.refusal.eraseFailBit));
}

// Refused while any block-protect bit is set.
bool SerialNorChip::refusesChipErase() const { return protectValue() != 0; }

// Wraps an instruction already defined so that it needs WEL and uses it up. The lookup obeys the
// current modes, so an opcode that is unavailable at that moment is left ungated without notice.
// The qualified call keeps any override in a derived class out of the lookup.
void SerialNorChip::requireWriteEnable(uint8_t opcode)
{
    const Instruction* plain = SerialNorChip::findInstruction(opcode, wire::kSingle);
    if (!plain) return;
    Instruction gated = *plain;
    // The old handler is copied into the new one before define() overwrites the slot it came from.
    // A frame with extra bytes does nothing and keeps WEL.
    gated.complete = [this, act = plain->complete](Frame& f) {
        if (f.extraBytes) return;
        if (!writeEnabled()) return refuseFrame();
        act(f);
        setWriteEnable(false);
    };
    define(opcode, std::move(gated));
}

}  // namespace kova::emu
