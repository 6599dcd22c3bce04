// chipdrv_w25pxx_large_2die: two-die Winbond parts above 16 MB (W25Q01JV) behind
// one chip select switched by Software Die Select (C2h). The dies split at half
// the chip size; every address goes to the die unchanged (a die takes it modulo
// its size) with 4-byte addressing. The quad-enable bit is written alone (31h SR2);
// automatic unprotect follows the chip part's flag. Also the four status-register
// exports.
#include "kova/chipdrv/StackedDieFamily.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint8_t kReadSecond = 0x35;

class CW25Pxx_Large_2Die final : public StackedDieFamily {
public:
    CW25Pxx_Large_2Die()
        : StackedDieFamily({.className = "CW25Pxx_Large_2Die",
                            .commands = TemplateBytes({{&T::modeWrite, 0x09},
                                                       {&T::modeRead, 0x04},
                                                       {&T::WriteCom, 0x02},
                                                       {&T::ReadCom, 0x0B},
                                                       {&T::AddrLen, 4},
                                                       {&T::ReadDummyLen, 4}}),
                            .dieAddresses = false,
                            .secondRegisterAlone = true,
                            .unprotectFlag = UnprotectFlag::ExportChipPart,
                            .readModeFromTable = true,
                            .indexName = "USBIndex"})
    {
    }

    bool readSR2(uint8_t* value, int usbIndex) override
    {
        log_level_add_ascii(0, "CW25Pxx_Large_2Die::doRDSR2(cSR,USBIndex=%d)", usbIndex);
        if (!value || !passes(kObject)) return false;
        std::vector<uint8_t> answer(1);
        if (!Dev_SendOneOutOneIn({kReadSecond}, answer, usbIndex) || answer.empty()) return false;
        *value = answer[0];
        return true;
    }

    // The second register alone (the low byte).
    bool writeSR2(uint16_t value, int usbIndex) override
    {
        return passes(kObject) && doWRSR2(0, uint8_t(value), usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CW25Pxx_Large_2Die);
KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT();
KOVA_NOR_BLANKCHECK_EXPORT(CW25Pxx_Large_2Die);
