// The quad-enable step of the families whose quad-enable bit lies in a status
// register: before a quad transfer the chip's bit is saved (per programmer), set,
// and read back until it shows; afterwards it is cleared again unless the chip had
// it set before.
#pragma once
#include "kova/chipdrv/SerialFlashFamily.h"

namespace kova::chipdrv {

class StatusQuadEnable : public QuadStep {
public:
    // Where the bit lies: the register's read and write and the bit's mask.
    struct Register {
        bool (*read)(unsigned char* value, int usbIndex);
        bool (*write)(unsigned char value, int usbIndex);
        uint8_t bit;
    };
    // Bit 6 of status register 1.
    static Register StatusRegister1Bit6();

    explicit StatusQuadEnable(Register where = StatusRegister1Bit6());
    bool apply(const SerialFlashFamily& family, bool wanted, bool on, int usbIndex) override;

private:
    Register where_;
    PerProgrammer<uint8_t> saved_;
};

}  // namespace kova::chipdrv
