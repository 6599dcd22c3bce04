#include "ChipInfoDb.h"
#include "EmulatedChips.h"
#include "kova/emu/ChipModels.h"

namespace kova::startup {

void ResolveEmulatedChipsFromDatabase()
{
    emu::SetChipResolver([](const std::u16string& typeName) -> std::optional<memory::memory_id> {
        // Every record, NOR and NAND alike: no programmer model is named. The
        // shared list, so that only the chip found is copied.
        for (const memory::memory_id& chip : *CChipInfoDb::SharedChipList(true, u""))
            if (chip.TypeName == typeName) return chip;
        return std::nullopt;
    });
}

}  // namespace kova::startup
