#include "ChipInfoDb.h"
#include "EmulatedChips.h"
#include "kova/emu/ChipModels.h"

namespace kova::startup {

void ResolveEmulatedChipsFromDatabase()
{
    emu::SetChipResolver([](const std::u16string& typeName) -> std::optional<memory::memory_id> {
        // Every record, NOR and NAND alike: no programmer model is named.
        for (memory::memory_id& chip : CChipInfoDb::GetChipList(true, u""))
            if (chip.TypeName == typeName) return std::move(chip);
        return std::nullopt;
    });
}

}  // namespace kova::startup
