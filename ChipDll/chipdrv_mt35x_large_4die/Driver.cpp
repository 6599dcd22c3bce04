// MT35X octal parts of four dies (MT35XU02GCBA2xxx): die erase 0xC4, the lock walk
// with 4 KB steps in the first and last 128 KB.
#include "kova/chipdrv/Mt35xFamily.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CMT35X_Large_4Die final : public Mt35xFamily {
public:
    CMT35X_Large_4Die()
        : Mt35xFamily({.className = "CMT35X_Large_4Die",
                       .commands = TemplateBytes({{&T::chipErase, 0xC4},
                                                  {&T::modeWrite, 0x0C},
                                                  {&T::modeRead, 0x04},
                                                  {&T::blockErase, 0xD8},
                                                  {&T::WriteCom, 0x02},
                                                  {&T::ReadCom, 0x0B},
                                                  {&T::AddrLen, 0x04}}),
                       .dies = 4,
                       .lockWalkEdge = 0x20000})
    {
    }
};

}  // namespace

KOVA_MT35X_EXPORTS(CMT35X_Large_4Die);
