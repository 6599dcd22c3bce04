// chipdrv_m25pxx: Micron M25P/M25PX and N25Q parts and Boya BY25Q parts. "N25Q064"
// and "N25Q128" parts get their volatile configuration registers set at the start
// of every operation (VCR FBh; EVCR DFh or D7h), each read back. Quad enable
// through bit 1 of the second status register, written with status register 1 in
// one status write ("BY25Q16BS": the second register alone).
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr ProtectMasks kMasks{.pmask = 0xBC, .keep = 0x43, .check = 0xBC};
constexpr int kQuadReadBacks = 101;
constexpr int kRegisterReadBacks = 3;
constexpr uint32_t kSettleMs = 100;

// A volatile configuration register: its write and read opcodes and log names.
struct VolatileRegister {
    uint8_t write, read;
    const char* writeLog;  // "...(cVCR=0x%x,Index=%d)"
    const char* readLog;   // "...(cSR,Index=%d)"
};
constexpr VolatileRegister kVcr{0x81, 0x85, "CM25Pxx::WRVCR(cVCR=0x%x,Index=%d)", "CM25Pxx::RDVCR(cSR,Index=%d)"};
constexpr VolatileRegister kEvcr{0x61, 0x65, "CM25Pxx::WRENVCR(cVCR=0x%x,Index=%d)",
                                 "CM25Pxx::RDENVCR(cSR,Index=%d)"};
constexpr uint8_t kVcrValue = 0xFB;

bool Contains(const memory_id* chip, std::u16string_view part)
{
    return chip && chip->TypeName.find(part) != std::u16string::npos;
}

// Writes the register and reads it back (100 ms apart) until it shows the value; a
// read that fails never counts as the value.
bool WriteVolatile(const VolatileRegister& reg, uint8_t value, int usbIndex)
{
    log_level_add_ascii(0, reg.writeLog, value, usbIndex);
    if (!CUSB_IsOpen(false) || !WriteRegisterBytes({reg.write, value}, usbIndex) || !TQ_waitForWIP(usbIndex))
        return false;
    for (int reads = 0; reads < kRegisterReadBacks; ++reads) {
        log_level_add_ascii(0, reg.readLog, usbIndex);
        uint8_t readBack = 0;
        const bool shows = CUSB_IsOpen(false) && ReadRegisterByRequest(reg.read, readBack, usbIndex) && readBack == value;
        kova::platform::DelayMs(kSettleMs);
        if (shows) return true;
    }
    return false;
}

class M25QuadEnable final : public SecondRegisterQuadEnable {
public:
    M25QuadEnable() : SecondRegisterQuadEnable(WriteBoth, kQuadReadBacks) {}

protected:
    const Writer& writer(const SerialFlashFamily& family) const override
    {
        static const Writer second = WriteSecond;
        return Contains(family.binding().chip, u"BY25Q16BS") ? second : SecondRegisterQuadEnable::writer(family);
    }
};

class CM25Pxx final : public SerialFlashFamily {
public:
    CM25Pxx()
        : SerialFlashFamily({.className = "CM25Pxx",
                             .commands = TemplateBytes({{&T::WriteCom, 0x02}, {&T::ReadCom, 0x0B}}),
                             .shape = {.beforeRead = kConnection, .quadAroundRead = true, .protectAgainAfterFailure = true}},
                            std::make_unique<TiedFinishProtect>(kMasks, UnprotectFlag::FamilySerialFlashPart,
                                                                texts::kUnprotectFinished),
                            std::make_unique<M25QuadEnable>())
    {
    }

    bool startOfOperation(int usbIndex) override
    {
        log_level_add_ascii(0, "CM25Pxx::StartofOperation(Index=%d)", usbIndex);
        const memory_id* chip = binding().chip;
        const uint8_t evcr = Contains(chip, u"N25Q064") ? 0xDF : Contains(chip, u"N25Q128") ? 0xD7 : 0;
        if (!evcr) return true;
        return WriteVolatile(kVcr, kVcrValue, usbIndex) && WriteVolatile(kEvcr, evcr, usbIndex);
    }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kConnection) || !startOfOperation(usbIndex)) return false;
        return SerialFlashFamily::beforeRead(ctx, usbIndex);
    }

    // Quad enable before the unprotect, restore after the re-protect.
    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override
    {
        if (!ctx || !range || !passes(kObjectAndConnection)) return false;
        // Quad enable before the unprotect, and its restore before the re-protect.
        bool unprotected = false;
        const bool programmed = runWithQuad(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex, [&] {
            unprotected = protectBlock(usbIndex, ctx, false);
            return unprotected && programRange(ctx, *range, usbIndex);
        });
        // Protected again after a failed program too, once the unprotect went through.
        if (!unprotected || !(programmed || shape().protectAgainAfterFailure)) return programmed;
        return protectBlock(usbIndex, ctx, ctx->serialFlash.is_ProtectAfterOperation) && programmed;
    }

    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !startOfOperation(usbIndex)) return false;
        return runProtected(Protection::Bracketed, ctx, usbIndex, [&] { return TQ_BatchErase(sectorStarts, usbIndex); });
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CM25Pxx);
KOVA_NOR_EXIT_EXPORT(CM25Pxx);
KOVA_NOR_BLANKCHECK_EXPORT(CM25Pxx);
