// The working context: everything an operation needs, shared in place by the
// engine, the chip-driver and page plug-ins and the programmer libraries.
// Members keep their declaration order; the layout follows from this compiler.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kova/AddressRange.h"
#include "kova/AtomicField.h"
#include "kova/ChipRecord.h"

namespace Context {

// Number of per-programmer slots in every per-index array.
constexpr int kMaxProgrammers = 128;

enum STARTUP_MODE : int32_t {
    STARTUP_APPLI_TQ_1 = 0,  // application memory 1
    STARTUP_APPLI_TQ_2 = 2,  // application memory 2
    STARTUP_SOCKET = 3,      // the socket
};

template <class T>
using PerIndex = std::array<T, kMaxProgrammers>;

struct CFileContext {
    uint32_t checksum = 0;           // byte sum of the image as loaded
    uint32_t checksumChipSize = 0;   // byte sum of the image padded to the chip size
    uint32_t crc32 = 0;
    uint32_t crc32ChipSize = 0;
    uint32_t size = 0;               // image size in bytes, 0 when nothing is loaded
    std::vector<uint32_t> nand_size;
    std::vector<uint32_t> nand_checksum;
    std::vector<uint32_t> nand_checksumPadded;
    std::vector<uint32_t> nand_crc32;
    std::vector<uint32_t> nand_crc32Padded;
    int32_t fillCharacter = 0xFF;    // low byte fills the gaps an image file leaves
    std::u16string CurrentFileInBuffer;
    std::u16string CurrentFileInBufferFormat;
    std::vector<std::u16string> nand_imageNames;
    std::u16string nand_partitionFile;
    std::u16string LastLoadedFile;
    std::u16string LastLoadedFileFormat;  // "RawBin", "IntelHex", "MotorolaS19" or "ROM"
    bool TruncateToFit = false;
    bool is_ZeroBlank = false;
    bool EraseBeforeLoad = false;     // the production image dialog's erase option
    std::vector<uint32_t> nand_startBlock;
    std::vector<uint32_t> nand_blockCount;
    std::vector<uint32_t> nand_endBlock;  // last block of each partition (partition tables)
    std::vector<uint32_t> reserved180;
    std::vector<bool> nand_SpareAreaUseFile;
    uint32_t nand_imageCount = 0;
    uint32_t nand_partitionCount = 0;
    bool nand_UsePartitionFile = false;
    std::vector<bool> nand_imageOverBadBlocks;
    bool nand_skipBadBlocks = false;
    std::vector<uint32_t> nand_partitionA;
    std::vector<uint32_t> nand_partitionB;
    std::vector<uint32_t> nand_partitionC;
    std::vector<uint32_t> nand_guardA;   // first block of guarded area g
    std::vector<uint32_t> nand_guardB;   // last block of guarded area g (included)
    std::vector<uint32_t> nand_guardC;   // most bad blocks allowed in guarded area g
    uint32_t nand_guardValue = 0;        // number of guarded areas
    bool nand_ECCProtectProtect = true;
    // Per image, as the NAND bad-block page sets them: ECC data layout (0-3 "Mode0"
    // to "Mode3", 4 with the chip's internal ECC), data-unit bytes, most error bits
    // per unit. The NAND verify with internal ECC off judges pages by them.
    std::vector<uint32_t> nand_EccDataLayout;
    std::vector<uint32_t> nand_DataUnitSize;
    std::vector<uint32_t> nand_MaxErrorBit;
};

struct CPowerContext {
    // Vcc codes: 16 = 3.3 V, 17 = 2.5 V, 18 = 1.8 V, 19 = 1.2 V, other = millivolts.
    int32_t Misc_Vcc = 0;
    int32_t vppCode = 255;               // 255 = no Vpp
    int32_t currentVcc = 0;
    bool Misc_ApplyVpp = false;
    bool Misc_ApplyAdjVcc = false;
    bool Misc_ApplyIsolationFree = true;
    bool Misc_ApplyManualSelectVcc = false;
};

struct CRuntimeContext {
    uint8_t reserved00 = 0;
    bool busy = false;                   // read by GUI timers: use isBusy()/setBusy()
    bool result = true;                  // read by GUI timers: use getResult()/setResult()
    std::array<uint8_t, 255> siteBusy{};
    double elapsedSeconds = 0;
    uint8_t paddingCharacter = 0xFF;
    std::u16string status = u"idle.";
    int32_t InvokeFrom = 0;              // 1 the Program command, 2 the Batch command
    std::vector<uint32_t> nand_range_download_start;
    std::vector<uint32_t> nand_range_download_end;
    std::vector<uint32_t> nand_range_download_length;
    address_util::CAddressRange OperationRange;
    address_util::CAddressRange readRange;

