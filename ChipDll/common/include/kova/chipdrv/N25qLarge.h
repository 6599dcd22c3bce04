// The Micron N25Q/MT25Q large parts on the large frame: the family constructor and
// the steps their drivers share: the flag-status wait, the 4-byte address mode
// confirmed in the flag status register, the extended address register (windows of
// the 3-byte reads), the volatile configuration registers set at the start of an
// operation, block protection with the lock-bit walk of "Secure" parts, die erase
// (C4 at each die's base) and sector erase, the erase of the non-volatile lock bits,
// and the target supply that a power cycle comes back to.
#pragma once
#include <functional>
#include <optional>

#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace kova::chipdrv {

// What the N25Q drivers do differently.
struct N25qTraits {
    const char* className;
    CommandBytes commands = {};  // bytes over the family's own (below)
    unsigned dies = 1;           // die erases of a chip erase (C4 at each die's base)
    // The volatile-lock walk: 4 KB steps below this edge and in the chip's last bytes.
    uint32_t lockWalkEdge = 0x10000;
    // Block protection: status bits, and whether the flag is the chip part's
    // ApplyUnProtectBlock (else the serial-flash part's) and which hint goes with a refusal.
    ProtectMasks masks{0xFC, 0x03, 0x0C};
    bool chipPartFlag = false;
    const char16_t* unprotectHint = texts::kAutoUnprotectHintMiscellaneous;
    // "MT25QU256ABA8E": its non-volatile lock bits are erased to unprotect.
    bool nonvolatileLockPart = true;
};

class N25qLargeFamily : public LargeFlashFamily {
public:
    // Command bytes RDSR 05, WRSR 01, chip erase (die erase) C4, modeWrite 0C (the
    // programmer awaits each page in the flag status register), modeRead 01, block
    // erase D8, WriteCom 02, ReadCom 03, then the traits' own; 64 KB reads,
    // 256-byte programs.
    explicit N25qLargeFamily(N25qTraits traits);

    // Flag status register until ready (bit 7): four reads, 50 ms apart.
    bool waitForFSR(int usbIndex);
    // Enter (B7) or leave (E9) 4-byte mode, confirmed by flag status bit 0.
    bool Enable4ByteAddrMode(bool enable, int usbIndex) override;
    // Erases every non-volatile lock bit (E4) and waits for it.
    bool unlockNonvolatileLockBits(int usbIndex);

    // The supply code a power cycle comes back to: the one the host applied; when
    // it applied none, the record's Voltage text when it names exactly one of 3.3,
    // 2.5 and 1.8. Nothing otherwise: the target is never left unpowered.
    std::optional<uint16_t> supplyCode() const;
    // Switches the target supply (request 9); 200 ms after switching it on.
    bool SetVccPower(uint16_t code, int usbIndex);

    // The volatile configuration register := FB and the enhanced one := the family's
    // value, each read back (three reads, 100 ms apart); nothing on "MT35" parts.
    bool StartofOperation(int usbIndex);
    // Block protection of status register 1 (the traits' masks); an unprotect first
    // clears the lock bits of "Secure" parts (and of the non-volatile-lock part).
    bool ProtectBlock(CKovaContext* ctx, bool protect, int usbIndex);
    // The volatile lock bits of the whole chip cleared in 4-byte mode.
    bool doUnlockSector(int usbIndex);
    // The dies erased one after the other (C4 at each die's base, 4-byte mode on).
    bool ChipErase(int usbIndex);
    // Sector erases (the block-erase byte) with three address bytes up to 16 MB and
    // four above, in 4-byte mode.
    bool BatchErase(const std::vector<uint32_t>& sectors, int usbIndex);

    // Unprotect, the die erases in 4-byte mode, protect as the context asks.
    bool chipErase(CKovaContext* ctx, int usbIndex) override;

protected:
    // The enhanced volatile configuration value of StartofOperation.
    virtual uint8_t enhancedVolatileValue() const { return 0xFF; }
    // "Secure" parts are unlocked by their lock-bit walk only when the user allows
    // it: true (with the two texts said) when refused.
    bool secureRefused(const CKovaContext* ctx) const;
    // A die erase waits within the record's Timeout: none, no die erase.
    bool timeoutUsable() const;
    // Reads go through the extended address register with 3-byte addresses: the read
    // opcode in its 3-byte form.
    TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const override;
    // Programs run in 4-byte mode with absolute addresses: one set-up for the range,
    // 256 bytes per write; a range that crosses a window and ends inside one goes
    // by windows, 32 KB per write with the programmer's program mode.
    ProgramPlan programPlan(const CAddressRange& range) const override;
    std::optional<WindowAddressing> enterWindow(Transfer kind, uint32_t window, const TransferBytes& bytes,
                                                int usbIndex) override;
    // A step in 4-byte mode; the mode is left also when the step failed, so that the
    // 3-byte reads that follow find the chip as they expect.
    bool inFourByteMode(int usbIndex, const std::function<bool()>& step);
    // A range that holds no byte or reaches past the chip is refused before the chip
    // is touched.
    bool acceptable(const CKovaContext* ctx, const CAddressRange* range, int usbIndex) const;
    // The line of a quad step: "<class>::EnableQuadIO(bENQuad=..,boRW=..,Index=..)".
    void logQuad(bool on, bool wanted, int usbIndex) const;

private:
    bool unprotectAllowed(const CKovaContext* ctx) const;
    bool writeVolatile(uint8_t write, uint8_t read, uint8_t value, int usbIndex);
    bool pollWhileBusy(int usbIndex);
    bool flagStatusClean(int usbIndex);
    bool dieErase(uint32_t address, int usbIndex);
    bool eraseSectorList(const std::vector<uint32_t>& sectors, bool four, int usbIndex);

    N25qTraits n25q_;
};

}  // namespace kova::chipdrv
