// chipdrv_s25fsxxxs_large: Spansion S25FS-S parts above 16 MB. Their volatile
// configuration sits in registers reached by address (RDAR 0x65, WRAR 0x71): CR2V
// (0x800003) switches every command to 4-byte addresses with 8 dummy cycles, CR1V
// (0x800002) holds the quad bit, CR3V (0x800004) the blank check. Transfers use the
// explicit 4-byte opcodes. Erases go by the hybrid map: eight 4 KB sectors, then the
// 256 KB sector erase.
//
// "Secure" parts add dynamic (DYB) and persistent (PPB) sector protection. Erasing
// the PPB is final, so it runs only where the user allowed automatic unprotection,
// after the DYB walk and, in password mode, the unlock with the user's password
// (the context's chipList bytes, never logged or shown); the operation then ends
// protected without touching the user's re-protect setting.
#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint8_t kRdar = 0x65, kWrar = 0x71, kPpbErase = 0xE4, kPasswordUnlock = 0xE9, kClearStatus = 0x30;
constexpr uint8_t kErase4K = 0x20, kCr2vValue = 0x88, kCr2vCheck = 0x8F, kAddressLength = 0x80, kQuad = 0x02, kBlankCheck = 0x20;
constexpr uint8_t kBusy = 0x01, kErrors = 0x60;
constexpr uint32_t kCr1v = 0x800002, kCr2v = 0x800003, kCr3v = 0x800004;
constexpr uint32_t kParameterBytes = 0x8000, kSector = 0x40000, kPollMs = 100;
constexpr size_t kPasswordBytes = 8;
constexpr char16_t kPasswordMissing[] = u"Pass word not inputed!";
constexpr char16_t kPasswordHint[] = u"You may go to \" Config->Flash Options\" to input password. ";
constexpr char16_t kPasswordLength[] = u"The password must be 8 bytes long.";

class CS25FSxxxS_Large final : public LargeFlashFamily {
public:
    CS25FSxxxS_Large()
        : LargeFlashFamily({.className = "CS25FSxxxS_Large",
                            .commands = TemplateBytes({{&T::RDSR, 0x05},
                                                       {&T::RDSR2, 0x35},
                                                       {&T::WRSR, 0x01},
                                                       {&T::chipErase, 0xC7},
                                                       {&T::modeWrite, 9},
                                                       {&T::modeRead, 4},
                                                       {&T::blockErase, 0xDC},
                                                       {&T::WriteCom, 0x12},
                                                       {&T::ReadCom, 0x0C}}),
                            .protectMasks = {.pmask = 0xBC, .keep = 0x43, .check = 0x0C}})
    {
    }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !Enable4ByteAddrMode(true, usbIndex)) return false;
        return EnableQuadIO(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

    // The chip keeps its address mode and quad bit: nothing to undo.
    bool afterRead(CKovaContext*, int) override { return true; }

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObject)) return false;
        return bulkPipeRead(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange*, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        Enable4ByteAddrMode(true, usbIndex);
        return EnableQuadIO(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex) &&
               bulkPipeVerify(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        Enable4ByteAddrMode(true, usbIndex);
        return EnableQuadIO(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex) &&
               bulkPipeBlankCheck(ctx, *range, readBytes(*ctx, usbIndex), usbIndex);
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        if (!rangeInside(*range) || !ProtectBlock(false, usbIndex)) return false;
        Enable4ByteAddrMode(true, usbIndex);
        const bool programmed = EnableQuadIO(true, ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex) &&
                                bulkPipeProgram(*range, writeBytes(*ctx, usbIndex), usbIndex);
        return programmed && protectAtEnd(*ctx, usbIndex);
    }

    bool chipErase(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !ProtectBlock(false, usbIndex)) return false;
        return eraseChip(ctx, usbIndex) && protectAtEnd(*ctx, usbIndex);
    }

    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        if (ctx->bus(usbIndex).SerialFlashCmdTable.blockErase == 0) return true;
        if (!sectorStarts || !SectorsInside(*sectorStarts, chipSize()) || !ProtectBlock(false, usbIndex))
            return false;
        Enable4ByteAddrMode(true, usbIndex);
        return eraseSectors(*sectorStarts, usbIndex);
    }

    bool readSR2(uint8_t* value, int usbIndex) override
    {
        const CKovaContext* ctx = binding().context;
        if (!value || !ctx || !passes(kObjectAndConnection)) return false;
        return ReadRegisterByRequest(ctx->bus(usbIndex).SerialFlashCmdTable.RDSR2, *value, usbIndex);
    }

    // CR2V = 0x88 (4-byte addresses, 8 dummy cycles), written in the address form
    // the chip takes now and confirmed in the 4-byte form within three reads.
    bool Enable4ByteAddrMode(bool enable, int usbIndex) override
    {
        log_level_add_ascii(0, "CS25FSxxxS_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", BoolText(enable),
                            usbIndex);
        if (!enable) return true;
        if (!CUSB_IsOpen(false) || !waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex)) return false;
        const unsigned bytes = currentAddressBytes(usbIndex);
        std::vector<uint8_t> write = AddressedInstruction(kWrar, kCr2v, bytes);
        write.push_back(kCr2vValue);
        log_level_add_ascii(0, "CS25FSxxxS_Large::doWR1V(cCR2V=0x%x,Index=%d)", kCr2vValue, usbIndex);
        if (!Dev_SendOutOnlyInstruction(write, usbIndex)) return false;
        for (int tries = 0; tries < 3; ++tries) {
            uint8_t cr2v = 0;
            const bool read = readRegister(kCr2v, 4, cr2v, usbIndex);
            kova::platform::DelayMs(kPollMs);
            // The latency bits must read 8 as well: an address outside the register
            // map (a chip still taking three address bytes) answers 0xFF.
            if (read && (cr2v & kCr2vCheck) == kCr2vValue) return true;
        }
        log_level_add_ascii(0, "\t\tenter 4-byte mode failed");
        return false;
    }

