// Loading an image for a serial-flash chip: the stores, sizes and checksums it
// leaves, the hex editor's copy made on first use, images larger than the chip or
// without a chip size, failed loads, reloads, the byte file buffer, zero-fill
// checksums and the load thread.
#include <atomic>
#include <future>
#include <stdexcept>

#include "Checksum.h"
#include "MessageLineQueue.h"
#include "OperationsFixture.h"
#include "ProjectTestAccess.h"
#include "kova/engine/ImageChoice.h"
#include "kova/testsupport/ImageOptionsPrinter.h"
#include "kova/testsupport/StoreReader.h"

namespace kova::test {
namespace {

// Loads files through the engine and compares what the context then holds with values worked out
// again from the same bytes. SetUp starts an engine on a chip of 0x20000 bytes; a test then either
// calls the reading method directly, which is finished when it returns, or starts LoadFile, whose
// worker must be waited for with waitIdle before the context is read. The image store, the hex
// editor's copy and the file fields share that one context, so a second load in a test starts from
// what the first one left. messages() hands out the lines since its previous call, which is why
// tests can compare whole lists.
constexpr uint32_t kLoadingChip = 0x20000;

class Loading : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        startEngine(NorChip(kLoadingChip));
    }
    // Takes the image by value, so the caller's own stays unpadded for the plain checksums. An
    // image of 0x1000 bytes padded to 0x20000 gains 0x1F000 fill bytes; a size below the image's
    // would cut it instead.
    static std::vector<uint8_t> Padded(std::vector<uint8_t> image, size_t size, uint8_t fill = 0xFF)
    {
        image.resize(size, fill);
        return image;
    }
    Context::CFileContext& file() { return ctx().file; }
};

TEST_F(Loading, KeepsTheImageAndItsChipSizeCopyWithTheirChecksums)
{
    const auto image = Counting(0x1000);
    const std::u16string path = writeFile("image.bin", image);
    ASSERT_TRUE(ProjectTestAccess::ReadFileContents(*engine_, path));
    // Has to come before the first EditBuffer call below, because that call is what sets the
    // pointer.
    EXPECT_EQ(ctx().chip.edit_buff_ptr, 0u) << "the hex editor's copy waits for its first use";

    const auto padded = Padded(image, kLoadingChip);
    EXPECT_EQ(file().size, 0x1000u);
    EXPECT_EQ(file().checksum, ByteSum(image));
    EXPECT_EQ(file().crc32, Crc32OfBytes(0xFFFFFFFF, image));
    EXPECT_EQ(file().checksumChipSize, ByteSum(padded));
    EXPECT_EQ(file().crc32ChipSize, Crc32OfBytes(0xFFFFFFFF, padded));
    ASSERT_EQ(ctx().chip.nand_file_buff_ptr.size(), 1u);
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], image.size()), image);
    const uint64_t edit = engine_->EditBuffer();
    EXPECT_EQ(storeBytes(edit, kLoadingChip), padded);
    EXPECT_EQ(ctx().chip.edit_buff_ptr, edit);
    EXPECT_EQ(engine_->EditBuffer(), edit) << "made once";
    EXPECT_EQ(ctx().chip.file_buff_ptr[0], 0u) << "no download buffer before a program";
    EXPECT_EQ(file().CurrentFileInBuffer, path);
    EXPECT_EQ(ctx().Batch_CustomizedDataLength, 0x1000u);
    EXPECT_EQ(ctx().chip.getProgress(), 100);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Loading " + path + u" ...", path + u" Loaded."}));
}

TEST_F(Loading, TheEngineFreesItsStoresAtItsEnd)
{
    loadImage(Counting(0x1000));
    // A store put in by hand, beside those the load and EditBuffer make, so the engine's end must
    // also free this buffer slot.
    ctx().chip.file_read_buff_ptr[1] = vm_alloc(16);
    const auto& chip = ctx().chip;
    // The ids are copied out before the reset, so the loop needs nothing of the engine once it is
    // gone.
    const uint64_t stores[] = {chip.nand_file_buff_ptr[0], engine_->EditBuffer(), chip.file_read_buff_ptr[1]};
    engine_.reset();  // a reconnection makes a new engine: nothing of the old one stays
    uint8_t byte = 0;
    for (uint64_t store : stores) {
        // A nonzero id proves that the store once existed; the handle error after it then means a
        // freed store, not one that was never made.
        ASSERT_NE(store, 0u);
        EXPECT_EQ(vm_read(&byte, store, 1), VM_ERR_HANDLE);
    }
}

