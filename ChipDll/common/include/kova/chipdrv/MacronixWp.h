// The Macronix families with two write-protect modes: the normal mode (block-protect
// bits) and the individual mode (WPSEL, bit 7 of the security register) in which
// every block has a lock bit of its own. The family reads the security register by
// a control request, tells the user which mode the chip is in, and takes the
// host's permission to lift individual locks. Export macro:
//
//   KOVA_MX_WPMODE_EXPORTS(F)   Chip_PrependWPModeInfo, Chip_EnableUnprotectWPMode,
//                               Chip_IsIndividualWPMode
//   KOVA_MX_WPMODE_EXPORTS_LOGGED(F, API)   the same, each logging its entry line
#pragma once
#include <atomic>

#include "kova/ChipExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/logsink.h"

namespace kova::chipdrv {

namespace texts {
inline constexpr char16_t kIndividualMode[] = u"Warning: Current working context: Write Protect mode is Individual WP mode";
inline constexpr char16_t kIndividualAutoUnprotect[] =
    u"The programmer will unprotect Individaul WP mode automatically when erase/program the flash. ";
inline constexpr char16_t kNormalMode[] = u"Current working context: Write Protect mode is Normals WP mode";
}  // namespace texts

// Block-protect masks of the normal mode.
inline constexpr ProtectMasks kMacronixMasks{.pmask = 0xBC, .keep = 0x43, .check = 0x0C};

// The steps every Macronix family with write-protect modes shares, for families
// built on other bases: doRDSCUR (false on a closed connection or a failed
// request), the texts of PrependWPModeInfo (false when the security register could
// not be read and nothing was told), and the host's permission stored in the
// family's context.
bool ReadMacronixSecurity(const SerialFlashFamily& family, uint8_t& value, int usbIndex);
bool TellMacronixWpMode(const SerialFlashFamily& family, int usbIndex);
void StoreMacronixUnprotectWPMode(const SerialFlashFamily& family, bool enable);
inline constexpr uint8_t kMacronixWpsel = 0x80;

class MacronixWpFamily : public SerialFlashFamily {
public:
    using SerialFlashFamily::SerialFlashFamily;

    // doRDSCUR: the security register; false on a closed connection or a failed request.
    bool readSecurity(uint8_t& value, int usbIndex) const;
    // True when the security register reads and shows WPSEL.
    bool individualMode(int usbIndex) const;

    void prependWPModeInfo(int usbIndex);
    void enableUnprotectWPMode(bool enable);
    bool isIndividualWPMode(int usbIndex);

    bool wpInfoShown() const { return wpInfoShown_; }
    // The serial-flash part's EnableUnprotectWPMode of the family's context.
    bool individualUnprotectAllowed() const;

private:
    std::atomic<bool> wpInfoShown_{false};
};

}  // namespace kova::chipdrv

#define KOVA_MX_WPMODE_EXPORTS(F) KOVA_MX_WPMODE_EXPORTS_LOGGED(F, nullptr)
// The same with each export's entry line, headed by the library's name `API`.
#define KOVA_MX_WPMODE_EXPORTS_LOGGED(F, API)                                                             \
    KOVA_CHIP_EXPORT void Chip_PrependWPModeInfo(int usbIndex)                                            \
    {                                                                                                     \
        if (const char* api = API)                                                                        \
            log_level_add_ascii(0, "%s void Chip_PrependWPModeInfo(int USBIndex=%d)", api, usbIndex);     \
        ::kova::chipdrv::TheFamily<F>().prependWPModeInfo(usbIndex);                                      \
    }                                                                                                     \
    KOVA_CHECK_CHIP_EXPORT(Chip_PrependWPModeInfo, Chip_PrependWPModeInfo_t);                             \
    KOVA_CHIP_EXPORT void Chip_EnableUnprotectWPMode(bool enable)                                         \
    {                                                                                                     \
        if (const char* api = API)                                                                        \
            log_level_add_ascii(0, "%s void Chip_EnableUnprotectWPMode(bool boEnable=%d)", api, int(enable)); \
        ::kova::chipdrv::TheFamily<F>().enableUnprotectWPMode(enable);                                    \
    }                                                                                                     \
    KOVA_CHECK_CHIP_EXPORT(Chip_EnableUnprotectWPMode, Chip_EnableUnprotectWPMode_t);                     \
    KOVA_CHIP_EXPORT bool Chip_IsIndividualWPMode(int usbIndex)                                           \
    {                                                                                                     \
        if (const char* api = API)                                                                        \
            log_level_add_ascii(0, "%s void Chip_IsIndividualWPMode(int USBIndex=%d)", api, usbIndex);    \
        return ::kova::chipdrv::TheFamily<F>().isIndividualWPMode(usbIndex);                              \
    }                                                                                                     \
    KOVA_CHECK_CHIP_EXPORT(Chip_IsIndividualWPMode, Chip_IsIndividualWPMode_t)

namespace kova::chipdrv {

// The MX25R / MX25V families: the configuration register is written at every
// protect step (high-performance mode, its second byte 0x02) and must read back so;
// quad I/O for programming follows the read flag. writeName is the log name of the
// configuration write ("doWRCR", "WRNVCR").
class MacronixRFamily : public MacronixWpFamily {
public:
    MacronixRFamily(const char* className, const char* writeName);

    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;

    // The configuration write keeping status register 1 and the first configuration
    // byte as they are; false when it cannot be sent or the status cannot be read.
    bool writeConfiguration(int usbIndex) const;
    // The two configuration bytes; false on a closed connection or a failed request.
    bool readConfiguration(std::array<uint8_t, 2>& value, int usbIndex) const;

private:
    const char* writeName_;
};

}  // namespace kova::chipdrv
