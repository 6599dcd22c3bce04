// Stacked dies behind one chip select, switched by Software Die Select (C2h and
// the die number): the W25M parts and the two-die W25Q parts. Each die has its
// own status registers, quad-enable bit, block protection and address mode, and
// the die selected last is the only one that hears anything. So every piece of a
// transfer, and every erase, selects its die and then brings that die into the
// operation's state: 4-byte address mode, the quad-enable bit the transfer needs,
// its blocks unprotected for a write; afterwards the die goes back to 3-byte mode,
// the quad-enable bit it had, and is protected again as is_ProtectAfterOperation
// asks. A die that cannot be selected fails the operation.
//
// The dies split at half the chip size. The families differ in the addresses they
// send (die addresses from 0, or the chip's own addresses, which a die takes
// modulo its size), in how they write the second status register, in where they
// read the automatic-unprotect flag and in their read modes.
#pragma once
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/chipdrv/ProtectSteps.h"

namespace kova::chipdrv {

struct StackedDieTraits {
    const char* className;
    CommandBytes commands;
    // The set-up ranges and erase addresses in die addresses (each die from 0), or
    // the chip's own addresses.
    bool dieAddresses = true;
    // The quad-enable bit written with status register 1 (01h SR1 SR2), or the
    // second register alone (31h SR2).
    bool secondRegisterAlone = false;
    UnprotectFlag unprotectFlag = UnprotectFlag::FamilySerialFlashPart;
    // Chip_RangeRead takes the command table's modeRead on every programmer model
    // (else read mode 5 on a Varn, 4 on the others, as verify and blank check).
    bool readModeFromTable = false;
    // The log names the USB index "USBIndex" (else "Index").
    const char* indexName = "Index";
    // Bytes per bulk write of a program.
    uint32_t programUnit = 256;
};

class StackedDieFamily : public LargeFlashFamily {
public:
    static constexpr unsigned kDies = 2;

    explicit StackedDieFamily(StackedDieTraits traits);

    bool beforeRead(CKovaContext* ctx, int usbIndex) override;
    bool afterRead(CKovaContext* ctx, int usbIndex) override;
    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override;
    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool chipErase(CKovaContext* ctx, int usbIndex) override;
    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override;

    // B7h / E9h to the die selected now.
    bool Enable4ByteAddrMode(bool enable, int usbIndex) override;
    // The family's second status register write (01h SR1 SR2 or 31h SR2).
    bool doWRSR2(uint8_t sr1, uint8_t sr2, int usbIndex) const;

protected:
    bool selectDie(unsigned die, int usbIndex) override;
    bool beginPart(Transfer kind, const DiePart& part, bool first, int usbIndex) override;
    bool endPart(Transfer kind, const DiePart& part, int usbIndex) override;
    void abortPart(Transfer kind, const DiePart& part, int usbIndex) override;
    std::optional<WindowAddressing> enterWindow(Transfer kind, uint32_t window, const TransferBytes& bytes,
                                                int usbIndex) override;

    // Read mode 5 / program mode 0x0B on a Varn, 4 / 0x09 on the others, with the
    // command table's opcodes.
    TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const override;
    TransferBytes writeBytes(const CKovaContext& ctx, int usbIndex) const override;
    bool IsVarn(int usbIndex) const;

private:
    // What the die selected now was brought into, so that it can be put back.
    struct DieSteps {
        bool unprotected = false;
        bool fourByte = false;
        bool quad = false;
        unsigned die = 0;       // of the transfer's part under way
        bool selected = false;  // selected for the part's next window already
    };
    // Brings the selected die into an operation's state (unprotected, 4-byte
    // address mode, quad I/O as `quadWanted` says); on failure the die is put back.
    bool prepareDie(bool unprotect, bool fourByte, bool quadWanted, int usbIndex);
    // Puts the selected die back; false when a step fails (all are tried).
    bool restoreDie(int usbIndex);
    bool quadWantedFor(Transfer kind, int usbIndex) const;
    bool protectDie(bool protect, int usbIndex);
    bool eraseDieSectors(unsigned die, const std::vector<uint32_t>& sectors, int usbIndex);

    StackedDieTraits stacked_;
    std::unique_ptr<ProtectStep> protect_;
    std::unique_ptr<QuadStep> quad_;
    PerProgrammer<DieSteps> steps_;
};

}  // namespace kova::chipdrv
