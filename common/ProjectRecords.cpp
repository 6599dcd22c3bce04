/*
 * Translates the working context, the chip record and the command table into the fixed-size
 * records of a project file. Small helpers turn settings into codes and flag words, and the
 * builders put these at fixed offsets in zero-filled records, so a field that is not written reads
 * 0. The builders keep no state and write no file; they return the finished record. Check values
 * depend on the other fields and are therefore computed last. Several fields are read back by the
 * image planning code, so offsets and units must stay in step with it.
 */
#include "ProjectRecords.h"

#include <algorithm>
#include <vector>

#include "ChipClasses.h"

namespace kova::project {

namespace {

using Context::CKovaContext;
using memory::memory_id;

bool contains(const std::u16string& text, std::u16string_view part)
{
    return text.find(part) != std::u16string::npos;
}

// Element i of a per-image list, or the default when the list is shorter.
template <class List>
auto at(const List& list, uint32_t i) -> typename List::value_type
{
    // The conversion to value_type yields a plain value even where indexing returns a proxy, as
    // std::vector<bool> does.
    return i < list.size() ? typename List::value_type(list[i]) : typename List::value_type{};
}

// A quotient whose divisor may be zero in a malformed record: 0 then.
uint32_t divOrZero(uint32_t a, uint32_t b) { return b ? a / b : 0; }

bool isTwoDieByPageCount(const memory_id& chip)
{
    return contains(chip.TypeName, u"S70FL256P") || contains(chip.TypeName, u"W25M512JV");
}

// The engine supplies any code other than the four fixed ones (16-19) as
// millivolts, also when the chip's voltage text chose it without the user's
// adjustable-Vcc option: the project then records that supply as adjustable, so
// the programmer never gives such a chip the fixed 3.4 V.
bool suppliesAdjustableVcc(const Context::CPowerContext& power)
{
    const bool fixedCode = power.Misc_Vcc >= 16 && power.Misc_Vcc <= 19;
    // The lower limit keeps small codes from being taken as millivolts, and the upper one keeps
    // the value within the 16-bit field. With the user's option set, the value is taken whatever
    // its range.
    return power.Misc_ApplyAdjVcc || (!fixedCode && power.Misc_Vcc >= 100 && power.Misc_Vcc <= 0xFFFF);
}

uint16_t vccMillivolts(const Context::CPowerContext& power)
{
    if (suppliesAdjustableVcc(power)) return uint16_t(power.Misc_Vcc);
    // Reached only for supplies that are not adjustable. Code 16 and unknown codes share the
    // default of 3400.
    switch (power.Misc_Vcc) {
    case 17: return 2500;
    case 18: return 1800;
    case 19: return 1200;
    default: return 3400;
    }
}

uint16_t vppMillivolts(int32_t vppCode)
{
    switch (vppCode) {
    case 1: return 12000;
    case 50: return 5000;
    case 60: return 6000;
    case 74: return 7000;
    default: return 0;
    }
}

uint16_t clockValue(int32_t spiClock)
{
    static const uint16_t kValues[] = {25, 6, 12, 4, 2, 1, 800, 400};
    // An index outside the table falls back to 12, the same value as index 2; index 6 gives 800.
    return spiClock >= 0 && spiClock < 8 ? kValues[spiClock] : 12;
}

// The two chip kinds set the same bits from different settings. For example, serial option 1 with
// erasing and identification gives 0x0001 | 0x0040 | 0x0020 = 0x0061.
uint16_t batchFlags(const CKovaContext& ctx)
{
    uint16_t flags = 0;
    if (ctx.is_NandChip) {
        if (ctx.BatchNand_Erase) flags |= 0x0001;
        if (ctx.BatchNand_SelectedOption == 0) flags |= 0x0040;
        if (ctx.BatchNand_IdentifyBeforeOperation) flags |= 0x0020;
        if (ctx.BatchNand_VerifyOnlyForPrj) flags |= 0x8000;
    } else {
        int sel = ctx.Batch_SelectedOption;
        // The setting is a negative one: the bit is set when working without erase is off, and
        // only for options 1 and 2.
        if ((sel == 1 || sel == 2) && !ctx.Batch_EngbleWithoutErase) flags |= 0x0001;
        if (sel == 1) flags |= 0x0040;
        if (ctx.Batch_IdentifyBeforeOperation) flags |= 0x0020;
        if (ctx.Batch_VerifyOnlyForPrj) flags |= 0x8000;
    }
    return flags;
}

// Combines the operation bits with one start-mode value. Serial option 1 started by the programmer
// button gives 0x4001 | 0x0004 = 0x4005; a serial option other than 1 or 2 adds no operation bits.
uint16_t modeFlags(const CKovaContext& ctx)
{
    uint16_t flags = 0;
    if (ctx.is_NandChip) {
        flags = ctx.BatchNand_SelectedOption == 0 ? 0x4001 : 0x4000;
    } else if (ctx.Batch_SelectedOption == 1) {
        flags = 0x4001;
    } else if (ctx.Batch_SelectedOption == 2) {
        flags = 0x4000;
    }
    // The order matters for a text that holds both phrases: the port wins. Any other text, an
    // empty one included, gives 0x0008.
    if (contains(ctx.StartMode, u"IO Port"))
        flags |= 0x000C;
    else if (contains(ctx.StartMode, u"Programmer Button"))
        flags |= 0x0004;
    else
        flags |= 0x0008;
    return flags;
}

// Builds the word in groups: write mode or chip class, read mode, erase command, ID command. Write
// mode 3, read mode 2, erase 0xC7 and ID command 0x90 on a chip without class flags give 0x0080 |
// 0x0800 | 0x0004 | 0x0001 = 0x0885.
uint16_t commandFlags(const CKovaContext& ctx, const memory_id& chip, const Context::CSerialFlashCmdTable& cmd)
{
    const bool dataFlash = !ctx.is_NandChip && IsDataFlashClass(chip.Class);
    uint16_t flags = cmd.modeWrite == 3 ? 0x0080 : cmd.modeWrite == 4 ? 0x0040 : 0;
    if (!ctx.is_NandChip) {
        // These are assignments, not ORs: a class flag replaces the write-mode bits, and the
        // data-flash value replaces 0x0100. They must therefore stay ahead of the OR steps below.
        if (ChipClassOf(chip.Class).has(kProjectFlag0100)) flags = 0x0100;
        if (dataFlash) flags = 0x0200;
    }
    if (cmd.modeRead == 2) flags |= 0x0800;
    if (cmd.modeRead == 5) flags |= 0x1000;
    if (cmd.modeRead == 3) flags |= 0x4000;
    // Data flash gets its own bit here, and its chip-erase command is not looked at.
    if (dataFlash) {
        flags |= 0x0020;
    } else {
        if (cmd.chipErase == 0xC7) flags |= 0x0004;
        if (cmd.chipErase == 0xD8) flags |= 0x0008;
        if (cmd.chipErase == 0xDB) flags |= 0x000C;
    }
    uint8_t idCommand = uint8_t(chip.RDIDCommand);
    if (idCommand == 0x90) flags |= 0x0001;
    if (idCommand == 0xAB) flags |= 0x0002;
    return flags;
}

// The first match wins, so the order of the tests is part of the result.
uint8_t stackedDieType(const memory_id& chip)
{
    const auto& type = chip.TypeName;
    if (contains(type, u"S70FS01GS")) return 1;
    if (contains(type, u"S25FL512S")) return 2;
    // rfind with position 0 tests only the start of the name. The comparison is case-sensitive, so
    // "Micron" does not count as "MICRON".
    if (contains(type, u"N25") && chip.Manufacturer.rfind(u"MICRON", 0) != 0) return 2;
    if (contains(type, u"S70FL01GS")) return 3;
    if (contains(type, u"W25M512JV")) return 4;
    return 0;
}

// The chip ID most significant byte first, `count` bytes; bytes above the 32-bit
// ID are 0.
void putIdBytes(ChipInfo& rec, uint32_t id, uint32_t count)
{
    // ID 0xEF4018 with a count of 3 uses shifts 16, 8 and 0 and stores EF 40 18. The caller limits
    // the count to 13, or the bytes would run into the field at 0x62.
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t shift = 8 * (count - 1 - k);
        // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test; with a count
        // of 5 the first byte is 0.
        rec.put8(0x55 + k, shift < 32 ? (id >> shift) & 0xFF : 0);
    }
}

// A NAND ID with its bytes reversed: the low three only when the ID has 3 bytes.
uint32_t reverseId(uint32_t id, uint32_t idBytes)
{
    // Three bytes: 0x112233 becomes 0x332211. Any other count takes the four-byte path, where
    // 0x11223344 becomes 0x44332211 and a two-byte ID ends up in the upper half.
    if (idBytes == 3) return (id & 0xFF) << 16 | (id & 0xFF00) | ((id >> 16) & 0xFF);
    return (id & 0xFF) << 24 | (id & 0xFF00) << 8 | ((id >> 8) & 0xFF00) | id >> 24;
}

}  // namespace

