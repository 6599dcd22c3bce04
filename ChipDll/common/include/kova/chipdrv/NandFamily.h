// The SPI NAND driver frame: what every NAND family shares on top of ChipFamily.
//
// - the command bytes a NAND family writes into the context (get/set feature as the
//   status-register opcodes, transfer modes, program load 0x02, read 0x0B, block
//   erase 0xD8, and the record's address, column and dummy bytes);
// - per-programmer state (the selected die and the driver's copy of the
//   IC-information block), so that sites served by one library do not share it;
// - the register steps: ProtectBlock, EnableInternalECC, DisableContinueRead,
//   DieSelect, the configuration and die-select register access, SendWriteEnable and
//   the library's transfer lock;
// - the programmer's jobs: the IC-information download, the chip erase and the
//   bad-block scan (die by die for stacked parts);
// - the page streams of read, program, verify and blank check: run units, a split
//   at the die boundary of stacked parts, row addresses, the bad-block test,
//   progress, ECC-parity masking and the CRC-32 compare.
//
// A family gives its traits (class name, command bytes, its IC-block variant, how
// its own program and read cut a range) and its part rules (die count and die
// selection, which parts read continuously or need no quad bit, how the record
// follows a setting), and overrides the export bodies or steps it does otherwise.
// NandExports.h holds the export-table macros.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kova/chipdrv/ChipFamily.h"
#include "kova/lib/NandLink.h"

namespace kova::chipdrv {

struct NandTraits {
    const char* className;
    uint8_t statusRead = 0x0F;   // command table entries 0 and 2
    uint8_t statusWrite = 0x1F;
    uint8_t modeWrite = 1;
    uint8_t modeRead = 2;
    chiplink::nand::IcBlockVariant ic{};  // how the family's IC-information block differs
    bool scanStoresFailedList = false;    // a scan without a table still stores what it found
    // The own bulk program: MT29F selects die 0 first and programs a range over the
    // chip's middle in two passes whatever the part; how the range is cut into units.
    bool programFromDieZero = true;
    bool programInTwoPasses = true;
    chiplink::nand::UnitSplit programUnits = chiplink::nand::UnitSplit::BySize;
    chiplink::nand::UnitSplit readUnits = chiplink::nand::UnitSplit::BySize;
    // The own bulk read: run units of a range cut into several carry the main areas
    // only when the image has none and the hex editor is closed.
    bool readMainOnlyUnits = false;
};

class NandFamily : public ChipFamily {
public:
    explicit NandFamily(NandTraits traits);

    // Chip_getClassName of a NAND family: a record without page, spare or block
    // size is refused with a message before anything divides by them; then the
    // family adapts the record (adaptRecord) and the frame binds it.
    uintptr_t bind(CKovaContext* ctx, memory_id* chip, MessageCallback callback, uintptr_t site = 0);

    // Export bodies (NandExports.h forwards to them).
    virtual bool startOfOperation(int usbIndex);
    virtual bool endOfOperation() { return true; }
    virtual bool beforeRead(CKovaContext* ctx, int usbIndex);
    virtual bool afterRead(CKovaContext*, int) { return true; }
    virtual bool rangeRead(CKovaContext* ctx, int imgCnt, int usbIndex);
    virtual bool rangeVerify(CKovaContext* ctx, int imgCnt, int usbIndex);
    virtual bool rangeProgram(CKovaContext* ctx, CAddressRange* range, int imgCnt, int usbIndex);
    virtual bool rangeBlankCheck(CKovaContext* ctx, CAddressRange* range, int usbIndex);
    virtual bool chipErase(CKovaContext* ctx, int usbIndex);
    virtual bool batchErase(CKovaContext* ctx, std::vector<uint32_t>* blocks, int usbIndex);
    virtual bool downloadICInfoExport(CKovaContext* ctx, bool isEraseCmd, bool isAfterDLPrj, int imgCnt, int usbIndex);
    virtual bool scanBadBlockExport(CKovaContext* ctx, int imgCnt, int usbIndex);
    virtual int32_t spareAreaSizeInBytes();
    virtual int32_t chipSizeInBytes();
    virtual bool enableInternalEccExport(CKovaContext* ctx, int usbIndex);

