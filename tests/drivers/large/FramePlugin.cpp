// The smallest driver on the large serial-flash frame: one die reached with 4-byte
// opcodes (0C read, 12 program, DC sector erase), the frame's transfers, block
// protection and quad step unchanged. The frame tests run it against the generic
// emulated NOR chip in 4-byte addressing.
#include "kova/chipdrv/LargeFlashFamily.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

class CLargeFrame final : public LargeFlashFamily {
public:
    CLargeFrame()
        : LargeFlashFamily({.className = "CLargeFrame",
                            .commands = TemplateBytes({{&T::modeWrite, 0x09},
                                                       {&T::modeRead, 0x04},
                                                       {&T::WriteCom, 0x12},
                                                       {&T::ReadCom, 0x0C},
                                                       {&T::blockErase, 0xD8}})})
    {
    }
};

}  // namespace

KOVA_LARGE_EXPORTS(CLargeFrame);
