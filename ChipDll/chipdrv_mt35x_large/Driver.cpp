// MT35X octal parts on one die (MT35XL512ABA, MT35XU512ABA): chip erase 0xC7,
// sector erase 0xDC; on the Varn model reads with 0x03 through 24-bit windows.
#include "kova/chipdrv/Mt35xFamily.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CMT35X_Large final : public Mt35xFamily {
public:
    CMT35X_Large()
        : Mt35xFamily({.className = "CMT35X_Large",
                       .commands = TemplateBytes({{&T::chipErase, 0xC7},
                                                  {&T::modeWrite, 0x0C},
                                                  {&T::modeRead, 0x05},
                                                  {&T::blockErase, 0xDC},
                                                  {&T::WriteCom, 0x02},
                                                  {&T::ReadCom, 0x0B}}),
                       .unprotectFlag = UnprotectFlag::ExportChipPart})
    {
    }
};

}  // namespace

KOVA_MT35X_EXPORTS(CMT35X_Large);
