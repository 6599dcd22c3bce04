// chipdrv_nm25lxxx_large: large NM25L/IS25LP parts addressed only through the
// 4-byte opcodes (page program 12h, fast read 0Ch, sector erase DCh); the chip's
// address mode is never switched. Its batch erase sends each sector erase with a
// 4-byte address itself.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

// The masks split the status byte without overlap: pmask 0x3C covers bits 2 to 5, keep 0xC3 is its
// complement, and together they give 0xFF. The check mask 0x0C covers just bits 2 and 3, so it
// tests a subset of pmask.
constexpr ProtectMasks kMasks{.pmask = 0x3C, .keep = 0xC3, .check = 0x0C};
constexpr uint8_t kFourByteRead = 4;  // modeRead of the 4-byte fast read
constexpr uint8_t kWriteEnableLatch = 0x02;

// The transfers need no mode switch; the log still marks them.
void Log4Byte(bool on, int usbIndex)
{
    log_level_add_ascii(0, "CNM25Lxxx_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", BoolText(on), usbIndex);
}

// Runs the step between the two log marks and hands its result back unchanged. The closing mark is
// written even when the step returns false. The step finishes before this returns, so callers can
// capture their arguments by reference.
bool Marked4Byte(int usbIndex, const std::function<bool()>& step)
{
    Log4Byte(true, usbIndex);
    const bool done = step();
    Log4Byte(false, usbIndex);
    return done;
}

// Opcodes come from the command table of the programmer given by usbIndex, looked up on each call.
// A hex-editor read is split over beforeRead, rangeRead and afterRead, so its two log marks sit in
// separate methods; the other transfers use Marked4Byte.
class CNM25Lxxx_Large final : public SerialFlashFamily {
public:
    CNM25Lxxx_Large()
        : SerialFlashFamily({.className = "CNM25Lxxx_Large",
                             .commands = TemplateBytes({{&T::RDSR2, 0x07}, {&T::modeWrite, 9}, {&T::modeRead, 4},
                                                        {&T::blockErase, 0xDC}, {&T::WriteCom, 0x12},
                                                        {&T::ReadCom, 0x0C}}),
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .rangeRead = kNoGuard,
                                       .protectAgainAfterFailure = true}},
                            std::make_unique<NamedMaskProtect>(kMasks, UnprotectFlag::FamilySerialFlashPart))
    {
    }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        Log4Byte(true, usbIndex);
        return true;
    }

    // The closing mark is logged before the context is tested, so a null context still ends the
    // log pair, then returns false.
    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        Log4Byte(false, usbIndex);
        return ctx != nullptr;
    }

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        // The read mode is the constant, while opcode, address length and dummy length come from
        // the table; a new ReadCom must still suit mode 4.
        return TQ_bulkPipeRead(ctx, range, kFourByteRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override
    {
        return Marked4Byte(usbIndex, [&] { return SerialFlashFamily::rangeVerify(ctx, range, verifyRange, usbIndex); });
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        return Marked4Byte(usbIndex, [&] { return SerialFlashFamily::rangeBlankCheck(ctx, range, usbIndex); });
    }

    // Unprotects and leaves the chip unprotected; a later erase or program protects it again.
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        // A zero opcode means there is no sector erase to send: the call succeeds before
        // protection is touched.
        if (opcode == 0) return true;
        if (!protectBlock(usbIndex, ctx, false)) return false;
        return Marked4Byte(usbIndex, [&] { return eraseSectors(opcode, sectorStarts, usbIndex); });
    }

    bool readSR2(uint8_t* value, int usbIndex) override
    {
        const CKovaContext* ctx = binding().context;
        if (!value || !ctx || !passes(kObject)) return false;
        log_level_add_ascii(0, "CNM25Lxxx_Large::doRDSR2(cSR,Index=%d)", usbIndex);
        return CUSB_IsOpen(false) &&
               ReadRegisterByRequest(ctx->bus(usbIndex).SerialFlashCmdTable.RDSR2, *value, usbIndex);
    }

protected:
    // Works on the bound context, not the one passed in, and fails before any log mark when none
    // is bound.
    bool programRange(CKovaContext*, const CAddressRange& range, int usbIndex) override
    {
        CKovaContext* own = binding().context;
        if (!own) return false;
        const auto& t = own->bus(usbIndex).SerialFlashCmdTable;
        return Marked4Byte(usbIndex, [&] { return TQ_bulkPipeProgram(own, &range, t.modeWrite, t.WriteCom, usbIndex); });
    }

private:
    // One erase instruction with a 4-byte address per sector, each after write
    // enable and waited for.
    static bool eraseSectors(uint8_t opcode, const std::vector<uint32_t>* sectorStarts, int usbIndex)
    {
        log_level_add_ascii(0, "CNM25Lxxx_Large::BatchErase(vAddrs,Index=%d)", usbIndex);
        if (!sectorStarts) return true;
        CNTRPIPE_RQ rq;
        rq.Request = kova::wire::kSpiCommand;
        rq.Value = kova::wire::kFrameEnds;
        rq.Index = 0;
        // Five bytes are the opcode plus four address bytes, matching the payload built for each
        // sector.
        rq.Length = 5;
        rq.Direction = CNTRPIPE_RQ::DIR_OUT;
        for (uint32_t a : *sectorStarts) {
            // The chip drops its write-enable latch after each completed erase, so it must be set
            // again for every sector.
            if (!TQ_waitForWEL(usbIndex)) return false;
            // The address goes out high byte first: with opcode 0xDC, sector 0x01234000 is sent as
            // DC 01 23 40 00.
            const std::vector<uint8_t> payload{opcode, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
            if (!CUSB_OutCtrlRequest(rq, payload, usbIndex) || !TQ_waitForWIP(usbIndex)) return false;
            // A chip that refused the erase (a protected sector) keeps its write-enable latch.
            uint8_t status = 0;
            // This read must follow the busy wait, because the latch stays set while an erase
            // runs. Status 0x00 moves on to the next sector; 0x02 ends the batch with false,
            // leaving earlier sectors erased.
            if (!TQ_ReadSR(&status, usbIndex) || (status & kWriteEnableLatch)) return false;
        }
        return true;
    }
};

}  // namespace

// The class lives in an unnamed namespace, so the exports that name it have to stay in this source
// file.
KOVA_NOR_COMMON_EXPORTS(CNM25Lxxx_Large);
KOVA_NOR_EXIT_EXPORT(CNM25Lxxx_Large);
KOVA_NOR_BLANKCHECK_EXPORT(CNM25Lxxx_Large);
