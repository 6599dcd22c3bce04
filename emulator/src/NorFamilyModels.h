// Between the generic chip models (ChipModels.cpp) and the vendor families
// (NorFamilies.cpp).
#pragma once
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>

#include "kova/emu/ChipModels.h"
#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

// The family models by name ("at25f", "atxp", ...); empty for other names.
ChipModelFactory FamilyChipModel(const std::string& model);

// One bench option of the serial NOR model; false with the reason in error.
bool ApplyNorOption(NorProfile& p, const BenchOption& o, BenchError& error);
// The erased content store of a request; nullptr with the reason in error.
std::unique_ptr<ContentStore> OpenChipContent(const ChipBuildRequest& request, BenchError& error);

// The NOR profile of a request: the record's generic profile, the family's
// defaults, then the bench options (those in `own` are the family's and skipped).
using NorDefaults = void (*)(NorProfile&, const memory::memory_id&);
std::optional<NorProfile> NorProfileOf(const ChipBuildRequest& request, NorDefaults defaults,
                                       std::initializer_list<std::string_view> own, BenchError& error);

// One status register with `protectBits` block-protect bits, no quad enable.
void SingleRegister(NorProfile& p, uint8_t protectBits);
// The Macronix defaults (quad enable in status register 1, the Macronix
// continuous-read bits, QPI 0x35/0xF5, the security register's fail bits).
void MacronixProfile(NorProfile& p, const memory::memory_id& record);

// An instruction of one byte alone (no address, no data) acting when chip select
// is released.
InstructionChip::Instruction Alone(std::function<void()> action);

// Micron block protect: BP2..BP0 in status bits 4..2, BP3 in bit 6.
unsigned MicronBlockProtect(uint8_t sr1);
// The range [from, to) that status register 1 protects on a Micron part of `size`
// bytes: `unit` << (BP - 1) bytes (the whole part from BP 15), at the bottom with
// TB (bit 5) set, else at the top; empty for BP 0.
std::pair<uint64_t, uint64_t> MicronProtectedRange(uint8_t sr1, uint64_t size, uint64_t unit);

// The model of a family whose chips are ChipT built from the family's profile.
template <class ChipT>
ChipModelFactory NorFamily(NorDefaults defaults)
{
    return [defaults](const ChipBuildRequest& request, BenchError& error) -> std::unique_ptr<MemoryChip> {
        auto profile = NorProfileOf(request, defaults, {}, error);
        auto content = profile ? OpenChipContent(request, error) : nullptr;
        if (!content) return nullptr;
        return std::make_unique<ChipT>(request.record, std::move(*profile), std::move(content), request.timeScale);
    };
}

}  // namespace kova::emu