uint32_t ProjectImageCount(const CKovaContext& ctx)
{
    // A serial-flash project counts one image even when no file is loaded.
    if (!ctx.is_NandChip) return 1;
    return ctx.file.nand_UsePartitionFile ? ctx.file.nand_partitionCount : ctx.file.nand_imageCount;
}

// Cuts the length to the chip only when the user asked for it; otherwise a longer file keeps its
// full size. The result goes into the header, from which PlanSerialImage reads the image length.
uint32_t SerialImageLength(const CKovaContext& ctx, const memory_id& chip)
{
    if (ctx.file.size > chip.ChipSizeInByte && ctx.file.TruncateToFit) return chip.ChipSizeInByte;
    return ctx.file.size;
}

// In partition mode each index gives the same partition file. An index past the name list gives an
// empty path.
std::u16string GuiPath(const CKovaContext& ctx, uint32_t i)
{
    if (!ctx.is_NandChip) return ctx.file.LastLoadedFile;
    if (ctx.file.nand_UsePartitionFile) return ctx.file.nand_partitionFile;
    return at(ctx.file.nand_imageNames, i);
}

HeadInfo BuildHeadInfo(const CKovaContext& ctx, const memory_id& chip, uint32_t imageCount)
{
    const bool nand = ctx.is_NandChip;
    // The layout depends only on the image count, so the streams and records must be placed with
    // the same count that is passed here.
    const ProjectLayout layout = ProjectLayout::ForImageCount(nand ? imageCount : 1);
    HeadInfo rec;
    rec.putBytes(0, kMagic.data(), kMagic.size());
    rec.put8(16, 1);
    rec.put8(17, 0x0B);
    rec.put8(18, 0x0A);
    rec.put8(head::kQuorFlag, ctx.board[0].Is_Quor ? 1 : 0);
    rec.put32(20, 0x444);
    rec.put32(head::kChipInfoOffset, layout.chipInfo);
    rec.put32(head::kStringInfoOffset, layout.stringInfo);
    rec.put32(head::kNandInfoOffset, layout.nandInfo);
    if (nand) {
        // This field keeps the low eight bits, which is why a project is limited to 255 images;
        // the full count is also stored at kImageCount.
        rec.put8(head::kCountByte, imageCount);
        rec.put8(head::kPartitionFlag, ctx.file.nand_UsePartitionFile ? 1 : 0);
        rec.put8(head::kGuardValue, ctx.file.nand_guardValue);
        rec.put8(head::kNandFlag, 1);
        rec.put32(head::kImageCount, imageCount);
    } else {
        // The count byte tells whether a file is loaded, while kImageCount stays 1 either way.
        rec.put8(head::kCountByte, ctx.file.size > 0 ? 1 : 0);
        rec.put32(head::kImageLength, SerialImageLength(ctx, chip));
        rec.put32(head::kImageCount, 1);
    }
    rec.put32(head::kImageInfoOffset, layout.imageInfo);
    rec.put32(head::kCnttstOffset, layout.cnttst);
    rec.put32(head::kCounterOffset, layout.counter);
    rec.put32(head::kGuiOffset, kGuiAreaOffset);
    // Has to be the last write: the value covers the header with its check field still 0, and a
    // later change to a field would make it stale.
    rec.put32(head::kCheckValue, HeadCheckValue(rec));
    return rec;
}

