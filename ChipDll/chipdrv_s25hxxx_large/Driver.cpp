// chipdrv_s25hxxx_large: Spansion S25H and S25FL-L parts above 16 MB. 4-byte
// addressing is switched on around every transfer; reads and programs use the
// programmer's 4-byte transfer modes; sector lists are erased with 4-byte erase
// requests of its own; "Secure" parts have their dynamic protection bits cleared
// sector by sector before each unprotect.
#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/SpansionSteps.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

// keep is the bitwise complement of pmask (0x9C is 1001 1100, 0x63 is 0110 0011), so the two
// together cover the status byte with no overlap. check, 0x0C, picks bits 2 and 3, both inside
// pmask. A change to one of the first two needs the matching change in the other.
constexpr ProtectMasks kMasks{.pmask = 0x9C, .keep = 0x63, .check = 0x0C};
// The programmer's transfer modes with 4-byte addresses.
constexpr uint8_t kFourByteRead = 4, kFourByteProgram = 9;

// Handed to SpansionProtect as its unlock step. It walks the chip from address 0 in
// SectorSizeInByte strides and stops at the first sector that fails, leaving the later ones
// untouched.
bool UnlockDybEverySector(const SerialFlashFamily& family, int usbIndex)
{
    log_level_add_ascii(0, "CS25Hxxx_Large::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
    const Binding b = family.binding();
    if (!b.context || !b.chip || !CUSB_IsOpen(false) || !TQ_waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex))
        return false;
    b.context->chip.setProgress(0, usbIndex);
    const uint32_t sector = b.chip->SectorSizeInByte;
    // A zero stride would never advance the loop below.
    if (!sector) return false;
    // The 64-bit counter cannot wrap when the last stride ends at the 4 GB limit. With
    // 0x40000-byte sectors, a 0x4000000-byte chip takes 256 calls, the last at 0x3FC0000.
    for (uint64_t a = 0; a < b.chip->ChipSizeInByte; a += sector)
        if (!UnlockDyb(uint32_t(a), usbIndex)) return false;
    return true;
}

