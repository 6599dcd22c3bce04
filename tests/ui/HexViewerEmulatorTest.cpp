// The hex viewer on the real engine and an emulated programmer: a read shown at a
// jump, an edit landing in the file buffer, chip saves under free names and the
// file save (each file written by a job of the engine), a NAND chip save that holds
// exactly the chip, and NAND pages that wait for a running job.
#include <QApplication>
#include <future>
#include <set>

#include "EditorServicesImpl.h"
#include "EndToEndFixture.h"
#include "HexViewer.h"
#include "ImageWriters.h"
#include "UserPrompt.h"
#include "kova/testsupport/DiskFull.h"

namespace kova::test {
namespace {

using ui::HexViewer;
using Half = ui::HexGridModel::Half;

class ViewerOnEmulator : public EndToEndFixture {
protected:
    void wait() { waitIdle(); }
    HexViewer::Hooks saveTo(const fs::path& path)
    {
        HexViewer::Hooks hooks;
        hooks.chooseSavePath = [path] { return HexViewer::SaveChoice{QString::fromStdString(path.string()), 0}; };
        return hooks;
    }
    // A save's ticks once the engine is idle: the one that starts the writing of the
    // file as a job of the engine, and, after that job, the one that reports it.
    void writeSave(HexViewer& viewer, int timer)
    {
        const uint64_t before = engine_->lastRunId();
        viewer.onTimer(timer);
        EXPECT_GT(engine_->lastRunId(), before) << "the file is written by a job of the engine";
        EXPECT_TRUE(viewer.timerActive(timer));
        wait();
        viewer.onTimer(timer);
        EXPECT_FALSE(viewer.timerActive(timer));
    }
    // An MT29F1G01ABAFD of 8 blocks on a Quor, bound in a new engine, its raw array
    // filled with a pattern: the chip's bytes.
    std::vector<uint8_t> startSmallNand()
    {
        std::optional<memory::memory_id> found;
        for (const auto& chip : CChipInfoDb::GetChipList(false, u"Quor"))
            if (chip.TypeName == u"MT29F1G01ABAFD") found = chip;
        if (!found) return {};
        chip_ = *found;
        const uint32_t rawPage = chip_.PageSizeInByte + chip_.SpareSizeInByte;
        const uint32_t rawBlock = rawPage * (chip_.BlockSizeInByte / chip_.PageSizeInByte);
        chip_.ChipSizeInByte = 8 * rawBlock;
        emu::Bench bench;
        bench.programmers.push_back(emu::ProgrammerSpec::Defaults(emu::ProgrammerModel::Quor, 1));
        bench.programmers[0].chips.push_back({3, chip_, "spi-nand", {}, {}, 0});
        emu::BenchError error;
        if (!emu::Emulator::instance().load(bench, &error)) return {};
        makeEngine();
        if (!engine_->Init(chip_, 0)) return {};
        ctx().is_NandChip = true;
        engine_->setWorkingSizes(chip_.ChipSizeInByte, rawBlock, rawPage);
        auto content = programmer().chip(3)->content();
        for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i % 251);
        return chipContent();
    }
    std::set<std::string> workFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "work")) names.insert(entry.path().filename().string());
        return names;
    }
    RecordingPrompt prompt;
    ScopedUserPrompt scoped{&prompt};
};