TEST_F(Loading, CutsAnImageLargerThanTheChipInItsCopyOnly)
{
    // The image is 0x20800 bytes on a chip of 0x20000. Its last 0x800 bytes count in the size and
    // the plain checksum, but not in the chip-size checksums or the hex editor's copy.
    const auto image = Counting(kLoadingChip + 0x800, 3);
    loadImage(image);
    const std::vector<uint8_t> head(image.begin(), image.begin() + kLoadingChip);
    EXPECT_EQ(file().size, kLoadingChip + 0x800);
    EXPECT_EQ(file().checksum, ByteSum(image));
    EXPECT_EQ(file().checksumChipSize, ByteSum(head));
    EXPECT_EQ(file().crc32ChipSize, Crc32OfBytes(0xFFFFFFFF, head));
    EXPECT_EQ(storeBytes(engine_->EditBuffer(), kLoadingChip), head);
}

TEST_F(Loading, WithoutAChipSizeTheCopyIsTheImage)
{
    memory::memory_id chip = NorChip(0);
    // A second Init replaces the chip that SetUp chose. With a chip size of 0 there is nothing to
    // pad or cut to, so both pairs of checksums cover the same 0x900 bytes.
    ASSERT_TRUE(engine_->Init(chip, 0));
    const auto image = Counting(0x900);
    loadImage(image);
    EXPECT_EQ(file().checksumChipSize, file().checksum);
    EXPECT_EQ(file().crc32ChipSize, file().crc32);
    EXPECT_EQ(storeBytes(engine_->EditBuffer(), image.size()), image);
}

TEST_F(Loading, HexGapsTakeTheFillCharacter)
{
    // Set before the load, since the gap is filled while the records are read. 0x00 differs from
    // the 0xFF padding seen in the other tests, so the result shows that this field was used.
    file().fillCharacter = 0x00;
    // Two bytes at 0 and two at 4: the gap between them is filled.
    const std::string hex = ":020000001122CB\n:02000400334483\n:00000001FF\n";
    const std::u16string path = writeFile("image.hex", std::vector<uint8_t>(hex.begin(), hex.end()));
    ASSERT_TRUE(ProjectTestAccess::ReadFileContents(*engine_, path));
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], 6),
              (std::vector<uint8_t>{0x11, 0x22, 0x00, 0x00, 0x33, 0x44}));
}

// A record file that may be cut short parses without fault: it loads, with its
// checksums, and a warning that its end record is missing (a HEX file cut between
// two records; an S-record file whose last line lacks its ending).
TEST_F(Loading, AFileWithoutItsEndRecordLoadsWithAWarning)
{
    // Both texts put 11 22 at address 0 and 33 44 at address 2, so they give the same four bytes
    // without a gap. What they lack is the closing record: type 01 in Intel HEX, S9 after S1
    // records.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"cut.hex", ":020000001122CB\n:02000200334485\n"},
        {"cut.s19", "S10500001122C7\nS1050002334481"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = writeFile(c.name, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        ASSERT_TRUE(ProjectTestAccess::ReadFileContents(*engine_, path));
        const std::vector<uint8_t> image{0x11, 0x22, 0x33, 0x44};
        EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], 4), image);
        EXPECT_EQ(file().size, 4u);
        EXPECT_EQ(file().crc32, Crc32OfBytes(0xFFFFFFFF, image));
        EXPECT_EQ(file().checksumChipSize, ByteSum(Padded(image, kLoadingChip)));
        EXPECT_EQ(messages(), (std::vector<std::u16string>{
                                  u"Loading " + path + u" ...",
                                  u"Warning: The file has no end record; the image may be cut short.",
                                  path + u" Loaded."}));
    }
}

