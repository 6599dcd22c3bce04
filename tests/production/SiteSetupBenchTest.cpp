// Site setup against the emulated programmers, where the engine's answer decides:
// the chip-size sums of a loaded image after a chip chosen by hand, an SPI NAND
// chip chosen by hand running the NAND batch, a load that fails after OK, a dropped
// project that cannot be opened, a project download sending the file's bytes and
// nothing past them, and one that cannot send its file starting no site.
#include <QCheckBox>
#include <QLineEdit>
#include <numeric>

#include "ProductionTexts.h"
#include "SiteSetupFixture.h"
#include "kova/testsupport/ImageOptionsPrinter.h"

namespace kova::test {
namespace {

using namespace production;

class SiteSetupBenchTest : public SiteSetupFixture {};

TEST_F(SiteSetupBenchTest, ChipSizeSumsOfALoadedImageFollowTheChosenChip)
{
    start("time_scale = 0\n[programmer]\nmodel = Zell\nserial = 600100\nfirmware = 7.2.8\n"
          "[chip app1]\ntype = W25Q32JV-IQ\n");
    const std::vector<uint8_t> image = Pattern(1u << 20, 3);
    loadImage(image);
    chooseChip(QStringLiteral("W25Q32JV-IQ"));
    ASSERT_EQ(view().engine()->status().programmers.front().chip.ChipSizeInByte, 4u << 20);
    const uint32_t sum = std::accumulate(image.begin(), image.end(), 0u);
    // The image's bytes and 3 MiB of 0xFF.
    EXPECT_EQ(labelText(1059), HexText8(sum + (3u << 20) * 0xFF));
    EXPECT_EQ(labelText(1056), HexText8(sum));
    EXPECT_EQ(labelText(1055), QStringLiteral("image.bin"));
}

// On a fresh install the first Ctrl+D finds nothing (no chip is bound to read
// the ID with); the chip then picked from the list serves every site, site 1 too.
TEST_F(SiteSetupBenchTest, AFirstDetectionThatFindsNothingLeavesEverySiteReady)
{
    start(SiteBench(3));
    ASSERT_TRUE(
        view().engine()->applySettings([](Context::CKovaContext& c) { c.Batch_ProductionOption = kBatchSteps; }));
    chooseChip(QStringLiteral("W25Q128JV-IQ"));
    EXPECT_TRUE(hasRow(QStringLiteral("Warning: Failed to detect type.")));
    const std::vector<uint8_t> image = Pattern(kImageSize, 1);
    loadImage(image);

    for (int run = 0; run < 2; ++run) {
        runCommand(ID_AUTO_BATCH);
        EXPECT_EQ(siteLines().size(), size_t(3 * (run + 1)));
    }
    const std::vector<std::string> passes = {"Site#1, PASS", "Site#2, PASS", "Site#3, PASS"};
    std::vector<std::string> expected = passes;
    expected.insert(expected.end(), passes.begin(), passes.end());
    EXPECT_EQ(siteLines(), expected);
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t> content = programmer(i).chipContent(0);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin())) << i;
    }
}

TEST_F(SiteSetupBenchTest, NandChipChosenByHandRunsTheNandBatch)
{
    // A W25N01GV cut to 64 blocks on a Quor.
    start("time_scale = 0\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\n"
          "[chip app1]\ntype = W25N01GVxxIG\nsize = 8650752\n");
    // The chip list shows the SPI NAND chips (the production form has no box to
    // switch it).
    view().engine()->setChipListIsNor(false);
    chooseChip(QStringLiteral("W25N01GVxxIG"));
    engine::Engine& engine = *view().engine();
    ASSERT_TRUE(engine.contextForHandOver().is_NandChip) << "the engine was left in NOR mode";
    EXPECT_TRUE(engine.status().chipListIsNor);

    const std::vector<uint8_t> image = Pattern(engine.status().programmers.front().chip.BlockSizeInByte, 9);
    loadNandImage(image, 4, 1);
    runCommand(ID_AUTO_BATCH);
    EXPECT_TRUE(hasRow(QStringLiteral("P1-Warning: Batch without erase.")));
    EXPECT_TRUE(hasRow(QStringLiteral("P1-Image 1 Programming OK.")));
    EXPECT_EQ(siteLines(), std::vector<std::string>{"Site#1, PASS"});
    EXPECT_EQ(nandBlock(4), image);
}