// Later tests override earlier ones. A P25Q chip with 512-byte pages gets 256, but write mode 3 or
// 4 still brings it down to 1 or 2.
uint16_t ProgramUnit(const Context::CSerialFlashCmdTable& cmd, const memory_id& chip)
{
    uint16_t unit = uint16_t(chip.PageSizeInByte);
    if (contains(chip.TypeName, u"P25Q") && chip.PageSizeInByte == 512) unit = 256;
    const uint8_t modeWrite = cmd.modeWrite;
    if (modeWrite == 3) unit = 1;
    if (modeWrite == 4) unit = 2;
    return unit;
}

ChipInfo BuildChipInfo(const CKovaContext& ctx, const memory_id& chip, const Context::CSerialFlashCmdTable& cmd,
                       uint32_t firmwareOffset,
                       uint32_t firmwareLength, const NandGeometry& nand)
{
    const bool isNand = ctx.is_NandChip;
    const uint32_t chipSize = chip.ChipSizeInByte;
    // Capped at 13 so that the ID bytes end before the field at 0x62. The capped count is also the
    // one recorded.
    const uint32_t idBytes = std::min<uint32_t>(chip.IDNumber, kMaxIdBytes);
    ChipInfo rec;
    rec.put8(0, kTagChipInfo);
    rec.put8(1, 0x0A);
    rec.put16(0x02, vccMillivolts(ctx.power));
    rec.put16(0x04, 3500);
    rec.put16(0x06, vppMillivolts(ctx.power.vppCode));
    rec.put32(0x14, chipSize);
    rec.put16(0x18, 0x1003);
    rec.put32(0x1C, firmwareOffset);
    rec.put32(0x20, firmwareLength);
    rec.put16(0x26, 1);
    rec.put8(0x2B, ctx.chip.Enable_WP ? 1 : 0);
    rec.put16(0x2C, batchFlags(ctx));
    rec.put16(0x2E, modeFlags(ctx));
    if (!isNand && isTwoDieByPageCount(chip)) {
        // Half the page count is split over two fields: 33554432 bytes in pages of 256 are 131072
        // pages, half of which is 0x10000, so 0x38 gets 0 and 0x3E gets 1.
        uint32_t pages = divOrZero(chipSize, chip.PageSizeInByte);
        rec.put16(0x38, pages >> 1);
        rec.put16(0x3E, (pages >> 17) & 0xFF);
    }
    // Uses the same test as vccMillivolts, so the flag and the voltage at 0x02 cannot disagree.
    rec.put16(0x3A, suppliesAdjustableVcc(ctx.power) ? 1 : 0);
    rec.put8(0x3C, isNand ? 0 : stackedDieType(chip));
    rec.put16(0x40, uint32_t(ctx.chip.Program_IOMode));
    rec.put16(0x42, uint32_t(ctx.chip.SPIClock));
    rec.put16(0x44, ctx.serialFlash.is_ForceSingleIO ? 1 : 0);
    rec.put8(0x50, 6);
    rec.put8(0x53, chip.RDIDCommand);
    rec.put8(0x54, idBytes);
    putIdBytes(rec, chip.UniqueID, idBytes);
    rec.put8(0x62, ctx.chip.ApplyUnProtectBlock ? 1 : 0);
    rec.put8(0x63, 0x2C);
    const uint16_t unit = ProgramUnit(cmd, chip);
    // PlanNandImages reads this field back as the piece size of the streams, so the writer has to
    // pad with the same unit.
    rec.put16(0x64, unit);
    // The erase size is counted in program units, not bytes: 65536 with a unit of 256 gives 256.
    rec.put16(0x68, divOrZero(chip.EraseUnitInByte, unit));
    // A NAND size counts the spare areas, so its blocks are counted with the raw block.
    uint32_t eraseUnits = divOrZero(chipSize, isNand ? nand.blockSizeWithSpare : chip.EraseUnitInByte);
    // Low and high half of one 32-bit count: 268435456 bytes in units of 4096 are 65536 units,
    // stored as 0 and 1.
    rec.put16(0x6A, eraseUnits);
    rec.put16(0x6C, eraseUnits >> 16);
    rec.put16(0x72, commandFlags(ctx, chip, cmd));
    rec.put16(0x74, clockValue(ctx.chip.SPIClock));
    rec.put16(0x7E, 1);
    rec.put16(0x86, chipSize);
    rec.put16(0x88, idBytes);
    // This type takes the address width from its chip record. For other chips the size decides,
    // and one of exactly 0x1000000 bytes still gets 3.
    if (!isNand && contains(chip.TypeName, u"S70FL256P"))
        rec.put16(0x8C, chip.AddrWidth);
    else
        rec.put16(0x8C, chipSize > 0x1000000 ? 4 : 3);
    rec.put16(0x8E, !isNand && IsDataFlashClass(chip.Class) ? 1 : 0);
    return rec;
}

