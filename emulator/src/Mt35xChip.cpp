/*
 * Emulates the MT35X serial NOR family, which can switch from single-line commands to an octal
 * protocol. The factory turns class name and options into a die count and lock defaults; the
 * constructor sizes the lock tables, defines the Micron instructions and resets the volatile
 * state. Writes through 0x81 change vcr_, whose first byte selects the protocol that
 * findInstruction uses and whose second sets the read dummy cycles. In octal mode, instructions
 * are derived on demand from their single-line forms and cached in octal_, which goes stale when
 * vcr_ changes.
 */
#include "kova/emu/Mt35xChip.h"

#include <algorithm>
#include <cctype>

#include "BenchValues.h"
#include "NorFamilyModels.h"
#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

using A = InstructionChip::Instruction::Address;

// Accepted values of vcr_[0]. Each NoDqs form is its partner with bit 5 clear, 0xFF to 0xDF and
// 0xE7 to 0xC7; 0x81 refuses a mode outside these four.
constexpr uint8_t kSpiMode = 0xFF, kSpiModeNoDqs = 0xDF, kOctalDdr = 0xE7, kOctalDdrNoDqs = 0xC7;
constexpr uint8_t kDefaultDummy = 0x1F;
constexpr uint16_t kOctalDefaultDummy = 16;
constexpr uint16_t kRegisterDummy = 8;
constexpr uint8_t kLockBit = 0x01;

// Memory reads and programs of octal mode, by the single-line instruction they act as.
uint8_t OctalBase(uint8_t opcode)
{
    // Folds the read opcodes into 0x0C and the program opcodes into 0x12, both of which take four
    // address bytes, as octal mode does. Other opcodes pass through unchanged.
    switch (opcode) {
    case 0x03: case 0x13: case 0x0B: case 0x0C: case 0x7C: case 0x8B: case 0xCB: case 0xCC: return 0x0C;
    case 0x02: case 0x12: case 0x82: case 0x84: case 0xC2: case 0x8E: return 0x12;
    default: return opcode;
    }
}

