// chipdrv_26vfxxc: SST26VF/WF parts. Blocks are protected by the block-protection
// register, not by status bits: the protect step lifts every block's lock with the
// global unlock (write enable, 0x98) and locks them again by writing the register's
// power-up value. Sector lists are erased by the driver itself, the mixed blocks of
// the first and last 64 KB as one 32 KB and four 8 KB erases.
#include <algorithm>

#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/NorExports.h"
#include "kova/chipdrv/ProtectSteps.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

// Busy (bit 7, beside bit 0) and WPLD (bit 4): the register is locked down.
constexpr uint8_t kProtectedBits = 0x90;
constexpr uint8_t kLockDown = 0x10;
constexpr uint8_t kGlobalUnlock = 0x98, kReadBpr = 0x72, kWriteBpr = 0x42;
constexpr uint32_t k64K = 0x10000;
constexpr char16_t kLockedDown[] = u"Block protection is locked down until the chip's power is switched off.";

// The block-protection register's power-up value, first byte first: every block
// write-locked, none read-locked. Its 16 most significant bits are the read-lock
// and write-lock pairs of the eight 8 KB blocks (read lock first); one write-lock
// bit follows for each other block.
std::vector<uint8_t> PowerUpProtection(uint32_t chipSize)
{
    const size_t bits = 16 + (chipSize >= 4 * k64K ? chipSize / k64K : 0);
    std::vector<uint8_t> bytes((bits + 7) / 8, 0);
    const size_t lead = bytes.size() * 8 - bits;
    for (size_t i = 0; i < bits; ++i)
        if (i >= 16 || i % 2 == 1) bytes[(lead + i) / 8] |= uint8_t(0x80 >> ((lead + i) % 8));
    return bytes;
}

class GlobalBlockUnlock final : public ProtectStep {
public:
    bool apply(const SerialFlashFamily& family, CKovaContext* ctx, bool protect, int usbIndex) override
    {
        log_level_add_ascii(0, "C26VFxxC::ProtectBlock(m_c,bProtect=%s,Index=%d)", BoolText(protect), usbIndex);
        if (protect) return lockAll(family, usbIndex);
        uint8_t status = 0;
        TQ_ReadSR(&status, usbIndex);
        const bool flagged = status & kProtectedBits;
        if (flagged) family.say(texts::kBlocksProtected);
        const bool allowed = ctx && ctx->chip.ApplyUnProtectBlock;
        if (!allowed && flagged) {
            ReportUnprotectRefused(family);
            return false;
        }
        if (flagged) family.say(texts::kUnprotecting);
        TQ_WREN(usbIndex);
        Dev_SendOutOnlyInstruction({kGlobalUnlock}, usbIndex);
        uint8_t readBack = 0;
        if (!ReadStatusSettled(readBack, usbIndex)) return false;
        if (flagged) family.say(texts::kUnprotectFinished);
        // A locked-down register ignores the unlock: that is no success.
        if (readBack & kLockDown) family.say(kLockedDown);
        return (readBack & kProtectedBits) == 0;
    }

private:
    // Every block write-locked again, as after power-up; the register read back decides.
    static bool lockAll(const SerialFlashFamily& family, int usbIndex)
    {
        const memory_id* chip = family.binding().chip;
        if (!chip) return false;
        std::vector<uint8_t> value = PowerUpProtection(chip->ChipSizeInByte);
        std::vector<uint8_t> write{kWriteBpr};
        write.insert(write.end(), value.begin(), value.end());
        if (!TQ_waitForWEL(usbIndex) || !Dev_SendOutOnlyInstruction(write, usbIndex)) return false;
        std::vector<uint8_t> readBack(value.size());
        return TQ_waitForWIP(usbIndex) && ControlRegisterRead(kReadBpr, readBack, usbIndex) && readBack == value;
    }
};

class C26VFxxC final : public SerialFlashFamily {
public:
    C26VFxxC()
        : SerialFlashFamily({.className = "C26VFxxC",
                             .commands = {{&T::RDSR, 0x05}, {&T::WRSR, 0x01}, {&T::chipErase, 0xC7},
                                          {&T::modeWrite, 1}, {&T::modeRead, 1}, {&T::WREN, 0x06},
                                          {&T::blockErase, 0xD8}, {&T::WriteCom, 0x02}}},
                            std::make_unique<GlobalBlockUnlock>())
    {
    }

    bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection)) return false;
        const uint8_t opcode = ctx->bus(usbIndex).SerialFlashCmdTable.blockErase;
        if (opcode == 0) return true;
        if (!protectBlock(usbIndex, ctx, false)) return false;
        log_level_add_ascii(0, "C26VFxxC::BatchErase(vAddrs,Index=%d)", usbIndex);
        if (!sectorStarts) return true;
        const uint32_t last = lastBlockStart();
        for (uint32_t a : *sectorStarts) {
            std::vector<uint32_t> erases{a};
            if (a == 0) erases = {0x0000, 0x2000, 0x4000, 0x6000, 0x8000};
            else if (a == last) erases = {a, a + 0x8000, a + 0xA000, a + 0xC000, a + 0xE000};
            for (uint32_t e : erases)
                if (!TQ_waitForWEL(usbIndex) || !ControlInstruction(AddressedInstruction(opcode, e, 3), usbIndex) ||
                    !TQ_waitForWIP(usbIndex))
                    return false;
        }
        return true;
    }

    bool writeSR(uint8_t value, int usbIndex) override
    {
        if (!passes(kObject)) return false;
        log_level_add_ascii(0, "C26VFxxC::doWRSR(cSR=0x%x,Index=%d)", value, usbIndex);
        const CKovaContext* ctx = binding().context;
        if (!ctx || !CUSB_IsOpen(false) || !TQ_waitForWIP(usbIndex)) return false;
        return Dev_SendOutOnlyInstruction({ctx->bus(usbIndex).SerialFlashCmdTable.WRSR, value}, usbIndex);
    }

private:
    // The start of the last block of the record; a record without a block size has
    // the family's 64 KB blocks.
    uint32_t lastBlockStart() const
    {
        const memory_id* chip = binding().chip;
        if (!chip) return 0;
        const uint32_t block = chip->BlockSizeInByte ? chip->BlockSizeInByte : k64K;
        return (chip->ChipSizeInByte / block - 1) * block;
    }
};

}  // namespace

KOVA_NOR_COMMON_EXPORTS(C26VFxxC);
KOVA_NOR_EXIT_EXPORT(C26VFxxC);
KOVA_NOR_BLANKCHECK_EXPORT(C26VFxxC);
