// Chip models by name and the chip resolver: how a bench's chip becomes a MemoryChip.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kova/ChipRecord.h"
#include "kova/emu/Bench.h"
#include "kova/emu/Chip.h"

namespace kova::emu {

// Finds the chip record of a TypeName. The programs wire it to the chip database;
// without a resolver (or when it finds nothing) the emulator's built-in list of a
// few common parts is used.
using ChipResolver = std::function<std::optional<memory::memory_id>(const std::u16string& typeName)>;
void SetChipResolver(ChipResolver resolver);
std::optional<memory::memory_id> ResolveChip(const std::u16string& typeName);

struct ChipBuildRequest {
    memory::memory_id record;
    std::vector<BenchOption> options;
    std::filesystem::path backingFile;
    double timeScale = 1.0;
};
// Builds a chip; on failure nullptr with the reason (and option line) in error.
using ChipModelFactory = std::function<std::unique_ptr<MemoryChip>(const ChipBuildRequest&, BenchError& error)>;

// Registers a chip model ("spi-nor" is built in); later registrations replace.
void RegisterChipModel(const std::string& name, ChipModelFactory factory);
// The model the chips of a class get when the bench names none (compared without
// regard to case); later registrations replace.
void RegisterClassModel(const std::u16string& chipClass, const std::string& model);
// The model a record gets when the bench names none: by its part name where a
// part has registers its family lacks, else by its Class.
std::string DefaultChipModel(const memory::memory_id& record);
std::unique_ptr<MemoryChip> BuildChip(const std::string& model, const ChipBuildRequest& request, BenchError& error);
// Parts of two equal dies on the programmer's two chip selects: the model of each
// die (empty for a model that is one chip). The bench puts such a part on
// application memory 1 and its second die on application memory 2; each die holds
// half the record's size and is addressed from 0.
std::string TwoChipSelectDieModel(const std::string& model);

// The content store of a chip: anonymous memory, or the backing file mapped into
// memory (created or extended with erased bytes).
std::unique_ptr<ContentStore> OpenContentStore(uint64_t size, const std::filesystem::path& backingFile,
                                               uint8_t erasedValue, std::string& error);

}  // namespace kova::emu
