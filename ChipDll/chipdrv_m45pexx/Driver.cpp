// chipdrv_m45pexx: the page-erasable M45PE parts: no status write (WRSR 0x00), no
// protect step, and a chip erase made of sector erases (0xD8) over the chip. The
// library has no Chip_Exit.
#include "kova/chipdrv/NorExports.h"
#include "kova/lib/chiplink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint8_t kSectorErase = 0xD8;

class CM45PExx final : public SerialFlashFamily {
public:
    CM45PExx()
        : SerialFlashFamily({.className = "CM45PExx",
                             .commands = TemplateBytes({{&T::WRSR, 0x00}, {&T::chipErase, kSectorErase}}),
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .chipErase = {kObjectAndConnection},
                                       .rangeProgram = {kObjectAndConnection},
                                       .batchErase = {kConnection}}})
    {
    }

protected:
    bool eraseChip(CKovaContext*, int usbIndex) override
    {
        const memory_id* chip = binding().chip;
        if (!chip) return false;
        return TQ_RangeErase(kSectorErase, chip->SectorSizeInByte, CAddressRange(0, chip->ChipSizeInByte), usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CM45PExx);
KOVA_NOR_BLANKCHECK_EXPORT(CM45PExx);
