// nanddrv_w25m02gv: the W25M02GV, two W25N01GV dies behind one chip select,
// chosen by the die-select command 0xC2. Die 0 holds the first half of the raw
// address space, die 1 the second; a range over the middle runs on both, each
// part from the die's own start. Each die keeps its own registers, so protection,
// ECC and quad are set on each; a selected die is put in buffer-read mode.
#include "kova/chipdrv/NandExports.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
using kova::chiplink::nand::UnitSplit;

constexpr unsigned kDies = 2;
constexpr int kDieSettleMs = 50;

class CW25M02GV final : public NandFamily {
public:
    CW25M02GV()
        : NandFamily({.className = "CW25M02GV",
                      .modeWrite = 1,
                      .modeRead = 1,
                      .ic = {.eraseSetsBbmType = false},
                      .programUnits = UnitSplit::ByBoundary,
                      .readUnits = UnitSplit::ByBoundary,
                      .readMainOnlyUnits = true})
    {
    }

    unsigned dies(const memory_id&) const override { return kDies; }
    // The IC-information block describes the whole chip; the programmer works on the
    // selected die.
    uint32_t icChipSize(const memory_id& chip) const override { return chip.ChipSizeInByte; }

    bool selectDie(unsigned die, int usbIndex) override { return select(die, usbIndex, true); }

    bool startOfOperation(int usbIndex) override { return exists() && select(0, usbIndex, false); }

    bool rangeRead(CKovaContext*, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        return onEveryDie(usbIndex,
                          [&] {
                              return enableInternalECC(ctx->BatchNand_InternalECC, usbIndex) &&
                                     enableQuadIO(true, quad, usbIndex);
                          }) &&
               bulkPipeRead(t.modeRead, t.ReadCom, imgCnt, usbIndex) &&
               onEveryDie(usbIndex, [&] { return enableQuadIO(false, quad, usbIndex); });
    }

    bool rangeVerify(CKovaContext*, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        return onEveryDie(usbIndex, [&] { return enableQuadIO(true, quad, usbIndex); }) &&
               bulkPipeVerify(t.modeRead, t.ReadCom, imgCnt, usbIndex) &&
               onEveryDie(usbIndex, [&] { return enableQuadIO(false, quad, usbIndex); });
    }

    bool rangeProgram(CKovaContext*, CAddressRange* range, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip) || !range) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        const bool quad = ctx->bus(usbIndex).is_EnWriteQuadIO;
        return onEveryDie(usbIndex,
                          [&] {
                              return protectBlock(ctx->chip.ApplyUnProtectBlock, usbIndex) &&
                                     enableInternalECC(ctx->BatchNand_InternalECC, usbIndex) &&
                                     enableQuadIO(true, quad, usbIndex);
                          }) &&
               bulkPipeProgram(*range, t.modeWrite, t.WriteCom, imgCnt, usbIndex) &&
               onEveryDie(usbIndex, [&] { return enableQuadIO(false, quad, usbIndex); });
    }

    // Every step runs, also after one failed; the result is false when any did.
    bool rangeBlankCheck(CKovaContext*, CAddressRange* range, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip) || !range) return false;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        bool ok = onEveryDie(usbIndex, [&] {
            const bool ecc = enableInternalECC(ctx->BatchNand_InternalECC, usbIndex);
            return enableQuadIO(true, quad, usbIndex) && ecc;
        });
        ok = bulkPipeBlankCheck(*range, ctx->bus(usbIndex).SerialFlashCmdTable.ReadCom, usbIndex) && ok;
        return onEveryDie(usbIndex, [&] { return enableQuadIO(false, quad, usbIndex); }) && ok;
    }

    bool scanBadBlockExport(CKovaContext* ctx, int imgCnt, int usbIndex) override
    {
        // chiplink scans die by die and ends on die 0.
        return select(0, usbIndex, false) && TQ_Nand_ScanBadBlock(ctx, imgCnt, usbIndex);
    }

private:
    bool select(unsigned die, int usbIndex, bool settle)
    {
        if (Site* s = site(usbIndex)) s->die = die;
        if (!TQ_Nand_DieSelect(int(die), usbIndex) || !TQ_Nand_BUFSet(usbIndex)) return false;
        if (settle) kova::platform::DelayMs(kDieSettleMs);
        return true;
    }
};

}  // namespace

KOVA_NAND_COMMON_EXPORTS(CW25M02GV);
KOVA_NAND_SPARE_SIZE_EXPORT(CW25M02GV);
KOVA_NAND_ECC_EXPORT(CW25M02GV);
