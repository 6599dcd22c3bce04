/*
 * Builds and emulates two kinds of stacked serial NOR flash, N25Q/MT25Q and S70FS. A static
 * initialiser registers a factory for each; the factory reads its options, makes a profile, opens
 * the content and constructs the chip. The constructors then adjust the inherited instruction
 * table, whose handlers gather bytes in a Frame and change a register, start a timed write or
 * erase a die. Protection queries join the block-protect ranges of the status registers with
 * per-sector locks, and resetVolatileState restores the volatile part of that state.
 */
#include "kova/emu/LargeNorChips.h"

#include <algorithm>

#include "BenchValues.h"
#include "NorFamilyModels.h"
#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

using namespace std::chrono_literals;
using Instruction = InstructionChip::Instruction;
using Frame = InstructionChip::Frame;
using A = Instruction::Address;

constexpr uint8_t kReady = 0x80, kEraseFail = 0x20, kProgramFail = 0x10, kFourByte = 0x01;
constexpr unsigned kEarFaultIndex = 1;  // N25Q parts have no second status register

// N25Q512A / MT25QL01G datasheet times.
void N25qProfile(NorProfile& p, const memory::memory_id&)
{
    p.quadEnable = NorProfile::QuadEnable::None;
    p.protectBits = 4;
    p.protectUnit = 0x10000;
    p.extendedAddressRegister = true;
    p.fourByteAddressing = true;
    p.pageProgram = BusyTime(500us, 5'000us);
    p.sectorErase = BusyTime(250'000us, 800'000us);
    p.blockErase = BusyTime(700'000us, 3'000'000us);
    p.statusWrite = BusyTime(1'300us, 8'000us);
    p.refusal.programFailBit = kProgramFail;
    p.refusal.eraseFailBit = kEraseFail;
}

const BusyTime kDieErase{240'000'000us, 480'000'000us};
const BusyTime kNvcrWrite{200'000us, 3'000'000us};
const BusyTime kNvLockErase{200'000us, 1'000'000us};
const BusyTime kNvLockProgram{200'000us, 1'000'000us};

ChipModelFactory N25qModel()
{
    return [](const ChipBuildRequest& request, BenchError& error) -> std::unique_ptr<MemoryChip> {
        // The class tells the stack; option dies overrides it.
        const std::u16string& chipClass = request.record.Class;
        // 4Die is looked for before 2Die, and a class with neither, such as N25Qxxx_Large_Skylane,
        // starts as one die.
        unsigned dies = chipClass.find(u"4Die") != std::u16string::npos   ? 4
                        : chipClass.find(u"2Die") != std::u16string::npos ? 2
                                                                           : 1;
        for (const auto& o : request.options) {
            if (o.key != "dies") continue;
            auto v = bench::ParseNumber(o.value);
            if (!v || *v < 1 || *v > 4) {
                error = BenchError{o.line, "dies: 1 to 4"};
                return nullptr;
            }
            dies = unsigned(*v);
        }
        auto profile = NorProfileOf(request, N25qProfile, {"dies"}, error);
        // The content is opened only once the profile exists, so a rejected option ends the build
        // before that. The null check below covers both failures.
        auto content = profile ? OpenChipContent(request, error) : nullptr;
        if (!content) return nullptr;
        return std::make_unique<N25qStackChip>(request.record, std::move(*profile), std::move(content),
                                               request.timeScale, dies);
    };
}

// S25FS512S datasheet times.
void S70fsProfile(NorProfile& p, const memory::memory_id&)
{
    p.quadEnable = NorProfile::QuadEnable::None;
    p.fourByteAddressing = true;
    p.topBottomBit = false;
    p.protectBits = 3;
    p.pageProgram = BusyTime(450us, 2'000us);
    p.sectorErase = BusyTime(725'000us, 2'600'000us);
    p.blockErase = BusyTime(725'000us, 2'600'000us);
    p.refusal.programFailBit = 0x40;
    p.refusal.eraseFailBit = 0x20;
}

const BusyTime kS70fsDieErase{180'000'000us, 720'000'000us};
const BusyTime kS70fsParameterErase{130'000us, 725'000us};
const BusyTime kS70fsRegisterWrite{145'000us, 750'000us};

ChipModelFactory S70fsModel()
{
    return [](const ChipBuildRequest& request, BenchError& error) -> std::unique_ptr<MemoryChip> {
        bool dyb = false;
        for (const auto& o : request.options) {
            if (o.key != "dyb_protected") continue;
            auto v = bench::ParseBool(o.value);
            if (!v) {
                error = BenchError{o.line, "dyb_protected: expected yes or no"};
                return nullptr;
            }
            dyb = *v;
        }
        auto profile = NorProfileOf(request, S70fsProfile, {"dyb_protected"}, error);
        auto content = profile ? OpenChipContent(request, error) : nullptr;
        if (!content) return nullptr;
        return std::make_unique<S70fsChip>(request.record, std::move(*profile), std::move(content),
                                           request.timeScale, dyb);
    };
}

// The lambda runs during static initialisation; the bool exists just to trigger it. Classes map to
// a model name, so three N25Q classes share one factory.
[[maybe_unused]] const bool g_registered = [] {
    RegisterChipModel("n25q", N25qModel());
    RegisterClassModel(u"N25Qxxx_Large_2Die", "n25q");
    RegisterClassModel(u"N25Qxxx_Large_4Die", "n25q");
    RegisterClassModel(u"N25Qxxx_Large_Skylane", "n25q");
    RegisterChipModel("s70fs", S70fsModel());
    RegisterClassModel(u"S70FSxxx_Large", "s70fs");
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// N25Q / MT25Q stack

N25qStackChip::N25qStackChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                             double timeScale, unsigned dies)
    : M25pChip(std::move(record), std::move(profile), std::move(content), timeScale), dies_(std::max(1u, dies))
{
    // Rounded up, so a last partial lock unit still gets an entry. Both arrays have the same
    // length, which anyLocked relies on when it bounds its index by locks_ alone.
    const size_t sectors = size_t((size() + kLockUnit - 1) / kLockUnit);
    locks_.assign(sectors, false);
    nvLocks_.assign(sectors, false);
    if (dies_ > 1) {  // a stack is erased die by die
        undefine(0xC7);
        undefine(0x60);
    }
    defineRegisters();
    defineLocks();
    // The N25Q and MT25Q datasheets: EN4B and EX4B take effect only with the write
    // enable latch set, and clear it.
    requireWriteEnable(0xB7);
    requireWriteEnable(0xE9);
}

// Idle in 4-byte mode without errors gives 0x81; busy in 3-byte mode without errors gives 0x00.
uint8_t N25qStackChip::flagStatus() const
{
    return uint8_t((settledBusy() ? 0 : kReady) | errorBits() | (fourByteMode() ? kFourByte : 0));
}

unsigned N25qStackChip::blockProtectValue() const { return MicronBlockProtect(statusRegister1()); }

bool N25qStackChip::anyLocked(uint64_t address, uint64_t length) const
{
    // An empty range must leave here, since address + length - 1 would wrap around at address 0.
    if (length == 0) return false;
    // last is inclusive and clamped to the final entry, so a range running past the array stays in
    // bounds; a start beyond the array makes the loop run zero times.
    const size_t last = std::min(lockIndex(address + length - 1), locks_.size() - 1);
    for (size_t i = lockIndex(address); i <= last; ++i)
        if (locks_[i] || nvLocks_[i]) return true;
    return false;
}

bool N25qStackChip::isProtected(uint64_t address, uint64_t length) const
{
    if (anyLocked(address, length)) return true;
    const auto [from, to] = MicronProtectedRange(statusRegister1(), size(), profile().protectUnit);
    // Both ranges are half open. With 0x10000 to 0x20000 protected, 0x100 bytes at 0xFF00 end
    // exactly at 0x10000 and do not overlap, while 0x101 bytes do.
    return address < to && address + length > from;
}

bool N25qStackChip::volatileLocked(uint64_t address) const
{
    return lockIndex(address) < locks_.size() && locks_[lockIndex(address)];
}

bool N25qStackChip::nonvolatileLocked(uint64_t address) const
{
    return lockIndex(address) < nvLocks_.size() && nvLocks_[lockIndex(address)];
}

void N25qStackChip::setNonvolatileLock(uint64_t address, bool locked)
{
    if (lockIndex(address) < nvLocks_.size()) nvLocks_[lockIndex(address)] = locked;
}

// Starts from all ones and clears a bit for each NVCR option that is active, which for these bits
// means 0. An nvcr_ of 0xFFFB, with bit 2 clear, gives 0xBF.
uint8_t N25qStackChip::evcrAtPowerUp() const
{
    uint8_t evcr = 0xFF;  // MT25Q/N25Q large parts: all bits set from the factory
    if (!(nvcr_ & 0x08)) evcr &= uint8_t(~0x80);  // quad I/O protocol
    if (!(nvcr_ & 0x04)) evcr &= uint8_t(~0x40);  // dual I/O protocol
    if (!(nvcr_ & 0x10)) evcr &= uint8_t(~0x10);  // reset/hold
    return evcr;
}

// The base reset runs first, so the NVCR has the last word on the address mode: bit 0 clear starts
// in 4-byte mode. nvcr_ and nvLocks_ are nonvolatile and left alone. Types with Secure in their
// name come up with every volatile lock set, others with none.
void N25qStackChip::resetVolatileState()
{
    M25pChip::resetVolatileState();
    setFourByteMode(!(nvcr_ & 0x01));
    const bool secure = record().TypeName.find(u"Secure") != std::u16string::npos;
    std::fill(locks_.begin(), locks_.end(), secure);
}

void N25qStackChip::defineRegisters()
{
    define(0x70, Instruction::Answering(
                     [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), flagStatus()); },
                     true));
    // Low byte first, then alternating. Adding f.dataCount carries the order on when the answer is
    // produced in several pieces: 0xFFFE reads FE FF FE FF.
    define(0xB5, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
               for (size_t k = 0; k < out.size(); ++k)
                   out[k] = uint8_t((f.dataCount + k) % 2 ? nvcr_ >> 8 : nvcr_);
           }));
    define(0xB1, Instruction::Taking(
                     [this](Frame& f, std::span<const uint8_t> data) {
                         for (size_t k = 0; k < data.size() && f.dataCount + k < 2; ++k)
                             input_[f.dataCount + k] = data[k];
                     },
                     [this](Frame& f) {
                         if (!writeEnabled() || f.dataCount != 2) return refuseFrame();
                         // Low byte first, so FE FF gives 0xFFFE. The callback holds its own copy,
                         // since a later frame could refill input_ before the write ends. The
                         // address mode follows bit 0 at the next resetVolatileState, not here.
                         const uint16_t value = uint16_t(input_[0] | (input_[1] << 8));
                         startRegisterWrite([this, value] { nvcr_ = value; }, kNvcrWrite);
                     }));
    // The extended address register; in 4-byte mode the addresses carry the window.
    define(0xC5, Instruction::TakingByte([this](Frame& f) {
               // Applies the simulated stuck bits: bitsNeverSet is masked out first and
               // bitsNeverClear added last, so a bit in both ends up set. Writing 0x03 with 0x01
               // never set and 0x04 never clear stores 0x06.
               if (!writeEnabled() || f.dataCount != 1) return refuseFrame();
               const auto& faulty = faults();
               setExtendedAddress(
                   uint8_t((f.scratch & ~faulty.bitsNeverSet[kEarFaultIndex]) | faulty.bitsNeverClear[kEarFaultIndex]));
               setWriteEnable(false);
           }));
    // Die erase: the die that holds the address.
    define(0xC4, Instruction::Acting([this](Frame& f) {
                     // Integer division rounds down to the start of the die: with dies of
                     // 0x4000000 bytes, address 0x5000000 erases from 0x4000000.
                     const uint64_t die = dieSize();
                     eraseRange(f, arrayAddress(f) / die * die, die, kDieErase);
                 }).withAddress(A::ByMode));
}

void N25qStackChip::defineLocks()
{
    // Volatile lock register: bit 0 write lock (bit 1, lock-down, is not modelled).
    define(0xE5, Instruction::TakingByte([this](Frame& f) {
                     if (!writeEnabled() || !f.addressComplete() || f.dataCount != 1) return refuseFrame();
                     // With volatileLocksStuck the bit keeps its value, yet the latch is still
                     // cleared, so the host has to read the lock back to notice the fault.
                     if (!volatileLocksStuck) locks_[lockIndex(arrayAddress(f))] = f.scratch & 0x01;
                     setWriteEnable(false);
                 }).withAddress(A::ByMode));
    define(0xE8, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                     std::fill(out.begin(), out.end(), uint8_t(volatileLocked(arrayAddress(f)) ? 1 : 0));
                 }).withAddress(A::ByMode));
    define(0xE3, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                     // 0x00: locked, 0xFF: unlocked
                     std::fill(out.begin(), out.end(), uint8_t(nonvolatileLocked(arrayAddress(f)) ? 0x00 : 0xFF));
                 }).withAddress(A::Four));
    define(0xE2, Instruction::Acting([this](Frame& f) {
                     if (!writeEnabled()) return refuseFrame();
                     if (!f.addressComplete() || f.extraBytes) return refuseWrite(false);
                     // The index is worked out now and captured by value, so the callback does not
                     // depend on the frame.
                     const size_t i = lockIndex(arrayAddress(f));
                     startRegisterWrite([this, i] { nvLocks_[i] = true; }, kNvLockProgram);
                 }).withAddress(A::Four));
    // 0xE2 sets one nonvolatile lock at a time, but the host can clear them only all together.
    define(0xE4, Instruction::Acting([this](Frame& f) {
               if (!writeEnabled()) return refuseFrame();
               if (f.extraBytes) return refuseWrite(true);
               startRegisterWrite([this] { std::fill(nvLocks_.begin(), nvLocks_.end(), false); }, kNvLockErase);
           }));
}

