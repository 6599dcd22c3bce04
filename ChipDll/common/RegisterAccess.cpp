#include "kova/chipdrv/RegisterAccess.h"

#include "kova/UsbTypes.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace kova::chipdrv {

bool WriteRegisterBytes(const std::vector<uint8_t>& bytes, int usbIndex)
{
    return TQ_waitForWIP(usbIndex) && TQ_waitForWEL(usbIndex) && Dev_SendOutOnlyInstruction(bytes, usbIndex);
}

bool WriteStatusPair(const ChipFamily& family, uint16_t value, int usbIndex)
{
    const CKovaContext* ctx = family.binding().context;
    if (!ctx) return false;
    const uint8_t wrsr = ctx->serialFlash.SerialFlashCmdTable.WRSR;
    return WriteRegisterBytes({wrsr, uint8_t(value >> 8), uint8_t(value)}, usbIndex);
}

bool ReadAnswerByRequest(uint8_t opcode, std::vector<uint8_t>& answer, int usbIndex)
{
    return ReadAnswerByPayload({opcode}, answer, usbIndex);
}

bool ReadAnswerByPayload(const std::vector<uint8_t>& query, std::vector<uint8_t>& answer, int usbIndex)
{
    CNTRPIPE_RQ rq;
    rq.Request = wire::kSpiCommand;
    rq.Value = wire::kAnswerFollows;
    rq.Index = 0;
    rq.Length = uint32_t(query.size());
    rq.Direction = CNTRPIPE_RQ::DIR_OUT;
    if (!CUSB_OutCtrlRequest(rq, query, usbIndex)) return false;
    rq.Direction = CNTRPIPE_RQ::DIR_IN;
    rq.Length = uint32_t(answer.size());
    return CUSB_InCtrlRequest(rq, answer, usbIndex);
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
