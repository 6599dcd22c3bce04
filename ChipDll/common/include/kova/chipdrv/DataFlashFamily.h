// The DataFlash (AT45DB) driver: pages whose size the chip reports in its status
// register (read by 0xD7), the page mode that decides the programmer's write mode
// and the transfer units, chip erase as sector erases (0x7C) laid out by chip size,
// whole-page programming through the programmer's DataFlash page write, and
// sector protection switched by the chip's command sequences. The two DataFlash
// plug-ins declare their differences in DataFlashTraits.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>

#include "kova/chipdrv/ProtectSteps.h"
#include "kova/chipdrv/SerialFlashFamily.h"

namespace kova::chipdrv {

// One page mode; the mode code is also the programmer's write mode (modeWrite).
struct DataFlashMode {
    uint8_t code = 0;
    uint32_t pageSize = 0;
    uint32_t offsetMask = 0;  // of the in-page offset in the page-address form
    uint32_t chipSize = 0;    // bytes in this mode
    uint32_t eraseEnd = 0;    // end of the addresses the chip erase covers
};

struct DataFlashTraits {
    const char* className;
    // UniqueIDs of the parts with 512/528-byte pages.
    uint32_t midPageIds[2];
    // The UniqueID of the part with 1024/1056-byte pages; 0: none (such a part
    // falls to 256/264-byte pages).
    uint32_t largePageId = 0;
    // Where the automatic-unprotect flag comes from.
    UnprotectFlag unprotectFlag;
    // The own read (file names made unique, 512-byte units) instead of chiplink's.
    bool ownRead = false;
    // The page mode is read again before each program.
    bool redetectBeforeProgram = false;
    // Write-enable wait: the protect bit must read clear within this many status
    // reads (0: within kWriteEnableBudget, paced).
    int writeEnableReads = 0;
    // Chip_WriteSR needs the family object.
    bool writeSRNeedsObject = false;
};

// The page mode of a status byte for a chip record; chipSize and eraseEnd follow
// from the record's ChipSizeInByte.
DataFlashMode ChooseDataFlashMode(const DataFlashTraits& traits, const memory_id& chip, uint8_t status);

// The chip erase of a chip size: sections of `first` from 0 up to firstEnd, then
// sections of secondStart from secondStart up to the mode's eraseEnd. Empty
// (firstEnd 0) for a size the table does not know.
struct DataFlashErasePlan {
    uint32_t firstEnd = 0;
    uint32_t first = 0;
    uint32_t secondStart = 0;
};
DataFlashErasePlan DataFlashErasePlanOf(uint32_t chipSize);

class DataFlashFamily : public SerialFlashFamily {
public:
    explicit DataFlashFamily(DataFlashTraits traits);

    // The status byte by 0xD7; false when the connection is closed or a request fails.
    bool readStatus(uint8_t& status, int usbIndex) const;
    // The page mode of the chip last bound (the exports without a programmer
    // index report it), or of programmer usbIndex's chip: each programmer's chip
    // may sit in its own page mode.
    DataFlashMode mode() const;
    DataFlashMode mode(int usbIndex) const;

    int32_t chipSizeInBytes() const;
    int32_t pageSizeInBytes() const;
    void prependPageModeInfo() const;
    void prependPageModeInfo(int usbIndex) const;
    bool validateAddr(uint32_t address) const;

    bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    // Unprotect, program, then the protect step as is_ProtectAfterOperation asks,
    // also after a failed program.
    bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex) override;
    bool readSR(uint8_t* value, int usbIndex) override;
    bool writeSR(uint8_t value, int usbIndex) override;

    // Steps shared with the protect step.
    bool waitReady(int usbIndex) const;
    const DataFlashTraits& traits() const { return traits_; }

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const override;
    bool eraseChip(CKovaContext* ctx, int usbIndex) override;
    bool programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex) override;

private:
    bool waitWriteEnabled(int usbIndex) const;
    bool eraseSections(uint32_t from, uint32_t to, uint32_t section, int usbIndex) const;
    bool readOwn(CKovaContext& ctx, const CAddressRange& range, int usbIndex) const;
    // The page mode the chip reports now; nullopt when its status cannot be read.
    std::optional<DataFlashMode> detect(int usbIndex) const;

    DataFlashTraits traits_;
    mutable std::mutex modeMutex_;
    mutable DataFlashMode mode_;
    mutable PerProgrammer<DataFlashMode> modes_;
};

// Sector protection of a DataFlash: the enable and disable sequences (3D 2A 7F A9 /
// 9A), the protect bit (status bit 1) read back afterwards.
class DataFlashProtect : public ProtectStep {
public:
    bool apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect, int usbIndex) override;
};

}  // namespace kova::chipdrv

// The DataFlash plug-ins' exports beyond the serial-flash ones.
#define KOVA_DATAFLASH_EXPORTS(F)                                                                                  \
    KOVA_CHIP_EXPORT int32_t Chip_GetChipSizeInBytes() { return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().chipSizeInBytes(); }); } \
    KOVA_CHECK_CHIP_EXPORT(Chip_GetChipSizeInBytes, Chip_GetChipSizeInBytes_t);                                    \
    KOVA_CHIP_EXPORT int32_t Chip_GetPageSizeInBytes() { return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().pageSizeInBytes(); }); } \
    KOVA_CHECK_CHIP_EXPORT(Chip_GetPageSizeInBytes, Chip_GetPageSizeInBytes_t);                                    \
    KOVA_CHIP_EXPORT void Chip_PrependPageModeInfo(int) { ::kova::chipdrv::GuardedExport(__func__, [] { ::kova::chipdrv::TheFamily<F>().prependPageModeInfo(); }); } \
    KOVA_CHECK_CHIP_EXPORT(Chip_PrependPageModeInfo, Chip_PrependPageModeInfo_t);                                  \
    KOVA_CHIP_EXPORT bool Chip_ValidateAddr(uint32_t address)                                                      \
    {                                                                                                              \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().validateAddr(address); });                                              \
    }                                                                                                              \
    KOVA_CHECK_CHIP_EXPORT(Chip_ValidateAddr, Chip_ValidateAddr_t)