// ---------------------------------------------------------------------------
// S70FS: two S25FS-S dies

namespace {
constexpr uint32_t kSr1nv = 0x000000, kCr1nv = 0x000002, kSr1v = 0x800000, kCr1v = 0x800002, kCr2v = 0x800003;
constexpr uint8_t kVolatileBlockProtect = 0x08, kTbprot = 0x20, kFourByteAddress = 0x80;
constexpr uint8_t kOneTimeBits = 0x2C;  // TBPROT, BPNV, TBPARM
constexpr uint8_t kWipBit = 0x01, kWelBit = 0x02, kQuadBit = 0x02;

// Bit 26 splits the space into dies of 0x4000000 bytes: 0x3FFFFFF is die 0 and 0x4000000 die 1.
// Higher bits are ignored, so 0x8000000 is die 0 again.
unsigned DieOf(uint64_t address) { return unsigned((address >> 26) & 1); }
}  // namespace

// The initialiser reads this->record() because the parameter record has already been moved into
// the base class. Secure in the type name forces DYB protection at power-up whatever the option
// says.
S70fsChip::S70fsChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale, bool dybProtectedAtPowerUp)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale),
      dybAtPowerUp_(dybProtectedAtPowerUp || this->record().TypeName.find(u"Secure") != std::u16string::npos)
{
    dyb_.assign(size_t((size() + dybUnit() - 1) / dybUnit()), dybAtPowerUp_);
    for (uint8_t opcode : {0x01, 0xC7, 0x60}) undefine(opcode);
    define(0x20, eraseInstruction(0x1000, kS70fsParameterErase));
    define(0x21, eraseInstruction(0x1000, kS70fsParameterErase, A::Four));
    define(0x30, Alone([this] { acceptWrite(); }));
    // Address bit 26 picks the die and the low 24 bits the register: 0x04800000 reads the volatile
    // status register of die 1.
    define(0x65, Instruction::Answering(
                     [this](Frame& f, std::span<uint8_t> out) {
                         const uint64_t a = f.address;
                         std::fill(out.begin(), out.end(), anyRegister(DieOf(a), uint32_t(a & 0xFFFFFF)));
                     },
                     true)
                     .withAddress(A::Four)
                     .withDummy(8));
    define(0x71, Instruction::TakingByte([this](Frame& f) {
                     if (!writeEnabled() || !f.addressComplete() || f.dataCount != 1) return refuseFrame();
                     writeRegister(DieOf(f.address), uint32_t(f.address & 0xFFFFFF), uint8_t(f.scratch));
                 }).withAddress(A::Four));
    define(0xFE, Instruction::Acting([this](Frame& f) {
                     const uint64_t die = dieSize();
                     eraseRange(f, uint64_t(DieOf(f.address)) * die, die, kS70fsDieErase);
                 }).withAddress(A::Four));
    // DYB: 0xFF unprotected, 0x00 protected.
    define(0xE0, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                     std::fill(out.begin(), out.end(), uint8_t(dybProtected(f.address) ? 0x00 : 0xFF));
                 }).withAddress(A::Four));
    define(0xE1, Instruction::TakingByte([this](Frame& f) {
                     if (!writeEnabled() || !f.addressComplete() || f.dataCount != 1) return refuseFrame();
                     const size_t i = size_t((f.address % size()) / dybUnit());
                     // Any value but 0xFF protects, so 0xFE does too. The change is immediate and
                     // lasts at most until the next reset of the volatile state.
                     if (i < dyb_.size()) dyb_[i] = f.scratch != 0xFF;
                     setWriteEnable(false);
                 }).withAddress(A::Four));
}