GuiInfo BuildGuiInfo(const CKovaContext& ctx, uint32_t i)
{
    GuiInfo rec;
    rec.put8(0, kTagGui);
    rec.put8(1, 0x0A);
    PutText16(rec.data() + 2, 512, GuiPath(ctx, i));
    // Only the low byte counts, the same byte that the header keeps as its guard value. When it is
    // 0 the three guard fields stay 0, whatever the lists hold.
    if (ctx.is_NandChip && (ctx.file.nand_guardValue & 0xFF) != 0) {
        rec.put32(0x1014, at(ctx.file.nand_guardA, i));
        rec.put32(0x101C, at(ctx.file.nand_guardB, i));
        rec.put32(0x1024, at(ctx.file.nand_guardC, i));
    }
    rec.put8(0x1124, 1);
    rec.put32(0x112C, ctx.is_NandChip ? at(ctx.file.nand_checksum, i) : ctx.file.checksum);
    return rec;
}

StringInfo BuildStringInfo(const std::u16string& projectName, const memory_id& chip)
{
    StringInfo rec;
    rec.put8(0, kTagStringInfo);
    rec.put8(1, 0x0A);
    // The four text fields lie end to end: 2 + 132 = 0x86, then steps of 32 to 0xA6 and 0xC6. Each
    // loses one byte to the terminator, so the project name keeps 131 characters and the others
    // 31.
    PutText8(rec.data() + 2, 132, projectName);
    PutText8(rec.data() + 0x86, 32, chip.Manufacturer);
    PutText8(rec.data() + 0xA6, 32, chip.TypeName);
    PutText8(rec.data() + 0xC6, 32, chip.ICType);
    return rec;
}