// Reads hold 4-byte addressing from beforeRead to afterRead, across any number of rangeRead calls.
// Verify, blank check, program and batch erase switch it on and off within their own call through
// inFourByteMode.
class CS25Hxxx_Large final : public SerialFlashFamily {
public:
    // Opcodes 0xDC and 0x0C carry four address bytes in either address mode. 0x02 takes four only
    // while 4-byte addressing is on, so programming depends on the bracket in rangeProgram.
    CS25Hxxx_Large()
        : SerialFlashFamily({.className = "CS25Hxxx_Large",
                             .commands = TemplateBytes({{&T::RDSR2, 0x07},
                                                        {&T::modeWrite, kFourByteProgram},
                                                        {&T::modeRead, kFourByteRead},
                                                        {&T::blockErase, 0xDC},
                                                        {&T::WriteCom, 0x02},
                                                        {&T::ReadCom, 0x0C}})},
                            std::make_unique<SpansionProtect>(kMasks, UnlockDybEverySector),
                            ConfigurationQuadEnable(ReadConfigurationByRequest))
    {
    }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        return ctx && passes(kObjectAndConnection) && fourByteMode(true, usbIndex) &&
               SerialFlashFamily::beforeRead(ctx, usbIndex);
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        return SerialFlashFamily::afterRead(ctx, usbIndex) && fourByteMode(false, usbIndex);
    }

    // Sends no mode switch itself, so beforeRead must have succeeded first. The opcode, address
    // length and dummy length come from the programmer's own command table, while the transfer
    // mode is fixed.
    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !passes(kObject)) return false;
        log_level_add_ascii(0, "CS25Hxxx_Large::IsVarn(USBIndex=%d)", usbIndex);
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        return TQ_bulkPipeRead(ctx, range, kFourByteRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, usbIndex);
    }

    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override
    {
        return inFourByteMode(ctx, usbIndex,
                              [&] { return SerialFlashFamily::rangeVerify(ctx, range, verifyRange, usbIndex); });
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        return inFourByteMode(ctx, usbIndex, [&] { return SerialFlashFamily::rangeBlankCheck(ctx, range, usbIndex); });
    }

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        // The steps nest: protection outermost, then 4-byte addressing, then the quad setting
        // directly around the transfer. A failed transfer therefore still passes back through the
        // switch that ends 4-byte addressing.
        return runProtected(Protection::Bracketed, ctx, usbIndex, [&] {
            return inFourByteMode(ctx, usbIndex, [&] {
                return runWithQuad(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex, [&] {
                    return TQ_bulkPipeProgram(ctx, range, kFourByteProgram,
                                              ctx->bus(usbIndex).SerialFlashCmdTable.WriteCom, usbIndex);
                });
            });
        });
    }

    // The sector list erased by 4-byte erase requests. Unlike the family's other
    // erases it never protects again afterwards: the sectors stay unprotected for
    // the batch's program step.
    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        // With no erase opcode there is nothing to send: this succeeds before protection or the
        // address mode is touched.
        if (opcode == 0) return true;
        return runProtected(Protection::UnprotectFirst, ctx, usbIndex, [&] {
            return inFourByteMode(ctx, usbIndex, [&] {
                log_level_add_ascii(0, "CS25Hxxx_Large::BatchErase(vAddrs,Index=%d)", usbIndex);
                // A null list counts as success, like an empty one, but only after the unprotect
                // and the mode switch have run.
                if (!sectorStarts) return true;
                // The chip drops its write-enable latch after each erase, so it is set again for
                // every sector, and the busy wait keeps the next command from being ignored. An
                // address such as 0x01040000 needs the fourth byte, as three reach only 0xFFFFFF.
                for (uint32_t a : *sectorStarts)
                    if (!TQ_waitForWEL(usbIndex) || !ControlInstruction(AddressedInstruction(opcode, a, 4), usbIndex) ||
                        !TQ_waitForWIP(usbIndex))
                        return false;
                return true;
            });
        });
    }

    bool readSR2(uint8_t* value, int usbIndex) override
    {
        if (!value || !passes(kObject)) return false;
        log_level_add_ascii(0, "CS25Hxxx_Large::doRDSR2(cSR,Index=%d)", usbIndex);
        const CKovaContext* ctx = binding().context;
        if (!ctx || !CUSB_IsOpen(false)) return false;
        std::vector<uint8_t> answer(1);
        // The caller's value is written only after a successful read; on failure it keeps its old
        // content.
        if (!ControlRegisterRead(ctx->bus(usbIndex).SerialFlashCmdTable.RDSR2, answer, usbIndex)) return false;
        *value = answer[0];
        return true;
    }

private:
    // 4-byte addressing on, the step, and off again whatever the step gave.
    bool inFourByteMode(CKovaContext* ctx, int usbIndex, const std::function<bool()>& step) const
    {
        // If switching on fails, the step never runs and no switch-off is sent.
        if (!ctx || !passes(kObject) || !fourByteMode(true, usbIndex)) return false;
        const bool done = step();
        // The switch-off stands first so that && cannot skip it when the step failed. Success
        // needs both.
        return fourByteMode(false, usbIndex) && done;
    }

    // The S25FL512S takes the bank register (0x17, EXTADD) after write enable;
    // the others 0xB7 and 0xB8.
    bool fourByteMode(bool on, int usbIndex) const
    {
        log_level_add_ascii(0, "CS25Hxxx_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", BoolText(on), usbIndex);
        const memory_id* chip = binding().chip;
        // Without a chip record the 0xB7 and 0xB8 form is used.
        if (chip && chip->TypeName.find(u"S25FL512S") != std::u16string::npos) {
            if (!TQ_waitForWEL(usbIndex)) return false;
            // On sends 17 80 and off sends 17 00. The whole register is written, so bits 0 to 6
            // become zero both times.
            return Dev_SendOutOnlyInstruction({0x17, uint8_t(on ? 0x80 : 0x00)}, usbIndex);
        }
        return Dev_SendOutOnlyInstruction({uint8_t(on ? 0xB7 : 0xB8)}, usbIndex);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CS25Hxxx_Large);
KOVA_NOR_EXIT_EXPORT(CS25Hxxx_Large);
KOVA_NOR_BLANKCHECK_EXPORT(CS25Hxxx_Large);