// DYB bits return to their power-up value, and each die's volatile status is reloaded from the
// nonvolatile one. cr1_ stays, since one stored value serves both its volatile and nonvolatile
// addresses.
void S70fsChip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    for (unsigned d = 0; d < kDies; ++d) sr1v_[d] = sr1nv_[d];
    std::fill(dyb_.begin(), dyb_.end(), dybAtPowerUp_);
}

// BPNV in the configuration register picks which copy counts: while it is clear, a write to the
// volatile status register is stored but does not alter protection.
uint8_t S70fsChip::blockProtect(unsigned die) const
{
    return uint8_t((cr1_[die] & kVolatileBlockProtect ? sr1v_[die] : sr1nv_[die]) & kStatusBits);
}

uint8_t S70fsChip::anyRegister(unsigned die, uint32_t address) const
{
    switch (address) {
    case kSr1nv: return sr1nv_[die];
    case kCr1nv:
    case kCr1v: return cr1_[die];
    case kSr1v:
        // Protection bits belong to the die, but the error, write-enable and busy bits describe
        // the whole chip, so both dies report busy together.
        return uint8_t(blockProtect(die) | errorBits() | (writeEnabled() ? kWelBit : 0) | (settledBusy() ? kWipBit : 0));
    case kCr2v: return fourByteMode() ? kFourByteAddress : 0x08;  // read latency 8
    default: return 0x00;
    }
}

