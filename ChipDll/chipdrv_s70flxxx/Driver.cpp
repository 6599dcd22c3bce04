// chipdrv_s70flxxx: Spansion S70FL-P parts, two 16 MB S25FL-P dies with 3-byte
// addresses, one on each of the programmer's chip selects. Register work and
// erases select a die's chip select (target 0 the first die, 2 the second); bulk
// transfers stay on target 0 and reach the second die through the programmer's
// second-chip-select modes (read 6, program 0x0E) at die addresses. Every die a
// transfer or erase touches is prepared on its own: unprotected (with the DYB walk
// on "Secure" parts) and its quad bit set as asked, then protected again as the
// re-protect setting asks. A die that refuses an erase keeps its write-enable latch
// set; that fails the erase.
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint32_t kDieBytes = 0x1000000;
constexpr uint16_t kDieTargets[2] = {0, 2};
// Transfer modes with three address bytes: the selected target (the first die), the
// Varn's masked forms, and the second chip select.
constexpr uint8_t kReadFirst = 0x02, kProgramFirst = 0x01, kVarnRead = 0x05, kVarnProgram = 0x0B;
constexpr uint8_t kReadSecond = 0x06, kProgramSecond = 0x0E;
constexpr uint8_t kChipErase = 0xC7, kWel = 0x02;

class CS70FLxxx final : public LargeFlashFamily {
public:
    CS70FLxxx()
        : LargeFlashFamily({.className = "CS70FLxxx",
                            .commands = TemplateBytes({{&T::RDSR, 0x05},
                                                       {&T::RDSR2, 0x35},
                                                       {&T::WRSR, 0x01},
                                                       {&T::chipErase, kChipErase},
                                                       {&T::modeWrite, kProgramFirst},
                                                       {&T::modeRead, kReadFirst},
                                                       {&T::blockErase, 0xD8}}),
                            .dieCount = 2,
                            .protectMasks = {.pmask = 0xBC, .keep = 0x43, .check = 0x0C}})
    {
    }

    // The dies bring their own steps (beginPart, endPart): no address mode, no quad
    // step around the whole transfer.
    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        return bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex);
    }

    // Each die selected, unprotected, erased and protected again as asked; then the
    // first die.
    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        log_level_add_ascii(0, "CS70FLxxx::ChipErase(Index=%d)", usbIndex);
        for (unsigned die = 0; die < 2; ++die) {
            if (!selectDie(die, usbIndex) || !ProtectBlock(false, usbIndex) || !TQ_waitForWEL(usbIndex) ||
                !Dev_SendOutOnlyInstruction({kChipErase}, usbIndex) || !erased(usbIndex) ||
                !ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex))
                return false;
        }
        return selectDie(0, usbIndex);
    }

    // Each address erased on its own die, in any order; a die is unprotected when
    // the list first reaches it and left so for the program that follows.
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        if (opcode == 0) return true;
        if (!sectorStarts || !SectorsInside(*sectorStarts, chipSize())) return false;
        log_level_add_ascii(0, "CS70FLxxx::BatchErase(vAddrs,Index=%d)", usbIndex);
        bool prepared[2] = {false, false};
        int selected = -1;
        for (uint32_t a : *sectorStarts) {
            const unsigned die = a / kDieBytes;
            if (int(die) != selected) {
                if (!selectDie(die, usbIndex)) return false;
                selected = int(die);
            }
            if (!prepared[die] && !ProtectBlock(false, usbIndex)) return false;
            prepared[die] = true;
            if (!TQ_waitForWEL(usbIndex) || !SendEraseWithAddress(opcode, a % kDieBytes, usbIndex, 3) ||
                !erased(usbIndex))
                return false;
        }
        return selectDie(0, usbIndex);
    }

