// The two jobs the tests save and load: a small serial-flash job and a NAND job of
// three images on a small NAND chip (4 pages of 2048 + 64 bytes per block, 32 blocks).
#pragma once
#include "ProjectTestSupport.h"
#include "kova/testsupport/ChipRecords.h"

namespace kova::project::test {

// Builds repeatable jobs in a TestEngine, so that a test can work out every expected byte and sum
// without stored sample files. The image bytes come from a seeded generator, and the chip records
// and image lists are made anew by their functions. A setup function then puts the chip, the
// sizes, the options and the image stores into the engine's context. The list entries for one NAND
// image share an index across the file context and the store handles, so they have to be filled
// together.
inline Bytes Pattern(size_t length, uint32_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The multiplication wraps modulo 2^32, which unsigned arithmetic defines, so a seed gives
        // the same bytes on every platform. Bits 16 to 23 are taken because the low bits of such a
        // generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(seed >> 16);
    }
    return bytes;
}

inline uint32_t Sum(const Bytes& bytes)
{
    uint32_t sum = 0;
    for (uint8_t b : bytes) sum += b;
    return sum;
}

// ---- serial flash: a 64 KiB chip with a 1000-byte image
inline memory::memory_id SerialChip()
{
    memory::memory_id chip = kova::test::SerialNorRecord(
        {.type = u"MX25L512E", .chipClass = u"MX25Lxxx", .id = 0xC22010, .size = 0x10000});
    chip.Manufacturer = u"MACRONIX";
    return chip;
}

inline const Bytes& SerialImage()
{
    // Built once and handed out by reference, so the tests can compare against it without making
    // the pattern again.
    static const Bytes image = Pattern(1000, 7);
    return image;
}

inline void SetUpSerialJob(TestEngine& engine, const Bytes& image = SerialImage())
{
    engine.chips[0] = SerialChip();
    engine.sizes = {0x10000, 0x10000, 256};
    auto& ctx = *engine.context;
    ctx.board[0].ProgrammerType = u"Zell";
    ctx.board[0].Is_Zell = true;
    ctx.power.Misc_Vcc = 16;
    ctx.chip.Enable_WP = true;
    ctx.chip.ApplyUnProtectBlock = true;
    ctx.chip.SPIClock = 2;
    ctx.Batch_SelectedOption = 1;
    ctx.Batch_EngbleWithoutErase = false;
    ctx.Batch_IdentifyBeforeOperation = true;
    ctx.Batch_VerifyAfterCompletion = true;
    ctx.StartMode = u"Start from Programmer Button";
    ctx.file.LastLoadedFile = u"C:\\images\\boot.bin";
    ctx.file.size = uint32_t(image.size());
    ctx.file.checksum = Sum(image);
    ctx.chip.nand_file_buff_ptr = {store(image)};
}

// ---- NAND: three images, the second one with its spare bytes
inline constexpr uint32_t kNandPage = 2048, kNandSpare = 64, kNandPagesPerBlock = 4, kNandBlocks = 32;
inline constexpr uint32_t kNandRawPage = kNandPage + kNandSpare;          // 2112
inline constexpr uint32_t kNandRawBlock = kNandRawPage * kNandPagesPerBlock;  // 8448
inline constexpr uint32_t kNandChipSize = kNandRawBlock * kNandBlocks;     // 270336

inline memory::memory_id NandChip()
{
    memory::memory_id chip;
    chip.TypeName = u"KVNAND2M";
    chip.ICType = u"SPI_NAND";
    chip.Class = u"Universal";
    chip.Manufacturer = u"WINBOND";
    chip.UniqueID = 0xEFAA21;
    chip.JedecDeviceID = 0xEFAA21;
    chip.ChipIDMask = 0xFFFFFF;
    chip.IDNumber = 3;
    chip.ChipSizeInByte = kNandChipSize;
    chip.PageSizeInByte = kNandPage;
    chip.SpareSizeInByte = kNandSpare;
    // Main bytes only: 2048 * 4 = 8192. The raw block with its spare bytes is 8448, and that is
    // the figure engine.sizes gets in SetUpNandJob.
    chip.BlockSizeInByte = kNandPage * kNandPagesPerBlock;
    chip.SectorSizeInByte = chip.BlockSizeInByte;
    chip.EraseUnitInByte = chip.BlockSizeInByte;
    chip.AddrWidth = 2;
    chip.ReadDummyLen = 1;
    chip.DefaultErrorBits = 4;
    chip.DefaultDataUnitSize = 512;
    return chip;
}