protected:
    // Quad bit set in CR1V before a transfer (never cleared); false when it does not
    // read back set.
    bool EnableQuadIO(bool before, bool wanted, int usbIndex)
    {
        log_level_add_ascii(0, "CS25FSxxxS_Large::EnableQuadIO(bENQuad=%s,boRW=%s,Index=%d)", BoolText(wanted),
                            BoolText(before), usbIndex);
        if (!wanted || !before) return true;
        uint8_t cr1v = 0;
        if (!readRegister(kCr1v, 4, cr1v, usbIndex)) return false;
        if (cr1v & kQuad) return true;
        if (!writeRegister(kCr1v, uint8_t(cr1v | kQuad), usbIndex) || !readRegister(kCr1v, 4, cr1v, usbIndex))
            return false;
        kova::platform::DelayMs(kPollMs);
        return cr1v & kQuad;
    }

    // "Secure" parts: with automatic unprotection allowed, the DYB walk, the password
    // unlock in password mode and the PPB erase. Without it nothing persistent is
    // touched and the block-protect test decides.
    bool beforeUnprotect(int usbIndex) override
    {
        CKovaContext* ctx = binding().context;
        if (!ctx || !typeContains(u"Secure") || !ctx->serialFlash.ApplyUnProtectBlock) return true;
        log_level_add_ascii(0, "CS25FSxxxS_Large::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
        if (!CUSB_IsOpen(false) || !waitForWIP(usbIndex)) return false;
        if (!UnlockDyb(LockWalk(0x20000, kWindowBytes), usbIndex)) return false;
        if (ctx->chip.is_DYBUnlock && !passwordUnlock(*ctx, usbIndex)) return false;
        log_level_add_ascii(0, "CS25FSxxxS_Large::doPPBErase(Index=%d)", usbIndex);
        if (!TQ_waitForWEL(usbIndex) || !Dev_SendOutOnlyInstruction({kPpbErase}, usbIndex) || !waitForWIP(usbIndex))
            return false;
        if (bool* end = protectAtEnd_.at(usbIndex)) *end = true;
        return true;
    }

    // Eight 4 KB erases, then 256 KB sectors from 0 (the first takes the rest of
    // the first sector).
    bool eraseChip(CKovaContext* ctx, int usbIndex) override
    {
        log_level_add_ascii(0, "CS25FSxxxS_Large::ChipErase(Index=%d)", usbIndex);
        if (!TQ_waitForWEL(usbIndex)) return false;
        setBlankCheckBit(usbIndex);
        Enable4ByteAddrMode(true, usbIndex);
        for (uint32_t a = 0; a < kParameterBytes; a += 0x1000)
            if (!eraseAt(kErase4K, a, usbIndex)) return false;
        const uint32_t size = chipSize();
        const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        for (uint32_t a = 0; a < size; a += kSector) {
            ctx->chip.setProgress(int32_t(uint64_t(a) * 100 / size), usbIndex);
            if (!eraseAt(opcode, a, usbIndex)) return false;
        }
        return true;
    }

    bool eraseSectors(const std::vector<uint32_t>& sectorStarts, int usbIndex) override
    {
        const CKovaContext* ctx = binding().context;
        if (!ctx) return false;
        log_level_add_ascii(0, "CS25FSxxxS_Large::BatchErase(vAddrs,Index=%d)", usbIndex);
        const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        for (uint32_t a : sectorStarts) {
            for (uint32_t k = 0; k < kParameterBytes; k += 0x1000)
                if (!eraseAt(kErase4K, a + k, usbIndex)) return false;
            if (!eraseAt(opcode, a + kParameterBytes, usbIndex)) return false;
        }
        return true;
    }

private:
    bool rangeInside(const CAddressRange& range) const { return range.start <= range.end && range.end <= chipSize(); }

    // The register at `address` with `bytes` address bytes and one dummy byte.
    static bool readRegister(uint32_t address, unsigned bytes, uint8_t& value, int usbIndex)
    {
        std::vector<uint8_t> out = AddressedInstruction(kRdar, address, bytes);
        out.push_back(0x00);
        std::vector<uint8_t> in(1);
        if (!Dev_SendOneOutOneIn(out, in, usbIndex)) return false;
        value = in[0];
        log_level_add_ascii(0, "\t\tcCR=0x%x", value);
        return true;
    }

    // A volatile register write in 4-byte form (the form of every write after the
    // address mode step).
    bool writeRegister(uint32_t address, uint8_t value, int usbIndex)
    {
        if (!waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex)) return false;
        std::vector<uint8_t> out = AddressedInstruction(kWrar, address, 4);
        out.push_back(value);
        return Dev_SendOutOnlyInstruction(out, usbIndex);
    }

    // The address length the chip takes now. CR2V read in the 3-byte form: a chip
    // in 3-byte mode answers the register, whose bit 7 is then clear; a chip in
    // 4-byte mode is still taking its address when the byte is sampled and the idle
    // bus reads 0xFF.
    static unsigned currentAddressBytes(int usbIndex)
    {
        uint8_t cr2v = 0xFF;
        return readRegister(kCr2v, 3, cr2v, usbIndex) && !(cr2v & kAddressLength) ? 3 : 4;
    }

    // CR3V's blank-check bit (bit 5): set when the write is taken; false when it
    // never reads set.
    bool setBlankCheckBit(int usbIndex)
    {
        log_level_add_ascii(0, "CS25FSxxxS_Large::SetBlankCheckBit(Index=%d)", usbIndex);
        if (!CUSB_IsOpen(false) || !writeRegister(kCr3v, kBlankCheck, usbIndex)) return true;
        for (int tries = 0; tries < 6; ++tries) {
            kova::platform::DelayMs(kPollMs);
            uint8_t cr3v = 0;
            if (readRegister(kCr3v, 4, cr3v, usbIndex) && (cr3v & kBlankCheck)) return true;
        }
        return false;
    }

    bool eraseAt(uint8_t opcode, uint32_t address, int usbIndex)
    {
        return TQ_waitForWEL(usbIndex) && SendEraseWithAddress(opcode, address, usbIndex) && waitForWIP(usbIndex);
    }

    // The chip's busy wait: Timeout x 3 polls of 100 ms (a status of 0xFF counts as
    // ready); a program or erase error fails at once and is cleared.
    bool waitForWIP(int usbIndex)
    {
        CKovaContext* ctx = binding().context;
        const memory_id* chip = binding().chip;
        if (!ctx || !chip) return false;
        log_level_add_ascii(0, "CS25FSxxxS_Large::waitForWIP(USBIndex=%d)", usbIndex);
        ctx->chip.setProgress(0, usbIndex);
        const uint64_t budget = uint64_t(chip->Timeout) * 3;
        for (uint64_t poll = 0; poll < budget; ++poll) {
            ctx->chip.setProgress(int32_t((poll + 1) % 101), usbIndex);
            std::vector<uint8_t> status(1);
            if (!Dev_SendOneOutOneIn({0x05}, status, usbIndex)) return false;
            kova::platform::DelayMs(kPollMs);
            if (status[0] == 0xFF || !(status[0] & kBusy)) {
                ctx->chip.setProgress(100, usbIndex);
                return true;
            }
            if (status[0] & kErrors) {
                Dev_SendOutOnlyInstruction({kClearStatus}, usbIndex);
                return false;
            }
        }
        return false;
    }

    // 0xE9 and the user's eight password bytes; nothing is sent without them.
    bool passwordUnlock(const CKovaContext& ctx, int usbIndex)
    {
        log_level_add_ascii(0, "CS25FSxxxS_Large::doPasswordUnlock(Index=%d)", usbIndex);
        const std::vector<uint8_t>& password = ctx.chip.chipList;
        if (password.empty()) {
            say(kPasswordMissing);
            say(kPasswordHint);
            return false;
        }
        if (password.size() != kPasswordBytes) {
            say(kPasswordLength);
            return false;
        }
        std::vector<uint8_t> out{kPasswordUnlock};
        out.insert(out.end(), password.begin(), password.end());
        const bool sent = Dev_SendOutOnlyInstruction(out, usbIndex);
        std::fill(out.begin(), out.end(), uint8_t(0));
        return sent && waitForWIP(usbIndex);
    }

    // The end of an operation: protected again as the setting asks, or always after
    // a PPB erase (the setting itself unchanged).
    bool protectAtEnd(const CKovaContext& ctx, int usbIndex)
    {
        bool* forced = protectAtEnd_.at(usbIndex);
        const bool protect = ctx.serialFlash.is_ProtectAfterOperation || (forced && *forced);
        if (forced) *forced = false;
        return ProtectBlock(protect, usbIndex);
    }

    PerProgrammer<bool> protectAtEnd_;
};

}  // namespace

KOVA_LARGE_EXPORTS(CS25FSxxxS_Large);
