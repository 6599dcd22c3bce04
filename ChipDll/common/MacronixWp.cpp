/*
 * Reads the security register of Macronix serial flash to tell whether the chip protects blocks
 * individually or through status register masks, and carries out protection, unprotection and
 * range programming for the MX25R/MX25V family on that basis. The mode is read from the chip on
 * demand, while two pieces of state steer the unprotect path: whether the mode was shown to the
 * user, and the permission flag kept in the context. Both must be set, mode message first, before
 * the chip-wide unlock is sent. Otherwise protection goes through the masks or is refused.
 */
#include "kova/chipdrv/MacronixWp.h"

#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/QuadEnable.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace kova::chipdrv {

namespace {
constexpr uint8_t kReadSecurity = 0x2B;
}  // namespace

// Returns true only after a completed read; on a closed link or failed transfer, value keeps what
// the caller put there.
bool ReadMacronixSecurity(const SerialFlashFamily& family, uint8_t& value, int usbIndex)
{
    log_level_add_ascii(0, "%s::doRDSCUR(cSR,Index=%d)", family.className(), usbIndex);
    if (!CUSB_IsOpen(false)) return false;
    std::vector<uint8_t> answer(1);
    if (!ControlRegisterRead(kReadSecurity, answer, usbIndex)) return false;
    value = answer[0];
    log_level_add_ascii(0, "\t\tcSR=0x%x", value);
    return true;
}

bool TellMacronixWpMode(const SerialFlashFamily& family, int usbIndex)
{
    log_level_add_ascii(0, "%s::PrependWPModeInfo(Index=%d)", family.className(), usbIndex);
    uint8_t security = 0;
    // A register that cannot be read tells nothing: no mode is claimed.
    if (!ReadMacronixSecurity(family, security, usbIndex)) return false;
    // A single bit decides the mode, so other bits set in the register have no influence on the
    // message.
    if (security & kMacronixWpsel) {
        family.say(texts::kIndividualMode);
        family.say(texts::kIndividualAutoUnprotect);
    } else {
        family.say(texts::kNormalMode);
    }
    return true;
}

// The choice is stored in the context, not in the family object, and individualUnprotectAllowed()
// reads it back from there. With no context bound the request is dropped.
void StoreMacronixUnprotectWPMode(const SerialFlashFamily& family, bool enable)
{
    log_level_add_ascii(0, "%s::EnableUnprotectWPMode(boEnable=%s)", family.className(), BoolText(enable));
    if (CKovaContext* ctx = family.binding().context) ctx->serialFlash.EnableUnprotectWPMode = enable;
}

bool MacronixWpFamily::readSecurity(uint8_t& value, int usbIndex) const
{
    return ReadMacronixSecurity(*this, value, usbIndex);
}

bool MacronixWpFamily::individualMode(int usbIndex) const
{
    uint8_t security = 0;
    // The read must succeed before the bit is tested, so a failed read counts as "not individual"
    // and sends callers down the mask path.
    return readSecurity(security, usbIndex) && (security & kMacronixWpsel);
}

// Sets wpInfoShown_ after a successful read and never clears it here, so a later failed read does
// not withdraw an earlier message.
void MacronixWpFamily::prependWPModeInfo(int usbIndex)
{
    if (!exists()) return;
    // The individual path opens only when the user was told the mode.
    if (TellMacronixWpMode(*this, usbIndex)) wpInfoShown_ = true;
}

void MacronixWpFamily::enableUnprotectWPMode(bool enable)
{
    if (!exists()) return;
    StoreMacronixUnprotectWPMode(*this, enable);
}

bool MacronixWpFamily::isIndividualWPMode(int usbIndex)
{
    if (!exists()) return false;
    log_level_add_ascii(0, "%s::IsIndividualWPMode(Index=%d)", className(), usbIndex);
    return individualMode(usbIndex);
}

// Permission defaults to refusal: a missing context gives false just as a cleared flag does.
bool MacronixWpFamily::individualUnprotectAllowed() const
{
    const CKovaContext* ctx = binding().context;
    return ctx && ctx->serialFlash.EnableUnprotectWPMode;
}

}  // namespace kova::chipdrv

// ---------------------------------------------------------------------------
// MX25R / MX25V

