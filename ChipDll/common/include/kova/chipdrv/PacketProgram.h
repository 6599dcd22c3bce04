// The bulk program of the families that move the image themselves: a set-up packet
// announcing the range (or each 16 MB window of it), then the range's bytes from
// the programmer's image store in packets of a fixed size, the last one shorter
// when the range is not a whole number of packets.
#pragma once
#include "kova/chipdrv/ChipFamily.h"

namespace kova::chipdrv {

struct PacketProgram {
    uint8_t modeWrite = 1;
    uint8_t writeCom = 0x02;
    uint32_t packetBytes = 256;
    // One transfer per 16 MB window when the range crosses into another window
    // (a range that ends on a window boundary still goes as one).
    bool windowsOf16MiB = false;
};

// Programs range from file_buff_ptr[usbIndex] (byte 0 = range.start) with the chip
// record's page size and address width; progress runs from progressBase over
// progressSpan. False at the first set-up, image read or packet that fails.
bool ProgramInPackets(CKovaContext& ctx, const memory_id& chip, const CAddressRange& range, const PacketProgram& p,
                      int usbIndex);

}  // namespace kova::chipdrv