TEST_F(Loading, AFailedLoadKeepsThePreviousImage)
{
    const auto image = Counting(0x1000);
    loadImage(image);
    // The id, checksum and name are remembered here because each failed case below must leave
    // exactly these. The cases run one after another on the same engine, so a change made by one
    // would also show in the next.
    const uint64_t store = ctx().chip.nand_file_buff_ptr[0];
    const uint32_t crc = file().crc32;
    const std::u16string loaded = file().CurrentFileInBuffer;
    // A file that cannot be opened, one with data its format cannot hold, and a
    // store that cannot be made (its folder cannot exist).
    const std::string far = ":020000040800F2\n:0100000001FE\n:00000001FF\n";
    // A plain file stands where the third case needs a folder, so blocker/stores cannot be
    // created.
    writeFile("blocker", {1});
    const struct {
        std::u16string path;
        const char* storeFolder;
        std::u16string reason;
    } cases[] = {
        {work("missing.bin").u16string(), nullptr, u"Cannot open the file: No such file or directory."},
        {writeFile("far.hex", std::vector<uint8_t>(far.begin(), far.end())), nullptr,
         u"Line 2: data at 0x8000000 lies outside the 128 MiB an Intel HEX image can hold (0x0 to 0x7FFFFFF)."},
        {writeFile("other.bin", Counting(0x800, 5)), "blocker/stores",
         u"Cannot make a memory store for the image."},
    };
    for (const auto& c : cases) {
        {
            // The inner block destroys storeFolder as soon as the load returns, so one case's
            // folder does not reach the checks below or the next case.
            ScopedEnv storeFolder("KOVATRON_VMPOOL_DIR", c.storeFolder ? work(c.storeFolder).c_str() : nullptr);
            EXPECT_FALSE(ProjectTestAccess::ReadFileContents(*engine_, c.path));
        }
        EXPECT_FALSE(ctx().runtime.getResult());
        EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Loading " + c.path + u" ...",
                                                           u"Error: Failed to open file: " + c.path, c.reason}));
        // The same id with the same bytes: a failed load may neither replace the old store nor
        // write into it.
        EXPECT_EQ(ctx().chip.nand_file_buff_ptr[0], store);
        EXPECT_EQ(storeBytes(store, image.size()), image);
        EXPECT_EQ(file().size, image.size());
        EXPECT_EQ(file().crc32, crc);
        EXPECT_EQ(file().CurrentFileInBuffer, loaded);
    }
}

