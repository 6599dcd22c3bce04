/*
 * Adapts the shared quad and protect steps to chips whose quad bit sits in a configuration
 * register and whose sectors may carry DYB locks. Quad enabling is StatusQuadEnable with a
 * configuration read chosen by the caller and a write that carries status register 1 along. An
 * unprotect may walk the DYB locks before the mask step runs.
 */
#include "kova/chipdrv/SpansionSteps.h"

#include "kova/chipdrv/ControlRegisters.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"

namespace kova::chipdrv {

namespace {

constexpr uint8_t kReadConfiguration = 0x35;
constexpr uint8_t kDybWrite = 0xE1;
constexpr uint8_t kConfigurationQuad = 0x02;

// The configuration register written after status register 1 as it stands.
bool WriteConfiguration(unsigned char value, int usbIndex)
{
    uint8_t status = 0;
    // Status register 1 is read first because the two-byte write replaces it as well: status 0x1C
    // and value 0x02 go out as 0x1C02. A failed read stops the write, which would otherwise put
    // zero into status register 1.
    return TQ_ReadSR(&status, usbIndex) && TQ_Write2SR(uint16_t(status << 8 | value), usbIndex);
}

}  // namespace

bool ReadConfigurationByRequest(unsigned char* value, int usbIndex)
{
    std::vector<uint8_t> answer(1);
    if (!value || !ControlRegisterRead(kReadConfiguration, answer, usbIndex)) return false;
    *value = answer[0];
    return true;
}

bool ReadConfigurationBySr2(unsigned char* value, int usbIndex) { return TQ_ReadSR2(value, usbIndex); }

std::unique_ptr<QuadStep> ConfigurationQuadEnable(bool (*read)(unsigned char*, int))
{
    return std::make_unique<StatusQuadEnable>(StatusQuadEnable::Register{read, WriteConfiguration, kConfigurationQuad});
}

bool UnlockDyb(uint32_t address, int usbIndex)
{
    if (!TQ_waitForWEL(usbIndex)) return false;
    std::vector<uint8_t> bytes = AddressedInstruction(kDybWrite, address, 4);
    bytes.push_back(0xFF);
    // A lost DYB write shows when the erase or program meets its sector.
    Dev_SendOutOnlyInstruction(bytes, usbIndex);
    return true;
}

bool IsSecurePart(const SerialFlashFamily& family)
{
    const memory_id* chip = family.binding().chip;
    // A family with no chip bound counts as not secure, and the match is case-sensitive.
    return chip && chip->TypeName.find(u"Secure") != std::u16string::npos;
}

SpansionProtect::SpansionProtect(ProtectMasks masks, std::function<bool(const SerialFlashFamily&, int)> walkDyb)
    : masks_(masks, UnprotectFlag::FamilySerialFlashPart, false), walkDyb_(std::move(walkDyb))
{
}

bool SpansionProtect::apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect, int usbIndex)
{
    log_level_add_ascii(0, "%s::ProtectBlock(bProtect=%s,Index=%d)", family.className(), BoolText(protect), usbIndex);
    // walkDyb_ is tested because calling an empty std::function throws.
    if (!protect && walkDyb_ && IsSecurePart(family)) walkDyb_(family, usbIndex);
    return masks_.apply(family, exportContext, protect, usbIndex);
}

}  // namespace kova::chipdrv
