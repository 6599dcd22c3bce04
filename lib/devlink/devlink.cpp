// devlink: SPI instructions, the serial-flash set-up packets and the NAND
// IC-information set-up.
#include "kova/lib/devlink.h"

#include "LinkRequests.h"
#include "kova/lib/ExportGuard.h"
#include "kova/lib/WireProtocol.h"

using namespace kova;

// A null context sends nothing. Otherwise the clock goes out first and the I/O mode second,
// whether or not the first transfer succeeded; neither result reaches the caller.
void Dev_InitTQDevice(Context::CKovaContext* ctx, unsigned usbIndex)
{
    kova::GuardedExport(__func__, [&] {
        // The device starts single-line at the clock the context holds.
        if (!ctx) return;
        // The clock code travels in the request's 16-bit value field with an empty payload, hence
        // the narrowing cast.
        link::SetSpiClock(uint16_t(ctx->chip.SPIClock), int(usbIndex));
        link::ControlOut(wire::kSetIoMode, wire::kIoSingle, {}, int(usbIndex));
    });
}

// The device layer holds nothing per programmer to release.
void Dev_ExitTQDevice() {}

namespace kova::devlink {

bool Dev_SendOutOnlyInstruction(const std::vector<uint8_t>& bytes, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool { return link::SendOutOnlyInstruction(bytes, usbIndex); });
}

bool Dev_SetSPIClock(uint16_t clockCode, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool { return link::SetSpiClock(clockCode, usbIndex); });
}

}  // namespace kova::devlink

// Differs from Dev_SendOutOnlyInstruction only in the framing value, so a sequence begun here must
// finish with a call that ends the frame.
bool Dev_SendOutOnlyInstructionWithCS(const std::vector<uint8_t>& bytes, int usbIndex)
{
    return kova::GuardedExport(__func__,
                               [&]() -> bool { return link::SendSpi(bytes, wire::kFrameContinues, usbIndex); });
}

bool Dev_SendOneOutOneIn(const std::vector<uint8_t>& out, std::vector<uint8_t>& in, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // Two control transfers with the same request and value: the first carries the instruction
        // out, the second fetches the answer. The && skips the fetch when the instruction could
        // not be sent. The caller sizes `in` beforehand, because its size becomes the length asked
        // for.
        return link::SendSpi(out, wire::kAnswerFollows, usbIndex) &&
               link::ControlIn(wire::kSpiCommand, wire::kAnswerFollows, in, usbIndex);
    });
}

bool Dev_SendSetupPacketForBulkRead(const address_util::CAddressRange& range, uint8_t modeRead, uint8_t readCom,
                                    uint8_t addrLen, uint8_t dummyLen, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // The end is exclusive: a range from 0x1000 to 0x3000 announces 0x2000 bytes, which the
        // caller must then read.
        const wire::NorReadSetup setup{range.start, range.end, modeRead, readCom, addrLen, dummyLen};
        return link::SendSetup(wire::kNorRead, setup.encode(), usbIndex);
    });
}

bool Dev_SendSetupPacketForBulkWrite(const address_util::CAddressRange& range, uint8_t modeWrite, uint8_t writeCom,
                                     unsigned pageSize, unsigned addrWidth, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // The set-up block holds the address width in one byte. Without this check a width of 256
        // would be cast to 0 and announced as such.
        if (addrWidth > 0xFF) return false;
        // The block takes the address width before the page size, the reverse of this function's
        // parameter order.
        const wire::NorWriteSetup setup{range.start, range.end, modeWrite, writeCom, uint8_t(addrWidth), pageSize};
        return link::SendSetup(wire::kNorWrite, setup.encode(), usbIndex);
    });
}

bool Dev_SendSetupPacketForDownloadICInfoNAND(unsigned long size, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // The form carries a 32-bit byte count.
        if (size > 0xFFFFFFFFul) return false;
        // The check above keeps this cast lossless; a size of 0x100000000 would otherwise be
        // announced as 0 bytes.
        const wire::LengthSetup setup{uint32_t(size)};
        return link::SendSetup(wire::kNandIcInfoDownload, setup.encode(), usbIndex);
    });
}

namespace {

// Reading and writing NAND pages use the same block layout; only the form tells the programmer
// which way the data will flow.
bool SendNandStreamSetup(wire::SetupForm form, unsigned rowAddress, unsigned packetCount, uint8_t mode,
                         uint16_t pageSize, uint16_t pagesPerBlock, uint8_t command, uint8_t addrLen,
                         uint8_t dummyLen, uint8_t columnBytes, int usbIndex)
{
    // The values are matched by position. Several neighbours share a type, such as rowAddress and
    // packetCount, so two swapped ones would still compile and announce a wrong transfer.
    const wire::NandStreamSetup setup{rowAddress, packetCount, mode,    pageSize,   pagesPerBlock,
                                      command,    addrLen,     dummyLen, columnBytes};
    return link::SendSetup(form, setup.encode(), usbIndex);
}

}  // namespace

bool Dev_SendSetupPacketForBulkReadNAND(unsigned rowAddress, unsigned packetCount, uint8_t mode, uint16_t pageSize,
                                        uint16_t pagesPerBlock, uint8_t command, uint8_t addrLen, uint8_t dummyLen,
                                        uint8_t columnBytes, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return SendNandStreamSetup(wire::kNandRead, rowAddress, packetCount, mode, pageSize, pagesPerBlock, command,
                                   addrLen, dummyLen, columnBytes, usbIndex);
    });
}

// Only announces the write; the page data goes out in separate bulk transfers afterwards.
bool Dev_SendSetupPacketForBulkWriteNAND(unsigned rowAddress, unsigned packetCount, uint8_t mode, uint16_t pageSize,
                                         uint16_t pagesPerBlock, uint8_t command, uint8_t addrLen, uint8_t dummyLen,
                                         uint8_t columnBytes, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return SendNandStreamSetup(wire::kNandWrite, rowAddress, packetCount, mode, pageSize, pagesPerBlock, command,
                                   addrLen, dummyLen, columnBytes, usbIndex);
    });
}
