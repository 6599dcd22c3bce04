// The MT35X octal parts (chipdrv_mt35x_large, chipdrv_mt35x_large_2die,
// chipdrv_mt35x_large_4die) on the large serial-flash frame. Around every read,
// verify, blank check and program the chip and the programmer go to octal I/O
// when the operation's octal option asks for it (volatile configuration register 0
// := 0xC7, programmer I/O mode 0x88), with 8 dummy cycles in register 1, and into
// 4-byte addressing where SPI transfers need it; afterwards they come back (SPI,
// I/O mode 0, 4-byte off) and register 1 gets its default 0x1F again.
//
// What the three libraries share lives here; each plug-in gives its traits:
//   - single die: reads on the Varn model go through 24-bit windows selected by the
//     extended address register (other models read in 4-byte mode); the driver moves
//     program and verify data itself; the sector-lock walk of "Secure" parts;
//   - stacked dies: die erase (0xC4 at each die's base), program and verify through
//     chiplink, 4-byte mode for every SPI operation on every model; the four-die part
//     erases the non-volatile lock bits of "MT25QU256ABA8E" before an unprotect and
//     brings "MT35XU02GCBA2xxx" back from octal at the start of an operation.
#pragma once
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace kova::chipdrv {

struct Mt35xTraits {
    const char* className;
    CommandBytes commands;
    unsigned dies = 1;
    uint32_t readUnit = 0x10000;
    // Status bits of block protection and where the automatic-unprotect flag is read.
    ProtectMasks masks{0xDC, 0x23, 0x0C};
    UnprotectFlag unprotectFlag = UnprotectFlag::FamilySerialFlashPart;
    // The closing text comes with the protect write after an unprotect ("finish."),
    // instead of right after the unprotect ("finish...").
    bool finishTextOnProtect = false;
    // The volatile sector-lock walk over the chip: 4 KB steps below `edge` and in
    // the last `edge` bytes, 64 KB steps between.
    uint32_t lockWalkEdge = 0x10000;
};

class Mt35xFamily : public LargeFlashFamily {
public:
    explicit Mt35xFamily(Mt35xTraits traits);

    bool startOfOperation(int usbIndex) override;
    bool endOfOperation() override;
    bool beforeRead(CKovaContext* ctx, int usbIndex) override;
    bool afterRead(CKovaContext* ctx, int usbIndex) override;
    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override;
    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool chipErase(CKovaContext* ctx, int usbIndex) override;
    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override;
    // Chip_DisableOctalIO: a chip left in octal back to SPI.
    bool disableOctalIO(int usbIndex);

    bool Enable4ByteAddrMode(bool enable, int usbIndex) override;

    // Register access in SPI or octal framing (volatile configuration register
    // `address`; the read gives register 0).
    bool doWRVCR(int usbIndex, bool octalFraming, uint8_t value, uint8_t address);
    bool doRDVCR(bool octalFraming, uint8_t& value, int usbIndex);
    // The switch to octal (on) and back; true at once when the operation's option is off.
    bool EnableOctalIO(bool on, bool wanted, int usbIndex);

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const override;
    TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const override;
    TransferBytes writeBytes(const CKovaContext& ctx, int usbIndex) const override;
    unsigned programAddressWidth(const TransferBytes& bytes, int usbIndex) const override;
    std::optional<WindowAddressing> enterWindow(Transfer kind, uint32_t window, const TransferBytes& bytes,
                                                int usbIndex) override;
    bool beforeUnprotect(int usbIndex) override;
    bool eraseChip(CKovaContext* ctx, int usbIndex) override;
    bool eraseSectors(const std::vector<uint32_t>& sectorStarts, int usbIndex) override;

private:
    bool stacked() const { return traits_.dies > 1; }
    bool isVarn(int usbIndex) const;
    bool wants4Byte(bool octal, int usbIndex) const;
    // Range and read-file checks made before any chip traffic.
    bool acceptable(const CKovaContext* ctx, const CAddressRange* range, bool read, int usbIndex) const;
    // The operation's opening (dummy cycles 8, octal, 4-byte mode) and closing.
    bool enterOperation(bool octal, int usbIndex);
    bool leaveOperation(bool octal, int usbIndex);
    bool closeOperation(int usbIndex);
    bool doUnlockSector(int usbIndex);
    bool eraseDies(int usbIndex);
    bool unprotectRefused() const;

    Mt35xTraits traits_;
    // Chip_beforeRead ran and Chip_afterRead has not yet: a read finds the chip prepared.
    PerProgrammer<bool> readPrepared_;
};

}  // namespace kova::chipdrv

// The exports of an MT35X library: those of a large driver and Chip_DisableOctalIO.
#define KOVA_MT35X_EXPORTS(F)                                                                                       \
    KOVA_LARGE_EXPORTS(F);                                                                                          \
    KOVA_CHIP_EXPORT bool Chip_DisableOctalIO(int usbIndex)                                                         \
    {                                                                                                               \
        return ::kova::chipdrv::GuardedExport(__func__,                                                             \
                                              [&] { return ::kova::chipdrv::TheFamily<F>().disableOctalIO(usbIndex); }); \
    }                                                                                                               \
    KOVA_CHECK_CHIP_EXPORT(Chip_DisableOctalIO, Chip_DisableOctalIO_t)
