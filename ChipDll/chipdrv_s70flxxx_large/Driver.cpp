// chipdrv_s70flxxx_large: Spansion S70FL-S parts, two equal S25FL-S dies on the
// programmer's two chip selects (target 0 the first die, 2 the second), each
// addressed from 0. Every die of a transfer gets its own steps: the bank
// register's EXTADD bit, the quad bit as the transfer's own flag asks (reads by the
// read flag, programs by the write flag) and, for a program, its block protection
// lifted and restored. The programmer reads with mode 4 and programs with mode 9
// (4-byte addresses); a Varn programmer has only the 3-byte modes 5 and 0x0B, so
// there the 3-byte form of the opcode is sent and each 16 MB window of a die is
// selected in the die's bank register. Erases act on both dies, each unprotected
// once it is selected; a refused erase (E_ERR) fails.
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr WindowRegister kBankRegister{.write = 0x17, .read = 0x16};
constexpr uint8_t kExtAdd = 0x80;
constexpr uint8_t kVarnRead = 0x05, kVarnProgram = 0x0B, kRead = 0x04, kProgram = 0x09;
constexpr uint8_t kEraseFirstDie = 0xC7, kEraseSecondDie = 0x60;
constexpr uint16_t kDieTargets[2] = {0, 2};  // STARTUP_APPLI_TQ_1, STARTUP_APPLI_TQ_2

class CS70FLxxx_Large final : public LargeFlashFamily {
public:
    CS70FLxxx_Large()
        : LargeFlashFamily({.className = "CS70FLxxx_Large",
                            .commands = TemplateBytes({{&T::RDSR2, 0x35},
                                                       {&T::modeWrite, kProgram},
                                                       {&T::modeRead, kRead},
                                                       {&T::blockErase, 0xD8},
                                                       {&T::WriteCom, 0x12},
                                                       {&T::ReadCom, 0x0C}}),
                            .dieCount = 2})
    {
    }

    // The transfers bring their own per-die steps (beginPart, endPart); a transfer
    // that fails half-way still gives the quad bit of its die back.
    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return withQuadCleanup(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                               bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex));
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return withQuadCleanup(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                               bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex));
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return withQuadCleanup(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex,
                               bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex));
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        return withQuadCleanup(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex,
                               bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex));
    }

    // Each die selected, unprotected, erased (C7 on the first, 60 on the second)
    // and protected again as asked; then the first die.
    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        log_level_add_ascii(0, "CS70FLxxx_Large::ChipErase(m_c,Index=%d)", usbIndex);
        for (unsigned die = 0; die < 2; ++die) {
            if (!selectDie(die, usbIndex) || !ProtectBlock(false, usbIndex)) return false;
            Enable4ByteAddrMode(true, usbIndex);
            if (!EraseWholeDie(*this, die == 0 ? kEraseFirstDie : kEraseSecondDie, usbIndex)) return false;
            Enable4ByteAddrMode(false, usbIndex);
            if (!ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex)) return false;
        }
        return selectDie(0, usbIndex);
    }

    // Each address erased on its own die (chip address / half the chip), with four
    // address bytes; a die is unprotected once, when the list first reaches it, and
    // never protected again (the sectors are erased for a program that follows).
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        const uint8_t opcode = FourByteOpcode(ctx->bus(usbIndex).SerialFlashCmdTable.blockErase);
        if (opcode == 0) return true;
        const uint32_t half = chipSize() / 2;
        if (!sectorStarts || half == 0 || !SectorsInside(*sectorStarts, chipSize())) return false;
        log_level_add_ascii(0, "CS70FLxxx_Large::BatchErase(vAddrs,Index=%d)", usbIndex);
        bool prepared[2] = {false, false};
        int selected = -1;
        for (uint32_t a : *sectorStarts) {
            const unsigned die = a / half;
            if (int(die) != selected) {
                if (!selectDie(die, usbIndex)) return false;
                selected = int(die);
            }
            if (!prepared[die]) {
                if (!ProtectBlock(false, usbIndex)) return false;
                Enable4ByteAddrMode(true, usbIndex);
                prepared[die] = true;
            }
            if (!TQ_waitForWEL(usbIndex) || !SendEraseWithAddress(opcode, a - die * half, usbIndex) ||
                !WaitForWriteOrError(*this, usbIndex))
                return false;
        }
        for (unsigned die = 0; die < 2; ++die)
            if (prepared[die] && selectDie(die, usbIndex)) Enable4ByteAddrMode(false, usbIndex);
        return selectDie(0, usbIndex);
    }

    // BRWR with EXTADD set or clear, on the die selected at that moment.
    bool Enable4ByteAddrMode(bool enable, int usbIndex) override
    {
        log_level_add_ascii(0, "CS70FLxxx_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", BoolText(enable),
                            usbIndex);
        if (!TQ_waitForWEL(usbIndex)) return false;
        return Dev_SendOutOnlyInstruction({kBankRegister.write, uint8_t(enable ? kExtAdd : 0x00)}, usbIndex);
    }