    // Register steps.
    bool protectBlock(bool permission, int usbIndex);
    bool enableInternalECC(bool enable, int usbIndex);
    bool disableContinueRead(int usbIndex);
    bool dieSelect(unsigned die, int usbIndex);
    bool writeConfig(uint8_t value, int usbIndex);
    bool readConfig(uint8_t& value, int usbIndex);
    bool writeDieSelect(uint8_t value, int usbIndex);
    bool readDieSelect(uint8_t& value, int usbIndex);
    bool sendWriteEnable(int usbIndex);
    // Quad bit 0x01 of the configuration register around a quad transfer (`flag`:
    // the context asks for quad); parts that keepQuadUntouched are left alone.
    bool enableQuadIO(bool on, bool flag, int usbIndex);

    // Makes `die` the one that answers (MT29F8G: feature register D0 by dieSelect).
    virtual bool selectDie(unsigned die, int usbIndex) { return dieSelect(die, usbIndex); }
    // Runs a register step on each die of a stacked part (ending on die 0), or once.
    bool onEveryDie(int usbIndex, const std::function<bool()>& step);

    // The programmer's jobs.
    bool downloadICInfo(bool isEraseCmd, bool isAfterDLPrj, int imgCnt, int usbIndex);
    bool eraseChip(int usbIndex);
    // The programmer's erase of the die the chip has selected, as the families
    // without die handling of their own run it (the caller unprotects first).
    bool eraseSelectedDie(int usbIndex);
    bool scanBadBlock(int usbIndex);

    // Page streams.
    bool bulkPipeRead(uint8_t modeRead, uint8_t readCom, int imgCnt, int usbIndex);
    bool bulkPipeProgram(const CAddressRange& range, uint8_t modeWrite, uint8_t writeCom, int imgCnt, int usbIndex);
    bool bulkPipeVerify(uint8_t modeRead, uint8_t readCom, int imgCnt, int usbIndex);
    bool bulkPipeBlankCheck(const CAddressRange& range, uint8_t readCom, int usbIndex);

    // Dies behind the chip select (2 for stacked parts) and the size the
    // IC-information block describes (one die's).
    virtual unsigned dies(const memory_id&) const { return 1; }
    virtual uint32_t icChipSize(const memory_id& chip) const { return chip.ChipSizeInByte / dies(chip); }
    // Parts whose configuration register can hold continuous read.
    virtual bool readsContinuously(const memory_id&) const { return false; }
    // Parts whose quad transfers need no quad bit (W25N).
    virtual bool keepsQuadUntouched(const memory_id&) const { return false; }

    // Test access: the selected die and the IC-information copy of a programmer.
    unsigned selectedDie(int usbIndex);
    std::optional<wire::NandIcBlock> icBlock(int usbIndex);

protected:
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const override;
    // Changes the host's record as the family needs (sizes that follow a setting).
    virtual void adaptRecord(CKovaContext&, memory_id&) {}
    // Run before each run unit of a read cut into several.
    virtual void beforeReadUnit(int) {}
    bool bound(CKovaContext*& ctx, const memory_id*& chip) const;
    // A page stream of this family: stretches cut at `split`, each put on its die.
    chiplink::nand::Transfer transfer(CKovaContext& ctx, const memory_id& chip, int usbIndex, uint32_t split,
                                      std::shared_ptr<bool> dieKnown);
    std::timed_mutex& transferLock() { return transferLock_; }
    const NandTraits& traits() const { return traits_; }

    struct Site {
        unsigned die = 0;
        wire::NandIcBlock icBlock;
    };
    Site* site(int usbIndex) { return sites_.at(usbIndex); }

private:
    NandTraits traits_;
    PerProgrammer<Site> sites_;
    std::timed_mutex transferLock_;
};

}  // namespace kova::chipdrv