// The operator's "Load File" reads S-record and Intel HEX files under the names
// other tools give them as their image, and a file whose extension names no format
// as the format checked; an Auto Batch then programs the image, not the file's text.
TEST_F(SiteSetupBenchTest, RecordFilesUnderTheirUsualNamesLoadAsTheirImage)
{
    start(SiteBench(1));
    ASSERT_TRUE(
        view().engine()->applySettings([](Context::CKovaContext& c) { c.Batch_ProductionOption = kBatchSteps; }));
    chooseChip(QStringLiteral("W25Q128JV-IQ"));
    const auto loaded = [this] {
        const Context::CFileContext& file = view().engine()->contextForHandOver().file;
        return std::pair{file.size, file.crc32};
    };
    loadImage();  // image_ as image.bin
    const std::pair imageLoaded = loaded();
    ASSERT_EQ(imageLoaded.first, image_.size());

    for (const RecordFileCase& c : kRecordFileCases) {
        const std::u16string path = (root_ / "work" / c.name).u16string();
        ASSERT_TRUE(WriteRecordFile(path, image_, c.hex)) << c.name;
        EXPECT_EQ(loadImageFile(path, c.checked), c.followed) << c.name;
        EXPECT_EQ(labelText(1055), QString::fromLatin1(c.name));
        EXPECT_EQ(loaded(), imageLoaded) << c.name;
    }
    loadImageFile((root_ / "work" / "objcopy.srec").u16string());
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), std::vector<std::string>{"Site#1, PASS"});
    EXPECT_TRUE(holdsImage(0));
}

// "Load File" with the erase option, a fill value and Intel HEX chosen for a file
// that cannot be loaded: the log names the file and says why beneath it, and the
// loaded image or NAND set keeps its options and description, the panel its name,
// and Auto Batch programs it.
class FailedLoadTest : public SiteSetupBenchTest {
protected:
    struct Unloadable {
        std::u16string path;
        QString reason;
    };
    void expectFailedLoadKeepsTheLoaded(const Unloadable& file)
    {
        SCOPED_TRACE(std::string(file.path.begin(), file.path.end()));
        const Context::CKovaContext& ctx = view().engine()->contextForHandOver();
        const engine::ImageOptions options = engine::ImageOptions::Of(ctx);
        const Context::CFileContext loaded = ctx.file;
        view().UpdateFileInfo(false);  // as the load's poll leaves it
        const QString shown = labelText(1055);
        ASSERT_FALSE(shown.isEmpty());
        log().ResetLog();
        onDialog_ = [&](QDialog& dialog) {
            auto& loader = dynamic_cast<desk::CImageFileLoader&>(dialog);
            loader.eraseOption()->setChecked(true);
            loader.fillValue()->setText(QStringLiteral("00"));
            int followed = 0;
            return AnswerLoadFile(dialog, file.path, 1171, followed);
        };
        runCommand(ID_LOAD_FILE);
        onDialog_ = nullptr;
        EXPECT_FALSE(view().engine()->status().result) << "the load failed";
        expectFailureLoggedOnce(fs::path(file.path), file.reason);
        EXPECT_EQ(engine::ImageOptions::Of(ctx), options);
        EXPECT_EQ(ctx.file.CurrentFileInBuffer, loaded.CurrentFileInBuffer);
        EXPECT_EQ(ctx.file.size, loaded.size);
        EXPECT_EQ(ctx.file.nand_imageNames, loaded.nand_imageNames);
        EXPECT_EQ(ctx.file.nand_startBlock, loaded.nand_startBlock);
        EXPECT_EQ(ctx.file.nand_blockCount, loaded.nand_blockCount);
        EXPECT_EQ(ctx.file.nand_size, loaded.nand_size);
        EXPECT_EQ(ctx.file.nand_checksum, loaded.nand_checksum);
        EXPECT_EQ(labelText(1055), shown);
    }
    Unloadable gone()
    {
        return {(root_ / "work" / "gone.dat").u16string(),
                QStringLiteral("Cannot open the file: No such file or directory.")};
    }
};

TEST_F(FailedLoadTest, SerialFlash)
{
    start(SiteBench(1));
    ASSERT_TRUE(
        view().engine()->applySettings([](Context::CKovaContext& c) { c.Batch_ProductionOption = kBatchSteps; }));
    chooseChip(QStringLiteral("W25Q128JV-IQ"));
    loadImage();
    expectFailedLoadKeepsTheLoaded(gone());
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), std::vector<std::string>{"Site#1, PASS"});
    EXPECT_TRUE(holdsImage(0));
}

// Every way a NAND image cannot be loaded says why: a file that is not there, a
// folder, an empty file, one that is not Intel HEX, one larger than the chip.
TEST_F(FailedLoadTest, SpiNand)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\n"
          "[chip app1]\ntype = W25N01GVxxIG\nsize = 8650752\n");
    view().engine()->setChipListIsNor(false);
    chooseChip(QStringLiteral("W25N01GVxxIG"));
    const memory::memory_id chip = view().engine()->status().programmers.front().chip;
    const std::vector<uint8_t> image = Pattern(chip.BlockSizeInByte, 9);
    loadNandImage(image, 4, 1);

    const fs::path folder = root_ / "work" / "folder.dat";
    fs::create_directory(folder);
    const std::string text = "not Intel HEX\n";
    // One raw block more than the chip has (a hole reads as zeros).
    const fs::path larger = writeFile("larger.dat", {});
    const uint64_t rawBlock =
        uint64_t(chip.BlockSizeInByte / chip.PageSizeInByte) * (chip.PageSizeInByte + chip.SpareSizeInByte);
    fs::resize_file(larger, (chip.ChipSizeInByte / rawBlock + 1) * rawBlock);
    const Unloadable files[] = {
        gone(),
        {folder.u16string(), QStringLiteral("Cannot read the file.")},
        {writeFile("empty.dat", {}), QStringLiteral("The file is empty.")},
        {writeFile("text.dat", {text.begin(), text.end()}),
         QStringLiteral("Line 1: the line does not start with \":\".")},
        {larger.u16string(), QStringLiteral("File size larger than chip size.")},
    };
    for (const Unloadable& file : files) expectFailedLoadKeepsTheLoaded(file);
    runCommand(ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), std::vector<std::string>{"Site#1, PASS"});
    EXPECT_EQ(nandBlock(4), image);
}

