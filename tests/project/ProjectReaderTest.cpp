// Loading project files: writer -> reader round trips, the reader's effects on the
// context, the chip record and the memory store, the partition-table file, and the
// refusal of damaged files.
#include <optional>
#include <sstream>

#include <boost/crc.hpp>

#include "ProjectFileReader.h"
#include "ProjectJobs.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/usblink.h"
#include "kova/platform/IniFile.h"
#include "kova/testsupport/DiskFull.h"

namespace kova::project::test {
namespace {

// Writes a project with one engine, loads it into a second one and compares the result with values
// worked out here from the job, so that only the project file carries data from one side to the
// other. The CRC, padding and chip image helpers compute the expected values apart from the
// reader. For loads that must fail, a text snapshot of the engine is taken before and after. The
// fixture holds the usual path: saveJob, then prepareReader, then load. Messages queue up between
// steps, so they have to be drained before the ones under test are compared.
uint32_t Crc32(const Bytes& bytes)
{
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

Bytes Padded(Bytes bytes, size_t size, uint8_t fill)
{
    // Taking the larger of the two sizes means that data longer than the requested size is
    // returned whole and is never cut.
    bytes.resize(std::max(bytes.size(), size), fill);
    return bytes;
}

// The raw NAND chip image the images make: pages of images without spare bytes are
// followed by erased spare areas; blocks no image covers are erased.
Bytes ChipImage(const std::vector<NandImageSpec>& images)
{
    // 0xFF is the erased state, so whatever the loop does not write already has its expected
    // value.
    Bytes chip(kNandChipSize, 0xFF);
    for (const auto& image : images) {
        const size_t base = size_t(image.startBlock) * kNandRawBlock;
        if (image.withSpare) {
            // These data already hold each page with its spare bytes behind it, so they go in as
            // one run from the start of the block.
            std::copy(image.data.begin(), image.data.end(), chip.begin() + ptrdiff_t(base));
            continue;
        }
        // Main pages lie 2048 bytes apart in the source but 2112 apart on the chip. Page 1 of an
        // image at block 20, for example, is read from 2048 and written to 20 * 8448 + 2112 =
        // 171072. The 64 bytes between two pages keep their 0xFF.
        for (size_t page = 0; page < image.blockCount * kNandPagesPerBlock; ++page)
            std::copy_n(image.data.begin() + ptrdiff_t(page * kNandPage), kNandPage,
                        chip.begin() + ptrdiff_t(base + page * kNandRawPage));
    }
    return chip;
}

template <class T>
std::string List(const std::vector<T>& list)
{
    std::ostringstream out;
    // The cast makes byte-sized elements print as numbers and not as characters. The comma after
    // each value keeps {1, 11} and {11, 1} apart.
    for (const auto& v : list) out << uint64_t(v) << ",";
    return out.str();
}

// Everything a load may change, as one comparable text.
std::string Snapshot(const TestEngine& engine)
{
    // Stores enter the text by handle and not by content, so a store that was replaced shows up as
    // a different number. A field that a load newly changes has to be added here, or the tests for
    // refused loads will not notice it.
    const auto& c = *engine.context;
    const auto& f = c.file;
    std::ostringstream s;
    s << c.is_NandChip << f.size << ' ' << f.checksum << ' ' << f.crc32 << ' ' << f.checksumChipSize << ' '
      << f.crc32ChipSize << N(f.LastLoadedFile) << N(f.CurrentFileInBuffer) << N(f.nand_partitionFile) << '|'
      << List(f.nand_size) << List(f.nand_checksum) << List(f.nand_crc32) << List(f.nand_checksumPadded)
      << List(f.nand_crc32Padded) << List(f.nand_startBlock) << List(f.nand_blockCount)
      << List(f.nand_partitionA) << List(f.nand_partitionB) << List(f.nand_partitionC)
      << List(f.nand_guardA) << List(f.nand_guardB) << List(f.nand_guardC) << '|' << f.nand_guardValue << ' '
      << f.nand_imageCount << ' ' << f.nand_partitionCount << f.nand_UsePartitionFile << f.nand_imageNames.size()
      << List(std::vector<int>(f.nand_SpareAreaUseFile.begin(), f.nand_SpareAreaUseFile.end()))
      << List(std::vector<int>(f.nand_imageOverBadBlocks.begin(), f.nand_imageOverBadBlocks.end())) << '|'
      << List(c.chip.nand_file_buff_ptr) << c.chip.edit_buff_ptr << ' ' << c.chip.file_buff_ptr[0] << ' '
      << N(c.chip.ChipTypeName) << N(c.chip.chipText) << c.chip.ChipJedecID << ' ' << c.chip.SPIClock << ' '
      << c.chip.Program_IOMode << c.chip.Enable_WP << c.chip.ApplyUnProtectBlock
      << c.serialFlash.ApplyUnProtectBlock << c.serialFlash.is_ForceSingleIO << ' ' << c.power.Misc_Vcc << ' '
      << c.Batch_SelectedOption << c.Batch_IdentifyBeforeOperation << c.Batch_EngbleWithoutErase
      << c.Batch_VerifyAfterCompletion << c.Batch_VerifyOnlyForPrj << int(c.Batch_ProductionOption) << ' '
      << c.BatchNand_SelectedOption << c.BatchNand_Erase << c.BatchNand_ForceErase << c.BatchNand_InternalECC
      << c.BatchNand_IdentifyBeforeOperation << c.BatchNand_VerifyAfterCompletion << c.BatchNand_VerifyOnlyForPrj
      << int(c.BatchNand_ProductionOption) << ' ' << c.Batch_CustomizedDataLength << N(c.StartMode) << '|'
      << N(engine.chips[0].TypeName) << List(std::vector<uint32_t>(engine.sizes.begin(), engine.sizes.end()))
      << engine.serialFlashList << engine.initCalls.size();
    return s.str();
}

// Fixture for save and load tests. Writer and reader are separate engines, so a setting that turns
// up after a load came from the file or from prepareReader, never from state left behind by the
// writer.
class ProjectReader : public ProjectTest {
protected:
    // Saves a job and returns the project path.
    std::filesystem::path saveJob(bool nand, const std::string& name,
                                  const std::function<void(TestEngine&)>& adjust = nullptr)
    {
        TestEngine writer;
        nand ? SetUpNandJob(writer) : SetUpSerialJob(writer);
        // Runs after the setup, so a test can override single settings of the finished job or
        // replace the whole job by calling the setup again.
        if (adjust) adjust(writer);
        const auto path = projectPath(name);
        CSPIProj project(writer);
        const int saved = nand ? project.SaveNandProject(platform::TextFromPath(path))
                               : project.SaveProject(platform::TextFromPath(path));
        EXPECT_EQ(saved, 1);
        // Drops what the save queued, so that a later messages() call returns only the lines of
        // the load.
        messages();
        return path;
    }

    // An engine ready to load: the programmer model and chip of the job, and an
    // image already loaded.
    static void prepareReader(TestEngine& engine, bool nand)
    {
        engine.chips[0] = nand ? NandChip() : SerialChip();
        // The flag has to agree with the project: the NAND job is saved for Quor and the serial
        // job is not, and a load with the wrong flag is refused.
        engine.context->board[0].Is_Quor = nand;
        engine.context->board[0].Is_Zell = !nand;
        engine.context->file.size = 3;
        // Three known bytes stand in for an earlier image. A successful load has to replace them,
        // and a refused one has to leave these handles in place.
        engine.context->chip.nand_file_buff_ptr = {store(Bytes{1, 2, 3})};
        engine.context->chip.edit_buff_ptr = store(Bytes{1, 2, 3});
    }

    static bool load(TestEngine& engine, const std::filesystem::path& path)
    {
        // The project object lives only for this call, so whatever the tests check afterwards has
        // to be in the engine and its context.
        CSPIProj project(engine);
        return project.LoadProject(platform::TextFromPath(path));
    }
};

TEST_F(ProjectReader, SerialFlashRoundTrip)
{
    const auto path = saveJob(false, "job.kprj");
    TestEngine engine;
    prepareReader(engine, false);
    ASSERT_TRUE(load(engine, path));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Loading " + path.string() + "...", path.string() + " is loaded."}));

    const auto& ctx = *engine.context;
    const Bytes& image = SerialImage();
    // The 1000 image bytes are followed by 64536 bytes of 0xFF up to the chip size. The chip-size
    // checksum is therefore the image sum plus 64536 * 255 = 16456680, while file.checksum covers
    // the image alone.
    const Bytes padded = Padded(image, 0x10000, 0xFF);
    EXPECT_EQ(ctx.file.size, 1000u);
    EXPECT_EQ(ctx.Batch_CustomizedDataLength, 1000u);
    EXPECT_EQ(N(ctx.file.LastLoadedFile), "C:\\images\\boot.bin");
    EXPECT_EQ(ctx.file.CurrentFileInBuffer, platform::TextFromPath(path));
    EXPECT_EQ(ctx.file.checksum, Sum(image));
    EXPECT_EQ(ctx.file.crc32, Crc32(image));
    EXPECT_EQ(ctx.file.checksumChipSize, Sum(padded));
    EXPECT_EQ(ctx.file.crc32ChipSize, Crc32(padded));
    ASSERT_EQ(ctx.chip.nand_file_buff_ptr.size(), 1u);
    EXPECT_EQ(readStore(ctx.chip.nand_file_buff_ptr[0], padded.size()), padded);
    // The edit buffer holds the same padded bytes as the image store, so both are read back over
    // the full chip size.
    EXPECT_EQ(readStore(ctx.chip.edit_buff_ptr, padded.size()), padded);

    EXPECT_FALSE(ctx.is_NandChip);
    EXPECT_TRUE(engine.serialFlashList);
    EXPECT_EQ(N(ctx.chip.chipText), "MACRONIX");
    EXPECT_EQ(N(ctx.chip.ChipTypeName), "MX25L512E");
    EXPECT_EQ(ctx.chip.ChipJedecID, 0xC22010u);
    EXPECT_EQ(ctx.power.Misc_Vcc, 16);
    EXPECT_EQ(ctx.chip.SPIClock, 2);
    EXPECT_TRUE(ctx.chip.Enable_WP);
    EXPECT_TRUE(ctx.chip.ApplyUnProtectBlock);
    EXPECT_TRUE(ctx.serialFlash.ApplyUnProtectBlock);
    EXPECT_EQ(ctx.Batch_SelectedOption, 1);
    EXPECT_TRUE(ctx.Batch_IdentifyBeforeOperation);
    EXPECT_FALSE(ctx.Batch_EngbleWithoutErase);
    EXPECT_TRUE(ctx.Batch_VerifyAfterCompletion);
    EXPECT_EQ(N(ctx.StartMode), "Start from Programmer Button");
    EXPECT_EQ(ctx.chip.getProgress(), 100);
    // No chip was bound through the engine during this load; the NAND test with a chip database
    // below shows the opposite case.
    EXPECT_TRUE(engine.initCalls.empty());
}

TEST_F(ProjectReader, SerialFlashSettingsComeBackAsTheFormatCarriesThem)
{
    // One setting on its way through the file: atSave changes the writer's job, atLoad changes the
    // reader's state before the load, and check looks at the reader's context afterwards. Either
    // hook may be null.
    struct Case {
        const char* what;
        std::function<void(TestEngine&)> atSave;
        std::function<void(TestEngine&)> atLoad;
        std::function<void(const Context::CKovaContext&)> check;
    };
    const std::vector<Case> cases = {
        {"sequence 3 comes back as 2 without erase",
         [](TestEngine& e) { e.context->Batch_SelectedOption = 3; }, nullptr,
         [](const auto& c) {
             // The file has no separate value for sequence 3, so it comes back as two settings:
             // sequence 2 with the no-erase flag set.
             EXPECT_EQ(c.Batch_SelectedOption, 2);
             EXPECT_TRUE(c.Batch_EngbleWithoutErase);
         }},
        {"zero-blank fill pads with 0x00", nullptr, [](TestEngine& e) { e.context->file.is_ZeroBlank = true; },
         [](const auto& c) {
             EXPECT_EQ(readStore(c.chip.nand_file_buff_ptr[0], 0x10000), Padded(SerialImage(), 0x10000, 0x00));
             // Zero filler adds nothing to a sum, so the chip-size checksum equals that of the
             // 1000 image bytes.
             EXPECT_EQ(c.file.checksumChipSize, Sum(SerialImage()));
         }},
        {"adjustable Vcc in millivolts leaves the Vcc code; fixed codes return",
         [](TestEngine& e) {
             e.context->power.Misc_ApplyAdjVcc = true;
             // With an adjustable supply this field holds millivolts and not one of the fixed
             // codes such as 16 or 18. The reader starts with 17, and that value has to survive
             // the load.
             e.context->power.Misc_Vcc = 2700;
         },
         [](TestEngine& e) { e.context->power.Misc_Vcc = 17; },
         [](const auto& c) { EXPECT_EQ(c.power.Misc_Vcc, 17); }},
        {"1.8 V, IO port start, octal I/O, clock 7, single I/O forced",
         [](TestEngine& e) {
             e.context->power.Misc_Vcc = 18;
             e.context->StartMode = u"Start from IO Port";
             e.context->chip.Program_IOMode = 137;
             e.context->chip.SPIClock = 7;
             e.context->serialFlash.is_ForceSingleIO = true;
         },
         nullptr,
         [](const auto& c) {
             EXPECT_EQ(c.power.Misc_Vcc, 18);
             EXPECT_EQ(N(c.StartMode), "Start from IO Port");
             EXPECT_EQ(c.chip.Program_IOMode, 137);
             EXPECT_EQ(c.chip.SPIClock, 7);
             EXPECT_TRUE(c.serialFlash.is_ForceSingleIO);
         }},
        {"unknown I/O mode and clock code fall back",
         [](TestEngine& e) {
             // Neither value is one the format can carry, so the load has to end with I/O mode 0
             // and clock code 2 instead of passing them on.
             e.context->chip.Program_IOMode = 6;
             e.context->chip.SPIClock = 11;
         },
         nullptr,
         [](const auto& c) {
             EXPECT_EQ(c.chip.Program_IOMode, 0);
             EXPECT_EQ(c.chip.SPIClock, 2);
         }},
        {"a start mode without bit 2 is left as it was",
         [](TestEngine& e) { e.context->StartMode = u"Start from SD card"; },
         [](TestEngine& e) { e.context->StartMode = u"as before"; },
         [](const auto& c) { EXPECT_EQ(N(c.StartMode), "as before"); }},
        {"two-byte ID",
         [](TestEngine& e) {
             e.chips[0].IDNumber = 2;
             // With IDNumber 2 only two bytes make up the ID, so the loaded value has to be 0x8512
             // with nothing in the third byte.
             e.chips[0].UniqueID = 0x8512;
         },
         nullptr, [](const auto& c) { EXPECT_EQ(c.chip.ChipJedecID, 0x8512u); }},
        {"production program: steps from the batch and verify flags",
         [](TestEngine& e) { e.context->Batch_SelectedOption = 1; },
         [](TestEngine& e) { e.mode = ServingMode::EveryProgrammer(); },
         [](const auto& c) {
             // erase 4, identify 0x10, sequence 8, always-verify 2, verify after 1
             EXPECT_EQ(c.Batch_ProductionOption, 0x04 | 0x10 | 0x08 | 0x02 | 0x01);
             EXPECT_FALSE(c.Batch_VerifyOnlyForPrj);
         }},
        {"production program: verify-only project",
         [](TestEngine& e) { e.context->Batch_VerifyOnlyForPrj = true; },
         [](TestEngine& e) { e.mode = ServingMode::EveryProgrammer(); },
         [](const auto& c) {
             // Only the verify-after bit is left: a verify-only project must bring no erase,
             // identify or program steps with it.
             EXPECT_EQ(c.Batch_ProductionOption, 1);
             EXPECT_TRUE(c.Batch_VerifyOnlyForPrj);
         }},
    };
    for (const Case& c : cases) {
        const auto path = saveJob(false, "settings.kprj", c.atSave);
        TestEngine engine;
        prepareReader(engine, false);
        // Has to come after prepareReader, which sets up the chip, the flags and the stores that a
        // case may want to change.
        if (c.atLoad) c.atLoad(engine);
        ASSERT_TRUE(load(engine, path)) << c.what;
        // Ties failures inside the check lambda to their case, since the lambda does not know its
        // name.
        SCOPED_TRACE(c.what);
        c.check(*engine.context);
    }
}

TEST_F(ProjectReader, NandRoundTripRebuildsImagesChipImageAndPartitionTable)
{
    platform::EnsureFolder(partitionTablePath().parent_path());
    // The table exists before the load and holds a foreign section and an extra key in File1. Both
    // have to be there afterwards, so the load must update the table and not write a new one.
    writeFile(partitionTablePath(), [] {
        std::string text = "[Other]\nKey=kept\n[File1]\nExtra=kept too\n";
        return Bytes(text.begin(), text.end());
    }());
    const auto path = saveJob(true, "nand.kprj");
    TestEngine engine;
    prepareReader(engine, true);
    ASSERT_TRUE(load(engine, path));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Loading " + path.string() + "...", path.string() + " is loaded."}));

    const auto images = ThreeNandImages();
    const auto& ctx = *engine.context;
    const auto& f = ctx.file;
    EXPECT_TRUE(ctx.is_NandChip);
    EXPECT_FALSE(engine.serialFlashList);
    EXPECT_EQ(engine.chips[0], NandChip());
    EXPECT_EQ(engine.sizes, (std::array<uint32_t, 3>{kNandChipSize, kNandRawBlock, kNandRawPage}));
    EXPECT_EQ(f.nand_imageCount, 3u);
    EXPECT_FALSE(f.nand_UsePartitionFile);
    EXPECT_EQ(f.nand_imageNames, (std::vector<std::u16string>{u"/images/a.bin", u"C:\\images\\b.bin", u"c.bin"}));
    EXPECT_EQ(f.nand_startBlock, (std::vector<uint32_t>{0, 10, 20}));
    EXPECT_EQ(f.nand_blockCount, (std::vector<uint32_t>{2, 1, 3}));
    EXPECT_EQ(f.nand_SpareAreaUseFile, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(f.nand_imageOverBadBlocks, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(f.nand_partitionA, (std::vector<uint32_t>{4, 0, 1}));
    EXPECT_EQ(f.nand_partitionC, (std::vector<uint32_t>{2, 0, 0}));
    EXPECT_EQ(f.nand_partitionB, (std::vector<uint32_t>{512, 512, 512}));
    EXPECT_EQ(f.nand_guardValue, 2u);
    // The job describes two guarded areas but has three images. The lists come back with one entry
    // per image, the last one filled with 0.
    EXPECT_EQ(f.nand_guardA, (std::vector<uint32_t>{1, 11, 0}));
    EXPECT_EQ(f.nand_guardC, (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_TRUE(ctx.BatchNand_InternalECC);
    EXPECT_FALSE(ctx.BatchNand_ForceErase);
    EXPECT_TRUE(ctx.BatchNand_Erase);
    EXPECT_EQ(ctx.BatchNand_SelectedOption, 0);
    EXPECT_TRUE(ctx.BatchNand_IdentifyBeforeOperation);
    EXPECT_TRUE(ctx.BatchNand_VerifyAfterCompletion);
    EXPECT_EQ(N(ctx.StartMode), "Start from IO Port");
    EXPECT_EQ(ctx.power.Misc_Vcc, 18);
    EXPECT_EQ(ctx.chip.SPIClock, 0);

    // Each image in its own store: main bytes in m = blocks x raw block bytes, or a
    // chip-sized store for an image with spare bytes; 0xFF after the image.
    EXPECT_EQ(f.nand_size, (std::vector<uint32_t>{2 * kNandRawBlock, kNandRawBlock, 3 * kNandRawBlock}));
    // Equals the size of the last image, 3 * 8448 = 25344, which is also the largest of the three.
    EXPECT_EQ(ctx.Batch_CustomizedDataLength, 3 * kNandRawBlock);
    ASSERT_EQ(ctx.chip.nand_file_buff_ptr.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Image 1 has spare bytes, so its store spans the whole chip, 270336 bytes. The other two
        // are as long as their nand_size, 16896 and 25344.
        const uint32_t storeSize = images[i].withSpare ? kNandChipSize : f.nand_size[i];
        const Bytes expected = Padded(images[i].data, storeSize, 0xFF);
        EXPECT_EQ(readStore(ctx.chip.nand_file_buff_ptr[i], storeSize), expected) << i;
        // The padded sums run over nand_size bytes and not over the whole store. Image 0 has 16384
        // bytes of data and 512 of filler, so its padded checksum is higher by 512 * 255 = 130560.
        // Image 1 fills its block, so both of its sums agree.
        const Bytes covered = Slice(expected, 0, f.nand_size[i]);
        EXPECT_EQ(f.nand_checksum[i], Sum(images[i].data)) << i;
        EXPECT_EQ(f.nand_crc32[i], Crc32(images[i].data)) << i;
        EXPECT_EQ(f.nand_checksumPadded[i], Sum(covered)) << i;
        EXPECT_EQ(f.nand_crc32Padded[i], Crc32(covered)) << i;
    }
    // The edit buffer is the chip as it would be programmed, with the three images at their start
    // blocks and erased bytes between them.
    EXPECT_EQ(readStore(ctx.chip.edit_buff_ptr, kNandChipSize), ChipImage(images));

    platform::IniFile table;
    ASSERT_TRUE(table.load(partitionTablePath()));
    EXPECT_EQ(table.get("Other", "Key", ""), "kept");
    EXPECT_EQ(table.get("File1", "Extra", ""), "kept too");
    EXPECT_EQ(table.get("Image Count", "ImageCount", ""), "3");
    const char* paths[] = {"/images/a.bin", "C:\\images\\b.bin", "c.bin"};
    for (int i = 0; i < 3; ++i) {
        // Sections count from 1 while the image lists count from 0, so image 0 is found under
        // File1.
        const std::string section = "File" + std::to_string(i + 1);
        EXPECT_EQ(table.get(section, "FilePath", ""), paths[i]);
        EXPECT_EQ(table.get(section, "BlockIndex", ""), std::to_string(images[i].startBlock));
        EXPECT_EQ(table.get(section, "BlockCount", ""), std::to_string(images[i].blockCount));
        EXPECT_EQ(table.get(section, "SpareAreaUseFile", ""), images[i].withSpare ? "1" : "0");
    }
}

// The writer's own files pass the reader's CRC checks whatever the stream lengths:
// no data, whole blocks, filler after the data in the last block or piece.
TEST_F(ProjectReader, WriterFilesPassTheirStreamChecks)
{
    // The job function does the whole setup here, because most cases need another image length
    // than the standard jobs have.
    struct Case {
        const char* what;
        bool nand;
        std::function<void(TestEngine&)> job;
    };
    const std::vector<Case> cases = {
        {"no image", false, [](TestEngine& e) { SetUpSerialJob(e, Bytes{}); }},
        {"one whole block", false, [](TestEngine& e) { SetUpSerialJob(e, Pattern(65536, 3)); }},
        {"a byte more than a block", false,
         [](TestEngine& e) {
             SetUpSerialJob(e, Pattern(65537, 3));
             // 65537 bytes do not fit the 64 KiB chip of the standard job, so the chip being saved
             // is enlarged to 256 KiB.
             e.chips[0].ChipSizeInByte = 0x40000;
         }},
        {"last image with spare bytes ending inside a piece", true,
         [](TestEngine& e) {
             auto images = ThreeNandImages();
             images[2].withSpare = true;
             images[2].data = Pattern(5000, 5);
             SetUpNandJob(e, images);
             // Has to follow SetUpNandJob, which resets the file context and sets the size from
             // the block count, 25344. With 5000 the stream ends inside its third raw page, so
             // filler has to follow the data.
             e.context->file.nand_size[2] = 5000;
         }},
    };
    for (const Case& c : cases) {
        const auto path = projectPath("stream.kprj");
        {
            // The inner scope ends the writer and its project object before the file is loaded.
            TestEngine writer;
            c.job(writer);
            CSPIProj project(writer);
            ASSERT_EQ(c.nand ? project.SaveNandProject(platform::TextFromPath(path))
                             : project.SaveProject(platform::TextFromPath(path)),
                      1)
                << c.what;
        }
        messages();
        TestEngine engine;
        prepareReader(engine, c.nand);
        EXPECT_TRUE(load(engine, path)) << c.what;
        EXPECT_EQ(messages().back(), path.string() + " is loaded.") << c.what;
    }
}

TEST_F(ProjectReader, NandImagesArePlacedInStartBlockOrderOnly)
{
    // The second image starts before the block the first one ends at: never placed.
    auto images = ThreeNandImages();
    images.resize(2);
    // The first image takes blocks 20 and 21, so placement goes on from block 22 and the second
    // image at block 3 lies behind it.
    images[0].startBlock = 20;
    images[1].startBlock = 3;
    const auto path = saveJob(true, "order.kprj", [&](TestEngine& e) { SetUpNandJob(e, images); });
    TestEngine engine;
    prepareReader(engine, true);
    ASSERT_TRUE(load(engine, path));
    // Only the first image is expected, and block 3 has to read as erased. Changing the placement
    // to sort by start block would break this.
    EXPECT_EQ(readStore(engine.context->chip.edit_buff_ptr, kNandChipSize), ChipImage({images[0]}));
}

TEST_F(ProjectReader, NandPartitionFileProjectAndProductionOptions)
{
    const auto path = saveJob(true, "parts.kprj", [](TestEngine& e) {
        // With a partition file the project describes partitions instead of images, which is why
        // the image count is set to 0 while the partition count is 3.
        e.context->file.nand_UsePartitionFile = true;
        e.context->file.nand_partitionFile = u"/parts/table.csv";
        e.context->file.nand_partitionCount = 3;
        e.context->file.nand_imageCount = 0;
        // Leaves out the verify-after bit, so the production option has to be 0x1E, where the same
        // steps with that verify would give 0x1F.
        e.context->BatchNand_VerifyAfterCompletion = false;
    });
    TestEngine engine;
    prepareReader(engine, true);
    engine.mode = ServingMode::EveryProgrammer();
    // One name is present before the load. The list has to grow to the three partitions and keep
    // this entry, with empty names behind it.
    engine.context->file.nand_imageNames = {u"x"};
    ASSERT_TRUE(load(engine, path));
    const auto& ctx = *engine.context;
    EXPECT_TRUE(ctx.file.nand_UsePartitionFile);
    EXPECT_EQ(ctx.file.nand_partitionCount, 3u);
    EXPECT_EQ(N(ctx.file.nand_partitionFile), "/parts/table.csv");
    EXPECT_EQ(ctx.file.nand_imageNames, (std::vector<std::u16string>{u"x", u"", u""}));
    // erase 4 (and the erase flag), identify 0x10, sequence 8; each descriptor: always-verify 2
    EXPECT_EQ(ctx.BatchNand_ProductionOption, 0x04 | 0x10 | 0x08 | 0x02);
    EXPECT_TRUE(ctx.BatchNand_Erase);
    EXPECT_EQ(ctx.BatchNand_SelectedOption, 0);
    EXPECT_FALSE(ctx.BatchNand_VerifyAfterCompletion);
    EXPECT_FALSE(ctx.BatchNand_VerifyOnlyForPrj);
}

// The chip record of a NAND project comes from the chip database by type name;
// the chip is then bound to the programmers the engine serves.
TEST_F(ProjectReader, NandProjectTakesItsChipFromTheDatabaseAndBindsIt)
{
    // The type name is in lower case while the job says KVNAND2M, so the lookup has to ignore
    // case. The size is given in KiB: 264 * 1024 = 270336, the same as kNandChipSize.
    std::u16string db = u"\uFEFF<ChipInfoDb><Chips>"
                        u"<Chip ICType=\"SPI_NAND\" TypeName=\"kvnand2m\" Class=\"Universal\" Manufacturer=\"WINBOND\" "
                        u"UniqueID=\"0xEFAA21\" JedecDeviceID=\"0xEFAA21\" ChipIDMask=\"0xFFFFFF\" IDNumber=\"3\" "
                        u"ChipSizeInKByte=\"264\" PageSizeInByte=\"2048\" SpareSizeInByte=\"64\" "
                        u"BlockSizeInByte=\"8192\" SectorSizeInByte=\"8192\" AddrWidth=\"2\" SupportedProduct=\"0xF\"/>"
                        u"</Chips></ChipInfoDb>";
    Bytes dbBytes;
    for (char16_t unit : db) {
        // The database is written as UTF-16 with the low byte first; the U+FEFF at its start
        // becomes the bytes FF FE, which mark that order.
        dbBytes.push_back(uint8_t(unit));
        dbBytes.push_back(uint8_t(unit >> 8));
    }
    writeFile(commonFolder() / "ChipInfoDb.kovacfg", dbBytes);
    const auto path = saveJob(true, "nand.kprj");

    // boundIndexes lists the programmer indexes in the order in which the chip is bound to them,
    // repeats included.
    struct Case {
        const char* what;
        bool everyProgrammer;
        bool demo;
        std::vector<int> boundIndexes;
    };
    for (const Case& c : {Case{"main program: the first programmer", false, false, {0}},
                          Case{"production program: every programmer", true, false, {0, 1}},
                          Case{"demo mode binds index 0 once more", false, true, {0, 0}}}) {
        // Two emulated Quor programmers are present in every case, so the number of bindings
        // depends on the engine's mode and not on what is connected.
        ASSERT_TRUE(emu::Emulator::instance().loadText(
            "time_scale = 0\n[programmer]\nmodel = Quor\n[programmer]\nmodel = Quor\n"));
        TestEngine engine;
        prepareReader(engine, true);
        // A serial chip is put in place of the NAND chip from prepareReader, so the NAND record
        // checked below can only have come from the database.
        engine.chips[0] = SerialChip();
        engine.mode = c.everyProgrammer ? ServingMode::EveryProgrammer() : ServingMode::OneProgrammer();
        engine.context->is_DemoMode = c.demo;
        engine.context->board[0].ProgrammerType = u"Quor";
        CUSB_InitialUSB(*engine.context, Context::kProgrammerUsbInfo, false, 0);
        ASSERT_TRUE(load(engine, path)) << c.what;
        CUSB_CloseUSB();
        EXPECT_EQ(N(engine.chips[0].TypeName), "kvnand2m") << c.what;
        EXPECT_EQ(engine.chips[0].ChipSizeInByte, kNandChipSize) << c.what;
        std::vector<int> bound;
        for (const auto& [type, index] : engine.initCalls) {
            EXPECT_EQ(N(type), "kvnand2m") << c.what;
            bound.push_back(index);
        }
        // Compares order and repeats as well: {0, 0} in demo mode means that index 0 was bound two
        // times, not that two programmers were used.
        EXPECT_EQ(bound, c.boundIndexes) << c.what;
        EXPECT_EQ(readStore(engine.context->chip.edit_buff_ptr, kNandChipSize), ChipImage(ThreeNandImages()))
            << c.what;
    }
}

// A NAND project whose chip does not bind once its records are read: the images
// loaded before keep their description, sizes and checksums (a Program would
// otherwise write them under the project's block ranges).
TEST_F(ProjectReader, ANandProjectWhoseChipDoesNotBindLeavesTheLoadedSet)
{
    const auto path = saveJob(true, "nand.kprj");
    TestEngine engine;
    prepareReader(engine, true);
    engine.context->is_DemoMode = true;  // binds programmer 0 without a connected one
    // Makes the binding fail, which happens only after the project's records have been read. By
    // then a reader that writes too early would already have changed the context.
    engine.initResult = false;
    auto& f = engine.context->file;
    f.nand_UsePartitionFile = false;
    f.nand_imageCount = 1;
    f.nand_imageNames = {u"loaded.bin"};
    f.nand_startBlock = {5};
    f.nand_blockCount = {1};
    f.nand_SpareAreaUseFile = {true};
    f.nand_size = {kNandRawBlock};
    f.nand_checksum = {0x1234};
    f.nand_crc32 = {0x5678};
    // A copy and not a reference: f refers to the live context, so comparing f with itself would
    // hide any change.
    const Context::CFileContext loaded = f;
    const std::vector<uint64_t> stores = engine.context->chip.nand_file_buff_ptr;
    ASSERT_FALSE(load(engine, path));
    // A load refused at an earlier check would leave the context alone too and let the test pass
    // without reaching the binding. This makes sure that the chip was tried.
    ASSERT_FALSE(engine.initCalls.empty()) << "the project's chip was tried";
    EXPECT_EQ(f.nand_UsePartitionFile, loaded.nand_UsePartitionFile);
    EXPECT_EQ(f.nand_imageCount, loaded.nand_imageCount);
    EXPECT_EQ(f.nand_partitionCount, loaded.nand_partitionCount);
    EXPECT_EQ(f.nand_imageNames, loaded.nand_imageNames);
    EXPECT_EQ(f.nand_startBlock, loaded.nand_startBlock);
    EXPECT_EQ(f.nand_blockCount, loaded.nand_blockCount);
    EXPECT_EQ(f.nand_SpareAreaUseFile, loaded.nand_SpareAreaUseFile);
    EXPECT_EQ(f.nand_size, loaded.nand_size);
    EXPECT_EQ(f.nand_checksum, loaded.nand_checksum);
    EXPECT_EQ(f.nand_crc32, loaded.nand_crc32);
    EXPECT_EQ(f.nand_guardValue, loaded.nand_guardValue);
    EXPECT_EQ(f.nand_guardA, loaded.nand_guardA);
    // The handles have to be the same ones, so that the kept description still belongs to the
    // stores it described.
    EXPECT_EQ(engine.context->chip.nand_file_buff_ptr, stores);
}

// The header's guarded-area count (both forms set it) never names more areas than
// the three lists hold, whatever the image count.
TEST_F(ProjectReader, GuardedAreaCountStaysInsideItsLists)
{
    for (bool nand : {false, true}) {
        Bytes bytes = readFile(saveJob(nand, "guard.kprj"));
        // Byte 38 of the header holds the guarded-area count. Nine is more than the three images
        // of the NAND job, so the lists have to grow beyond the image count.
        bytes[38] = 9;
        // The changed byte is covered by the header check value, so without a new one the load
        // would be refused before the count is used.
        SealHead(bytes);
        const auto path = projectPath("guard9.kprj");
        writeFile(path, bytes);
        TestEngine engine;
        prepareReader(engine, nand);
        // A single earlier entry shows both outcomes: the NAND load overwrites it with the file's
        // first area, while the serial load keeps it and adds entries behind it.
        engine.context->file.nand_guardA = {7};
        ASSERT_TRUE(load(engine, path)) << nand;
        const auto& f = engine.context->file;
        EXPECT_EQ(f.nand_guardValue, 9u) << nand;
        for (const auto* list : {&f.nand_guardA, &f.nand_guardB, &f.nand_guardC})
            EXPECT_GE(list->size(), 9u) << nand;
        if (nand) {
            EXPECT_EQ(std::vector<uint32_t>(f.nand_guardA.begin(), f.nand_guardA.begin() + 3),
                      (std::vector<uint32_t>{1, 11, 0}));
        } else {
            EXPECT_EQ(f.nand_guardA.front(), 7u) << "areas the file does not describe stay";
        }
    }
}

TEST_F(ProjectReader, QuorFlagMustMatchTheProgrammer)
{
    for (bool nand : {false, true}) {
        const auto path = saveJob(nand, "quor.kprj");
        TestEngine engine;
        prepareReader(engine, nand);
        // Turns round the flag that prepareReader set to fit the project, so both directions of
        // the mismatch are covered.
        engine.context->board[0].Is_Quor = !nand;
        const std::string before = Snapshot(engine);
        EXPECT_FALSE(load(engine, path));
        EXPECT_EQ(Snapshot(engine), before);
        // (the queue trims the text's trailing blank)
        EXPECT_EQ(messages(), (std::vector<std::string>{"Loading " + path.string() + "...",
                                                        nand ? "Error: this project is for Quor only"
                                                             : "Error: this project is not for Quor"}));
    }
}

// A project that cannot be opened fails its load with the failure and the system's
// reason beneath, and changes nothing: missing, behind a regular file, a folder, a
// pipe (refused at once: its open would wait for a writer), a link that leads back
// to itself, a job in a folder that cannot be searched.
TEST_F(ProjectReader, AFileThatCannotBeOpenedSaysWhy)
{
    std::filesystem::create_directories(projectPath("folder.kprj"));
    writeFile(projectPath("afile"), {1});
    const auto loop = projectPath("loop.kprj");
    // The target is the link's own file name, taken relative to its folder, so following it never
    // reaches a file.
    std::filesystem::create_symlink(loop.filename(), loop);
    std::filesystem::create_directories(projectPath("closed"));
    // Saved while the folder is still open; its permission is taken away only around the load of
    // this one case.
    const auto shut = saveJob(false, "closed/job.kprj");
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {projectPath("none.kprj"), "No such file or directory"},
        {projectPath("afile") / "x.kprj", "Not a directory"},
        {projectPath("folder.kprj"), "Is a directory"},
        {kova::test::MakeFifo(projectPath("pipe.kprj")), "Operation not supported"},
        {loop, "Too many levels of symbolic links"},
        {shut, "Permission denied"},
    };
    for (const auto& c : cases) {
        TestEngine engine;
        prepareReader(engine, false);
        const std::string before = Snapshot(engine);
        // Starts as true, so the false checked below has to come from the failed load. The
        // snapshot does not contain this flag.
        engine.context->runtime.setResult(true);
        std::optional<kova::test::ScopedFolderPermissions> closed;
        if (c.path == shut) closed.emplace(shut.parent_path(), kova::test::ScopedFolderPermissions::Taken::Searching);
        EXPECT_FALSE(load(engine, c.path));
        // Gives the folder its permission back straight after the load, so later steps can reach
        // it again.
        closed.reset();
        EXPECT_EQ(messages(), (std::vector<std::string>{"Loading " + c.path.string() + "...",
                                                        "Error: Failed to open file: " + c.path.string(),
                                                        std::string("Cannot open the file: ") + c.reason + "."}));
        EXPECT_FALSE(engine.context->runtime.getResult()) << c.path;
        EXPECT_EQ(Snapshot(engine), before) << c.path;
    }
}

// Damaged files are refused before anything changes. The header check value (when
// not 0) and the stream CRCs are checked; the magic and the tags are not. Unless a
// case says otherwise, the header's check value is made to match after the damage,
// so that each case meets the check it is about. A download reads the file by the
// same checks: it sends what loads and refuses the rest with the load's reason.
TEST_F(ProjectReader, DamagedFilesAreRefusedAndChangeNothing)
{
    // One kind of damage and what has to follow from it. When loads is true the change has to go
    // unnoticed, which pins what the reader does not check.
    struct Case {
        const char* what;
        bool nand;
        std::function<void(Bytes&)> damage;
        bool loads;
        bool sealHead = true;
        std::string reason = "";  // part of the reason the refusal gives
    };
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        // Writes the lowest byte first, as the format stores its numbers. at() throws outside the
        // buffer, so a wrong offset in a case ends the test instead of writing past the file's
        // bytes.
        for (int k = 0; k < 4; ++k) b.at(at + k) = uint8_t(v >> (8 * k));
    };
    auto put16 = [](Bytes& b, size_t at, uint32_t v) {
        b.at(at) = uint8_t(v);
        b.at(at + 1) = uint8_t(v >> 8);
    };
    // Where the records lie for one image (0x1900) and for three (0x3A00 and 0x3F00), as in the
    // layout test. NAND information records are 128 bytes apart and descriptors 116, so the third
    // descriptor is at 0x3F00 + 232 = 0x3FE8.
    const size_t sfDescriptor = 0x1900, nandInfo = 0x3A00, nandDescriptor = 0x3F00;
    // Offset 0x20 of a descriptor holds the file position of its image data, so a case can damage
    // image bytes without knowing how long the areas before them are.
    auto stream = [](const Bytes& b, size_t descriptor) { return size_t(Get32(b, descriptor + 0x20)); };
    const std::vector<Case> cases = {
        {"shorter than a header", false, [](Bytes& b) { b.resize(100); }, false},
        {"empty file", false, [](Bytes& b) { b.clear(); }, false},
        {"image cut short", false, [](Bytes& b) { b.resize(Get32(b, 0x1900 + 0x20) + 500); }, false},
        {"chip settings past the end", false, [&](Bytes& b) { put32(b, 24, 0xFFFFFF00); }, false},
        {"string record across the end", false, [&](Bytes& b) { put32(b, 28, uint32_t(b.size() - 100)); }, false},
        {"descriptor past the end", false, [&](Bytes& b) { put32(b, 40, uint32_t(b.size())); }, false},
        {"GUI record past the end", false, [&](Bytes& b) { put32(b, 124, 0xFFFFFFFF); }, false},
        {"image offset past the end", false, [&](Bytes& b) { put32(b, sfDescriptor + 0x20, 0xFFFFFFF0); }, false},
        {"image length past the end", false, [&](Bytes& b) { put32(b, 104, 0xFFFFFFFF); }, false},
        {"wrong magic loads", false, [](Bytes& b) { b[0] = 'X'; }, true},
        {"zero check value loads", false, [&](Bytes& b) { put32(b, 120, 0); }, true, false},
        {"wrong non-zero check value", false, [&](Bytes& b) { put32(b, 120, HeadCheck(b) ^ 0x10000); }, false,
         false, "the header check value"},
        {"header byte changed under its check value", false, [](Bytes& b) { b[17] ^= 0x01; }, false, false,
         "the header check value"},
        {"zero check value does not cover the image", false,
         [&](Bytes& b) {
             // A check value of 0 switches off only the header check. The image byte changed next
             // still has to be caught by the CRC of its stream.
             put32(b, 120, 0);
             b.at(stream(b, sfDescriptor) + 10) ^= 0x01;
         },
         false, false, "the data of the image fails its CRC"},
        {"flipped image byte", false, [&](Bytes& b) { b.at(stream(b, sfDescriptor) + 999) ^= 0x80; }, false, true,
         "the data of the image fails its CRC"},
        {"flipped filler byte", false, [&](Bytes& b) { b.at(stream(b, sfDescriptor) + 65535) ^= 0x01; }, false, true,
         "the data of the image fails its CRC"},
        {"flipped CRC block byte", false, [](Bytes& b) { b.at(b.size() - 511) ^= 0x01; }, false, true,
         "the data of the image fails its CRC"},
        {"CRC block cut off", false, [&](Bytes& b) { b.resize(stream(b, sfDescriptor) + 65536 + 1); }, false, true,
         "the CRC block of the image"},
        {"wrong tags load", false, [](Bytes& b) { b[0x1300] = 0x77; b[0x1900] = 0; }, true},
        {"255 images with too little data", true, [&](Bytes& b) { b[36] = 255; put32(b, 116, 255); }, false},
        {"image count 0 against 3", true, [](Bytes& b) { b[36] = 0; }, false},
        {"no images in both counts loads", true, [&](Bytes& b) { b[36] = 0; put32(b, 116, 0); }, true},
        {"flipped byte in the last image", true,
         [&](Bytes& b) { b.at(stream(b, nandDescriptor + 2 * 116) + 4096) ^= 0x01; }, false, true,
         "the data of image 2 fails its CRC"},
        {"flipped CRC block byte of the last image", true, [](Bytes& b) { b.at(b.size() - 512) ^= 0x01; }, false, true,
         "the data of image 2 fails its CRC"},
        {"flipped byte in the first image, its CRC block clear of the next image", true,
         [&](Bytes& b) { b.at(stream(b, nandDescriptor)) ^= 0x01; }, false, true,
         "the data of image 0 fails its CRC"},
        {"flipped byte in an image whose CRC block the next image overwrote loads", true,
         [&](Bytes& b) { b.at(stream(b, nandDescriptor + 116) + 100) ^= 0x01; }, true},
        {"CRC block of the last image cut off", true, [](Bytes& b) { b.erase(b.end() - 511, b.end()); }, false, true,
         "the CRC block of image 2"},
        {"image count 3 against 4", true, [&](Bytes& b) { put32(b, 116, 4); }, false},
        {"IC information past the end", true, [&](Bytes& b) { put32(b, 32, uint32_t(b.size() - 200)); }, false},
        {"page size 0", true, [&](Bytes& b) { put16(b, nandInfo + 2 * 128 + 0x10, 0); }, false},
        {"pages per block 0", true, [&](Bytes& b) { put16(b, nandInfo + 2 * 128 + 0x12, 0); }, false},
        {"blocks past the chip", true, [&](Bytes& b) { put32(b, nandInfo + 2 * 128 + 0x18, 31); }, false},
        {"block count overflowing", true, [&](Bytes& b) { put32(b, nandInfo + 0x1C, 0xFFFFFFFF); }, false},
        {"image with spare past the end", true,
         [&](Bytes& b) { put32(b, nandDescriptor + 116 + 0x6C, 0x7FFFFFFF); }, false},
        {"image longer than its blocks", true,
         [&](Bytes& b) { put32(b, nandDescriptor + 0x6C, 3 * kNandRawBlock); }, false},
        {"image with spare larger than the chip", true,
         [&](Bytes& b) {
             // The image starts at 0 and the file is lengthened, so all of its 270337 bytes exist.
             // What remains to refuse it is the chip size, 270336, which is also the size of the
             // store for an image with spare bytes.
             put32(b, nandDescriptor + 116 + 0x20, 0);
             put32(b, nandDescriptor + 116 + 0x6C, kNandChipSize + 1);
             b.resize(std::max<size_t>(b.size(), kNandChipSize + 1));
         },
         false},
    };
    const auto sfPath = saveJob(false, "sf.kprj");
    const auto nandPath = saveJob(true, "nand.kprj");
    // Both projects are saved once, and each case damages its own copy, so no change carries over
    // to the next case.
    const Bytes sfBytes = readFile(sfPath), nandBytes = readFile(nandPath);
    for (const Case& c : cases) {
        Bytes bytes = c.nand ? nandBytes : sfBytes;
        c.damage(bytes);
        // The cases cut to 100 and 0 bytes have no whole header to seal, so they are left as they
        // are.
        if (c.sealHead && bytes.size() >= 132) SealHead(bytes);
        const auto path = projectPath("damaged.kprj");
        writeFile(path, bytes);
        TestEngine engine;
        prepareReader(engine, c.nand);
        const std::string before = Snapshot(engine);
        const bool loaded = load(engine, path);
        EXPECT_EQ(loaded, c.loads) << c.what;
        // Taken before ReadWholeProject runs, so the list holds the messages of the load alone.
        const auto queued = messages();
        Bytes whole;
        std::string unsent;
        // Reads the same file the way a download does. It has to accept just the cases that load,
        // and then return the bytes unchanged, damage included.
        const WholeProject read = ReadWholeProject(path, whole, unsent);
        EXPECT_EQ(read == WholeProject::Read, c.loads) << c.what << ": " << unsent;
        if (read == WholeProject::Read) {
            EXPECT_EQ(whole, bytes) << c.what;
        }
        // The checks below are about refusals; a case that loads does change the engine, so the
        // snapshots would differ.
        if (c.loads) continue;
        if (read == WholeProject::CannotOpen) {
            // Both routes have to give the same reason, word for word; the load queues it as its
            // last message.
            EXPECT_EQ(unsent, queued.back()) << c.what;
        }
        EXPECT_EQ(Snapshot(engine), before) << c.what;
        EXPECT_FALSE(engine.context->runtime.getResult()) << c.what;
        // The refusal is three messages: the loading line, the general failure with the path, and
        // the reason. ASSERT stops here on another count, because the next lines index into the
        // list.
        ASSERT_EQ(queued.size(), 3u) << c.what;
        EXPECT_EQ(queued[1], "Error: Failed to open file: " + path.string()) << c.what;
        EXPECT_EQ(queued[2].rfind("Error: the project file is damaged: ", 0), 0u) << c.what << ": " << queued[2];
        EXPECT_NE(queued[2].find(c.reason), std::string::npos) << c.what << ": " << queued[2];
    }
}

}  // namespace
}  // namespace kova::project::test