NandInfo BuildNandInfo(const CKovaContext& ctx, const memory_id& chip, const Context::CSerialFlashCmdTable& cmd,
                       const NandGeometry& nand, uint32_t i)
{
    const auto& file = ctx.file;
    const bool withSpare = at(file.nand_SpareAreaUseFile, i);
    const uint32_t blockCount = at(file.nand_blockCount, i);
    const uint32_t startBlock = at(file.nand_startBlock, i);
    // ChipSizeInByte counts the spare areas: count its blocks with the raw block size.
    const uint32_t blocks = divOrZero(chip.ChipSizeInByte, nand.blockSizeWithSpare);
    NandInfo rec;
    rec.put16(0x00, 0xA1A1);
    rec.put16(0x02, 1);
    rec.put16(0x04, 1);
    rec.put16(0x06, kNandInfoSize);
    rec.put32(0x08, reverseId(chip.JedecDeviceID, chip.IDNumber));
    rec.put32(0x0C, reverseId(chip.ChipIDMask, chip.IDNumber));
    rec.put16(0x10, nand.pageSizeWithSpare);
    // Pages per block, taken from the main sizes: 131072 / 2048 = 64. RecordedNandGeometry
    // multiplies this by the page sizes to get the block sizes back.
    rec.put16(0x12, divOrZero(chip.BlockSizeInByte, chip.PageSizeInByte));
    rec.put32(0x14, blocks);
    rec.put32(0x18, startBlock);
    rec.put32(0x1C, blockCount);
    rec.put16(0x24, withSpare ? 1 : 0);
    rec.put16(0x26, chip.SpareSizeInByte);
    rec.put16(0x28, chip.PageSizeInByte);
    rec.put8(0x2A, cmd.blockErase);
    rec.put8(0x2B, cmd.ReadCom);
    rec.put8(0x2C, 2);
    rec.put8(0x2D, chip.AddrWidth);
    rec.put8(0x2E, chip.nCA_Rd);
    rec.put8(0x2F, chip.nCA_Wr);
    rec.put8(0x30, chip.ReadDummyLen);
    rec.put16(0x31, chip.DefaultErrorBits);
    rec.put16(0x33, chip.BBMark);
    rec.put8(0x35, 0x11);
    rec.put8(0x36, at(file.nand_imageOverBadBlocks, i) ? 1 : 0);
    rec.put8(0x3A, 1);
    rec.put8(0x3B, ctx.BatchNand_InternalECC ? 1 : 0);
    rec.put32(0x3C, startBlock);
    rec.put32(0x40, blocks - 1);
    // 0 means no erase, 1 a forced erase and 2 an ordinary one; the force setting has no effect
    // while erasing is off.
    rec.put8(0x44, !ctx.BatchNand_Erase ? 0 : ctx.BatchNand_ForceErase ? 1 : 2);
    rec.put16(0x49, chip.DefaultDataUnitSize);
    rec.put8(0x4B, ChipClassOf(chip.Class).has(kTwoPlaneProjectByte) ? 2 : 1);
    // Bit 3 is set whatever the lists hold. Values of 1 and 2 for C and A give 0x0100 | 0x0002 |
    // 0x0008 = 0x010A.
    rec.put16(0x4C, (at(file.nand_partitionC, i) & 0xFF) << 8 | (at(file.nand_partitionA, i) & 0xFFFF) | 8);
    rec.put16(0x4E, rec.get16(0x26));
    rec.put16(0x50, rec.get16(0x28));
    // The page size counts the spare area only if the file brings it. Ten blocks of 131072 bytes
    // in pages of 2048 are 640 pages, which makes 2112 * 640 = 1351680 bytes with spare and
    // 1310720 without.
    const uint16_t transferUnit = uint16_t(withSpare ? chip.PageSizeInByte + chip.SpareSizeInByte : chip.PageSizeInByte);
    const uint32_t pages = divOrZero(blockCount * chip.BlockSizeInByte, chip.PageSizeInByte);
    rec.put16(0x52, transferUnit);
    rec.put32(0x54, pages);
    rec.put32(0x58, transferUnit * pages);
    SealNandInfo(rec);
    return rec;
}

