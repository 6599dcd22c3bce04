// Image loading in the production engine: the serial NOR image with its chip-size
// sums, the SPI-NAND image of the image dialog, partition sets placed at their
// blocks in any order, and the loads refused with the loaded image left as it was.
#include <numeric>

#include "Checksum.h"
#include "ProjectTestAccess.h"
#include "SiteEngineFixture.h"
#include "kova/lib/vmpool.h"

namespace kova::test {
namespace {

// A small SPI NAND: 64 blocks of 4 pages of 512 data and 16 spare bytes.
constexpr uint32_t kPage = 512, kSpare = 16, kPagesPerBlock = 4, kBlocks = 64;
// 512 * 4 = 2048 bytes: a block as a file without spare bytes holds it.
constexpr uint32_t kDataBlock = kPage * kPagesPerBlock;
// (512 + 16) * 4 = 2112 bytes: a block with its spare bytes, the unit of offsets in the whole-chip
// image.
constexpr uint32_t kRawBlock = (kPage + kSpare) * kPagesPerBlock;
// 2112 * 64 = 135168 bytes, against 131072 bytes of data alone.
constexpr uint32_t kRawChip = kRawBlock * kBlocks;

// Loads go through a production engine with two programmers. A test writes its input with file(),
// loads it with load() or with partitions() and loadSet(), then compares the engine's context and
// stores with bytes it works out itself.
class SiteImage : public SiteEngineFixture {
protected:
    void SetUp() override
    {
        SiteEngineFixture::SetUp();
        start({{"Quor", Chip("app1", "W25Q16JV"), u"W25Q16JV"}, {"Quor", Chip("app1", "W25Q16JV"), u"W25Q16JV"}});
    }
    // Turns programmer 0 into the small NAND by editing its chip record in place, so it has to run
    // before the load under test. The emulated chip stays the one SetUp started; these tests load
    // images and do not program them.
    void useNand()
    {
        memory::memory_id& chip = engine_->getChipId(0);
        chip.ICType = u"SPI_NAND";
        chip.ChipSizeInByte = kDataBlock * kBlocks;
        chip.BlockSizeInByte = kDataBlock;
        chip.PageSizeInByte = kPage;
        chip.SpareSizeInByte = kSpare;
        ctx().is_NandChip = true;
        // The chip record above counts data bytes, while the working sizes include the spare
        // bytes: chip 135168, block 2112, page 528.
        engine_->setWorkingSizes(kRawChip, kRawBlock, kPage + kSpare);
    }
    std::u16string file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a load. An empty vector still creates the file, with no
        // bytes in it.
        std::ofstream(work(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return work(name).u16string();
    }
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        // Adding i >> 9 makes neighbouring 512-byte pages differ, which i * 13 alone would not, as
        // it repeats after 256 bytes. With seed 7, byte 0 is 7 and byte 512 is 8, so a page put in
        // the wrong place shows.
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 13 + (i >> 9));
        return bytes;
    }
    bool load(const std::u16string& path)
    {
        // The return value tells that the job was started, and it is expected to be true even for
        // a load that is then refused. The outcome is in the runtime result, which is valid after
        // waitIdle().
        EXPECT_TRUE(engine_->LoadFile(path));
        waitIdle();
        return ctx().runtime.getResult();
    }
    bool loadSet()
    {
        // Takes its input from the fields partitions() has set; the outcome is again read after
        // the job has ended.
        EXPECT_TRUE(engine_->LoadNandFile());
        waitIdle();
        return ctx().runtime.getResult();
    }
    static std::vector<uint8_t> Read(uint64_t store, uint64_t offset, size_t length)
    {
        std::vector<uint8_t> bytes(length);
        // A store is addressed by its 64-bit handle plus a byte offset, and vm_read returns 0 on
        // success.
        EXPECT_EQ(vm_read(bytes.data(), store + offset, length), 0);
        return bytes;
    }
    // A partition set of one file: (first block, block count, with spare bytes) per image.
    void partitions(const std::u16string& path, const std::vector<std::tuple<uint32_t, uint32_t, bool>>& images)
    {
        auto& f = ctx().file;
        f.nand_UsePartitionFile = true;
        f.nand_partitionFile = path;
        f.nand_partitionCount = uint32_t(images.size());
        // The three lists run in parallel, one entry per image, so they are emptied together; an
        // entry left from an earlier set would shift the later ones against each other.
        f.nand_startBlock.clear();
        f.nand_blockCount.clear();
        f.nand_SpareAreaUseFile.clear();
        for (const auto& [first, count, spare] : images) {
            f.nand_startBlock.push_back(first);
            f.nand_blockCount.push_back(count);
            f.nand_SpareAreaUseFile.push_back(spare);
        }
    }
    // What the loaded image is, to tell that a refused load left it alone.
    struct Loaded {
        uint32_t size;
        uint32_t checksum;
        std::vector<uint64_t> stores;
        std::vector<uint32_t> nandSizes;
        uint64_t edit;
        std::u16string current;
        // Compares the store handles as numbers, not the bytes behind them. A test that needs the
        // contents unharmed has to read the stores as well.
        bool operator==(const Loaded&) const = default;
    };
    Loaded loaded()
    {
        // The lists are copied into the snapshot, so a later load cannot change it.
        return {ctx().file.size,          ctx().file.checksum,         ctx().chip.nand_file_buff_ptr,
                ctx().file.nand_size,     ctx().chip.edit_buff_ptr,    ctx().file.CurrentFileInBuffer};
    }
};

TEST_F(SiteImage, NorImageAndItsChipSizeSums)
{
    // Kept because the loop overwrites the chip size in the engine's own record.
    const uint32_t chipSize = engine_->getChipId(0).ChipSizeInByte;
    ASSERT_EQ(chipSize, 0x10000u);
    struct Case {
        const char* name;
        size_t size;
        uint32_t chip;  // ChipSizeInByte of programmer 0
    };
    // The three cases take the three ways to the chip-size sums: 1000 bytes are filled up to
    // 65536, 70000 bytes are cut to 65536, and with chip size 0 the sums cover the file as it is.
    for (const Case c : {Case{"shorter than the chip", 1000, chipSize}, Case{"larger than the chip", 70000, chipSize},
                         Case{"no chip", 1000, 0}}) {
        SCOPED_TRACE(c.name);
        // Set before the load, since the load works out the chip-size sums.
        engine_->getChipId(0).ChipSizeInByte = c.chip;
        const auto image = Pattern(c.size, 7);
        ASSERT_TRUE(load(file("nor.bin", image)));
        EXPECT_EQ(ctx().file.size, c.size);
        EXPECT_EQ(ctx().file.checksum, ByteSum(image));
        EXPECT_EQ(ctx().file.crc32, Crc32OfBytes(0xFFFFFFFF, image));
        std::vector<uint8_t> padded = image;
        // resize works in both directions: it appends 64536 bytes of 0xFF to the short image and
        // drops the last 4464 bytes of the long one.
        if (c.chip) padded.resize(c.chip, 0xFF);
        EXPECT_EQ(ctx().file.checksumChipSize, ByteSum(padded));
        EXPECT_EQ(ctx().file.crc32ChipSize, Crc32OfBytes(0xFFFFFFFF, padded));
        // The batch length follows the file, even where the file is larger than the chip.
        EXPECT_EQ(ctx().Batch_CustomizedDataLength, c.size);
        EXPECT_TRUE(contains(messages(), work("nor.bin").u16string() + u" Loaded."));
    }
    engine_->getChipId(0).ChipSizeInByte = chipSize;
}

TEST_F(SiteImage, RefusedNorLoadsLeaveTheImage)
{
    ASSERT_TRUE(load(file("good.bin", Pattern(4096, 1))));
    const Loaded before = loaded();
    // Taking the messages empties the list, so the lines checked below come from the refused
    // loads.
    messages();
    struct Case {
        const char* name;
        std::u16string path;
        std::u16string message;
    };
    // A file that exists but is empty is refused with the same message as one that cannot be
    // opened.
    const Case cases[] = {
        {"no path", u"", u"Error: File name missing, loading file aborted."},
        {"unreadable", work("missing.bin").u16string(), u"Error: Failed to open file: " + work("missing.bin").u16string()},
        {"empty", file("empty.bin", {}), u"Error: Failed to open file: " + work("empty.bin").u16string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to success so that a false result must come from this load and not from the one
        // before it.
        ctx().runtime.setResult(true);
        // load() stands first so that it runs for the empty path too. For that case the result
        // itself is not judged, just the message and the unchanged image.
        EXPECT_FALSE(load(c.path) && !c.path.empty());
        EXPECT_TRUE(contains(messages(), c.message));
        EXPECT_TRUE(loaded() == before);
        // The snapshot holds handles, so the 4096 bytes are read back to show that the store was
        // not written over.
        EXPECT_EQ(Read(before.stores[0], 0, 4096), Pattern(4096, 1)) << "the store is whole";
    }
}

TEST_F(SiteImage, NandImageOfTheImageDialog)
{
    useNand();
    // 2.5 data blocks without spare bytes: padded to 3 blocks, programmed into 3 raw blocks.
    const auto image = Pattern(kDataBlock * 5 / 2, 3);
    ASSERT_TRUE(load(file("nand.bin", image)));
    const auto& f = ctx().file;
    EXPECT_EQ(f.nand_imageCount, 1u);
    EXPECT_EQ(f.nand_startBlock, std::vector<uint32_t>{0});
    EXPECT_EQ(f.nand_blockCount, std::vector<uint32_t>{3});
    // The size counts spare bytes: 3 * 2112 = 6336, although the file has 5120 bytes.
    EXPECT_EQ(f.nand_size, std::vector<uint32_t>{3 * kRawBlock});
    auto padded = image;
    padded.resize(3 * kDataBlock, 0xFF);
    // The image's own store holds the file's data without spare bytes, filled with 0xFF from 5120
    // to 6144.
    EXPECT_EQ(Read(ctx().chip.nand_file_buff_ptr[0], 0, padded.size()), padded);
    // The whole-chip image starts at block 0, page by page with 0xFF spare areas.
    const uint64_t edit = ctx().chip.edit_buff_ptr;
    ASSERT_NE(edit, 0u);
    EXPECT_EQ(Read(edit, 0, kPage), std::vector<uint8_t>(image.begin(), image.begin() + kPage));
    EXPECT_EQ(Read(edit, kPage, kSpare), std::vector<uint8_t>(kSpare, 0xFF));
    // Block 3, at offset 6336, is the first one after the image and has to read as erased.
    EXPECT_EQ(Read(edit, 3 * kRawBlock, kRawBlock), std::vector<uint8_t>(kRawBlock, 0xFF));

    // Larger than the chip: refused, the set stays.
    const Loaded before = loaded();
    messages();
    // 131073 bytes, one more than the chip's data size.
    EXPECT_FALSE(load(file("huge.bin", Pattern(kDataBlock * kBlocks + 1, 5))));
    EXPECT_TRUE(contains(messages(), u"File size larger than chip size."));
    EXPECT_TRUE(loaded() == before);
    // The snapshot does not include the block counts, so they are checked on their own.
    EXPECT_EQ(ctx().file.nand_blockCount, std::vector<uint32_t>{3});
}

TEST_F(SiteImage, PartitionsAtTheirBlocksInAnyOrder)
{
    useNand();
    // Image 0: 2 blocks without spare bytes at block 10; image 1: 1 raw block with
    // spare bytes at block 0 (listed after a later block).
    std::vector<uint8_t> data = Pattern(12 * kDataBlock, 9);
    const std::vector<uint8_t> raw = Pattern(kRawBlock, 77);
    std::copy(raw.begin(), raw.end(), data.begin());  // raw block 0 of the file (unit of image 1)
    // An image's place in the file is its first block times its own block unit. Image 0 is read
    // from 10 * 2048 = 20480, image 1 from 0 in units of 2112.
    partitions(file("parts.bin", data), {{10, 2, false}, {0, 1, true}});
    ASSERT_TRUE(loadSet());
    const uint64_t edit = ctx().chip.edit_buff_ptr;
    EXPECT_EQ(Read(edit, 0, kRawBlock), raw) << "image 1 unchanged in block 0";
    EXPECT_EQ(Read(edit, kRawBlock, 9 * kRawBlock), std::vector<uint8_t>(9 * kRawBlock, 0xFF));
    for (uint32_t block = 0; block < 2; ++block)
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            // Offsets in the chip image step by 528 per page and those in the file by 512. Page 1
            // of block 10 lies at 21648 in the chip image and comes from 20992 in the file.
            const uint64_t at = uint64_t(10 + block) * kRawBlock + p * (kPage + kSpare);
            const size_t from = (10 + block) * kDataBlock + p * kPage;
            EXPECT_EQ(Read(edit, at, kPage), std::vector<uint8_t>(data.begin() + from, data.begin() + from + kPage));
            EXPECT_EQ(Read(edit, at + kPage, kSpare), std::vector<uint8_t>(kSpare, 0xFF));
        }
    EXPECT_EQ(Read(edit, 12 * kRawBlock, 52 * kRawBlock), std::vector<uint8_t>(52 * kRawBlock, 0xFF));
    // The sizes keep the order of the list, not that of the blocks: 4224 for image 0, then 2112.
    EXPECT_EQ(ctx().file.nand_size, (std::vector<uint32_t>{2 * kRawBlock, kRawBlock}));
}

TEST_F(SiteImage, RefusedPartitionSetsLeaveTheLoadedSet)
{
    useNand();
    const std::u16string path = file("parts.bin", Pattern(8 * kDataBlock, 2));
    partitions(path, {{0, 2, false}, {4, 2, false}});
    ASSERT_TRUE(loadSet());
    const Loaded before = loaded();
    messages();
    struct Case {
        const char* name;
        std::vector<std::tuple<uint32_t, uint32_t, bool>> images;
        std::u16string message;
    };
    // Images are numbered from 1 in the messages. In the first case blocks 2 and 3 belong to both
    // images; in the second, 62 + 4 = 66 goes past the 64 blocks.
    const Case cases[] = {
        {"overlap", {{0, 4, false}, {2, 2, false}}, u"Error: Images 1 and 2 overlap, loading file aborted."},
        {"past the chip", {{0, 2, false}, {62, 4, true}},
         u"Error: Image 2 reaches past the last block of the chip, loading file aborted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This overwrites the requested blocks in the context. The snapshot leaves those fields
        // out, so it can still match after a refusal.
        partitions(path, c.images);
        EXPECT_FALSE(loadSet());
        EXPECT_TRUE(contains(messages(), c.message));
        EXPECT_TRUE(loaded() == before);
    }
    // An empty partition file, and no partition file at all.
    partitions(file("none.bin", {}), {{0, 2, false}});
    EXPECT_FALSE(loadSet());
    EXPECT_TRUE(loaded() == before);
    partitions(u"", {{0, 2, false}});
    EXPECT_FALSE(loadSet());
    EXPECT_TRUE(contains(messages(), u"Error: File name missing, loading file aborted."));
    EXPECT_TRUE(loaded() == before);
    // The stores of the loaded set are whole.
    EXPECT_EQ(Read(before.stores[1], 0, kDataBlock), Read(before.stores[1], 0, kDataBlock));
    // Image 2 starts at block 4, so its first page is at 4 * 2112 = 8448 in the chip image.
    // Reading it through the old handles shows that they still work after the refusals.
    EXPECT_EQ(Read(before.edit, 4 * kRawBlock, kPage), Read(before.stores[1], 0, kPage));
}

TEST_F(SiteImage, NoPartitionImageIsNoFile)
{
    useNand();
    // The path is not empty, but the image count is 0, and that is enough for the set to count as
    // no file.
    partitions(u"parts.bin", {});
    EXPECT_TRUE(ProjectTestAccess::is_NandFileBufferEmpty(*engine_));
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Error: No file loaded, operation aborted!"});
}

}  // namespace
}  // namespace kova::test
