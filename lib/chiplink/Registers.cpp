// Status registers, write enable and the busy waits.
#include "ChipSession.h"
#include "kova/lib/ExportGuard.h"

using kova::chiplink::ChipSession;

namespace {

// BP0..BP2, the block-protect field every serial flash has in bits 2 to 4. Bit 5
// is a fourth protect bit on some parts and top/bottom on others; leaving it out
// means a part protected by it alone is unprotected by nobody and then refuses
// the erase, which fails visibly, instead of a protect request that is skipped
// silently on a part whose top/bottom bit alone is set.
constexpr uint8_t kBlockProtectBits = 0x1C;

template <class Body>
bool WithSession(int usbIndex, Body body)
{
    auto session = ChipSession::Open(usbIndex);
    return session && body(*session);
}

}  // namespace

bool TQ_ReadSR(unsigned char* sr, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return sr && WithSession(usbIndex, [&](const ChipSession& s) { return s.readStatus(*sr); });
    });
}

bool TQ_ReadSR2(unsigned char* value, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return value &&
               WithSession(usbIndex, [&](const ChipSession& s) { return s.readRegister(s.commands().RDSR2, *value); });
    });
}

bool TQ_WriteSR(unsigned char value, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [&](const ChipSession& s) {
            return s.writeInstruction({s.commands().WRSR, value});
        });
    });
}

bool TQ_WriteSR2(unsigned char value, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [&](const ChipSession& s) {
            return s.writeInstruction({s.commands().WRSR2, value});
        });
    });
}

bool TQ_Write2SR(unsigned short value, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [&](const ChipSession& s) {
            return s.writeInstruction({s.commands().WRSR, uint8_t(value >> 8), uint8_t(value)});
        });
    });
}

bool TQ_WREN(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) { return s.send({s.commands().WREN}); });
    });
}

bool TQ_waitForWEL(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) { return s.enableWrite(); });
    });
}

bool TQ_waitForWEL_MICRON_Octal(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) {
            return s.enableWrite(kova::chiplink::Framing::MicronOctal);
        });
    });
}

bool TQ_waitForWEL_MXIC_Octal(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) {
            return s.enableWrite(kova::chiplink::Framing::MxicOctal);
        });
    });
}

bool TQ_waitForWIP_MXIC_Octal(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) {
            return s.waitWhileBusy(nullptr, kova::chiplink::Framing::MxicOctal);
        });
    });
}

bool TQ_waitForWIP(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return WithSession(usbIndex, [](const ChipSession& s) { return s.waitWhileBusy(); });
    });
}

bool TQ_is_protectbits_set(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        uint8_t status = 0;
        return TQ_ReadSR(&status, usbIndex) && (status & kBlockProtectBits);
    });
}