// The CRC covers the first 126 bytes and is stored in the last two, so it does not include itself.
// A record that is edited later can be sealed again by another call.
void SealNandInfo(NandInfo& record)
{
    record.put16(0x7E, ProjectCrc16(record.data(), 0x7E));
}

// Carries only its two tag bytes; the other 70 stay 0.
CnttstInfo BuildCnttstInfo()
{
    CnttstInfo rec;
    rec.put8(0, kTagCnttst);
    rec.put8(1, 0x0A);
    return rec;
}

// Also just a tagged blank, with 170 zero bytes after the tag.
CounterInfo BuildCounterInfo()
{
    CounterInfo rec;
    rec.put8(0, kTagCounter);
    rec.put8(1, 0x0A);
    return rec;
}

// The caller supplies the stream's offset and length. For serial flash the length should match
// SerialImageLength, because loading goes by the header's value.
ImageInfo BuildImageInfo(const CKovaContext& ctx, const memory_id& chip, uint32_t i, uint32_t streamOffset,
                         uint32_t length)
{
    const bool nand = ctx.is_NandChip;
    uint16_t verify = 0x0002;
    if (nand) {
        if (ctx.BatchNand_VerifyAfterCompletion) verify |= 0x0004;
        // Identification is recorded here only together with erasing, unlike in batchFlags, where
        // it stands alone. The serial branch does the same through its negative setting; verify,
        // identify and erase together give 0x0026.
        if (ctx.BatchNand_IdentifyBeforeOperation && ctx.BatchNand_Erase) verify |= 0x0020;
        if (ctx.BatchNand_VerifyOnlyForPrj) verify |= 0x8000;
    } else {
        if (ctx.Batch_VerifyAfterCompletion) verify |= 0x0004;
        if (ctx.Batch_IdentifyBeforeOperation && !ctx.Batch_EngbleWithoutErase) verify |= 0x0020;
        if (ctx.Batch_VerifyOnlyForPrj) verify |= 0x8000;
    }
    ImageInfo rec;
    rec.put8(0, kTagImageInfo);
    rec.put8(1, 0x0A);
    // Only the file name is kept, without its folder. The 30 bytes reach exactly up to the stream
    // offset at 0x20.
    PutName8(rec.data() + 2, 30, FileNameOf(GuiPath(ctx, i)));
    rec.put32(0x20, streamOffset);
    rec.put32(0x24, length);
    rec.put32(0x30, streamOffset + length);
    rec.put32(0x34, 1);
    rec.put32(0x38, chip.ChipSizeInByte);
    rec.put32(0x50, 1);
    rec.put16(0x64, 1);
    rec.put16(0x66, verify);
    // PlanNandImages takes the image length from this field. A serial project leaves it 0, as its
    // length is in the header.
    rec.put32(0x6C, nand ? length : 0);
    return rec;
}

}  // namespace kova::project