    bool isBusy() const { return kova::atomicLoad(busy); }
    void setBusy(bool value) { kova::atomicStore(busy, value); }
    bool getResult() const { return kova::atomicLoad(result); }
    void setResult(bool value) { kova::atomicStore(result, value); }
    bool isSiteBusy(int index) const { return kova::atomicLoad(siteBusy[index]) != 0; }
    void setSiteBusy(int index, bool value) { kova::atomicStore(siteBusy[index], uint8_t(value ? 1 : 0)); }
};

struct CChipContext {
    int32_t MCF_CR = 0x3F;
    bool is_DYBUnlock = false;
    bool Enable_WP = false;
    bool ChipSetting_TranslateAddr = true;
    bool ApplyUnProtectBlock = false;
    int32_t Program_IOMode = 0;
    int32_t SPIClock = 2;
    uint32_t ledArg1 = 0;
    uint32_t ledArg2 = 0;
    std::u16string ChipTypeName;
    std::u16string chipText;
    uint32_t ChipJedecID = 0;
    uint32_t identifyValue = 0;
    bool HasRegister2 = true;
    std::vector<uint8_t> chipList;
    int32_t progressPercent = 0;         // read by GUI timers: use getProgress()/setProgress()
    int32_t progressBase = 0;
    int32_t progressSpan = 0;
    int32_t progressMax = 100;
    std::vector<uint64_t> nand_file_buff_ptr;  // handle per loaded image; element 0 = serial-flash image
    uint64_t edit_buff_ptr = 0;
    PerIndex<uint64_t> file_buff_ptr{};
    PerIndex<uint64_t> file_read_buff_ptr{};
    std::array<uint32_t, 4> reserved8A8{};
    // Each programmer's own progress: several programmers run at once, each site row
    // shows its own (progressPercent holds whichever call wrote last).
    PerIndex<int32_t> programmerProgress{};

    int32_t getProgress() const { return kova::atomicLoad(progressPercent); }
    int32_t getProgress(int index) const
    {
        return index >= 0 && index < kMaxProgrammers ? kova::atomicLoad(programmerProgress[size_t(index)]) : 0;
    }
    // Stores a progress value clamped to 0..100.
    void setProgress(int32_t value) { kova::atomicStore(progressPercent, clampedProgress(value)); }
    // The same for a call working on programmer `index`: also that programmer's own.
    void setProgress(int32_t value, int index)
    {
        setProgress(value);
        if (index >= 0 && index < kMaxProgrammers)
            kova::atomicStore(programmerProgress[size_t(index)], clampedProgress(value));
    }
    static int32_t clampedProgress(int32_t value) { return value < 0 ? 0 : (value > 100 ? 100 : value); }
};

struct CLinkState {
    int32_t value00 = 0;
    int32_t value04 = 0;
    int32_t value08 = 0;
    std::u16string text0C;
    std::u16string text28;
    std::u16string text44;
    int32_t value60 = 0;
    bool flag64 = false;
};

// The command bytes of the bound chip family.
struct CSerialFlashCmdTable {
    uint8_t RDSR = 0x05;
    uint8_t RDSR2 = 0x35;
    uint8_t WRSR = 0x01;
    uint8_t WRSR2 = 0x31;
    uint8_t chipErase = 0xC7;
    uint8_t modeWrite = 0x02;
    uint8_t modeRead = 0x03;
    uint8_t WREN = 0x06;
    uint8_t WRDI = 0x04;
    uint8_t blockErase = 0xD8;       // 0 = the library does no batch erase
    uint8_t WriteCom = 0xFF;         // 0xFF = the opcode the programmer mode implies
    uint8_t ReadCom = 0xFF;
    uint8_t AddrLen = 0x03;
    uint8_t nCA_Rd = 0x02;
    uint8_t nCA_Wr = 0x02;
    uint8_t ReadDummyLen = 0;
    uint8_t nandFeatProtect = 0xA0;
    uint8_t nandFeatConfig = 0xB0;
    uint8_t nandFeatStatus = 0xC0;
    uint8_t nandFeatDie = 0xD0;
    uint8_t nandGetFeature = 0x0F;
    uint8_t nandSetFeature = 0x1F;
    uint8_t nandFeatProtect2 = 0xA0;
    uint8_t nandFeatConfig2 = 0xB0;
    uint8_t nandFeatStatus2 = 0xC0;

