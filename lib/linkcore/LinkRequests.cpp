/*
 * Turns the programmers' wire requests into USB transport calls. SPI instructions, set-up blocks
 * and the clock setting all pass through ControlOut, which puts the request's variant in the value
 * field and the bytes in the payload. Bulk data bypasses that path and is cut into packets.
 */
#include "LinkRequests.h"

#include <algorithm>

#include "kova/lib/usblink.h"

namespace kova::link {

namespace {

// The length always comes from the caller's buffer, so header and payload agree.
CNTRPIPE_RQ Request(uint32_t direction, uint8_t request, uint16_t value, size_t length)
{
    CNTRPIPE_RQ rq;
    rq.Direction = direction;
    rq.Request = request;
    rq.Value = value;
    rq.Length = uint32_t(length);
    return rq;
}

}  // namespace

bool ControlOut(uint8_t request, uint16_t value, const std::vector<uint8_t>& payload, int usbIndex)
{
    CNTRPIPE_RQ rq = Request(CNTRPIPE_RQ::DIR_OUT, request, value, payload.size());
    return CUSB_OutCtrlRequest(rq, payload, usbIndex);
}

bool ControlIn(uint8_t request, uint16_t value, std::vector<uint8_t>& data, int usbIndex)
{
    CNTRPIPE_RQ rq = Request(CNTRPIPE_RQ::DIR_IN, request, value, data.size());
    return CUSB_InCtrlRequest(rq, data, usbIndex);
}

bool SendSpi(const std::vector<uint8_t>& bytes, wire::SpiFraming framing, int usbIndex)
{
    return ControlOut(wire::kSpiCommand, framing, bytes, usbIndex);
}

bool SendSetup(wire::SetupForm form, const std::vector<uint8_t>& block, int usbIndex)
{
    return ControlOut(wire::kSetup, form, block, usbIndex);
}

// Sends 40000 bytes as packets of 16384, 16384 and 7232. Empty data sends nothing and returns
// true; after a failure, earlier packets have already gone out.
bool BulkWriteAll(std::span<const uint8_t> data, int usbIndex)
{
    std::vector<uint8_t> packet;
    for (size_t at = 0; at < data.size(); at += kBulkChunk) {
        const auto piece = data.subspan(at, std::min(kBulkChunk, data.size() - at));
        packet.assign(piece.begin(), piece.end());
        if (!CUSB_BulkPipeWrite(packet, usbIndex)) return false;
    }
    return true;
}

bool BulkReadAll(std::span<uint8_t> data, int usbIndex)
{
    std::vector<uint8_t> packet;
    for (size_t at = 0; at < data.size(); at += kBulkChunk) {
        // The transport fills the whole buffer, so the last packet must shrink to what remains.
        packet.resize(std::min(kBulkChunk, data.size() - at));
        if (!CUSB_BulkPipeRead(packet, usbIndex)) return false;
        std::copy(packet.begin(), packet.end(), data.begin() + long(at));
    }
    return true;
}

bool SendOutOnlyInstruction(const std::vector<uint8_t>& bytes, int usbIndex)
{
    return SendSpi(bytes, wire::kFrameEnds, usbIndex);
}

bool SetSpiClock(uint16_t clockCode, int usbIndex)
{
    return ControlOut(wire::kSetSpiClock, clockCode, {}, usbIndex);
}

}  // namespace kova::link
