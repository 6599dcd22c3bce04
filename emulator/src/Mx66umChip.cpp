/*
 * Models an octal NOR flash that starts in single-line SPI and can be switched by a configuration
 * write to eight lines at double rate (DOPI). The builder reads the two protection options itself,
 * leaves the others to the shared profile code, and is registered during static initialization.
 * Opcode lookups are answered from the base class's table in SPI mode, and from instructions
 * derived out of that same table in DOPI. Persistent 4 KiB locks add to the base class's
 * protection but count only in individual mode. A volatile reset returns the chip to SPI and
 * leaves those locks as they are.
 */
#include "kova/emu/Mx66umChip.h"

#include "BenchValues.h"
#include "NorFamilyModels.h"
#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

using A = InstructionChip::Instruction::Address;
using namespace std::chrono_literals;

constexpr uint8_t kWriteCr2 = 0x72, kReadCr2 = 0x71;
constexpr uint32_t kInterfaceAddress = 0x000, kDummyAddress = 0x300;
constexpr uint16_t kRegisterDummy = 4;
constexpr uint64_t k4KiB = 0x1000;

// The octal DTR read acts as the 4-byte fast read; the rest keep their opcode.
uint8_t DopiBase(uint8_t opcode) { return opcode == 0xEE ? 0x0C : opcode; }

std::unique_ptr<MemoryChip> BuildMx66um(const ChipBuildRequest& request, BenchError& error)
{
    Mx66umChip::Options options;
    // The chip's own two options are parsed here and the rest are skipped, because NorProfileOf
    // applies those. The same two names are passed to it below so that it leaves them out; a new
    // option of this kind needs both places.
    for (const auto& o : request.options) {
        if (o.key != "wpsel" && o.key != "spb_locked") continue;
        const auto v = bench::ParseBool(o.value);
        if (!v) {
            error = BenchError{o.line, o.key + ": expected yes or no"};
            return nullptr;
        }
        (o.key == "wpsel" ? options.wp.wpsel : options.persistentLocked) = *v;
    }
    auto profile = NorProfileOf(
        request,
        [](NorProfile& p, const memory::memory_id& record) {
            // The Macronix defaults must come first, since the lines below override some of them,
            // such as the QPI opcodes and the continuous read.
            MacronixProfile(p, record);
            p.continuousRead = NorProfile::ContinuousRead::None;
            p.qpi = {};
            p.multiIoId = false;
            p.fourByteAddressing = true;
            p.extendedAddressRegister = false;
            p.protectBits = 4;
            // MX25UM51245G typical and maximum times.
            p.pageProgram = BusyTime(150us, 750us);
            p.sectorErase = BusyTime(25'000us, 400'000us);
            p.blockErase = BusyTime(220'000us, 2'000'000us);
            p.statusWrite = BusyTime(40us, 40'000us);
        },
        {"wpsel", "spb_locked"}, error);
    // Content is opened only once the profile is valid, so a bad option fails before
    // OpenChipContent runs.
    auto content = profile ? OpenChipContent(request, error) : nullptr;
    if (!content) return nullptr;
    return std::make_unique<Mx66umChip>(request.record, std::move(*profile), std::move(content), request.timeScale,
                                        options);
}

[[maybe_unused]] const bool g_registered = [] {
    RegisterChipModel("mx66um", BuildMx66um);
    RegisterClassModel(u"MX66UM_Octal", "mx66um");
    return true;
}();

}  // namespace

Mx66umChip::Mx66umChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                       double timeScale, Options options)
    : MacronixWpChip(std::move(record), std::move(profile), std::move(content), timeScale, options.wp),
      options_(options)
{
    // One flag per 4 KiB, rounded up so that a partial last unit still gets one: 0x2800 bytes give
    // (0x2800 + 0xFFF) / 0x1000 = 3 flags.
    persistent_.assign(size_t((size() + k4KiB - 1) / k4KiB), options_.persistentLocked ? 1 : 0);
    defineOctalInstructions();
    resetVolatileState();
}

uint8_t Mx66umChip::configurationRegister2(uint32_t address) const
{
    if (address == kInterfaceAddress) return interface_;
    if (address == kDummyAddress) return dummyCode_;
    return 0x00;
}

bool Mx66umChip::persistentLocked(uint64_t address) const
{
    const size_t unit = size_t(address % size() / k4KiB);
    return individualMode() && persistent_[unit];
}