uint8_t S70fsChip::statusRegister1() const
{
    return uint8_t(anyRegister(0, kSr1v) | anyRegister(1, kSr1v));
}

// Volatile registers change at once and clear the latch here; nonvolatile ones go through
// startRegisterWrite with a busy time. An address outside the cases, kCr1v included, is refused.
void S70fsChip::writeRegister(unsigned die, uint32_t address, uint8_t value)
{
    switch (address) {
    case kSr1v:
        sr1v_[die] = value & kStatusBits;
        setWriteEnable(false);
        return;
    case kCr2v:
        setFourByteMode(value & kFourByteAddress);
        setWriteEnable(false);
        return;
    case kSr1nv:
        startRegisterWrite(
            [this, die, value] {
                sr1nv_[die] = value & kStatusBits;
                sr1v_[die] = sr1nv_[die];
            },
            kS70fsRegisterWrite);
        return;
    case kCr1nv:
        // With cr1_ at 0x20, writing 0x02 gives 0x22, and writing 0x00 afterwards gives 0x20: the
        // quad bit can be cleared, TBPROT cannot.
        startRegisterWrite(
            [this, die, value] {
                // one-time programmable bits are only ever set
                cr1_[die] = uint8_t((cr1_[die] & kOneTimeBits) | (value & (kOneTimeBits | kQuadBit)));
            },
            kS70fsRegisterWrite);
        return;
    default: refuseFrame();
    }
}

