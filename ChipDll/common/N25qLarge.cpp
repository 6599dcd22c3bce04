#include "kova/chipdrv/N25qLarge.h"

#include <array>

#include "kova/UsbTypes.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/Delay.h"

namespace kova::chipdrv {

namespace {
using T = CSerialFlashCmdTable;
constexpr uint8_t kWrear = 0xC5;
}  // namespace

N25qLargeFamily::N25qLargeFamily(const char* className, unsigned dieCount)
    : LargeFlashFamily({.className = className,
                        .commands = {{&T::RDSR, 0x05},
                                     {&T::WRSR, 0x01},
                                     {&T::chipErase, 0xC4},
                                     {&T::modeWrite, 0x0C},
                                     {&T::modeRead, 0x01},
                                     {&T::blockErase, 0xD8},
                                     {&T::WriteCom, 0x02},
                                     {&T::ReadCom, 0x03}},
                        .readUnit = 0x10000,
                        .programUnit = 0x100,
                        .dieCount = dieCount})
{
}

bool N25qLargeFamily::waitForFSR(int usbIndex) { return WaitForFlagStatusReady(*this, usbIndex); }

bool N25qLargeFamily::Enable4ByteAddrMode(bool enable, int usbIndex)
{
    return Enable4ByteModeByFlagStatus(*this, enable, usbIndex);
}

bool N25qLargeFamily::WREAR(uint8_t value, int usbIndex)
{
    log_level_add_ascii(0, "%s::WREAR(cSR=%d,Index=%d)", className(), value, usbIndex);
    return WriteAddressRegister(kWrear, value, usbIndex);
}

bool N25qLargeFamily::unlockNonvolatileLockBits(int usbIndex)
{
    log_level_add_ascii(0, "%s::unlockNonvolatileLockBits(Index=%d)", className(), usbIndex);
    return UnlockNonvolatileLockBits(usbIndex);
}

std::optional<uint16_t> N25qLargeFamily::supplyCode() const
{
    const CKovaContext* ctx = binding().context;
    const memory_id* chip = binding().chip;
    if (!ctx || !chip) return std::nullopt;
    const int32_t applied = ctx->power.Misc_Vcc ? ctx->power.Misc_Vcc : ctx->power.currentVcc;
    if (applied > 0 && applied <= 0xFFFF) return uint16_t(applied);
    constexpr std::array<std::pair<std::u16string_view, uint16_t>, 3> kTexts{
        {{u"3.3", 16}, {u"2.5", 17}, {u"1.8", 18}}};
    std::optional<uint16_t> code;
    for (const auto& [text, value] : kTexts) {
        if (chip->Voltage.find(text) == std::u16string::npos) continue;
        if (code) return std::nullopt;  // a wide-range part: which one is the host's to say
        code = value;
    }
    return code;
}

bool N25qLargeFamily::SetVccPower(uint16_t code, int usbIndex)
{
    log_level_add_ascii(0, "%s::SetVccPower(v=0x%x,Index=%d)", className(), code, usbIndex);
    CNTRPIPE_RQ rq;
    rq.Request = CNTRPIPE_RQ::REQ_SET_VCC;
    rq.Value = code;
    rq.Index = 0;
    rq.Length = 0;
    rq.Direction = CNTRPIPE_RQ::DIR_OUT;
    if (!CUSB_OutCtrlRequest(rq, {}, usbIndex)) return false;
    if (code) platform::DelayMs(200);
    return true;
}

}  // namespace kova::chipdrv