// The options a load dialog chose stay with the image they read, and only with it:
// a load that fails, or that ends by an exception, leaves the options it found.
TEST_F(Loading, ChosenOptionsStayOnlyWithTheImageTheyRead)
{
    loadImage(Counting(0x1000));
    engine::ImageOptions chosen = engine::ImageOptions::Of(ctx());
    // The flags are inverted rather than set, so the chosen options differ from the found ones
    // whatever the defaults are.
    chosen.truncate = !chosen.truncate;
    chosen.zeroBlank = !chosen.zeroBlank;
    chosen.eraseBeforeLoad = !chosen.eraseBeforeLoad;
    chosen.fill = 0x00;
    // The case that is read comes last, because it is the one that changes the options in the
    // context.
    const struct {
        const char* name;
        std::u16string path;
        bool throws;  // the load's first line throws
        bool read;
    } cases[] = {
        {"a file that is not there", work("missing.bin").u16string(), false, false},
        {"a load that ends by an exception", writeFile("thrown.bin", Counting(0x800, 3)), true, false},
        {"a file that is read", writeFile("read.bin", Counting(0x800, 5)), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const engine::ImageOptions found = engine::ImageOptions::Of(ctx());
        // The listener throws once at most: exchange disarms it, so the line that reports the
        // abort gets through. It refers to armed by reference, so it must be removed before this
        // round of the loop ends.
        std::atomic<bool> armed{c.throws};
        const int listener = AddMessageLineListener([&armed] {
            if (armed.exchange(false)) throw std::runtime_error("the load's line could not be queued");
        });
        // True here means only that the load was started. The first two cases return it as well
        // and fail later on the worker, hence the wait before the options are compared.
        ASSERT_TRUE(engine_->LoadFile(c.path, chosen));
        waitIdle();
        RemoveMessageLineListener(listener);
        EXPECT_EQ(engine::ImageOptions::Of(ctx()), c.read ? chosen : found);
        EXPECT_EQ(contains(messages(), u"Error: Operation Aborted."), c.throws);
    }
}

// A binary image as large as the loaded one goes into that image's memory; the
// old image's readers meanwhile see its bytes whole until its store is gone, and
// the new image is byte-exact.
TEST_F(Loading, AReloadTakesTheOldImagesMemoryButNeverFromItsReaders)
{
    // Both images are 4 MiB, the equal size that lets the new one take over the memory. Their
    // different second arguments to Counting make bytes of one image recognisable in the other.
    const auto first = Counting(4u << 20, 1);
    const auto second = Counting(4u << 20, 7);
    loadImage(first);
    const uint64_t old = ctx().chip.nand_file_buff_ptr[0];
    ASSERT_NE(engine_->EditBuffer(), 0u);  // the hex editor's copy of the first image
    // Started before the load, so that its reads overlap the moment when the memory changes hands.
    StoreReader reader(old, first, 64u << 10);
    const bool loaded = ProjectTestAccess::ReadFileContents(*engine_, writeFile("second.bin", second));
    // A successful load ends the old id, and the reader with it. A failed load keeps the old
    // store, so it is freed here by hand, and before the ASSERT below, which leaves the test at
    // once.
    if (!loaded) vm_free(old);  // the reader ends
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(reader.readOnlyItsBytes());

    const uint64_t image = ctx().chip.nand_file_buff_ptr[0];
    uint8_t byte = 0;
    // The old id must be dead even though its memory lives on in the new store; otherwise its
    // holders would read the second image's bytes.
    EXPECT_EQ(vm_read(&byte, old, 1), VM_ERR_HANDLE);
    EXPECT_EQ(storeBytes(image, second.size()), second);
    EXPECT_EQ(vm_read(&byte, image + second.size(), 1), VM_ERR_RANGE) << "a store of the image's size";
    EXPECT_EQ(file().size, second.size());
    EXPECT_EQ(file().crc32, Crc32OfBytes(0xFFFFFFFF, second));
    // A copy of the first image already existed when the reload ran, so this shows that EditBuffer
    // does not go on serving the old one.
    EXPECT_EQ(storeBytes(engine_->EditBuffer(), kLoadingChip),
              std::vector<uint8_t>(second.begin(), second.begin() + kLoadingChip));

    // A smaller image after it: none of the larger one's bytes past its end.
    const auto small = Counting(3u << 20, 5);
    ASSERT_TRUE(ProjectTestAccess::ReadFileContents(*engine_, writeFile("small.bin", small)));
    EXPECT_EQ(storeBytes(ctx().chip.nand_file_buff_ptr[0], small.size()), small);
    // The byte at 3 MiB would still be readable if the 4 MiB store had been kept for the smaller
    // image, and it would hold old contents.
    EXPECT_EQ(vm_read(&byte, ctx().chip.nand_file_buff_ptr[0] + small.size(), 1), VM_ERR_RANGE);
}

TEST_F(Loading, ReloadReportsWhatChanged)
{
    loadImage(Counting(0x1000));
    // Taken before the reload, which overwrites the field. The file is then rewritten under the
    // same name with 0x2000 bytes, giving the 4096 and 8192 of the warning.
    const std::string before = (boost::format("%08X") % file().checksum).str();
    writeFile("image.bin", Counting(0x2000, 1));
    ASSERT_TRUE(ProjectTestAccess::ReloadLastFileFromPreferenceProfile(*engine_));
    const std::string after = (boost::format("%08X") % file().checksum).str();
    auto lines = messages();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], u"Succesfully Re-Loaded file: image.bin");
    EXPECT_EQ(lines[3], u"Warning: File size Changed from 4096 bytes to 8192 bytes");
    EXPECT_EQ(lines[4], platform::Utf8ToUtf16("Error: File checksum Changed from  " + before + " to " + after));

    // This reload compares with the values of the reload before it, not with the first load, so
    // two ordinary load lines and the success line are all that come.
    ASSERT_TRUE(ProjectTestAccess::ReloadLastFileFromPreferenceProfile(*engine_));
    EXPECT_EQ(messages().size(), 3u) << "nothing changed: no warning";
}

