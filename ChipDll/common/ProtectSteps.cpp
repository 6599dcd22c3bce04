/*
 * Sets or clears block protection in a serial flash status register through bit masks.
 * MaskProtect::apply reads the status, checks the user's permission, writes the new value, waits
 * until the chip is idle and compares the read-back. The value for protecting comes from
 * protectValue, which BlockBitsProtect replaces so that the lock bit is not added.
 */
#include "kova/chipdrv/ProtectSteps.h"

#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"

namespace kova::chipdrv {

namespace {
constexpr uint8_t kWriteInProgress = 0x01;
constexpr uint8_t kStatusLock = 0x80;
}  // namespace

bool UnprotectAllowed(const SerialFlashFamily& family, CKovaContext* exportContext, UnprotectFlag flag)
{
    // A missing context counts as no permission, here and in the branch below.
    if (flag == UnprotectFlag::ExportChipPart) return exportContext && exportContext->chip.ApplyUnProtectBlock;
    const CKovaContext* own = family.binding().context;
    return own && own->serialFlash.ApplyUnProtectBlock;
}

void ReportUnprotectRefused(const SerialFlashFamily& family)
{
    family.say(texts::kAutoUnprotectOff);
    family.say(texts::kAutoUnprotectHint);
}

bool ReadStatusSettled(uint8_t& status, int usbIndex)
{
    TQ_ReadSR(&status, usbIndex);  // the first read's result decides nothing
    if (!(status & kWriteInProgress)) return true;
    // Waited for within the chip record's Timeout: a chip still busy then has not
    // taken the write, and the step fails.
    return TQ_waitForWIP(usbIndex) && TQ_ReadSR(&status, usbIndex) && !(status & kWriteInProgress);
}

MaskProtect::MaskProtect(ProtectMasks masks, UnprotectFlag flag, bool logsItself, FinishText finish)
    : masks_(masks), flag_(flag), logsItself_(logsItself), finish_(finish)
{
}

void MaskProtect::writeStatus(const SerialFlashFamily&, uint8_t value, int usbIndex) const
{
    TQ_WriteSR(value, usbIndex);
}

void MaskProtect::logEntry(const SerialFlashFamily& family, bool protect, int usbIndex)
{
    if (logsItself_)
        log_level_add_ascii(0, "%s::ProtectBlock(m_c,bProtect=%s,Index=%d)", family.className(), BoolText(protect),
                            usbIndex);
}

void MaskProtect::reportWritten(const SerialFlashFamily& family, bool unprotecting, uint8_t written, int)
{
    // With AfterProtectingWrite the text follows the protection bits in the written byte;
    // otherwise it follows whether protection was being cleared. It is shown before apply compares
    // the read-back.
    const bool finished =
        finish_ == FinishText::AfterProtectingWrite ? (written & masks_.pmask) != 0 : unprotecting;
    if (finished) family.say(texts::kUnprotectFinished);
}

uint8_t MaskProtect::protectValue(uint8_t status) const { return uint8_t((status & masks_.keep) | masks_.pmask); }

bool MaskProtect::apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect, int usbIndex)
{
    logEntry(family, protect, usbIndex);
    // A chip already in the wanted state is not written, and permission is not asked for.
    if (TQ_is_protectbits_set(usbIndex) == protect) return true;

    uint8_t status = 0;
    TQ_ReadSR(&status, usbIndex);
    const bool blocksProtected = status & masks_.pmask;
    if (blocksProtected) family.say(texts::kBlocksProtected);
    const bool allowed = UnprotectAllowed(family, exportContext, flag_);
    // Set protection bits without permission stop the step whichever direction was asked for,
    // before anything is written.
    if (!allowed && blocksProtected) {
        ReportUnprotectRefused(family);
        return false;
    }
    const bool unprotecting = allowed && blocksProtected;
    if (unprotecting) family.say(texts::kUnprotecting);

    // With keep 0x82 and pmask 0x1C, status 0x9E becomes 0x82 when unprotecting, and 0x82 becomes
    // 0x9E when protecting.
    const uint8_t written = protect ? protectValue(status) : uint8_t(status & masks_.keep);
    writeStatus(family, written, usbIndex);
    uint8_t readBack = 0;
    if (!ReadStatusSettled(readBack, usbIndex)) return false;
    reportWritten(family, unprotecting, written, usbIndex);
    // Only the bits in check count: with check 0x1C, a written 0x00 passes when read back as 0x02
    // and fails as 0x04.
    return ((readBack ^ written) & masks_.check) == 0;
}

std::unique_ptr<ProtectStep> ChipPartMaskProtect(ProtectMasks masks)
{
    return std::make_unique<MaskProtect>(masks, UnprotectFlag::ExportChipPart);
}

std::unique_ptr<ProtectStep> SerialFlashPartMaskProtect(ProtectMasks masks)
{
    return std::make_unique<MaskProtect>(masks, UnprotectFlag::FamilySerialFlashPart);
}

uint8_t BlockBitsProtect::protectValue(uint8_t status) const
{
    // A pmask of 0xBC adds only 0x3C. Bit 7 stays set only if the status had it and keep covers
    // it.
    return uint8_t((status & masks().keep) | (masks().pmask & ~kStatusLock));
}

}  // namespace kova::chipdrv
