// What the Spansion families share: quad enable through bit 1 of the configuration
// register (written after status register 1 in one two-byte status write), the
// dynamic protection bit (DYB) write, and the protect step that lifts the DYB
// bits of "Secure" parts before the block-protect bits.
#pragma once
#include <functional>

#include "kova/chipdrv/ProtectSteps.h"
#include "kova/chipdrv/QuadEnable.h"

namespace kova::chipdrv {

// The configuration register read by a control request (opcode 0x35).
bool ReadConfigurationByRequest(unsigned char* value, int usbIndex);
// The configuration register read with the context's RDSR2 opcode (TQ_ReadSR2).
bool ReadConfigurationBySr2(unsigned char* value, int usbIndex);
// The quad-enable step on configuration bit 1, reading the register with `read`.
// A register that cannot be read is never written (status register 1 would land
// in it, one-time programmable bits included), and a bit that never shows fails.
std::unique_ptr<QuadStep> ConfigurationQuadEnable(bool (*read)(unsigned char*, int));

// One DYB write clearing the dynamic protection of the sector at address: write
// enable seen, then E1, the 4-byte address and 0xFF. False when the latch never set.
bool UnlockDyb(uint32_t address, int usbIndex);
// True when the chip record's TypeName names a "Secure" part (dynamic protection on).
bool IsSecurePart(const SerialFlashFamily& family);

// The family's block-protect step (masks, the serial-flash part's flag), with its
// own log line "<class>::ProtectBlock(bProtect=%s,Index=%d)"; before an unprotect of
// a "Secure" part, walkDyb runs (its result decides nothing: the erase or program
// that follows meets what it left locked).
class SpansionProtect final : public ProtectStep {
public:
    SpansionProtect(ProtectMasks masks, std::function<bool(const SerialFlashFamily&, int)> walkDyb);
    bool apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect, int usbIndex) override;

private:
    MaskProtect masks_;
    std::function<bool(const SerialFlashFamily&, int)> walkDyb_;
};

}  // namespace kova::chipdrv