std::unique_ptr<MemoryChip> BuildMt35x(const ChipBuildRequest& request, BenchError& error)
{
    Mt35xChip::Options options;
    const std::u16string& chipClass = request.record.Class;
    // Compares without regard to case, so 2Die in the registered class names matches 2die.
    auto classHas = [&](std::u16string_view text) {
        return std::search(chipClass.begin(), chipClass.end(), text.begin(), text.end(), [](char16_t a, char16_t b) {
                   return std::tolower(int(a)) == std::tolower(int(b));
               }) != chipClass.end();
    };
    if (classHas(u"2die")) options.dies = 2;
    if (classHas(u"4die")) options.dies = 4;
    for (const auto& o : request.options) {
        if (o.key == "dies") {
            const std::string v = bench::Trim(o.value);
            // Accepting just these one-character strings lets the digit be converted by
            // subtraction; 3 is refused.
            if (v != "1" && v != "2" && v != "4") {
                error = BenchError{o.line, "dies: 1, 2 or 4"};
                return nullptr;
            }
            options.dies = unsigned(v[0] - '0');
        } else if (o.key == "locked" || o.key == "nv_locked") {
            const auto v = bench::ParseBool(o.value);
            if (!v) {
                error = BenchError{o.line, o.key + ": expected yes or no"};
                return nullptr;
            }
            (o.key == "locked" ? options.lockedAtPowerUp : options.nonvolatileLocked) = *v;
        }
    }
    auto profile = NorProfileOf(
        request,
        [](NorProfile& p, const memory::memory_id&) {
            p.quadEnable = NorProfile::QuadEnable::None;
            p.multiIoId = false;
            p.continuousRead = NorProfile::ContinuousRead::None;
            p.fourByteAddressing = true;
            p.extendedAddressRegister = true;
            p.protectBits = 4;
            // MT35X datasheet typical and maximum times.
            p.pageProgram = BusyTime(std::chrono::microseconds(120), std::chrono::microseconds(1'800));
            p.sectorErase = BusyTime(std::chrono::microseconds(30'000), std::chrono::microseconds(400'000));
            p.blockErase = BusyTime(std::chrono::microseconds(300'000), std::chrono::microseconds(1'500'000));
            p.statusWrite = BusyTime(std::chrono::microseconds(1'000), std::chrono::microseconds(8'000));
        },
        {"dies", "locked", "nv_locked"}, error);
    auto content = profile ? OpenChipContent(request, error) : nullptr;
    if (!content) return nullptr;
    return std::make_unique<Mt35xChip>(request.record, std::move(*profile), std::move(content), request.timeScale,
                                       options);
}

[[maybe_unused]] const bool g_registered = [] {
    RegisterChipModel("mt35x", BuildMt35x);
    for (const char16_t* chipClass : {u"MT35X_Large", u"MT35X_Large_2Die", u"MT35X_Large_4Die"})
        RegisterClassModel(chipClass, "mt35x");
    return true;
}();

}  // namespace

Mt35xChip::Mt35xChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale, Options options)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale), options_(options)
{
    // this->profile() is needed because the parameter of the same name has been moved into the
    // base class. The count is rounded up to cover a partial last block.
    const size_t sectors = size_t((size() + this->profile().blockSize - 1) / this->profile().blockSize);
    volatileLocks_.assign(sectors, 0);
    nonvolatileLocks_.assign(sectors, options_.nonvolatileLocked ? kLockBit : 0);
    defineMicronInstructions();
    // Runs after the tables are sized, because it fills volatileLocks_ and sets vcr_ to
    // single-line mode. Inside a constructor the call reaches this class's version.
    resetVolatileState();
}

bool Mt35xChip::inOctal() const { return vcr_[0] == kOctalDdr || vcr_[0] == kOctalDdrNoDqs; }

uint8_t Mt35xChip::flagStatus() const { return uint8_t((settledBusy() ? 0 : 0x80) | (fourByteMode() ? 0x01 : 0)); }

size_t Mt35xChip::sectorOf(uint64_t address) const { return size_t(address / profile().blockSize); }

// Either kind of lock is enough; addresses past the tables count as unlocked.
bool Mt35xChip::sectorLocked(uint64_t address) const
{
    const size_t s = sectorOf(address);
    return s < volatileLocks_.size() && ((volatileLocks_[s] | nonvolatileLocks_[s]) & kLockBit);
}

void Mt35xChip::setVolatileLock(uint64_t address, bool locked)
{
    const size_t s = sectorOf(address);
    if (s < volatileLocks_.size()) volatileLocks_[s] = locked ? kLockBit : 0;
}

// from must lie on a block boundary: each step tests one block, so an unaligned start could skip
// the block in which the range ends.
bool Mt35xChip::anyLocked(uint64_t from, uint64_t to) const
{
    for (uint64_t a = from; a < to; a += profile().blockSize)
        if (sectorLocked(a)) return true;
    return false;
}

std::pair<uint64_t, uint64_t> Mt35xChip::blockProtectedRange() const
{
    return MicronProtectedRange(statusRegister1(), size(), profile().blockSize);
}

bool Mt35xChip::isProtected(uint64_t address, uint64_t length) const
{
    const auto [from, to] = blockProtectedRange();
    if (address < to && address + length > from) return true;
    // Rounds down to meet the alignment anyLocked needs. With blocks of 0x20000, 0x200 bytes at
    // 0x1FF00 test the blocks at 0 and 0x20000.
    return anyLocked(address / profile().blockSize * profile().blockSize, address + length);
}

bool Mt35xChip::refusesChipErase() const
{
    const auto [from, to] = blockProtectedRange();
    // Equal ends mean an empty block-protect range; a single locked sector also refuses the erase.
    return from != to || anyLocked(0, size());
}

// Returns to single-line mode with default dummy cycles and drops the cached octal instructions.
// Nonvolatile locks are kept.
void Mt35xChip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    vcr_ = {kSpiMode, kDefaultDummy};
    std::fill(volatileLocks_.begin(), volatileLocks_.end(), options_.lockedAtPowerUp ? kLockBit : 0);
    for (auto& entry : octal_) entry.reset();
}

uint16_t Mt35xChip::octalReadDummy() const
{
    const uint8_t cycles = vcr_[1];
    // 0 and values from 0x1F up select the default of 16 cycles; 1 to 30 are used as given, so 20
    // stays 20.
    return cycles == 0 || cycles >= kDefaultDummy ? kOctalDefaultDummy : cycles;
}

