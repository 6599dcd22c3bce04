// Erase, blank check, the batch and the project jobs end to end: started with Run
// or the project starters as the user interface starts them, through a plain
// chip driver, against emulated programmers and chips.
#include <functional>
#include <thread>

#include "EndToEndFixture.h"

namespace kova::test {
namespace {

constexpr const char16_t* kChipType = u"A25L040";  // 512 KiB, a plain family

class BatchProject : public EndToEndFixture {
protected:
    // The chip `kChipType` on each of the slots (0 application memory 1, 2
    // application memory 2, 3 the socket) of one Zell with a project store, bound
    // in a new engine started for `target`.
    void startOn(std::vector<int> slots, Context::STARTUP_MODE target,
                 std::function<void(emu::ProgrammerSpec&)> adjust = {})
    {
        for (const auto& chip : CChipInfoDb::GetChipList(true, u"Zell"))
            if (chip.TypeName == kChipType) chip_ = chip;
        ASSERT_EQ(chip_.TypeName, kChipType);
        emu::Bench bench;
        bench.timeScale = 0;
        bench.programmers.push_back(emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Zell, 1));
        emu::ProgrammerSpec& spec = bench.programmers[0];
        spec.firmware = "7.2.8";
        spec.sdCard = true;
        for (int slot : slots) spec.chips.push_back({slot, chip_, emu::DefaultChipModel(chip_), {}, {}, 0});
        if (adjust) adjust(spec);
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();
        makeEngine(target);
        ASSERT_TRUE(engine_->Init(chip_, 0));
        engine_->setWorkingSizes(chip_.ChipSizeInByte, chip_.BlockSizeInByte, chip_.PageSizeInByte);
        ctx().runtime.InvokeFrom = 2;
        messages();
    }
    // After every job: the supply is off and the engine idle again.
    void expectIdleAndUnpowered()
    {
        EXPECT_FALSE(ctx().runtime.isBusy());
        EXPECT_EQ(programmer().vccCode(), 0);
    }
    static std::vector<uint8_t> Start(const std::vector<uint8_t>& bytes, size_t n)
    {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
    }
};

TEST_F(BatchProject, ErasesAndBlankChecksTheChip)
{
    start(kChipType);
    ASSERT_TRUE(load(Counting(0x3000, 1)));
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));

    EXPECT_FALSE(run(CProject::BLANKCHECK_WHOLE_CHIP));
    EXPECT_TRUE(contains(messages(), u"Warning: The chip is NOT blank"));
    EXPECT_EQ(engine_->programmer(0).resultCode, 0x30);
    EXPECT_EQ(programmer().leds().state, 2u);

    ASSERT_TRUE(run(CProject::ERASE_WHOLE_CHIP));
    EXPECT_EQ(chipContent(), std::vector<uint8_t>(chip_.ChipSizeInByte, 0xFF));
    EXPECT_TRUE(contains(messages(), u"A whole chip erased"));

    ASSERT_TRUE(run(CProject::BLANKCHECK_WHOLE_CHIP));
    EXPECT_TRUE(contains(messages(), u"The chip is blank"));
    EXPECT_EQ(programmer().leds().state, 3u);
    expectIdleAndUnpowered();
}

// Each application memory is programmed and verified with its own image; the
// first image is the loaded one again afterwards.
TEST_F(BatchProject, AutoUpdatesBothApplicationMemoriesEachWithItsOwnImage)
{
    startOn({0, 2}, Context::STARTUP_APPLI_TQ_1);
    const auto first = Counting(0x5000, 1), second = Counting(0x3000, 2);
    ASSERT_TRUE(load(first, "first.bin"));
    const std::u16string firstPath = ctx().file.CurrentFileInBuffer;
    ctx().LastSecondFile = writeFile("second.bin", second);
    ctx().Batch_SelectedOption = 2;
    ctx().Batch_EngbleWithoutErase = false;
    ctx().Batch_VerifyAfterCompletion = true;
    ctx().Batch_EnableUpdateMemory2 = true;
    ctx().Batch_PaddingCharacterWhenDownloadWithNoBlankCheck = 0xFF;

    ASSERT_TRUE(run(CProject::AUTO));
    EXPECT_EQ(Start(programmer().chipContent(0), first.size()), first);
    EXPECT_EQ(Start(programmer().chipContent(2), second.size()), second);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Starting update memory chip 2 ..."));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"Verify OK."), 2);
    EXPECT_EQ(ctx().file.CurrentFileInBuffer, firstPath);
    EXPECT_EQ(ctx().file.size, first.size());
    EXPECT_EQ(programmer().target(), Context::STARTUP_APPLI_TQ_1);
    EXPECT_EQ(programmer().leds().state, 3u);
    expectIdleAndUnpowered();
}

TEST_F(BatchProject, ARangeUpdateRewritesOnlyTheChangedUnit)
{
    start(u"FM25Q16");
    auto image = Counting(0x20000, 4);
    ASSERT_TRUE(load(image));
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    image[0x12345] ^= 0xFF;
    ASSERT_TRUE(load(image));
    ctx().runtime.InvokeFrom = 2;
    ctx().Batch_SelectedOption = 3;
    programmer().clearTrace();

    ASSERT_TRUE(run(CProject::AUTO));
    EXPECT_EQ(Start(chipContent(), image.size()), image);
    size_t erases = 0, programs = 0;
    const uint8_t unitErase = ctx().serialFlash.SerialFlashCmdTable.blockErase;
    for (uint8_t op : programmer().chipOpcodes(3)) {
        erases += op == unitErase || op == 0xC7 || op == 0x60;
        programs += op == 0x02;
    }
    EXPECT_EQ(erases, 1u);
    EXPECT_EQ(programs, chip_.EraseUnitInByte / chip_.PageSizeInByte);
}

