// chipdrv_w25qxx_large: Winbond parts above 16 MB. Every transfer goes with 4-byte
// addresses: the chip enters 4-byte address mode (B7) around each and leaves it
// (E9) afterwards, whatever the transfer's result. Quad enable through the second
// status register written on its own (31h).
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint8_t kWriteSR2 = 0x31, kEnter4Byte = 0xB7, kExit4Byte = 0xE9;

// Just the low byte of value goes out after the opcode: 0x1C02 sends 31 02. A caller may therefore
// leave another register's byte in the upper half, as the quad step built in the constructor does.
bool DoWRSR2(uint16_t value, int usbIndex)
{
    log_level_add_ascii(0, "CW25Qxx_Large::doWRSR2(cSR=0x%x,USBIndex=%d)", value, usbIndex);
    return WriteRegisterBytes({kWriteSR2, uint8_t(value)}, usbIndex);
}

// One opcode goes out and nothing is read back, so true stands for the send and not for a mode the
// chip has confirmed.
bool Enable4ByteAddrMode(bool on, int usbIndex)
{
    log_level_add_ascii(0, "CW25Qxx_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", BoolText(on), usbIndex);
    return Dev_SendOutOnlyInstruction({on ? kEnter4Byte : kExit4Byte}, usbIndex);
}

// The step in 4-byte address mode; the mode is left whatever the step's result.
bool In4ByteMode(int usbIndex, const std::function<bool()>& step)
{
    // When the mode cannot be entered, the step does not run and no exit is sent.
    if (!Enable4ByteAddrMode(true, usbIndex)) return false;
    const bool done = step();
    // The exit stands left of the && so that it goes out after a failed step too. With the
    // operands swapped, a failed step would leave the chip expecting 4-byte addresses.
    return Enable4ByteAddrMode(false, usbIndex) && done;
}

class CW25Qxx_Large final : public SerialFlashFamily {
public:
    // The quad step hands over both status registers, packed with sr1 in the upper byte. DoWRSR2
    // drops that byte, so status register 1 is not rewritten when the quad bit changes.
    CW25Qxx_Large()
        : SerialFlashFamily(
              {.className = "CW25Qxx_Large",
               .commands = TemplateBytes({{&T::modeWrite, 9}, {&T::modeRead, 4}, {&T::WriteCom, 0x02},
                                          {&T::ReadCom, 0x0B}, {&T::AddrLen, 4}}),
               .shape = {.beforeRead = kObjectAndConnection,
                         .batchErase = {kObjectAndConnection, Protection::Bracketed},
                         .quadAroundRead = true,
                         .protectAgainAfterFailure = true}},
              std::make_unique<TiedFinishProtect>(ProtectMasks{}, UnprotectFlag::FamilySerialFlashPart,
                                                  texts::kUnprotectFinishedShort),
              std::make_unique<SecondRegisterQuadEnable>(
                  [](uint8_t sr1, uint8_t sr2, int usbIndex) { return DoWRSR2(uint16_t(sr1 << 8 | sr2), usbIndex); }))
    {
    }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        // The mode is entered last: when the base step refuses, no B7 has gone out and there is
        // nothing to undo.
        return SerialFlashFamily::beforeRead(ctx, usbIndex) && Enable4ByteAddrMode(true, usbIndex);
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        // The exit result is kept in a variable rather than tested at once, so the base step still
        // runs after a failed exit and both results count.
        const bool left = Enable4ByteAddrMode(false, usbIndex);
        return SerialFlashFamily::afterRead(ctx, usbIndex) && left;
    }

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        // A null range skips the log line alone, because the line reads its fields; the call still
        // goes on to the base.
        if (range)
            log_level_add_ascii(0,
                                "CHIPDRV_W25QXX_LARGE_API bool Chip_RangeRead(Context::CKovaContext *m_c, "
                                "AddrRange.start=0x%x,AddrRange.end=0x%x,USBIndex=%d)",
                                range->start, range->end, usbIndex);
        // 4-byte addresses need the mode here too: the engine's reads come without Chip_beforeRead.
        return In4ByteMode(usbIndex, [&] { return SerialFlashFamily::rangeRead(ctx, range, usbIndex); });
    }

    // Verify and blank check follow the quad flag of programming.
    bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                     int usbIndex) override
    {
        // The context is tested before the next line dereferences it.
        if (!ctx || !passes(kObject)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        // The address mode is nested inside the quad step: B7, the verify and E9 all happen within
        // what runWithQuad does around its step. The table fields are read through a reference
        // when the inner step runs.
        return runWithQuad(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex, [&] {
            return In4ByteMode(usbIndex, [&] {
                return TQ_bulkPipeVerify(ctx, range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, verifyRange,
                                         usbIndex);
            });
        });
    }

    bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !passes(kObject)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        return runWithQuad(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex, [&] {
            return In4ByteMode(usbIndex, [&] {
                return TQ_bulkPipeBlankCheck(ctx, range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, usbIndex);
            });
        });
    }

    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        // Protection is the outer bracket and the address mode the inner one, so the protection
        // steps run outside 4-byte mode and the erase alone runs in it.
        return runProtected(Protection::Bracketed, ctx, usbIndex,
                            [&] { return In4ByteMode(usbIndex, [&] { return TQ_BatchErase(sectorStarts, usbIndex); }); });
    }

    // A live object is enough here; the connection is not asked for beforehand.
    bool writeSR2(uint16_t value, int usbIndex) override { return passes(kObject) && DoWRSR2(value, usbIndex); }

protected:
    bool programRange(CKovaContext*, const CAddressRange& range, int usbIndex) override
    {
        return In4ByteMode(usbIndex, [&] { return TQ_RangeProgram(&range, usbIndex); });
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CW25Qxx_Large);
KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT();
KOVA_NOR_BLANKCHECK_EXPORT(CW25Qxx_Large);
