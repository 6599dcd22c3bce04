// Between the generic chip models (ChipModels.cpp) and the vendor families
// (NorFamilies.cpp).
#pragma once
#include <memory>
#include <string>

#include "kova/emu/ChipModels.h"
#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

// The family models by name ("at25f", "atxp", ...); empty for other names.
ChipModelFactory FamilyChipModel(const std::string& model);

// One bench option of the serial NOR model; false with the reason in error.
bool ApplyNorOption(NorProfile& p, const BenchOption& o, BenchError& error);
// The erased content store of a request; nullptr with the reason in error.
std::unique_ptr<ContentStore> OpenChipContent(const ChipBuildRequest& request, BenchError& error);

}  // namespace kova::emu
