/*
 * Adds the opcodes, registers and timings of two serial NOR flash families to the behaviour of
 * SerialNorChip. A static initializer registers each chip class with its timing profile, and each
 * constructor then defines the extra instructions. Their handlers work directly on the chip's
 * register members, so a finished write shows up in the next register read. P25qChip also
 * overrides the opcode lookup, because QPI mode and the dual-page setting change how an opcode is
 * carried out.
 */
#include "kova/emu/QuadFamilyChips.h"

#include "NorFamilyModels.h"
#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

using namespace std::chrono_literals;
using Instruction = InstructionChip::Instruction;
using Frame = InstructionChip::Frame;

constexpr uint8_t kEnterQpi = 0x38, kExitQpi = 0xFF;
constexpr uint8_t kReadConfig = 0x15, kWriteConfig = 0x11;
constexpr uint8_t kPageProgram = 0x02, kQuadPageProgram = 0x32;
constexpr uint32_t kDualPageBytes = 512;

// The id parameter goes unused, since these timings hold for the whole family; 45'000us is 45 ms.
void P25qProfile(NorProfile& p, const memory::memory_id&)
{
    p.pageProgram = 500us;
    p.sectorErase = 45'000us;
    p.blockErase = 200'000us;
}

void M25pProfile(NorProfile& p, const memory::memory_id&)
{
    p.pageProgram = 800us;
    p.sectorErase = 60'000us;
    p.blockErase = 600'000us;
}

// One register byte the chip answers with, also while busy.
Instruction RegisterAnswer(const uint8_t& value)
{
    // The handler keeps a reference, so a read sees the value of that moment, and the referenced
    // byte must outlive the instruction. A longer read repeats the same byte.
    return Instruction::Answering([&value](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), value); },
                                  true);
}

// A one-byte register write: `done` gets the first data byte when chip select is
// released after it; `refuse` is called for a frame without data.
Instruction RegisterWrite(std::function<void(uint8_t)> done, std::function<void()> refuse)
{
    // Both handlers need the same byte, one to store it and one to use it, hence the shared
    // pointer.
    auto input = std::make_shared<uint8_t>(0);
    return Instruction::Taking(
        [input](Frame& f, std::span<const uint8_t> data) {
            // Only the first data byte counts; later ones do not overwrite it.
            if (f.dataCount == 0 && !data.empty()) *input = data[0];
        },
        [input, done = std::move(done), refuse = std::move(refuse)](Frame& f) {
            if (f.dataCount > 0) done(*input);
            else refuse();
        });
}

// Initializing this constant runs the registration during static initialization; its value is not
// used.
[[maybe_unused]] const bool g_registered = [] {
    RegisterChipModel("p25q", NorFamily<P25qChip>(P25qProfile));
    RegisterChipModel("m25p", NorFamily<M25pChip>(M25pProfile));
    RegisterClassModel(u"P25Qxx", "p25q");
    RegisterClassModel(u"M25Pxx", "m25p");
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// P25Q

P25qChip::P25qChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                   double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    define(kEnterQpi, Instruction::Acting([this](Frame& f) {
               // Extra bytes after the opcode void the command, and QPI can be entered only while
               // quad is enabled.
               if (f.extraBytes == 0 && quadEnabled()) qpi_ = true;
           }));
    define(kExitQpi, Instruction::Acting([this](Frame& f) {
               if (f.extraBytes == 0) qpi_ = false;
           }));
    define(kReadConfig, RegisterAnswer(config_));
    // Non-volatile: the new value holds when the write's busy time ends.
    define(kWriteConfig, RegisterWrite(
                             [this](uint8_t value) {
                                 if (!writeEnabled()) return refuseFrame();
                                 // Only the kDualPage bits of the value are stored; the others
                                 // read back as 0.
                                 startRegisterWrite([this, value] { config_ = value & kDualPage; });
                             },
                             [this] { refuseFrame(); }));
    // Slot 0 replaces opcode 0x02 and slot 1 opcode 0x32 while dual-page mode is on.
    dualPagePrograms_[0] = programInstruction(kPageProgram, Instruction::Address::ByMode, kDualPageBytes);
    dualPagePrograms_[1] = programInstruction(kQuadPageProgram, Instruction::Address::ByMode, kDualPageBytes);
}

void P25qChip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    // config_ is non-volatile and keeps its value here.
    qpi_ = false;
}

const InstructionChip::Instruction* P25qChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    // While QPI is on, an opcode that did not arrive on four lines is unknown to the chip.
    if (qpi_ && lanes != wire::kQuad) return nullptr;
    const Instruction* in = SerialNorChip::findInstruction(opcode, wire::kSingle);
    // This swap must come before the QPI copy below, so that a page program in QPI also gets the
    // 512-byte page.
    if (in && dualPage() && (opcode == kPageProgram || opcode == kQuadPageProgram))
        in = &*dualPagePrograms_[opcode == kPageProgram ? 0 : 1];
    if (!in || !qpi_) return in;
    // In QPI the address and data of every instruction go on four lines too.
    qpiInstruction_ = *in;
    if (qpiInstruction_.address != Instruction::Address::None) qpiInstruction_.addressLanes = wire::kQuad;
    qpiInstruction_.dataLanes = wire::kQuad;
    // The result points to a member that the next lookup in QPI overwrites, so it must not be kept
    // beyond that.
    return &qpiInstruction_;
}

// ---------------------------------------------------------------------------
// M25P / N25Q

M25pChip::M25pChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                   double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    defineVolatileRegister(0x81, 0x85, vcr_, 2);
    defineVolatileRegister(0x61, 0x65, evcr_, 3);
}

// Both handlers hold a reference to `reg`, so it has to be a member that lives as long as the
// chip.
void M25pChip::defineVolatileRegister(uint8_t write, uint8_t read, uint8_t& reg, unsigned faultIndex)
{
    define(read, RegisterAnswer(reg));
    // Volatile: taken at once.
    define(write, RegisterWrite(
                      [this, &reg, faultIndex](uint8_t value) {
                          if (!writeEnabled()) return refuseFrame();
                          const auto& f = faults();
                          // Faulty bits resist the write: with value 0x0F, old register 0x80,
                          // never-set mask 0x01 and never-clear mask 0x80, the result is 0x0E |
                          // 0x80 = 0x8E.
                          reg = uint8_t((value & ~f.bitsNeverSet[faultIndex]) | (reg & f.bitsNeverClear[faultIndex]));
                          // An accepted write uses up the write enable, so the next one needs a
                          // new enable.
                          setWriteEnable(false);
                      },
                      [this] { refuseFrame(); }));
}

void M25pChip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    // Both registers lose whatever was written to them and return to their power-up values.
    vcr_ = kVcrAtPowerUp;
    evcr_ = evcrAtPowerUp();
}

}  // namespace kova::emu