protected:
    TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const override
    {
        TransferBytes b = LargeFlashFamily::readBytes(ctx, usbIndex);
        b.mode = isVarn(ctx, usbIndex) ? kVarnRead : kReadFirst;
        return b;
    }

    TransferBytes writeBytes(const CKovaContext& ctx, int usbIndex) const override
    {
        TransferBytes b = LargeFlashFamily::writeBytes(ctx, usbIndex);
        b.mode = isVarn(ctx, usbIndex) ? kVarnProgram : kProgramFirst;
        return b;
    }

    // The dies decode three address bytes: the 3-byte form of the opcode, and the
    // second die's part in the second-chip-select modes.
    TransferBytes partBytes(Transfer kind, const DiePart& part, const TransferBytes& bytes) const override
    {
        TransferBytes b = bytes;
        b.opcode = ThreeByteOpcode(b.opcode);
        b.addrLen = 3;
        if (part.die == 1) {
            b.mode = kind == Transfer::Program ? kProgramSecond : kReadSecond;
            log_level_add_ascii(0, kind == Transfer::Program ? "\t\tmodeWrite=PP_PROGRAM_DIE2"
                                                             : "\t\tmodeRead=BULK_FAST_READ_DIE2");
        }
        return b;
    }

    unsigned programAddressWidth(const TransferBytes&, int) const override { return 3; }

    bool selectDie(unsigned die, int usbIndex) override
    {
        return die < 2 && SetTargetFlash(*this, kDieTargets[die], usbIndex);
    }

    // The frame selected the part's die: its steps run there; the second die's
    // transfer itself goes out on target 0.
    bool beginPart(Transfer kind, const DiePart& part, bool, int usbIndex) override
    {
        const CKovaContext* ctx = binding().context;
        if (!ctx) return false;
        const bool program = kind == Transfer::Program;
        if (program && !ProtectBlock(false, usbIndex)) return false;
        if (!EnableQuadIO(true, quadWanted(*ctx, kind, usbIndex), usbIndex)) return false;
        return part.die == 0 || selectDie(0, usbIndex);
    }

    bool endPart(Transfer kind, const DiePart& part, int usbIndex) override
    {
        const CKovaContext* ctx = binding().context;
        if (!ctx || (part.die != 0 && !selectDie(part.die, usbIndex))) return false;
        const bool protectedAgain =
            kind != Transfer::Program || ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
        const bool quad = EnableQuadIO(false, quadWanted(*ctx, kind, usbIndex), usbIndex);
        return protectedAgain && quad;
    }

    bool endTransfer(Transfer, int usbIndex) override { return selectDie(0, usbIndex); }

    // "Secure" parts: the selected die's dynamic protection bits cleared, 4 KB
    // steps through its parameter areas at both ends, 64 KB steps between.
    bool beforeUnprotect(int usbIndex) override
    {
        if (!typeContains(u"Secure")) return true;
        log_level_add_ascii(0, "CS70FLxxx::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
        if (!CUSB_IsOpen(false)) return false;
        return UnlockDyb(LockWalk(0x20000, kDieBytes), usbIndex);
    }

private:
    static bool quadWanted(const CKovaContext& ctx, Transfer kind, int usbIndex)
    {
        return kind == Transfer::Program ? ctx.bus(usbIndex).is_EnWriteQuadIO : ctx.bus(usbIndex).is_EnReadQuadIO;
    }

    bool isVarn(const CKovaContext& ctx, int usbIndex) const
    {
        log_level_add_ascii(0, "CS70FLxxx::IsVarn(USBIndex=%d)", usbIndex);
        return ValidProgrammerIndex(usbIndex) && ctx.board[size_t(usbIndex)].Is_Varn;
    }

    // The erase ended and was taken: a die that refused it keeps its write-enable
    // latch.
    static bool erased(int usbIndex)
    {
        uint8_t sr = 0;
        return TQ_waitForWIP(usbIndex) && TQ_ReadSR(&sr, usbIndex) && !(sr & kWel);
    }
};

}  // namespace

KOVA_LARGE_EXPORTS(CS70FLxxx);
