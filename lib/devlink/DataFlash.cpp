// devlink: the DataFlash page-write set-up.
#include "LinkRequests.h"
#include "kova/lib/ExportGuard.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/devlink.h"

using namespace kova;

// The announced bytes are the data in whole pages of the mode: the caller pads
// its data to them before it sends them.
bool Dev_SendSetupPacketForAT45DBBulkWrite(const address_util::CAddressRange& range, uint64_t length,
                                           uint8_t writeMode, uint8_t writeCom, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        const auto mode = wire::DescribeDataFlashMode(writeMode);
        if (!mode || range.end < range.start || length == 0) return false;
        const uint64_t pages = (length + mode->pageSize - 1) / mode->pageSize;
        const uint64_t announced = pages * mode->pageSize;
        if (announced > UINT32_MAX) return false;
        const wire::DataFlashWriteSetup setup{range.start, uint32_t(announced), writeMode, writeCom};
        return link::SendSetup(wire::kDataFlashWrite, setup.encode(), usbIndex);
    });
}

bool Dev_SendSetupPacketForAT45DBBulkWrite(const address_util::CAddressRange& range, std::vector<uint8_t>& data,
                                           uint8_t writeMode, uint8_t writeCom, int usbIndex)
{
    return Dev_SendSetupPacketForAT45DBBulkWrite(range, uint64_t(data.size()), writeMode, writeCom, usbIndex);
}