TEST_F(ViewerOnEmulator, ReadJumpEditAndSaveTwice)
{
    start(u"FM25Q16");
    const uint32_t size = chip_.ChipSizeInByte;
    std::vector<uint8_t> content(size);
    for (uint32_t i = 0; i < size; ++i) content[i] = uint8_t(i * 13 + (i >> 11));
    fillChip(content);
    std::vector<uint8_t> image(content.begin(), content.begin() + size / 2);
    image[0x1234] ^= 0xFF;
    ASSERT_TRUE(finish(engine_->LoadFile(writeFile("image.bin", image))));

    engine::ProjectEditorServices services(*engine_);
    { std::ofstream(work("dump.bin")) << "kept"; }
    fs::path chosen = work("dump.bin");
    HexViewer::Hooks hooks;
    hooks.chooseSavePath = [&chosen] { return HexViewer::SaveChoice{QString::fromStdString(chosen.string()), 0}; };
    HexViewer viewer(services, hooks);
    EXPECT_TRUE(ctx().is_EditRead);
    viewer.readChip();
    wait();
    viewer.onTimer(HexViewer::kReadTimer);
    ASSERT_EQ(viewer.grid().page(Half::Chip), std::vector<uint8_t>(content.begin(), content.begin() + 256));

    viewer.jumpTo("1234");
    // The page starts at the jump's row, the target in column 4.
    EXPECT_EQ(viewer.grid().page(Half::Chip), std::vector<uint8_t>(content.begin() + 0x1230, content.begin() + 0x1330));
    EXPECT_EQ(viewer.grid().targetCell(), std::make_pair(1, 4));
    EXPECT_EQ(viewer.grid().page(Half::File)[4], image[0x1234]);
    auto& grid = viewer.grid();
    ASSERT_TRUE(grid.setData(grid.index(1, 5), "5A", Qt::EditRole));  // the target byte
    uint8_t edited = 0;
    ASSERT_TRUE(services.readBuffer(engine::EditBuffer::File, 0x1234, &edited, 1));
    EXPECT_EQ(edited, 0x5A);

    for (const char* name : {"dump(1).bin", "dump(2).bin"}) {
        viewer.saveBuffer(false);
        writeSave(viewer, HexViewer::kChipSaveTimer);
        EXPECT_EQ(readFile(work(name)), content) << name;
    }
    EXPECT_EQ(readFile(work("dump.bin")), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    viewer.saveBuffer(true);
    writeSave(viewer, HexViewer::kFileSaveTimer);
    std::vector<uint8_t> expected(size, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    expected[0x1234] = 0x5A;
    EXPECT_EQ(readFile(work("dump.bin")), expected);

    // As Intel HEX: the files the writer makes of the chip's and the file buffer's bytes.
    std::string error;
    ASSERT_TRUE(image::WriteIntelHex(root_ / "chip.hex", content.data(), content.size(), &error)) << error;
    ASSERT_TRUE(image::WriteIntelHex(root_ / "file.hex", expected.data(), expected.size(), &error)) << error;
    for (const bool fromFile : {false, true}) {
        chosen = work(fromFile ? "file.hex" : "chip.hex");
        viewer.saveBuffer(fromFile);
        writeSave(viewer, fromFile ? HexViewer::kFileSaveTimer : HexViewer::kChipSaveTimer);
        EXPECT_EQ(readFile(chosen), readFile(root_ / chosen.filename())) << chosen;
        EXPECT_TRUE(contains(messages(), u"Successfully saved into file: " + chosen.u16string()));
    }
    EXPECT_TRUE(prompt.texts().empty());
}

TEST_F(ViewerOnEmulator, NandChipSaveEqualsTheChip)
{
    const std::vector<uint8_t> chipBytes = startSmallNand();
    ASSERT_FALSE(chipBytes.empty());
    const uint32_t rawBlock = uint32_t(chipBytes.size() / 8);

    engine::ProjectEditorServices services(*engine_);
    HexViewer viewer(services, saveTo(work("nand.bin")));
    // Pages are read block by block as they are shown.
    EXPECT_EQ(viewer.grid().page(Half::Chip), std::vector<uint8_t>(chipBytes.begin(), chipBytes.begin() + rawBlock));
    viewer.saveBuffer(false);
    wait();
    viewer.onTimer(HexViewer::kChipSaveTimer);
    EXPECT_EQ(readFile(work("nand.bin")), chipBytes);
    EXPECT_FALSE(ctx().is_EditSaveChipMem);

    // A name held by a link that leads back to itself names no file: the chip takes it.
    fs::create_symlink("loop.bin", work("loop.bin"));
    HexViewer loopViewer(services, saveTo(work("loop.bin")));
    loopViewer.saveBuffer(false);
    wait();
    loopViewer.onTimer(HexViewer::kChipSaveTimer);
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{});
    EXPECT_EQ(readFile(work("loop.bin")), chipBytes);
}

// Intel HEX: the raw read goes to a file no other file is, and only that file is
// converted (on an engine worker: the timer that ends the read starts a job of the
// engine and goes on) and removed; a file left by an earlier save that was cut off stays.
TEST_F(ViewerOnEmulator, NandHexSaveConvertsTheFileTheReadWrote)
{
    const std::vector<uint8_t> chipBytes = startSmallNand();
    ASSERT_FALSE(chipBytes.empty());
    const std::vector<uint8_t> stale{'s', 't', 'a', 'l', 'e'};
    writeFile("nand.hex.read", stale);
    const std::set<std::string> before = workFiles();

    engine::ProjectEditorServices services(*engine_);
    HexViewer viewer(services, saveTo(work("nand.hex")));
    viewer.saveBuffer(false);
    wait();
    writeSave(viewer, HexViewer::kChipSaveTimer);
    EXPECT_EQ(ctx().chip.getProgress(), 100);
    EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{});
    EXPECT_TRUE(contains(messages(), u"Successfully saved into file: " + work("nand.hex").u16string()));

    std::set<std::string> after = before;
    after.insert("nand.hex");
    EXPECT_EQ(workFiles(), after) << "no stray file";
    EXPECT_EQ(readFile(work("nand.hex.read")), stale);
    std::string error;
    const fs::path expected = root_ / "expected.hex";
    ASSERT_TRUE(image::WriteIntelHex(expected, chipBytes.data(), chipBytes.size(), &error)) << error;
    EXPECT_EQ(readFile(work("nand.hex")), readFile(expected));
}