// A project that cannot be opened, dropped on the window: the failure and the
// system's reason beneath it in the log, and the image loaded before stays.
TEST_F(SiteSetupBenchTest, ADroppedProjectThatCannotBeOpenedSaysWhyAndTheImageStays)
{
    start(SiteBench(1));
    loadImage();
    for (const UnopenableProject& c : unopenableProjects()) {
        DropFiles(view(), {c.path.u16string()});
        ASSERT_TRUE(view().commandPollActive(ID_LOAD_PROJECT)) << c.path;
        finishRun();
        view().OnCommandPollTimer(ID_LOAD_PROJECT);
        expectOpenFailureLogged(c);
        EXPECT_EQ(view().engine()->status().image.fileName, u"image.bin") << c.path;
        EXPECT_EQ(labelText(1055), QStringLiteral("image.bin")) << c.path;
    }
}

TEST_F(SiteSetupBenchTest, DownloadSendsTheProjectFileAndNothingPastIt)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\nstore = 64 x 4096\n"
          "[chip app1]\ntype = W25Q32JV-IQ\n");
    chooseChip(QStringLiteral("W25Q32JV-IQ"));
    loadImage(Pattern(1000, 5));
    const fs::path job = root_ / "work" / "job.kprj";
    const std::vector<uint8_t> bytes = saveProject(job);
    ASSERT_FALSE(bytes.empty());

    prompt_.queueFile(job.u16string());
    runCommand(ID_DOWNLOAD_PROJECT);
    EXPECT_TRUE(hasRow(QString::fromStdString("Site 1 - " + job.string() + " download OK...")));
    // Exactly the file, whatever its length against the 512-byte blocks.
    EXPECT_EQ(programmer(0).storedProject(), bytes) << bytes.size() % 512 << " bytes past the last whole block";
}

// A project the download cannot send is refused as it is read: its box says why,
// and no site starts: no site line, the site's state and lights stay as they were,
// and nothing is sent to the programmer.
TEST_F(SiteSetupBenchTest, AProjectThatCannotBeSentStartsNoSite)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nserial = 123\nfirmware = 7.2.8\nstore = 64 x 4096\n"
          "[chip app1]\ntype = W25Q32JV-IQ\n");
    // A saved project of a 128 KiB image, to cut.
    chooseChip(QStringLiteral("W25Q32JV-IQ"));
    loadImage(Pattern(0x20000, 3));
    std::vector<UnsendableProject> cases = unsendableProjects();
    for (UnsendableProject& c : projectsWithTheImageOutside(saveProject(root_ / "work" / "job.kprj")))
        cases.push_back(c);
    const engine::ProgrammerRow before = row(0);
    const int picture = view().sitePanel(0)->pictureState();
    const unsigned leds = led(0);
    for (const UnsendableProject& c : cases) {
        prompt_.clear();
        while (!PopMessageLine().empty()) {}
        programmer(0).clearTrace();
        const std::vector<QString> shown = rows();
        prompt_.queueFile(c.path.u16string());
        giveCommand(ID_DOWNLOAD_PROJECT);
        EXPECT_EQ(boxes(), std::vector<std::u16string>{RefusalBox(c, u"Can not create Project File!")}) << c.path;
        EXPECT_FALSE(view().commandPollActive(ID_DOWNLOAD_PROJECT)) << c.path;
        settle();  // a site started all the same would have ended and reported by now
        EXPECT_TRUE(PopMessageLine().empty()) << c.path;
        EXPECT_EQ(rows(), shown) << c.path;
        EXPECT_EQ(row(0).state, before.state) << c.path;
        EXPECT_EQ(row(0).statusText, before.statusText) << c.path;
        EXPECT_EQ(view().sitePanel(0)->pictureState(), picture) << c.path;
        EXPECT_EQ(led(0), leds) << c.path;
        EXPECT_TRUE(sentTo(programmer(0)).empty()) << c.path;
    }
    EXPECT_TRUE(programmer(0).storedProject().empty());
}

}  // namespace
}  // namespace kova::test