protected:
    TransferBytes readBytes(const CKovaContext& ctx, int usbIndex) const override
    {
        TransferBytes b = LargeFlashFamily::readBytes(ctx, usbIndex);
        if (isVarn(ctx, usbIndex)) {
            b.mode = kVarnRead;
            b.opcode = ThreeByteOpcode(b.opcode);
        } else {
            b.mode = kRead;
        }
        return b;
    }

    TransferBytes writeBytes(const CKovaContext& ctx, int usbIndex) const override
    {
        TransferBytes b = LargeFlashFamily::writeBytes(ctx, usbIndex);
        if (isVarn(ctx, usbIndex)) {
            b.mode = kVarnProgram;
            b.opcode = ThreeByteOpcode(b.opcode);
        } else {
            b.mode = kProgram;
        }
        return b;
    }

    bool selectDie(unsigned die, int usbIndex) override
    {
        if (die > 1 || !SetTargetFlash(*this, kDieTargets[die], usbIndex)) return false;
        log_level_add_ascii(0, die == 0 ? "\t\tSetTargetFlash(STARTUP_APPLI_TQ_1, Index)"
                                        : "\t\tSetTargetFlash(STARTUP_APPLI_TQ_2, Index)");
        return true;
    }

    bool beginPart(Transfer kind, const DiePart&, bool, int usbIndex) override
    {
        const CKovaContext* ctx = binding().context;
        if (!ctx) return false;
        const bool program = kind == Transfer::Program;
        if (program && (!ProtectBlock(false, usbIndex) || !TQ_waitForWEL(usbIndex))) return false;
        Enable4ByteAddrMode(true, usbIndex);
        const bool quad =
            EnableQuadIO(true, program ? ctx->bus(usbIndex).is_EnWriteQuadIO : ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
        if (bool* on = quadOn_.at(usbIndex)) *on = quad;
        return quad;
    }

    bool endPart(Transfer kind, const DiePart&, int usbIndex) override
    {
        const CKovaContext* ctx = binding().context;
        if (!ctx) return false;
        const bool program = kind == Transfer::Program;
        const bool protectedAgain = !program || ProtectBlock(ctx->serialFlash.is_ProtectAfterOperation, usbIndex);
        const bool quad = EnableQuadIO(false, program ? ctx->bus(usbIndex).is_EnWriteQuadIO
                                                      : ctx->bus(usbIndex).is_EnReadQuadIO,
                                       usbIndex);
        if (bool* on = quadOn_.at(usbIndex)) *on = false;
        Enable4ByteAddrMode(false, usbIndex);
        return protectedAgain && quad;
    }

    // A program ends on the first die.
    bool endTransfer(Transfer kind, int usbIndex) override
    {
        return kind != Transfer::Program || selectDie(0, usbIndex);
    }

    // Modes 4 and 9 carry four address bytes and reach the whole die; with the
    // Varn's 3-byte modes a window is reached through the die's bank register,
    // which must confirm it.
    std::optional<WindowAddressing> enterWindow(Transfer, uint32_t window, const TransferBytes& bytes,
                                                int usbIndex) override
    {
        if (bytes.mode != kVarnRead && bytes.mode != kVarnProgram) return WindowAddressing::Absolute;
        if (!SelectWindowRegister(*this, kBankRegister, uint8_t(window), usbIndex)) return std::nullopt;
        return WindowAddressing::InWindow;
    }

    // "Secure" parts: the selected die's dynamic protection bits cleared, sector by sector.
    bool beforeUnprotect(int usbIndex) override
    {
        if (!typeContains(u"Secure")) return true;
        log_level_add_ascii(0, "CS70FLxxx_Large::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
        const memory_id* chip = binding().chip;
        if (!chip || !CUSB_IsOpen(false)) return false;
        return UnlockDyb(UniformSectorList(0, chip->ChipSizeInByte / 2, chip->SectorSizeInByte), usbIndex);
    }

    bool waitForErase(int usbIndex) override { return WaitForWriteOrError(*this, usbIndex); }

private:
    bool isVarn(const CKovaContext& ctx, int usbIndex) const
    {
        log_level_add_ascii(0, "CS70FLxxx_Large::IsVarn(USBIndex=%d)", usbIndex);
        return ValidProgrammerIndex(usbIndex) && ctx.board[size_t(usbIndex)].Is_Varn;
    }

    // A transfer that failed between a die's quad step and its end gives the die's
    // quad bit back.
    bool withQuadCleanup(bool quadWanted, int usbIndex, bool transferred)
    {
        bool* on = quadOn_.at(usbIndex);
        if (on && *on) {
            *on = false;
            EnableQuadIO(false, quadWanted, usbIndex);
        }
        return transferred;
    }

    PerProgrammer<bool> quadOn_;  // a die's quad step is in force
};

}  // namespace

KOVA_LARGE_EXPORTS(CS70FLxxx_Large);
