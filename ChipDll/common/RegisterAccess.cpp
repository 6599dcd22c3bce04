/*
 * Raw register traffic for chip families: writes wait until the chip is idle and write-enabled
 * before the bytes go out, reads send one opcode and collect the answer. A failed step ends the
 * call with false.
 */
#include "kova/chipdrv/RegisterAccess.h"

#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"

namespace kova::chipdrv {

bool WriteRegisterBytes(const std::vector<uint8_t>& bytes, int usbIndex)
{
    return TQ_waitForWIP(usbIndex) && TQ_waitForWEL(usbIndex) && Dev_SendOutOnlyInstruction(bytes, usbIndex);
}

bool WriteStatusPair(const ChipFamily& family, uint16_t value, int usbIndex)
{
    const CKovaContext* ctx = family.binding().context;
    if (!ctx) return false;
    const uint8_t wrsr = ctx->bus(usbIndex).SerialFlashCmdTable.WRSR;
    // The high byte goes first: 0x1C02 is sent as WRSR, 0x1C, 0x02.
    return WriteRegisterBytes({wrsr, uint8_t(value >> 8), uint8_t(value)}, usbIndex);
}

bool ReadAnswerByRequest(uint8_t opcode, std::vector<uint8_t>& answer, int usbIndex)
{
    return Dev_SendOneOutOneIn({opcode}, answer, usbIndex);
}

bool ReadRegisterByRequest(uint8_t opcode, uint8_t& value, int usbIndex)
{
    std::vector<uint8_t> answer(1);
    if (!ReadAnswerByRequest(opcode, answer, usbIndex)) return false;
    value = answer[0];
    log_level_add_ascii(0, "\t\tcSR=0x%x", value);
    return true;
}

}  // namespace kova::chipdrv
