// chipdrv_p25qxx: Puya P25Q parts. Quad transfers run with the chip in its quad
// command mode (QPI): the quad-enable bit (bit 1 of the second status register,
// 35h/31h) is set and the chip enters QPI (38h); afterwards it leaves QPI (FFh) and
// the bit is written back as it was found. Parts with 512-byte pages program in
// dual page mode: bit 7 of the configuration register (read 15h, written 11h) is
// set for the program and put back as it was afterwards.
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/PacketProgram.h"
#include "kova/chipdrv/QuadFamilyProtect.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/chipdrv/SecondRegisterQuad.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr uint8_t kEnterQpi = 0x38, kExitQpi = 0xFF;
constexpr uint8_t kReadConfig = 0x15, kWriteConfig = 0x11, kDualPage = 0x80;
constexpr uint8_t kDualPageMode = 0x11;  // modeWrite of 512-byte programming
constexpr uint8_t kWriteEnableLatch = 0x02;
constexpr int kWriteEnableTries = 3;
constexpr uint32_t kSettleMs = 100;
constexpr ProtectMasks kMasks{.pmask = 0xBC, .keep = 0x43, .check = 0xBC};

class P25QuadEnable final : public SecondRegisterQuadEnable {
public:
    P25QuadEnable() : SecondRegisterQuadEnable(WriteSecond) {}

protected:
    bool entered(int usbIndex) override
    {
        log_level_add_ascii(0, "\t\tCP25Qxx::EnableQPI(Index=%d)", usbIndex);
        return Dev_SendOutOnlyInstruction({kEnterQpi}, usbIndex) && TQ_SetEnableQuadCmd(true, usbIndex);
    }
    bool leaving(int usbIndex) override
    {
        if (!TQ_GetEnableQuadCmd(usbIndex)) return true;
        log_level_add_ascii(0, "\t\tCP25Qxx::DisableQPI(Index=%d)", usbIndex);
        const bool sent = Dev_SendOutOnlyInstruction({kExitQpi}, usbIndex);
        return TQ_SetEnableQuadCmd(false, usbIndex) && sent;
    }
};

class CP25Qxx final : public SerialFlashFamily {
public:
    CP25Qxx()
        : SerialFlashFamily({.className = "CP25Qxx",
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .rangeRead = kObject,
                                       .batchErase = {kObjectAndConnection, Protection::Bracketed},
                                       .quadAroundRead = true,
                                       .protectAgainAfterFailure = true}},
                            std::make_unique<NamedMaskProtect>(kMasks, UnprotectFlag::FamilySerialFlashPart),
                            std::make_unique<P25QuadEnable>())
    {
    }

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const override
    {
        SerialFlashFamily::writeCommandBytes(table, chip, usbIndex);
        table.modeWrite = chip.PageSizeInByte == 512 ? kDualPageMode : 1;
    }

    // The program in dual page mode for 512-byte pages (off for others); the mode
    // is put back as found whatever the program's result.
    bool programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex) override
    {
        const memory_id* chip = binding().chip;
        uint8_t* found = dualPageFound_.at(usbIndex);
        if (!chip || !found) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        log_level_add_ascii(0,
                            "CP25Qxx::bulkPipeProgram( AddrRange.start=0x%x,AddrRange.end=0x%x, "
                            "modeWrite=0x%x,WriteCom=0x%x,Index=%d)",
                            range.start, range.end, t.modeWrite, t.WriteCom, usbIndex);
        const bool wanted = chip->PageSizeInByte == 512;
        if (!enableDualPageMode(wanted, *found, usbIndex)) return false;
        const uint32_t packet = t.modeWrite == kDualPageMode ? 512 : 256;
        log_level_add_ascii(0, "\t\tdivider=%d", packet == 512 ? 9 : 8);
        const bool programmed = ProgramInPackets(
            *ctx, *chip, range,
            {.modeWrite = t.modeWrite, .writeCom = t.WriteCom, .packetBytes = packet, .windowsOf16MiB = true},
            usbIndex);
        log_level_add_ascii(0, "CP25Qxx::EndofOperation(Index=%d)", usbIndex);
        uint8_t ignored = 0;
        const bool restored = (*found != 0) == wanted || enableDualPageMode(*found != 0, ignored, usbIndex);
        return programmed && restored;
    }

private:
    // Sets or clears the dual page bit; `found` gets the bit as it was (1 set).
    bool enableDualPageMode(bool on, uint8_t& found, int usbIndex) const
    {
        log_level_add_ascii(0, "CP25Qxx::EnableDualPageMode(bENDualPage=%s, Index=%d)", BoolText(on), usbIndex);
        uint8_t config = 0;
        if (!readConfig(config, usbIndex)) return false;
        found = (config & kDualPage) ? 1 : 0;
        if (bool(found) == on) return true;
        if (!writeEnabled(usbIndex)) return false;
        const uint8_t value = on ? kDualPage : 0x00;
        log_level_add_ascii(0, "CP25Qxx::doWRCR(cSR=0x%x,Index=%d)", value, usbIndex);
        if (!CUSB_IsOpen(false) || !WriteRegisterBytes({kWriteConfig, value}, usbIndex) || !TQ_waitForWIP(usbIndex))
            return false;
        // The mode decides the page size the programmer sends: it must read back.
        return readConfig(config, usbIndex) && bool(config & kDualPage) == on;
    }

    static bool readConfig(uint8_t& config, int usbIndex)
    {
        log_level_add_ascii(0, "CP25Qxx::doRDCR(cSR,Index=%d)", usbIndex);
        return CUSB_IsOpen(false) && ReadRegisterByRequest(kReadConfig, config, usbIndex);
    }

    static bool writeEnabled(int usbIndex)
    {
        for (int tries = 0; tries < kWriteEnableTries; ++tries) {
            uint8_t status = 0;
            const bool latched = TQ_WREN(usbIndex) && TQ_ReadSR(&status, usbIndex) && (status & kWriteEnableLatch);
            kova::platform::DelayMs(kSettleMs);
            if (latched) return true;
        }
        return false;
    }

    mutable PerProgrammer<uint8_t> dualPageFound_;
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CP25Qxx);
KOVA_NOR_EXIT_EXPORT(CP25Qxx);
KOVA_NOR_BLANKCHECK_EXPORT(CP25Qxx);