namespace kova::chipdrv {

namespace {

using T = CSerialFlashCmdTable;
constexpr uint8_t kReadConfiguration = 0x15;
constexpr uint8_t kHighPerformance = 0x02;
constexpr uint8_t kGangUnlock = 0x98;
constexpr char16_t kConfigurationWrong[] = u"The configuration register does not read back as written.";

class MacronixRProtect final : public ProtectStep {
public:
    // Writes the configuration first, since the same command also rewrites the status register,
    // and only then handles protection. False means a configuration mismatch, a refusal or a
    // failed step.
    bool apply(const SerialFlashFamily& base, CKovaContext* ctx, bool protect, int usbIndex) override
    {
        // The cast is unchecked, so this step may only be attached to a MacronixRFamily, as that
        // class's constructor does.
        const auto& family = static_cast<const MacronixRFamily&>(base);
        log_level_add_ascii(0, "%s::ProtectBlock(m_c,bProtect=%s,Index=%d)", family.className(), BoolText(protect),
                            usbIndex);
        family.writeConfiguration(usbIndex);
        std::array<uint8_t, 2> configuration{};
        // Compares the whole second byte, not one bit: 0x02 passes, while 0x00 or 0x03 stops the
        // operation with a message.
        if (family.readConfiguration(configuration, usbIndex) && configuration[1] != kHighPerformance) {
            family.say(kConfigurationWrong);
            return false;
        }
        // The individual path opens only once the user was told the chip's mode.
        if (family.individualMode(usbIndex) && family.wpInfoShown()) {
            if (!family.individualUnprotectAllowed()) {
                ReportUnprotectRefused(family);
                return false;
            }
            if (protect) return true;
            // Serial flash ignores instructions that change its state unless write enable comes
            // immediately before, so nothing may be sent between these two lines.
            TQ_WREN(usbIndex);
            return Dev_SendOutOnlyInstruction({kGangUnlock}, usbIndex);
        }
        return masks_.apply(family, ctx, protect, usbIndex);
    }

private:
    MaskProtect masks_{kMacronixMasks, UnprotectFlag::FamilySerialFlashPart, false};
};

}  // namespace

MacronixRFamily::MacronixRFamily(const char* className, const char* writeName)
    : MacronixWpFamily({.className = className,
                        .commands = TemplateBytes({{&T::WREN, 0x06}}),
                        .shape = {.beforeRead = kObjectAndConnection,
                                  .batchErase = {kObjectAndConnection, Protection::Bracketed}}},
                       std::make_unique<MacronixRProtect>(), std::make_unique<StatusQuadEnable>()),
      writeName_(writeName)
{
}

bool MacronixRFamily::rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !range || !passes(kObjectAndConnection)) return false;
    // Quad programming follows the read flag in this family.
    return runProtected(Protection::Bracketed, ctx, usbIndex, [&] {
        return runWithQuad(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex, [&] { return programRange(ctx, *range, usbIndex); });
    });
}

bool MacronixRFamily::writeConfiguration(int usbIndex) const
{
    log_level_add_ascii(0, "%s::%s(Index=%d)", className(), writeName_, usbIndex);
    const CKovaContext* ctx = binding().context;
    if (!ctx || !CUSB_IsOpen(false) || !TQ_waitForWIP(usbIndex)) return false;
    // Status register 1 (protection, quad enable) and the first configuration byte
    // are written back as they are; only the performance bit is set.
    uint8_t status = 0;
    if (!TQ_ReadSR(&status, usbIndex)) return false;
    std::array<uint8_t, 2> configuration{};
    if (!readConfiguration(configuration, usbIndex)) configuration = {0x00, 0x00};
    if (!TQ_waitForWEL(usbIndex)) return false;
    // One write carries three data bytes: status, first configuration byte, performance byte.
    // Masking with ~0x03 drops the busy and write-enable-latch bits, which are chip state rather
    // than settings; a status of 0x42 goes out as 0x40.
    return Dev_SendOutOnlyInstruction(
        {ctx->bus(usbIndex).SerialFlashCmdTable.WRSR, uint8_t(status & ~0x03), configuration[0], kHighPerformance}, usbIndex);
}

// Fills both bytes together and only on success, so the caller's array is never half updated.
bool MacronixRFamily::readConfiguration(std::array<uint8_t, 2>& value, int usbIndex) const
{
    log_level_add_ascii(0, "%s::doRDCR2(cSR,Index=%d)", className(), usbIndex);
    if (!CUSB_IsOpen(false)) return false;
    std::vector<uint8_t> answer(2);
    if (!ControlRegisterRead(kReadConfiguration, answer, usbIndex)) return false;
    value = {answer[0], answer[1]};
    return true;
}

}  // namespace kova::chipdrv