bool Mx66umChip::isProtected(uint64_t address, uint64_t length) const
{
    if (MacronixWpChip::isProtected(address, length)) return true;
    if (!individualMode()) return false;
    // The walk starts at the unit that holds the first byte, so partly touched units count too: 2
    // bytes at 0x1FFF check the units at 0x1000 and 0x2000.
    for (uint64_t a = address / k4KiB * k4KiB; a < address + length; a += k4KiB)
        if (persistentLocked(a)) return true;
    return false;
}

bool Mx66umChip::refusesChipErase() const
{
    if (MacronixWpChip::refusesChipErase()) return true;
    // A single set lock refuses the whole erase; nothing is erased around it.
    return individualMode() && std::find(persistent_.begin(), persistent_.end(), 1) != persistent_.end();
}

void Mx66umChip::resetVolatileState()
{
    MacronixWpChip::resetVolatileState();
    interface_ = kSpi;
    dummyCode_ = 0;
    for (auto& entry : dopi_) entry.reset();
}

void Mx66umChip::defineOctalInstructions()
{
    define(kWriteCr2, Instruction::TakingByte([this](Frame& f) {
                          if (!writeEnabled() || !f.addressComplete() || f.dataCount == 0) return refuseFrame();
                          const uint8_t value = uint8_t(f.scratch);
                          if (f.address == kInterfaceAddress) {
                              if (value != kSpi && value != kDopi) return refuseFrame();
                              // Counts accepted interface writes, including those where cr2Stuck
                              // then keeps the old mode.
                              ++interfaceWrites;
                              if (!cr2Stuck) interface_ = value;
                          } else if (f.address == kDummyAddress) {
                              // Only the low three bits are kept, so 0x0D is stored as 5.
                              if (!cr2Stuck) dummyCode_ = value & 0x07;
                          } else {
                              return refuseFrame();
                          }
                          for (auto& entry : dopi_) entry.reset();
                          setWriteEnable(false);
                      }).withAddress(A::Four));
    define(kReadCr2, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                         // The address does not advance during the read: each byte returned is the
                         // same register.
                         std::fill(out.begin(), out.end(), configurationRegister2(uint32_t(f.address)));
                     })
                         .withAddress(A::Four));
    // Persistent locks: all erased, after write enable.
    define(0xE4, Instruction::Acting([this](Frame& f) {
               if (!writeEnabled() || f.extraBytes) return refuseFrame();
               startRegisterWrite([this] { std::fill(persistent_.begin(), persistent_.end(), uint8_t(0)); },
                                  profile().sectorErase);
           }));
}

// The DOPI instruction set, made from the single-line one: the opcode and its
// complement, four address bytes (register reads with four dummy cycles), every
// phase on eight lines at double rate.
const InstructionChip::Instruction* Mx66umChip::dopiInstruction(uint8_t opcode)
{
    // Entries are built on first use and kept, with the dummy count of that moment fixed inside
    // them.
    auto& entry = dopi_[opcode];
    if (entry) return &*entry;
    const uint8_t base = DopiBase(opcode);
    // A translated opcode is turned down if the single-line set already gives it a meaning of its
    // own, so 0xEE becomes 0x0C only while 0xEE is otherwise undefined.
    if (opcode != base && MacronixWpChip::findInstruction(opcode, wire::kSingle)) return nullptr;
    const Instruction* single = MacronixWpChip::findInstruction(base, wire::kSingle);
    if (!single) return nullptr;
    // Works on a copy, so the single-line instruction keeps its own lanes, address and dummy
    // cycles for SPI mode.
    Instruction in = *single;
    in.complementedOpcode = true;
    in.modeBits = false;
    if (in.address != A::None || in.output) in.withAddress(A::Four, wire::kOctalDtr);
    in.withDataLanes(wire::kOctalDtr);
    // Only the array read takes the configurable dummy count; other instructions with output use
    // the fixed register count.
    if (base == 0x0C)
        in.withDummy(dopiReadDummy());
    else if (in.output)
        in.withDummy(kRegisterDummy);
    entry = std::move(in);
    return &*entry;
}

const InstructionChip::Instruction* Mx66umChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    if (!inDopi()) return MacronixWpChip::findInstruction(opcode, lanes);
    // In DOPI a frame on any other lane setting finds no instruction, even for an opcode that SPI
    // mode knows.
    return lanes == wire::kOctalDtr ? dopiInstruction(opcode) : nullptr;
}

}  // namespace kova::emu