TEST_F(Loading, ByteFileBufferLeavesTheStoresAlone)
{
    loadImage(Counting(0x1000));
    const uint64_t image = ctx().chip.nand_file_buff_ptr[0];
    const auto second = Counting(0x300, 9);
    const std::u16string path = writeFile("second.bin", second);
    // Fills the engine's byte vector and moves the size, checksum and name to the new file, while
    // the store keeps the earlier image. Afterwards file().size is 0x300 although the store still
    // holds 0x1000 bytes.
    ASSERT_TRUE(ProjectTestAccess::FillFileBuffer(*engine_, path));
    EXPECT_EQ(ProjectTestAccess::fileBuffer(*engine_), second);
    EXPECT_EQ(file().size, 0x300u);
    EXPECT_EQ(file().checksum, ByteSum(second));
    EXPECT_EQ(ctx().Batch_CustomizedDataLength, 0x300u);
    EXPECT_EQ(file().CurrentFileInBuffer, path);
    EXPECT_EQ(ctx().chip.nand_file_buff_ptr[0], image);

    EXPECT_FALSE(ProjectTestAccess::FillFileBuffer(*engine_, work("none.bin").u16string()));
    EXPECT_EQ(ProjectTestAccess::fileBuffer(*engine_), second);
}

TEST_F(Loading, ZeroFillChecksumsWhenAZeroFillIsInForce)
{
    const auto image = Counting(0x1000);
    loadImage(image);
    engine_->setWorkingSizes(kLoadingChip, engine_->blockSize(), engine_->pageSize());
    // The value from the load, with 0xFF after the image. Recalculating without a zero fill must
    // leave it as it is.
    const uint32_t erasedFill = file().crc32ChipSize;
    engine_->ReCaculateChecksum();
    EXPECT_EQ(file().crc32ChipSize, erasedFill) << "no zero fill asked for";

    ctx().is_FillZeroForProgram = true;
    engine_->ReCaculateChecksum();
    const auto zeros = Padded(image, kLoadingChip, 0x00);
    EXPECT_EQ(file().checksumChipSize, ByteSum(zeros));
    EXPECT_EQ(file().crc32ChipSize, Crc32OfBytes(0xFFFFFFFF, zeros));
    // The fill touches the padding only, so the checksums over the image's own 0x1000 bytes stay
    // the same.
    EXPECT_EQ(file().checksum, ByteSum(image));
    EXPECT_EQ(file().crc32, Crc32OfBytes(0xFFFFFFFF, image));

    ctx().is_FillZeroForProgram = false;
    ctx().is_FillZeroForBatchBlankCheck = true;
    ctx().runtime.InvokeFrom = 1;
    // A marker value. The field still holds the zero-filled result from above, so a recalculation
    // that wrongly ran would write the same number again and go unnoticed.
    file().crc32ChipSize = 0;
    engine_->ReCaculateChecksum();
    EXPECT_EQ(file().crc32ChipSize, 0u) << "the batch fills count for the batch command only";
}

TEST_F(Loading, RunsOnAWorkerThread)
{
    const std::u16string path = writeFile("image.bin", Counting(0x1000));
    // Cleared first, so that the true read at the end must come from this load.
    ctx().runtime.setResult(false);
    // The worker waits at its first line until the engine has been looked at: busy
    // from LoadFile on, however far the worker has come by then.
    std::promise<void> looked;
    const std::shared_future<void> lookedAt = looked.get_future().share();
    std::atomic<bool> held{false};
    const int listener = AddMessageLineListener([&] {
        // Only the first line waits, as held is true from then on. The wait has a limit, so a
        // LoadFile that did its work on the caller's thread would fail the test instead of hanging
        // it.
        if (!held.exchange(true)) lookedAt.wait_for(kWaitLimit);
    });
    const bool started = engine_->LoadFile(path);
    // Read before set_value lets the worker go on. Both results are kept and checked only after
    // the release, so no check can leave the test while the worker still waits on these locals.
    const bool busy = ctx().runtime.isBusy();
    looked.set_value();
    EXPECT_TRUE(started);
    EXPECT_TRUE(busy) << "busy when LoadFile returns";
    waitIdle();
    RemoveMessageLineListener(listener);
    EXPECT_TRUE(ctx().runtime.getResult());
    auto lines = messages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], u"Operation completed. ");
    EXPECT_NE(lines[3].find(u"seconds elapsed."), std::u16string::npos);

    // An empty name still returns true, but gives a single error line without the closing lines of
    // an operation. The earlier result and image size stay in place.
    ASSERT_TRUE(engine_->LoadFile(u""));
    waitIdle();
    EXPECT_TRUE(ctx().runtime.getResult()) << "left as it was";
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Error: File name missing, loading file aborted."});
    EXPECT_EQ(file().size, 0x1000u);
}

}  // namespace
}  // namespace kova::test