bool S70fsChip::dybProtected(uint64_t address) const
{
    const size_t i = size_t(address / dybUnit());
    return i < dyb_.size() && dyb_[i];
}

bool S70fsChip::isProtected(uint64_t address, uint64_t length) const
{
    if (length == 0) return false;
    const uint64_t unit = dybUnit();
    // Starts at the beginning of the unit that holds address; stepping from address itself could
    // miss the unit in which the range ends.
    for (uint64_t a = address / unit * unit; a < address + length; a += unit)
        if (dybProtected(a)) return true;
    const uint64_t die = dieSize();
    for (unsigned d = 0; d < kDies; ++d) {
        const uint64_t base = d * die;
        if (address >= base + die || address + length <= base) continue;
        const unsigned bp = (blockProtect(d) >> 2) & 0x07;
        if (bp == 0) continue;
        // Each step of bp doubles the area from 1/64 of the die: for 0x4000000 bytes, bp 1 covers
        // 0x100000, bp 6 half the die, and bp 7 all of it.
        const uint64_t bytes = bp == 7 ? die : std::min<uint64_t>(die, (die / 64) << (bp - 1));
        const bool bottom = cr1_[d] & kTbprot;
        // TBPROT anchors the area at the bottom of the die, otherwise it hangs from the top: bp 1
        // in a die from 0x4000000 to 0x8000000 covers 0x7F00000 upwards.
        const uint64_t from = bottom ? base : base + die - bytes, to = from + bytes;
        if (address < to && address + length > from) return true;
    }
    return false;
}

}  // namespace kova::emu
