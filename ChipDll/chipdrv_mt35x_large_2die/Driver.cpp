// MT35X octal parts of two dies (MT35XU01GBBA2xxx): die erase 0xC4, 4-byte program
// 0x12, reads in 512-byte transfers, status masks 0xFC / 0x03, and the closing
// "Unprotecting blocks finish." with the protect write that ends an operation.
#include "kova/chipdrv/Mt35xFamily.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CMT35X_Large_2Die final : public Mt35xFamily {
public:
    CMT35X_Large_2Die()
        : Mt35xFamily({.className = "CMT35X_Large_2Die",
                       .commands = TemplateBytes({{&T::chipErase, 0xC4},
                                                  {&T::modeWrite, 0x0C},
                                                  {&T::modeRead, 0x04},
                                                  {&T::blockErase, 0xD8},
                                                  {&T::WriteCom, 0x12},
                                                  {&T::ReadCom, 0x0B},
                                                  {&T::AddrLen, 0x04}}),
                       .dies = 2,
                       .readUnit = 512,
                       .masks = {0xFC, 0x03, 0x0C},
                       .finishTextOnProtect = true})
    {
    }
};

}  // namespace

KOVA_MT35X_EXPORTS(CMT35X_Large_2Die);
