// chipdrv_w25pxx: Winbond W25X/W25Q and compatible parts up to 16 MB. Quad enable
// through bit 1 of the second status register, written with status register 1 in
// one status write; its own bulk program in 256-byte packets; the third status
// register of "W25Q128JW" parts cleared at the start of every operation and read.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/PacketProgram.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

// Status register 3 of W25Q128JW parts: output drive strength (bits 5 and 6)
// written to 0 before use.
constexpr uint8_t kWriteSR3 = 0x11, kReadSR3 = 0x15, kDriveBits = 0x60;
constexpr int kSR3Reads = 3;

class CW25Pxx final : public SerialFlashFamily {
public:
    CW25Pxx()
        : SerialFlashFamily({.className = "CW25Pxx",
                             .commands = TemplateBytes({{&T::RDSR2, 0x35}, {&T::WRSR2, 0x31}, {&T::modeRead, 1},
                                                        {&T::ReadCom, 0x03}, {&T::AddrLen, 3},
                                                        {&T::ReadDummyLen, 4}}),
                             .shape = {.rangeRead = kObject,
                                       .chipErase = {kObject, Protection::Bracketed},
                                       .rangeProgram = {kObject, Protection::Bracketed},
                                       .batchErase = {kObject, Protection::Bracketed},
                                       .quadAroundRead = true,
                                       .protectAgainAfterFailure = true}},
                            std::make_unique<TiedFinishProtect>(ProtectMasks{}, UnprotectFlag::ExportChipPart,
                                                                texts::kUnprotectFinishedShort),
                            std::make_unique<SecondRegisterQuadEnable>())
    {
    }

    bool startOfOperation(int usbIndex) override { return passes(kObject) && setUpThirdRegister(usbIndex); }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        return setUpThirdRegister(usbIndex) && SerialFlashFamily::beforeRead(ctx, usbIndex);
    }

protected:
    bool programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex) override
    {
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        log_level_add_ascii(0,
                            "CW25Pxx::bulkPipeProgram( AddrRange.start=0x%x,AddrRange.end=0x%x, "
                            "modeWrite=0x%x,WriteCom=0x%x,USBIndex=%d)",
                            range.start, range.end, t.modeWrite, t.WriteCom, usbIndex);
        const memory_id* chip = binding().chip;
        if (!chip || !TQ_waitForWEL(usbIndex)) return false;
        return ProgramInPackets(*ctx, *chip, range, {.modeWrite = t.modeWrite, .writeCom = t.WriteCom}, usbIndex);
    }

private:
    bool hasThirdRegister() const
    {
        const memory_id* chip = binding().chip;
        return chip && chip->TypeName.find(u"W25Q128JW") != std::u16string::npos;
    }

    bool setUpThirdRegister(int usbIndex) const
    {
        if (!hasThirdRegister()) return true;
        log_level_add_ascii(0, "CW25Pxx::StartofOperation(USBIndex=%d)", usbIndex);
        log_level_add_ascii(0, "CW25Pxx::doWriteSR3(cSR=0x%x,USBIndex=%d)", 0, usbIndex);
        if (!WriteRegisterBytes({kWriteSR3, 0x00}, usbIndex)) return false;
        // The register shows its new value only when the write cycle has ended.
        if (!TQ_waitForWIP(usbIndex)) return false;
        for (int reads = 0; reads < kSR3Reads; ++reads) {
            log_level_add_ascii(0, "CW25Pxx::doReadSR3(cSR,USBIndex=%d)", usbIndex);
            std::vector<uint8_t> answer(1);
            if (!Dev_SendOneOutOneIn({kReadSR3}, answer, usbIndex)) return false;
            log_level_add_ascii(0, "\t\tcSR=0x%x", answer[0]);
            if (!(answer[0] & kDriveBits)) return true;
        }
        return false;
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CW25Pxx);
KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT();
KOVA_NOR_BLANKCHECK_EXPORT(CW25Pxx);
