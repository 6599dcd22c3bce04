// Block-protection steps shared by several serial-flash families, and the texts
// every protect step shows the user.
#pragma once
#include "kova/chipdrv/SerialFlashFamily.h"

namespace kova::chipdrv {

namespace texts {
inline constexpr char16_t kBlocksProtected[] = u"Warning: Block(s) are protected";
inline constexpr char16_t kAutoUnprotectOff[] = u"Auto uprotect is disable!";
inline constexpr char16_t kAutoUnprotectHint[] = u"You may go to \" Config->Flash Options\" to enable unprotect. ";
inline constexpr char16_t kAutoUnprotectHintMiscellaneous[] =
    u"You may go to \" Config->Miscellaneous Settings->Flash Options\" to enable unprotect. ";
inline constexpr char16_t kUnprotecting[] = u"Unprotecting blocks...";
inline constexpr char16_t kUnprotectFinished[] = u"Unprotecting blocks finish...";
}  // namespace texts

// Where a family reads whether it may lift block protection by itself.
enum class UnprotectFlag : uint8_t {
    ExportChipPart,          // the chip part's ApplyUnProtectBlock of the export's context
    FamilySerialFlashPart,   // the serial-flash part's copy in the family object's context
};

// True when the family may lift block protection.
bool UnprotectAllowed(const SerialFlashFamily& family, CKovaContext* exportContext, UnprotectFlag flag);
// The refusal when it may not: the two texts.
void ReportUnprotectRefused(const SerialFlashFamily& family);

// Status bits of the step: PMASK means "blocks are protected"; KEEP is kept when
// the status is rewritten; CHECK must read back as written.
struct ProtectMasks {
    uint8_t pmask = 0x9C;
    uint8_t keep = 0x63;
    uint8_t check = 0x0C;
};

// When the closing text "Unprotecting blocks finish..." comes: after a write that
// lifted protection, or after every write that sets PMASK bits (the large families).
enum class FinishText : uint8_t { AfterUnprotect, AfterProtectingWrite };

// Protection by the block-protect bits of status register 1: unprotect writes the
// status with the PMASK bits cleared, protect with them set; the status is read
// back (up to 1000 re-reads while write-in-progress) and CHECK decides.
class MaskProtect : public ProtectStep {
public:
    MaskProtect(ProtectMasks masks, UnprotectFlag flag, bool logsItself = true,
                FinishText finish = FinishText::AfterUnprotect);
    bool apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect, int usbIndex) override;

protected:
    // The status that protects: the kept bits with the protect bits set.
    virtual uint8_t protectValue(uint8_t status) const;
    // Writes the new status (TQ_WriteSR); its result decides nothing, the read-back does.
    virtual void writeStatus(const SerialFlashFamily& family, uint8_t value, int usbIndex) const;
    const ProtectMasks& masks() const { return masks_; }
    // The entry log line ("C::ProtectBlock(m_c,bProtect=..,Index=..)" unless the
    // family logs itself).
    virtual void logEntry(const SerialFlashFamily& family, bool protect, int usbIndex);
    // After the write settled: the closing text as the FinishText rule says.
    virtual void reportWritten(const SerialFlashFamily& family, bool unprotecting, uint8_t written, int usbIndex);

private:
    ProtectMasks masks_;
    UnprotectFlag flag_;
    bool logsItself_;
    FinishText finish_;
};

// MaskProtect whose protect value leaves the status-register lock bit (7) alone:
// the block-protect bits of PMASK are set, nothing else.
class BlockBitsProtect : public MaskProtect {
public:
    using MaskProtect::MaskProtect;

protected:
    uint8_t protectValue(uint8_t status) const override;
};

// The mask steps by where their flag comes from, with the template's masks unless
// given: the chip part of the export's context, or the serial-flash part of the
// family object's context.
std::unique_ptr<ProtectStep> ChipPartMaskProtect(ProtectMasks masks = {});
std::unique_ptr<ProtectStep> SerialFlashPartMaskProtect(ProtectMasks masks = {});

// Reads the status until write-in-progress clears, waiting at most the chip record's
// Timeout; false when a read fails or the chip is still busy then. The last status
// read goes to status.
bool ReadStatusSettled(uint8_t& status, int usbIndex);

}  // namespace kova::chipdrv
