/*
 * Programs an address range by streaming its image from virtual memory to the programmer in
 * packets. ProgramInPackets asks Transfers for the range, whole or cut at 16 MiB borders, and
 * sends a setup packet before the data of each part. Progress counts over the whole range rather
 * than per part, within the share given by progressBase and progressSpan.
 */
#include "kova/chipdrv/PacketProgram.h"

#include <vector>

#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/Delay.h"

namespace kova::chipdrv {

namespace {

constexpr uint64_t kWindow = 0x1000000;
// The programmer finishes the last page after its packet.
constexpr uint32_t kLastPageMs = 10;

// Parts are half-open and adjacent: 0xFF0000 to 0x1020000 becomes 0xFF0000-0x1000000 and
// 0x1000000-0x1020000. The 64-bit arithmetic keeps the next border from wrapping near 4 GiB.
std::vector<CAddressRange> Transfers(const CAddressRange& range, bool windows)
{
    const uint64_t start = range.start, end = range.end;
    const uint64_t base = start & ~(kWindow - 1);
    if (!windows || end <= start || (end & ~(kWindow - 1)) <= base || end % kWindow == 0) return {range};
    std::vector<CAddressRange> parts;
    for (uint64_t from = start; from < end;) {
        const uint64_t to = std::min(end, (from / kWindow + 1) * kWindow);
        parts.push_back({uint32_t(from), uint32_t(to)});
        from = to;
    }
    log_level_add_ascii(0, "\t\tloop=%d", int(parts.size()));
    return parts;
}

}  // namespace

bool ProgramInPackets(CKovaContext& ctx, const memory_id& chip, const CAddressRange& range, const PacketProgram& p,
                      int usbIndex)
{
    if (!ValidProgrammerIndex(usbIndex) || p.packetBytes == 0) return false;
    const uint64_t image = ctx.chip.file_buff_ptr[size_t(usbIndex)];
    const uint64_t total = range.end > range.start ? range.end - range.start : 0;
    const int64_t base = ctx.chip.progressBase, span = ctx.chip.progressSpan;
    // An empty or reversed range needs no image: it sends one setup packet and no data, and does
    // not reach the division by total.
    if (total && !image) return false;
    const auto transfers = Transfers(range, p.windowsOf16MiB);
    std::vector<uint8_t> packet;
    uint64_t sent = 0;
    for (size_t j = 0; j < transfers.size(); ++j) {
        const CAddressRange& part = transfers[j];
        if (transfers.size() > 1)
            log_level_add_ascii(0, "\t\tloop_j=%d,down_range.start=0x%x,down_range.end=0x%x", int(j), part.start,
                                part.end);
        if (!Dev_SendSetupPacketForBulkWrite(part, p.modeWrite, p.writeCom, chip.PageSizeInByte, chip.AddrWidth,
                                             usbIndex))
            return false;
        for (uint64_t at = part.start; at < part.end;) {
            // With base 10, span 80 and 512 of 2048 bytes sent, this gives 30.
            ctx.chip.setProgress(int32_t(base + span * int64_t(sent) / int64_t(total)), usbIndex);
            packet.resize(size_t(std::min<uint64_t>(p.packetBytes, part.end - at)));
            // Offsets count from range.start, not from the part, because the buffer begins with
            // the first byte of the range.
            if (vm_read(packet.data(), image + (at - range.start), packet.size()) != VM_OK ||
                !CUSB_BulkPipeWrite(packet, usbIndex))
                return false;
            at += packet.size();
            sent += packet.size();
        }
    }
    platform::DelayMs(kLastPageMs);
    ctx.chip.setProgress(int32_t(base + span), usbIndex);
    return true;
}

}  // namespace kova::chipdrv
