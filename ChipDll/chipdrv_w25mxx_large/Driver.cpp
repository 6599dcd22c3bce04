// chipdrv_w25mxx_large: Winbond W25M stacked parts, two 32 MB dies behind one chip
// select switched by Software Die Select (C2h). The dies are addressed from 0 with
// 4-byte opcodes (12h program, 0Ch fast read, D8h in 4-byte mode); the quad-enable
// bit is written with status register 1 (01h SR1 SR2). Programs move 32 KB per
// bulk write. The library has no status-register exports (Chip_ReadSR, Chip_WriteSR,
// Chip_ReadSR2, Chip_WriteSR2).
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/StackedDieFamily.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CW25Mxx_Large final : public StackedDieFamily {
public:
    CW25Mxx_Large()
        : StackedDieFamily({.className = "CW25Mxx_Large",
                            .commands = TemplateBytes({{&T::modeWrite, 0x0B},
                                                       {&T::modeRead, 0x05},
                                                       {&T::WriteCom, 0x12},
                                                       {&T::ReadCom, 0x0C},
                                                       {&T::AddrLen, 4},
                                                       {&T::ReadDummyLen, 4}}),
                            .programUnit = 0x8000})
    {
    }
};

}  // namespace

KOVA_NOR_OPERATION_EXPORTS(CW25Mxx_Large);
KOVA_NOR_EXIT_EXPORT(CW25Mxx_Large);
KOVA_NOR_BLANKCHECK_EXPORT(CW25Mxx_Large);
