// A chip-driver plug-in for the identification tests: an octal family's way out
// of octal I/O (Chip_DisableOctalIO), as the engine asks for it before it reads
// the ID of such a part.
#include "kova/ChipExports.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"

using namespace kova::chip;

namespace {

constexpr uint16_t kOctalCommands = 0x88;
constexpr uint16_t kSingleIo = 0;

}  // namespace

KOVA_CHIP_EXPORT uintptr_t Chip_getClassName(CKovaContext*, memory_id*, MessageCallback, uintptr_t) { return 1; }
KOVA_CHECK_CHIP_EXPORT(Chip_getClassName, Chip_getClassName_t);

KOVA_CHIP_EXPORT bool Chip_StartofOperation(int) { return true; }
KOVA_CHECK_CHIP_EXPORT(Chip_StartofOperation, Chip_StartofOperation_t);

// Writes 0xFF into the volatile configuration register at address 0 in octal
// framing, returns to single I/O and reads the register back.
KOVA_CHIP_EXPORT bool Chip_DisableOctalIO(int usbIndex)
{
    bool ok = Dev_SetIOMode(kOctalCommands, usbIndex);
    ok = ok && Dev_SendOutOnlyInstruction({0x06}, usbIndex);
    ok = ok && Dev_SendOutOnlyInstruction({0x81, 0x00, 0x00, 0x00, 0xFF}, usbIndex);
    Dev_SetIOMode(kSingleIo, usbIndex);
    std::vector<uint8_t> config(1);
    return ok && Dev_SendOneOutOneIn({0x85, 0x00, 0x00, 0x00, 0x00}, config, usbIndex) && config[0] == 0xFF;
}
KOVA_CHECK_CHIP_EXPORT(Chip_DisableOctalIO, Chip_DisableOctalIO_t);