TEST_F(BatchProject, SavesLoadsAndDownloadsAProjectThroughTheEngine)
{
    startOn({3}, Context::STARTUP_SOCKET);
    const auto image = Counting(0x4000, 6);
    ASSERT_TRUE(load(image));
    ctx().Batch_SelectedOption = 1;
    const std::u16string path = work("job.kprj").u16string();
    ASSERT_TRUE(finish(engine_->SaveProjectFile(path)));
    EXPECT_TRUE(contains(messages(), u"job.kprj saved OK..."));

    // Another image and option in between: the load brings the project's back.
    ASSERT_TRUE(load(Counting(0x100, 9)));
    ctx().Batch_SelectedOption = 2;
    ASSERT_TRUE(finish(engine_->LoadProjectFile(path)));
    EXPECT_TRUE(contains(messages(), path + u" is loaded."));
    EXPECT_EQ(ctx().file.size, image.size());
    EXPECT_EQ(ctx().Batch_SelectedOption, 1);
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP)) << "the loaded image programs";
    EXPECT_EQ(Start(chipContent(), image.size()), image);

    const std::vector<uint8_t> bytes = readFile(work("job.kprj"));
    ASSERT_TRUE(engine_->setDownloadProject(path, bytes));
    ASSERT_TRUE(finish(engine_->DownloadProjectFile(0)));
    EXPECT_EQ(programmer().storedProject(), bytes);
    EXPECT_FALSE(programmer().inStandalone());
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Downloading project..."));
    EXPECT_TRUE(contains(lines, path + u" download OK..."));
    expectIdleAndUnpowered();
}

// A project load binds the project's chip from its own worker, which holds busy;
// any other thread is still refused while the engine is busy.
TEST_F(BatchProject, OnlyTheEnginesOwnWorkerBindsWhileBusy)
{
    startOn({3}, Context::STARTUP_SOCKET);
    bool fromWorker = false, fromElsewhere = true;
    ASSERT_TRUE(finish(engine_->StartWorkers(1, [&](int) {
        fromWorker = engine_->projectFileAccess().Init(chip_, 0);
        std::thread([&] { fromElsewhere = engine_->projectFileAccess().Init(chip_, 0); }).join();
        ctx().runtime.setResult(true);
    })));
    EXPECT_TRUE(fromWorker);
    EXPECT_FALSE(fromElsewhere);
    EXPECT_TRUE(engine_->IsChipLibraryBound());
    EXPECT_TRUE(contains(messages(), u"Error: Another read or write operation is running. Aborted."));
}

// Bad input ends with a clear error, result false, no supply, busy cleared and
// nothing written that was not asked for.
TEST_F(BatchProject, BadInputEndsCleanly)
{
    startOn({3}, Context::STARTUP_SOCKET, [](emu::ProgrammerSpec& spec) {
        spec.storeBlocks = 1;
        spec.storeBlockSize = 0x1000;
    });
    const auto blank = chipContent();

    // A batch without an image.
    ctx().Batch_SelectedOption = 2;
    ctx().Batch_EngbleWithoutErase = false;
    EXPECT_FALSE(run(CProject::AUTO));
    EXPECT_TRUE(contains(messages(), u"Error: No file loaded, operation aborted!"));
    EXPECT_EQ(chipContent(), blank);
    expectIdleAndUnpowered();

    // A project file that fails its checks is not loaded.
    ASSERT_TRUE(load(Counting(0x2000, 3)));
    const std::u16string path = work("job.kprj").u16string();
    ASSERT_TRUE(finish(engine_->SaveProjectFile(path)));
    auto bytes = readFile(work("job.kprj"));
    bytes[0x40] ^= 0x01;
    const std::u16string damaged = writeFile("damaged.kprj", bytes);
    messages();
    EXPECT_FALSE(finish(engine_->LoadProjectFile(damaged)));
    messages();
    // A download without a project handed over starts nothing.
    programmer().clearTrace();
    EXPECT_FALSE(engine_->DownloadProjectFile(0));
    EXPECT_FALSE(ctx().runtime.isBusy());
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(programmer().trace().empty());
    // A link that leads back to itself: the load names what it could not open, and why.
    fs::create_symlink("loop.kprj", work("loop.kprj"));
    const std::u16string loop = work("loop.kprj").u16string();
    EXPECT_FALSE(finish(engine_->LoadProjectFile(loop)));
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Error: Failed to open file: " + loop));
    EXPECT_TRUE(contains(lines, u"Cannot open the file: Too many levels of symbolic links."));
    EXPECT_FALSE(contains(lines, u"Error: Operation Aborted."));

    // A project larger than the programmer's store.
    ASSERT_TRUE(engine_->setDownloadProject(path, readFile(work("job.kprj"))));
    EXPECT_FALSE(finish(engine_->DownloadProjectFile(0)));
    EXPECT_TRUE(contains(messages(), u"Error: " + path + u" downloaded FAIL..."));
    EXPECT_TRUE(programmer().storedProject().empty());
    EXPECT_FALSE(programmer().inStandalone());
    expectIdleAndUnpowered();

    // The programmer pulled out in the middle of the batch's program.
    programmer().unplugAtBulkPacket(2);
    EXPECT_FALSE(run(CProject::AUTO));
    EXPECT_TRUE(contains(messages(), u"Error: USB communication failed."));
    EXPECT_FALSE(ctx().runtime.isBusy());
}

}  // namespace
}  // namespace kova::test
