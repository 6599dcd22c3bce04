// The Micron N25Q/MT25Q large parts (stacked dies behind one chip select): the
// family constructor and the steps their drivers share: the flag-status wait, the
// 4-byte address mode confirmed in the flag status register, the extended address
// register, the erase of the non-volatile lock bits, and the target supply that a
// power cycle comes back to.
#pragma once
#include <optional>

#include "kova/chipdrv/LargeFlashFamily.h"

namespace kova::chipdrv {

class N25qLargeFamily : public LargeFlashFamily {
public:
    // Command bytes RDSR 05, WRSR 01, chip erase (die erase) C4, modeWrite 0C (the
    // programmer awaits each page in the flag status register), modeRead 01, block
    // erase D8, WriteCom 02, ReadCom 03; 64 KB reads, 256-byte programs.
    N25qLargeFamily(const char* className, unsigned dieCount = 1);

    // Flag status register until ready (bit 7): four reads, 50 ms apart.
    bool waitForFSR(int usbIndex);
    // Enter (B7) or leave (E9) 4-byte mode, confirmed by flag status bit 0.
    bool Enable4ByteAddrMode(bool enable, int usbIndex) override;
    // The extended address register (C5) after an idle chip and write enable.
    bool WREAR(uint8_t value, int usbIndex);
    // Erases every non-volatile lock bit (E4) and waits for it.
    bool unlockNonvolatileLockBits(int usbIndex);

    // The supply code a power cycle comes back to: the one the host applied; when
    // it applied none, the record's Voltage text when it names exactly one of 3.3,
    // 2.5 and 1.8. Nothing otherwise: the target is never left unpowered.
    std::optional<uint16_t> supplyCode() const;
    // Switches the target supply (request 9); 200 ms after switching it on.
    bool SetVccPower(uint16_t code, int usbIndex);
};

}  // namespace kova::chipdrv
