// The SST 25xF parts' status write: armed by the enable-write-status instruction
// (EWSR, 0x50) instead of write enable, and the block-protect step that writes
// with it.
#pragma once
#include "kova/chipdrv/ProtectSteps.h"

namespace kova::chipdrv {

// The log lines of a family's status write: "...doWRSR(cSR=...,Index=%d)" with the
// value and the index, and "...DoEWSR(Index=%d)".
struct EwsrLogLines {
    const char* write;
    const char* enable;
};

// Waits for a busy chip, then EWSR (its result decides nothing) and the status
// write (the context's WRSR opcode and value) with no write enable; the write's
// result is the result. False on a closed connection or a chip that stays busy.
bool EwsrStatusWrite(const SerialFlashFamily& family, const EwsrLogLines& log, uint8_t value, int usbIndex);

class EwsrMaskProtect final : public MaskProtect {
public:
    EwsrMaskProtect(ProtectMasks masks, EwsrLogLines log)
        : MaskProtect(masks, UnprotectFlag::ExportChipPart), log_(log)
    {
    }

protected:
    void writeStatus(const SerialFlashFamily& family, uint8_t value, int usbIndex) const override;

private:
    EwsrLogLines log_;
};

// A 25xF family whose status writes, its own and its protect step's, are armed by
// EWSR: Chip_WriteSR needs the family object and goes through EwsrStatusWrite.
class EwsrFamily : public SerialFlashFamily {
public:
    EwsrFamily(FamilyTraits traits, EwsrLogLines log)
        : SerialFlashFamily(traits, std::make_unique<EwsrMaskProtect>(ProtectMasks{}, log)), log_(log)
    {
    }

    bool writeSR(uint8_t value, int usbIndex) override
    {
        return passes(kObject) && EwsrStatusWrite(*this, log_, value, usbIndex);
    }

private:
    EwsrLogLines log_;
};

}  // namespace kova::chipdrv