    bool operator==(const CSerialFlashCmdTable&) const = default;
};
static_assert(sizeof(CSerialFlashCmdTable) == 25);

struct CSerialFlashContext {
    bool EnableUnprotectWPMode = false;
    bool reserved001 = false;
    bool ApplyUnProtectBlock = false;    // the drivers' copy of chip.ApplyUnProtectBlock
    PerIndex<uint8_t> multiIOIdentified{};
    bool is_EnReadQuadIO = false;
    bool is_EnWriteQuadIO = false;
    bool is_EnReadOctalIO = false;
    bool is_EnWriteOctalIO = false;
    bool is_OctalICP = false;            // octal I/O chosen for in-circuit programming
    bool is_ProtectAfterOperation = false;
    bool is_ForceSingleIO = false;
    uint8_t savedQEState = 0;
    bool reserved08A = false;
    PerIndex<uint64_t> nand_bbt_buff_ptr{};     // 512-byte bad-block table store
    PerIndex<uint64_t> nand_icinfo_buff_ptr{};  // 1024-byte IC-information store
    PerIndex<std::vector<uint16_t>> badBlockList;
    PerIndex<int32_t> badBlockCount{};
    CSerialFlashCmdTable SerialFlashCmdTable;
};

// The command table and the quad/octal choices one programmer's transfers use.
// Programmer 0's are the serial-flash part's own members (the one-programmer case
// reads and writes them there); every other programmer has its own, so that sites
// of different chip families never see each other's opcodes.
struct CProgrammerBus {
    CSerialFlashCmdTable SerialFlashCmdTable;
    bool is_EnReadQuadIO = false;
    bool is_EnWriteQuadIO = false;
    bool is_EnReadOctalIO = false;
    bool is_EnWriteOctalIO = false;
};

// One programmer's bus members in place, wherever they live.
template <class Table, class Flag>
struct CBusOf {
    Table& SerialFlashCmdTable;
    Flag& is_EnReadQuadIO;
    Flag& is_EnWriteQuadIO;
    Flag& is_EnReadOctalIO;
    Flag& is_EnWriteOctalIO;
};
using CBus = CBusOf<CSerialFlashCmdTable, bool>;
using CConstBus = CBusOf<const CSerialFlashCmdTable, const bool>;

struct CKovaContext {
    std::u16string profileName;
    PerIndex<int32_t> targetFlash{};     // STARTUP_MODE per programmer
    bool BatchNand_InternalECC = true;
    int32_t BatchNand_SelectedOption = 0;
    bool BatchNand_ForceErase = false;
    bool BatchNand_Erase = false;
    bool BatchNand_IdentifyBeforeOperation = false;
    bool BatchNand_VerifyAfterCompletion = false;
    bool BatchNand_VerifyOnlyForPrj = false;
    uint8_t BatchNand_ProductionOption = 0;
    std::array<int32_t, 2> reserved22C{};
    uint8_t Prog_PaddingCharacterWhenProgrammingWholeChip = 0x55;
    uint32_t Prog_CustomizedAddrFrom = 0;
    uint32_t Prog_CustomizedDataLength = 0;
    uint32_t Prog_CustomizedAddrEnd = 0;
    bool Prog_PartialProgram = false;
    bool Prog_PartialProgramEndAddr = false;
    int32_t Batch_SelectedOption = 0;
    bool Batch_VerifyAfterCompletion = false;
    bool Batch_VerifyOnlyForPrj = false;
    bool Batch_IdentifyBeforeOperation = false;
    bool Batch_SendSpecificData = false;
    bool Batch_EnableVuRodu = false;
    bool Batch_EngbleWithoutErase = true;
    bool Batch_EnableUpdateMemory2 = false;
    bool Batch_EnableSetPageSize = false;
    bool Batch_EnableRegionErase = false;
    uint8_t Batch_ProductionOption = 0;
    std::u16string Batch_SpecificFile;
    std::u16string SaveSpecificFilePath;
    std::u16string SecondFiles;
    std::u16string LastSecondFile;
    std::u16string reserved2C8;
    bool Batch_ReloadFile = false;
    bool Batch_PartialProgram = false;
    uint8_t Batch_PaddingCharacterWhenDownloadWithBlankCheck = 0;
    uint8_t Batch_PaddingCharacterWhenDownloadWithNoBlankCheck = 0;
    uint32_t Batch_CustomizedAddrFrom = 0;
    uint32_t Batch_CustomizedAddrEnd = 0;
    bool Batch_ProgramToEnd = false;
    uint32_t Batch_CustomizedDataLength = 0;
    uint32_t Read_CustomizedAddrFrom = 0;
    uint32_t Read_CustomizedDataLength = 0;
    int32_t Batch_RegionOption = 0;
    std::array<uint32_t, 5> Batch_RegionAddrFrom{};  // Batch_RegionAddrFrom1 .. 5
    std::array<uint32_t, 5> Batch_RegionAddrEnd{};   // Batch_RegionAddrEnd1 .. 5
    std::array<uint32_t, 5> regionLength{};
    bool Batch_RegionProgram = false;
    uint32_t LockStartFrom = 0;
    uint32_t LockLength = 0;
    uint32_t VuRoduDIVValue = 0;
    bool Misc_IsolationFree = false;
    std::u16string SavedPaths;           // recent image paths joined with "|"
    std::u16string CurProductName = u"Varn";
    bool is_DemoMode = false;
    std::u16string StartMode = u"Start from Programmer Button";
    bool is_FillZeroForBatchBlankCheck = false;
    bool is_FillZeroForBatchNoBlankCheck = false;
    bool is_FillZeroForProgram = false;
    bool is_NandChip = false;
    bool is_EditRead = false;
    bool is_EditNextDiff = false;
    bool is_EditSaveChipMem = false;
    bool is_EditShowMessages = false;
    PerIndex<bool> nand_BBTScanned{};
    PerIndex<std::u16string> readToFilePath;
    std::array<std::array<char16_t, 256>, kMaxProgrammers> readToFileName{};
    std::vector<uint8_t> linkListA;
    std::vector<uint8_t> linkListB;
    bool linkFlag = false;
    PerIndex<std::u16string> chipDllPath;
    CFileContext file;
    CPowerContext power;
    CRuntimeContext runtime;
    CChipContext chip;
    PerIndex<std::vector<uint8_t>> linkLists;
    CLinkState linkState;
    bool EnableIcon_Blank = true;
    bool EnableIcon_Erase = true;
    bool EnableIcon_Program = true;
    bool EnableIcon_Verify = true;
    bool EnableIcon_Batch = true;
    CSerialFlashContext serialFlash;
    PerIndex<CBoardContext> board;
    std::array<uint8_t, 20> usbArea{};
    bool usbFlagA = false;
    bool usbFlagB = false;
    int32_t usbValueA = 0;
    int32_t usbValueB = 0;
    int32_t deviceCount = 0;             // programmers found (filled by usblink)
    PerIndex<int32_t> deviceIndex{};     // programmer indices found (filled by usblink)
    std::array<CProgrammerBus, kMaxProgrammers - 1> programmerBus{};  // programmers 1 .. 127

    // The command table and I/O choices of programmer usbIndex (programmer 0's for
    // an index out of range).
    CBus bus(int usbIndex) { return busOf<CBus>(*this, usbIndex); }
    CConstBus bus(int usbIndex) const { return busOf<CConstBus>(*this, usbIndex); }

private:
    template <class Bus, class Self>
    static Bus busOf(Self& self, int usbIndex)
    {
        if (usbIndex <= 0 || usbIndex >= kMaxProgrammers) {
            auto& f = self.serialFlash;
            return {f.SerialFlashCmdTable, f.is_EnReadQuadIO, f.is_EnWriteQuadIO, f.is_EnReadOctalIO, f.is_EnWriteOctalIO};
        }
        auto& b = self.programmerBus[size_t(usbIndex - 1)];
        return {b.SerialFlashCmdTable, b.is_EnReadQuadIO, b.is_EnWriteQuadIO, b.is_EnReadOctalIO, b.is_EnWriteOctalIO};
    }
};

}  // namespace Context
