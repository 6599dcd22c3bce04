/*
 * Registers three chip models that differ in how they can be identified: a serial NOR with no
 * usable answer to 0x9F, one that powers up listening on four or eight lanes, and a SPI NAND that
 * knows just ID read and reset. Each builder turns the record and options of a request into a
 * chip, or reports an error and returns null. The chip classes pick an instruction by opcode,
 * lanes and current mode in findInstruction(); a null result makes the base class ignore the
 * frame.
 */
#include "kova/emu/IdentificationChips.h"

#include "BenchValues.h"
#include "NorFamilyModels.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

using A = InstructionChip::Instruction::Address;

// Writing this value to the configuration brings the chip to single-lane operation; any other
// value keeps it wide.
constexpr uint8_t kConfigSingleIo = 0xFF;
constexpr uint8_t kConfigOctalStr = 0xB7;

bool Fail(BenchError& error, int line, std::string message)
{
    error = BenchError{line, std::move(message)};
    return false;
}

std::unique_ptr<MemoryChip> BuildSignatureOnly(const ChipBuildRequest& request, BenchError& error)
{
    ChipBuildRequest plain = request;
    // Nothing drives the data line on 0x9F (all ones) and 0xAF is unknown.
    plain.options.insert(plain.options.begin(), {BenchOption{"rdid", "FF", 0}, BenchOption{"multi_io_id", "no", 0}});
    return BuildChip("spi-nor", plain, error);
}

std::unique_ptr<MemoryChip> BuildWideBoot(const ChipBuildRequest& request, BenchError& error)
{
    auto boot = WideBootNorChip::Boot::Quad;
    NorProfile profile = GenericNorProfile(request.record);
    for (const auto& o : request.options) {
        // Only "boot" is handled here; other keys go to the common NOR options, which may refuse
        // them. Without a "boot" option the chip starts in quad mode.
        if (o.key != "boot") {
            if (!ApplyNorOption(profile, o, error)) return nullptr;
            continue;
        }
        const std::string value = bench::Lower(bench::Trim(o.value));
        if (value != "quad" && value != "octal") {
            Fail(error, o.line, "boot: quad or octal");
            return nullptr;
        }
        boot = value == "octal" ? WideBootNorChip::Boot::Octal : WideBootNorChip::Boot::Quad;
    }
    auto content = OpenChipContent(request, error);
    if (!content) return nullptr;
    return std::make_unique<WideBootNorChip>(request.record, std::move(profile), std::move(content), request.timeScale,
                                             boot);
}

std::unique_ptr<MemoryChip> BuildNandId(const ChipBuildRequest& request, BenchError& error)
{
    const auto& record = request.record;
    std::vector<uint8_t> id;
    // A record without a usable length from 1 to 4 gets a two-byte ID.
    const unsigned idBytes = record.IDNumber >= 1 && record.IDNumber <= 4 ? record.IDNumber : 2;
    // Highest byte first: with two bytes, 0x1234 becomes 0x12, 0x34.
    for (unsigned k = idBytes; k-- > 0;) id.push_back(uint8_t(record.UniqueID >> (8 * k)));
    bool dummy = true;
    for (const auto& o : request.options) {
        if (o.key == "rdid") {
            auto bytes = bench::ParseBytes(o.value);
            // An empty ID must be refused, because the read handler takes the position modulo its
            // size.
            if (!bytes || bytes->empty() || bytes->size() > 8) {
                Fail(error, o.line, "rdid: 1 to 8 hex bytes");
                return nullptr;
            }
            id = *bytes;
        } else if (o.key == "dummy") {
            auto value = bench::ParseBool(o.value);
            if (!value) {
                Fail(error, o.line, "dummy: expected yes or no");
                return nullptr;
            }
            dummy = *value;
        } else {
            Fail(error, o.line, "unknown setting '" + o.key + "' for a SPI NAND ID chip");
            return nullptr;
        }
    }
    auto content = OpenChipContent(request, error);
    if (!content) return nullptr;
    return std::make_unique<NandIdChip>(record, std::move(id), dummy, std::move(content), request.timeScale);
}

