// chipdrv_s25flxxx: Spansion S25FL parts. Quad enable through the configuration
// register; "Secure" parts have their dynamic protection bits (DYB) cleared sector
// by sector at the start of every operation, in the layout that the identification
// and the configuration register's TBPARM bit give.
#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/SpansionSteps.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr ProtectMasks kMasks{.pmask = 0xBC, .keep = 0x43, .check = 0x0C};
constexpr uint32_t kParameterArea = 0x20000;
constexpr uint8_t kTbparm = 0x04;

class CS25FLxxx final : public SerialFlashFamily {
public:
    CS25FLxxx()
        : SerialFlashFamily({.className = "CS25FLxxx",
                             .commands = TemplateBytes({{&T::RDSR2, 0x35}, {&T::WriteCom, 0x02}}),
                             .shape = {.beforeRead = kObjectAndConnection,
                                       .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                            std::make_unique<SpansionProtect>(kMasks, nullptr),
                            ConfigurationQuadEnable(ReadConfigurationByRequest))
    {
    }

    bool startOfOperation(int usbIndex) override
    {
        if (!exists()) return false;
        log_level_add_ascii(0, "CS25FLxxx::StartofOperation(USBIndex=%d)", usbIndex);
        if (!IsSecurePart(*this)) return true;
        log_level_add_ascii(0, "\t\tm_mid->TypeName.find(L\"Secure\") != -1");
        return unlockDyb(usbIndex);
    }

private:
    bool unlockDyb(int usbIndex) const
    {
        log_level_add_ascii(0, "CS25FLxxx::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
        const Binding b = binding();
        if (!b.context || !b.chip || !CUSB_IsOpen(false)) return false;
        say(u"Starting unlock sectors DYB...");
        if (!TQ_waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex)) return false;
        auto& chip = b.context->chip;
        chip.setProgress(0, usbIndex);
        log_level_add_ascii(0, " CS25FLxxx::isUniform64KBSector(Index=%x)", usbIndex);
        if (CUSB_IsOpen(false) && parameterSectors(usbIndex)) {
            log_level_add_ascii(0, "CS25FLxxx::doRDCR(cSR,Index=%d)", usbIndex);
            uint8_t configuration = 0;
            if (!ReadConfigurationByRequest(&configuration, usbIndex)) return false;
            const uint32_t size = b.chip->ChipSizeInByte, sector = b.chip->SectorSizeInByte,
                           block = b.chip->BlockSizeInByte;
            if (!sector || !block || size < kParameterArea) return false;
            // The 128 KB of parameter sectors at the top (TBPARM set) or the bottom.
            const bool top = configuration & kTbparm;
            const uint32_t split = top ? size - kParameterArea : kParameterArea;
            const uint32_t below = top ? block : sector, above = top ? sector : block;
            for (uint64_t a = 0; a < size; a += a < split ? below : above) {
                chip.setProgress(int32_t(a * 100 / size), usbIndex);
                if (!UnlockDyb(uint32_t(a), usbIndex)) return false;
            }
        }
        say(u"Unlock finshed.");
        chip.setProgress(100, usbIndex);
        return true;
    }

    // Bit 0 of the fifth identification byte: the part has parameter sectors.
    static bool parameterSectors(int usbIndex)
    {
        std::vector<uint8_t> id(5);
        return ControlRegisterRead(0x9F, id, usbIndex) && (id[4] & 0x01);
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(CS25FLxxx);
KOVA_NOR_EXIT_EXPORT(CS25FLxxx);
KOVA_NOR_BLANKCHECK_EXPORT(CS25FLxxx);