// While a job of the engine runs, the NAND page view reads no block: the page stays
// as it was (a running read would hold the chip until it ends, and the window with
// it), and the engine refuses the block read.
TEST_F(ViewerOnEmulator, NandPagesAreNotReadBesideARunningJob)
{
    const std::vector<uint8_t> chipBytes = startSmallNand();
    ASSERT_FALSE(chipBytes.empty());
    const uint32_t rawBlock = uint32_t(chipBytes.size() / 8);
    engine::ProjectEditorServices services(*engine_);
    HexViewer viewer(services);
    const std::vector<uint8_t> shown = viewer.grid().page(Half::Chip);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(engine_->StartWorkers(1, [released](int) { released.wait_for(kWaitLimit); }));
    viewer.scrollToRow(2 * rawBlock / 16);
    EXPECT_EQ(viewer.grid().currentRow(), 0u);
    EXPECT_EQ(viewer.grid().page(Half::Chip), shown);
    EXPECT_FALSE(services.readNandRange(rawBlock, 2 * rawBlock));
    release.set_value();
    wait();
    EXPECT_TRUE(services.readNandRange(rawBlock, 2 * rawBlock));
}

// A read into a file that fails on a full disk (a file-size limit of this process
// while the read runs) leaves no partial file under the chosen name, nor a temporary one.
TEST_F(ViewerOnEmulator, NandReadIntoAFileOnAFullDiskLeavesNoPartialFile)
{
    const std::vector<uint8_t> chipBytes = startSmallNand();
    ASSERT_FALSE(chipBytes.empty());
    const std::set<std::string> before = workFiles();
    engine::ProjectEditorServices services(*engine_);
    HexViewer viewer(services, saveTo(work("nand.bin")));
    {
        ScopedFileSizeLimit full(64 * 1024);
        viewer.saveBuffer(false);
        wait();
    }
    viewer.onTimer(HexViewer::kChipSaveTimer);
    EXPECT_EQ(prompt.texts(),
              std::vector<std::u16string>{u"Failed to save into file: " + work("nand.bin").u16string()});
    EXPECT_EQ(workFiles(), before);

    // With room again the same save writes the whole chip.
    prompt.clear();
    viewer.saveBuffer(false);
    wait();
    viewer.onTimer(HexViewer::kChipSaveTimer);
    EXPECT_EQ(readFile(work("nand.bin")), chipBytes);
}

}  // namespace
}  // namespace kova::test