struct NandImageSpec {
    std::u16string path;
    uint32_t startBlock;
    uint32_t blockCount;
    bool withSpare;
    Bytes data;  // what the image store holds: main bytes, or raw pages with spare
};

inline std::vector<NandImageSpec> ThreeNandImages()
{
    return {
        {u"/images/a.bin", 0, 2, false, Pattern(2 * kNandPagesPerBlock * kNandPage, 11)},
        {u"C:\\images\\b.bin", 10, 1, true, Pattern(kNandRawBlock, 12)},
        {u"c.bin", 20, 3, false, Pattern(3 * kNandPagesPerBlock * kNandPage, 13)},
    };
}

// nand_size as the NAND image loader leaves it: the raw bytes of the image's blocks.
inline uint32_t NandSize(const NandImageSpec& image) { return image.blockCount * kNandRawBlock; }

inline void SetUpNandJob(TestEngine& engine, const std::vector<NandImageSpec>& images = ThreeNandImages())
{
    engine.chips[0] = NandChip();
    engine.sizes = {kNandChipSize, kNandRawBlock, kNandRawPage};
    auto& ctx = *engine.context;
    // The context only holds handles, so the old stores are freed before the list is cleared. This
    // also lets the setup run twice on one engine.
    for (uint64_t handle : ctx.chip.nand_file_buff_ptr) vm_free(handle);
    ctx.chip.nand_file_buff_ptr.clear();
    ctx.is_NandChip = true;
    ctx.board[0].ProgrammerType = u"Quor";
    ctx.board[0].Is_Quor = true;
    ctx.power.Misc_Vcc = 18;
    ctx.chip.SPIClock = 0;
    ctx.serialFlash.SerialFlashCmdTable.blockErase = 0xD8;
    ctx.serialFlash.SerialFlashCmdTable.ReadCom = 0x0B;
    ctx.BatchNand_InternalECC = true;
    ctx.BatchNand_SelectedOption = 0;
    ctx.BatchNand_Erase = true;
    ctx.BatchNand_IdentifyBeforeOperation = true;
    ctx.BatchNand_VerifyAfterCompletion = true;
    ctx.StartMode = u"Start from IO Port";
    auto& f = ctx.file;
    // f is a reference, so this resets the engine's own file context; the push_back calls below
    // rely on the lists being empty.
    f = Context::CFileContext{};
    f.nand_imageCount = uint32_t(images.size());
    f.nand_guardValue = 2;
    f.nand_guardA = {1, 11};
    f.nand_guardB = {2, 12};
    f.nand_guardC = {0, 1};
    for (const auto& image : images) {
        f.nand_imageNames.push_back(image.path);
        f.nand_startBlock.push_back(image.startBlock);
        f.nand_blockCount.push_back(image.blockCount);
        f.nand_SpareAreaUseFile.push_back(image.withSpare);
        // The list is empty only for the first image, so the flags come out as true, false, false.
        f.nand_imageOverBadBlocks.push_back(f.nand_imageOverBadBlocks.empty());
        // Counts raw block bytes even for an image without spare bytes: a.bin stores 16384 bytes
        // but gets 2 * 8448 = 16896 here.
        f.nand_size.push_back(NandSize(image));
        f.nand_checksum.push_back(Sum(image.data));
        ctx.chip.nand_file_buff_ptr.push_back(store(image.data));
    }
    f.nand_partitionA = {4, 0, 1};
    f.nand_partitionC = {2, 0, 0};
    f.nand_partitionB = {512, 512, 512};
}

}  // namespace kova::project::test