// The initialiser runs during static initialisation and registers the builders as its side effect;
// the value itself is not used.
[[maybe_unused]] const bool g_registered = [] {
    RegisterChipModel("spi-nor-signature-only", BuildSignatureOnly);
    RegisterChipModel("spi-nor-wide-boot", BuildWideBoot);
    RegisterChipModel("spi-nand-id", BuildNandId);
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// WideBootNorChip

WideBootNorChip::WideBootNorChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                                 double timeScale, Boot boot)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale), boot_(boot)
{
    // Takes effect at deselect, and only if no bytes followed the opcode.
    leaveQuad_ = Instruction::Acting([this](Frame& f) {
        if (f.extraBytes == 0) wide_ = false;
    });
    // A frame with extra bytes does not merely fail to enable writing, it also withdraws an
    // earlier enable.
    octalWriteEnable_ = Instruction::Acting([this](Frame& f) { configWriteEnabled_ = f.extraBytes == 0; });
    octalWriteConfig_ = Instruction::Taking(
        [this](Frame& f, std::span<const uint8_t> data) {
            // Keeps the first data byte of the frame; later ones are ignored.
            if (f.dataCount == 0 && !data.empty()) configInput_ = data[0];
        },
        [this](Frame& f) {
            // An incomplete frame leaves the write enable standing. A complete one uses it up,
            // even if its address is not 0 and nothing is written.
            if (!f.addressComplete() || f.dataCount == 0 || !configWriteEnabled_) return;
            configWriteEnabled_ = false;
            if (f.address != 0) return;
            config_ = configInput_;
            wide_ = config_ != kConfigSingleIo;
        });
    octalWriteConfig_.withAddress(A::Three, wire::kOctal).withDataLanes(wire::kOctal);
    readConfig_ = Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
        std::fill(out.begin(), out.end(), f.address == 0 ? config_ : uint8_t(0xFF));
    });
    readConfig_.withAddress(A::Three).withDummy(8);
    // While the base constructor runs, a virtual call does not reach this class's override, so the
    // wide start state is set here.
    resetVolatileState();
}

void WideBootNorChip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    // Each reset returns the chip to its wide mode, so a host that has left it must do so again
    // after a supply interruption.
    wide_ = true;
    configWriteEnabled_ = false;
    config_ = boot_ == Boot::Octal ? kConfigOctalStr : kConfigSingleIo;
}

const InstructionChip::Instruction* WideBootNorChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    // Out of wide mode the chip behaves as an ordinary serial NOR with a configuration read added
    // at 0x85.
    if (!wide_) {
        if (lanes == wire::kSingle && opcode == 0x85) return &readConfig_;
        return SerialNorChip::findInstruction(opcode, lanes);
    }
    // In quad mode only 0xF5, to leave it, and the 0xAF ID read are heard; in octal mode only the
    // write enable and the configuration write. The same opcodes on other lanes are ignored.
    if (boot_ == Boot::Quad) {
        if (lanes != wire::kQuad) return nullptr;
        if (opcode == 0xF5) return &leaveQuad_;
        return opcode == 0xAF ? SerialNorChip::findInstruction(opcode, lanes) : nullptr;
    }
    if (lanes != wire::kOctal) return nullptr;
    if (opcode == 0x06) return &octalWriteEnable_;
    if (opcode == 0x81) return &octalWriteConfig_;
    return nullptr;
}

// ---------------------------------------------------------------------------
// NandIdChip

NandIdChip::NandIdChip(memory::memory_id record, std::vector<uint8_t> id, bool dummyByte,
                       std::unique_ptr<ContentStore> content, double timeScale)
    : InstructionChip(record, std::move(content), SupplyRangeOfVoltageText(record.Voltage).first,
                      SupplyRangeOfVoltageText(record.Voltage).second, timeScale),
      id_(std::move(id))
{
    readId_ = Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
        // The ID repeats for as long as the host reads: two bytes read as five give the first,
        // second, first, second, first.
        for (size_t k = 0; k < out.size(); ++k) out[k] = id_[(f.dataCount + k) % id_.size()];
    });
    if (dummyByte) readId_.withDummy(8);
    // Accepted without any effect, as this model has no state for a reset to clear.
    reset_ = Instruction::Acting([](Frame&) {});
}

const InstructionChip::Instruction* NandIdChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    if (lanes != wire::kSingle) return nullptr;
    if (opcode == 0x9F) return &readId_;
    if (opcode == 0xFF) return &reset_;
    return nullptr;
}

}  // namespace kova::emu
