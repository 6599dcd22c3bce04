/*
 * Carries short SPI commands to the programmer as USB control requests. A register read takes two
 * of them, the opcode out and the answer in, with framing that announces an answer; a plain
 * instruction is one request whose framing ends there.
 */
#include "kova/chipdrv/ControlRegisters.h"

#include "kova/UsbTypes.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/usblink.h"

namespace kova::chipdrv {

namespace {

CNTRPIPE_RQ SpiRequest(uint32_t direction, uint16_t framing, size_t length)
{
    CNTRPIPE_RQ rq;
    rq.Direction = direction;
    rq.Request = CNTRPIPE_RQ::REQ_SPI_COMMAND;
    rq.Value = framing;
    rq.Index = 0;
    rq.Length = uint32_t(length);
    return rq;
}

}  // namespace

bool ControlRegisterRead(uint8_t opcode, std::vector<uint8_t>& answer, int usbIndex)
{
    const std::vector<uint8_t> command{opcode};
    CNTRPIPE_RQ out = SpiRequest(CNTRPIPE_RQ::DIR_OUT, wire::kAnswerFollows, command.size());
    if (!CUSB_OutCtrlRequest(out, command, usbIndex)) return false;
    // The caller's vector size sets how many bytes are asked for.
    CNTRPIPE_RQ in = SpiRequest(CNTRPIPE_RQ::DIR_IN, wire::kAnswerFollows, answer.size());
    return CUSB_InCtrlRequest(in, answer, usbIndex);
}

bool ControlInstruction(const std::vector<uint8_t>& bytes, int usbIndex)
{
    CNTRPIPE_RQ out = SpiRequest(CNTRPIPE_RQ::DIR_OUT, wire::kFrameEnds, bytes.size());
    return CUSB_OutCtrlRequest(out, bytes, usbIndex);
}

std::vector<uint8_t> AddressedInstruction(uint8_t opcode, uint32_t address, unsigned addressBytes)
{
    std::vector<uint8_t> bytes{opcode};
    // The highest byte goes first: D8 with address 0x012345 gives D8 01 23 45 for three address
    // bytes and D8 00 01 23 45 for four.
    for (unsigned k = addressBytes; k-- > 0;) bytes.push_back(uint8_t(address >> (8 * k)));
    return bytes;
}

}  // namespace kova::chipdrv