void Mt35xChip::defineMicronInstructions()
{
    // EN4B and EX4B need write enable on this part, and clear it.
    requireWriteEnable(0xB7);
    requireWriteEnable(0xE9);
    if (const Instruction* plain = SerialNorChip::findInstruction(0xC5, wire::kSingle)) {
        Instruction ear = *plain;
        // act is a copy, so it does not depend on the table entry that the define() below
        // redefines. With extendedAddressStuck the latch is consumed but the address stays, so the
        // host sees a write without effect.
        ear.complete = [this, act = plain->complete](Frame& f) {
            if (!extendedAddressStuck) return act(f);
            if (writeEnabled()) setWriteEnable(false);
        };
        define(0xC5, std::move(ear));
    }
    define(0x70, Instruction::Answering(
                     [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), flagStatus()); },
                     true));

    // Volatile configuration register.
    define(0x81,
           Instruction::TakingByte([this](Frame& f) {
               if (!writeEnabled() || !f.addressComplete() || f.dataCount == 0) return refuseFrame();
               const uint8_t value = uint8_t(f.scratch);
               if (f.address == 0) {
                   if (value != kSpiMode && value != kSpiModeNoDqs && value != kOctalDdr && value != kOctalDdrNoDqs)
                       return refuseFrame();
                   // A stuck mode still counts the attempt in ioModeWrites and clears the latch,
                   // so to the host it looks like an accepted write.
                   if (!ioModeStuck) vcr_[0] = value;
                   ++ioModeWrites;
               } else if (f.address == 1) {
                   vcr_[1] = value;
               } else {
                   return refuseFrame();
               }
               for (auto& entry : octal_) entry.reset();
               setWriteEnable(false);
           }).withAddress(A::ByMode));
    define(0x85, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                     // Addresses of 2 and above all read index 2.
                     std::fill(out.begin(), out.end(), configurationRegister(unsigned(std::min<uint64_t>(f.address, 2))));
                 })
                     .withAddress(A::ByMode)
                     .withDummy(kRegisterDummy));

    // Sector lock bits.
    define(0xE5, Instruction::TakingByte([this](Frame& f) {
                     if (!writeEnabled() || !f.addressComplete() || f.dataCount != 1) return refuseFrame();
                     setVolatileLock(arrayAddress(f), f.scratch & kLockBit);
                     setWriteEnable(false);
                 }).withAddress(A::ByMode));
    define(0xE8, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                     const size_t s = sectorOf(arrayAddress(f));
                     std::fill(out.begin(), out.end(), s < volatileLocks_.size() ? volatileLocks_[s] : uint8_t(0));
                 })
                     .withAddress(A::ByMode));
    // Clears the nonvolatile locks of all sectors together in one sector-erase time; volatile
    // locks remain.
    define(0xE4, Instruction::Acting([this](Frame& f) {
               if (!writeEnabled() || f.extraBytes) return refuseFrame();
               startRegisterWrite([this] { std::fill(nonvolatileLocks_.begin(), nonvolatileLocks_.end(), uint8_t(0)); },
                                  profile().sectorErase);
           }));

    // Die erase of stacked parts: the die that holds the address.
    if (options_.dies > 1) {
        define(0xC4, Instruction::Acting([this](Frame& f) {
                         const uint64_t dieSize = size() / options_.dies;
                         // The whole-chip time is shared evenly: with four dies, erasing one takes
                         // a quarter of it. The start is rounded down to the die's first byte.
                         const BusyTime& chip = profile().chipErase;
                         eraseRange(f, arrayAddress(f) / dieSize * dieSize, dieSize,
                                    BusyTime(chip.typical / options_.dies, chip.maximum / options_.dies));
                     }).withAddress(A::ByMode));
    }
}

// The instruction set of octal mode, made from the single-line one: the opcode
// twice, four address bytes, every phase on eight lines.
const InstructionChip::Instruction* Mt35xChip::octalInstruction(uint8_t opcode)
{
    auto& entry = octal_[opcode];
    if (entry) return &*entry;
    const uint8_t base = OctalBase(opcode);
    // Asks the base class directly, since this class's findInstruction returns null for
    // single-line lookups while octal mode is on.
    const Instruction* single = SerialNorChip::findInstruction(base, wire::kSingle);
    if (!single) return nullptr;
    Instruction in = *single;
    in.repeatedOpcode = true;
    in.modeBits = false;
    if (in.address != A::None) in.withAddress(A::Four, wire::kOctal);
    in.withDataLanes(wire::kOctal);
    // Array reads take their dummy count from vcr_[1]; other answering instructions get 8,
    // whatever their single-line form had, and those without output keep theirs.
    if (base == 0x0C)
        in.withDummy(octalReadDummy());
    else if (in.output)
        in.withDummy(kRegisterDummy);
    entry = std::move(in);
    return &*entry;
}

const InstructionChip::Instruction* Mt35xChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    if (!inOctal()) return SerialNorChip::findInstruction(opcode, lanes);
    // Once octal mode is on, a lookup for other lane counts finds nothing, so the host must switch
    // its own side as well.
    return lanes == wire::kOctal ? octalInstruction(opcode) : nullptr;
}

}  // namespace kova::emu
