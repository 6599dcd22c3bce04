// The hex viewer on the real engine and an emulated programmer: a read shown at a
// jump, an edit landing in the file buffer, chip saves under free names and the
// file save (each file written by a job of the engine), a NAND chip save that holds
// exactly the chip, and NAND pages that wait for a running job. A save is one step
// from its choice to its report, in one format, and says why it failed; no step
// leaves its flags behind the viewer.
#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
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
    // A save as the user makes it: the file dialog's OK starts a job of the engine
    // (a NAND chip's read, or the writing of the file), then the save's ticks.
    void save(HexViewer& viewer, bool fromFile)
    {
        const int timer = fromFile ? HexViewer::kFileSaveTimer : HexViewer::kChipSaveTimer;
        const uint64_t before = engine_->lastRunId();
        viewer.saveBuffer(fromFile);
        EXPECT_GT(engine_->lastRunId(), before) << "the save's work is a job of the engine";
        finishSave(viewer, timer);
    }
    // A save's ticks, each once the engine is idle, until it has been reported: the
    // one after a NAND chip's read starts the writing of an Intel HEX file.
    void finishSave(HexViewer& viewer, int timer)
    {
        for (int tick = 0; tick < 2 && viewer.timerActive(timer); ++tick) {
            wait();
            viewer.onTimer(timer);
        }
        EXPECT_FALSE(viewer.timerActive(timer));
    }
    // The viewer's "Read ...", finished by its tick.
    void readChip(HexViewer& viewer)
    {
        viewer.readChip();
        wait();
        viewer.onTimer(HexViewer::kReadTimer);
    }
    // `bytes` as a save writes them: raw, or as the Intel HEX writer makes them.
    std::vector<uint8_t> saved(const std::vector<uint8_t>& bytes, bool intelHex)
    {
        if (!intelHex) return bytes;
        std::string error;
        const fs::path expected = root_ / "expected.hex";
        EXPECT_TRUE(image::WriteIntelHex(expected, bytes.data(), bytes.size(), &error)) << error;
        return readFile(expected);
    }
    // A FM25Q16 in the socket, bound in a new engine, holding a pattern: the chip's bytes.
    std::vector<uint8_t> startNor()
    {
        start(u"FM25Q16");
        std::vector<uint8_t> content(chip_.ChipSizeInByte);
        for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + (i >> 9));
        fillChip(content);
        return content;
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
        save(viewer, false);
        EXPECT_EQ(readFile(work(name)), content) << name;
    }
    EXPECT_EQ(readFile(work("dump.bin")), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    save(viewer, true);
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
        save(viewer, fromFile);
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
    save(viewer, false);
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

// A save is one step from the file dialog's OK to its report: its job starts at
// once, and until the save has been reported its buttons and the read are grey,
// the window stays, and a second save is refused; the report names the save's own
// file, which holds the save's own buffer.
TEST_F(ViewerOnEmulator, ASaveIsOneStepFromItsChoiceToItsReport)
{
    const std::vector<uint8_t> content = startNor();
    const std::vector<uint8_t> image(content.size() / 4, 0x5A);
    ASSERT_TRUE(load(image));
    std::vector<uint8_t> fileBuffer(content.size(), 0xFF);
    std::copy(image.begin(), image.end(), fileBuffer.begin());

    engine::ProjectEditorServices services(*engine_);
    fs::path chosen;
    HexViewer::Hooks hooks;
    hooks.chooseSavePath = [&chosen] { return HexViewer::SaveChoice{QString::fromStdString(chosen.string()), 0}; };
    HexViewer viewer(services, hooks);
    viewer.show();
    readChip(viewer);
    const struct {
        const char* name;
        bool fromFile;
        const char* file;
        const std::vector<uint8_t>& bytes;
    } cases[] = {
        {"chip buffer", false, "chip.bin", content},
        {"file buffer", true, "file.hex", fileBuffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = c.fromFile ? HexViewer::kFileSaveTimer : HexViewer::kChipSaveTimer;
        chosen = work(c.file);
        const uint64_t before = engine_->lastRunId();
        viewer.saveBuffer(c.fromFile);
        const uint64_t writing = engine_->lastRunId();
        EXPECT_GT(writing, before) << "the file is being written";
        for (const int button : {HexViewer::kFileSaveTimer, HexViewer::kChipSaveTimer, HexViewer::kReadTimer})
            EXPECT_FALSE(viewer.buttonEnabled(button)) << button;
        chosen = work("second.bin");
        for (const bool fromFile : {false, true}) viewer.saveBuffer(fromFile);
        wait();
        EXPECT_EQ(engine_->lastRunId(), writing) << "a second save starts nothing";
        viewer.reject();
        EXPECT_TRUE(viewer.isVisible()) << "the save has not been reported";

        messages();
        viewer.onTimer(id);
        EXPECT_FALSE(viewer.timerActive(id));
        EXPECT_TRUE(viewer.buttonEnabled(id));
        EXPECT_TRUE(contains(messages(), u"Successfully saved into file: " + work(c.file).u16string()));
        EXPECT_EQ(readFile(work(c.file)), saved(c.bytes, c.fromFile));
        EXPECT_FALSE(fs::exists(work("second.bin")));
    }
    EXPECT_TRUE(prompt.texts().empty());
    viewer.reject();
    EXPECT_FALSE(viewer.isVisible());
}

// A step the viewer has not finished when it goes leaves none of its flags behind:
// a chip save not yet reported, a memory checksum whose read was seen running. The
// next viewer's "Read ..." fills its chip buffer, writes no file and only logs.
TEST_F(ViewerOnEmulator, NoStepLeavesItsFlagsBehindTheViewer)
{
    const std::vector<uint8_t> content = startNor();
    engine::ProjectEditorServices services(*engine_);
    {
        HexViewer viewer(services, saveTo(work("dump.bin")));
        readChip(viewer);
        viewer.saveBuffer(false);
        wait();
    }
    EXPECT_FALSE(ctx().is_EditSaveChipMem);
    {
        HexViewer viewer(services);
        viewer.calculateMemoryChecksum();
        wait();
        // A tick while a job of the engine runs: the checksum's read, as it appears.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(engine_->StartWorkers(1, [released](int) { released.wait_for(kWaitLimit); }));
        viewer.onTimer(HexViewer::kChecksumTimer);
        release.set_value();
        wait();
    }
    EXPECT_FALSE(ctx().is_EditShowMessages);

    const std::set<std::string> files = workFiles();
    HexViewer viewer(services);
    messages();
    readChip(viewer);
    EXPECT_EQ(viewer.grid().page(Half::Chip), std::vector<uint8_t>(content.begin(), content.begin() + 256));
    EXPECT_EQ(workFiles(), files);
    EXPECT_EQ(messages(), std::vector<std::u16string>{});
}

// A page scrolled to while a NAND chip save runs, here after its read has ended and
// before the tick that takes the save on, is read into the viewer only, once the
// save has been reported: the save's file holds the whole chip, and no other file
// is written.
TEST_F(ViewerOnEmulator, APageScrolledToDuringANandSaveWritesNoFile)
{
    const std::vector<uint8_t> chipBytes = startSmallNand();
    ASSERT_FALSE(chipBytes.empty());
    const uint32_t rawBlock = uint32_t(chipBytes.size() / 8);
    const uint32_t row = 3 * rawBlock / 16;
    engine::ProjectEditorServices services(*engine_);
    for (const bool intelHex : {true, false}) {
        const std::string name = intelHex ? "dump.hex" : "dump.bin";
        SCOPED_TRACE(name);
        std::set<std::string> files = workFiles();
        HexViewer viewer(services, saveTo(work(name)));
        viewer.saveBuffer(false);
        wait();
        viewer.scrollToRow(row);
        finishSave(viewer, HexViewer::kChipSaveTimer);
        EXPECT_EQ(readFile(work(name)), saved(chipBytes, intelHex));
        files.insert(name);
        EXPECT_EQ(workFiles(), files);
        EXPECT_EQ(viewer.grid().currentRow(), row);
        EXPECT_EQ(viewer.grid().page(Half::Chip),
                  std::vector<uint8_t>(chipBytes.begin() + 3 * rawBlock, chipBytes.begin() + 4 * rawBlock));
        fs::remove(work(name));
    }
}

// A save's format is decided once, by its file's extension alone: ".hex" in any
// case is Intel HEX, every other name raw, for a NOR chip, a NAND chip and the file
// buffer alike. The writing never reads from, writes onto and removes one file.
TEST_F(ViewerOnEmulator, ASavesFormatIsItsExtensionsAlone)
{
    const struct {
        const char* file;
        bool intelHex;
    } names[] = {{"dump.hex2", false}, {"image.hexdump", false}, {"DUMP.HEX", true}, {"dump.bin", false}};
    auto saveUnderEachName = [&](engine::EditorServices& services, bool fromFile, const std::vector<uint8_t>& bytes) {
        for (const auto& n : names) {
            SCOPED_TRACE(n.file);
            std::set<std::string> files = workFiles();
            HexViewer viewer(services, saveTo(work(n.file)));
            if (!fromFile && !ctx().is_NandChip) readChip(viewer);
            save(viewer, fromFile);
            EXPECT_EQ(readFile(work(n.file)), saved(bytes, n.intelHex));
            files.insert(n.file);
            EXPECT_EQ(workFiles(), files);
            fs::remove(work(n.file));
        }
    };
    {
        SCOPED_TRACE("NOR");
        const std::vector<uint8_t> content = startNor();
        const std::vector<uint8_t> image(content.begin(), content.begin() + content.size() / 2);
        ASSERT_TRUE(load(image));
        std::vector<uint8_t> fileBuffer(content.size(), 0xFF);
        std::copy(image.begin(), image.end(), fileBuffer.begin());
        engine::ProjectEditorServices services(*engine_);
        saveUnderEachName(services, false, content);
        saveUnderEachName(services, true, fileBuffer);

        const std::vector<uint8_t> raw{1, 2, 3};
        writeFile("same.read", raw);
        engine::SaveSource from;
        from.readFile = work("same.read");
        EXPECT_FALSE(services.startSave(from, work("same.read"), true));
        EXPECT_EQ(readFile(work("same.read")), raw);
    }
    {
        SCOPED_TRACE("NAND");
        const std::vector<uint8_t> chipBytes = startSmallNand();
        ASSERT_FALSE(chipBytes.empty());
        engine::ProjectEditorServices services(*engine_);
        saveUnderEachName(services, false, chipBytes);
    }
}

// A save that fails says so in its box, naming its file and beneath it why (the
// reason the log window shows), and its failure is the log's last line: into a
// folder that cannot be written, past a file-size limit of this process (a full
// disk) while its read or its writing runs, or beside a job of the engine that
// started while its file was chosen, which it names, never an earlier save's
// reason. A NAND chip is not read for a file that cannot be made. No file is left:
// no target, no temporary file, no read file. With room again the same save writes
// the chip.
TEST_F(ViewerOnEmulator, AFailedSaveSaysWhyAndLeavesNoFile)
{
    enum class Fault { ReadOnlyFolder, FullDisk, EngineBusy };
    const struct Case {
        const char* name;
        bool nand;
        const char* file;
        Fault fault;
        rlim_t limit;  // a full disk's
    } cases[] = {
        {"NOR chip raw, read-only folder", false, "a.bin", Fault::ReadOnlyFolder, 0},
        {"NOR chip as Intel HEX, read-only folder", false, "a.hex", Fault::ReadOnlyFolder, 0},
        {"NOR chip raw, full disk", false, "a.bin", Fault::FullDisk, 64 * 1024},
        {"NOR chip as Intel HEX, full disk", false, "a.hex", Fault::FullDisk, 64 * 1024},
        {"NOR chip raw, engine busy", false, "a.bin", Fault::EngineBusy, 0},
        {"NAND chip raw, read-only folder", true, "a.bin", Fault::ReadOnlyFolder, 0},
        {"NAND chip as Intel HEX, read-only folder", true, "a.hex", Fault::ReadOnlyFolder, 0},
        {"NAND chip raw, full disk while it is read", true, "a.bin", Fault::FullDisk, 64 * 1024},
        {"NAND chip as Intel HEX, full disk while it is read", true, "a.hex", Fault::FullDisk, 64 * 1024},
        {"NAND chip as Intel HEX, full disk while it is written", true, "a.hex", Fault::FullDisk, 1536 * 1024},
        {"NAND chip raw, engine busy", true, "a.bin", Fault::EngineBusy, 0},
    };
    const fs::path out = work("out");
    fs::create_directory(out);
    std::vector<uint8_t> chipBytes;
    for (const bool nand : {false, true}) {
        chipBytes = nand ? startSmallNand() : startNor();
        ASSERT_FALSE(chipBytes.empty());
        engine::ProjectEditorServices services(*engine_);
        for (const Case& c : cases) {
            if (c.nand != nand) continue;
            SCOPED_TRACE(c.name);
            const fs::path target = out / c.file;
            // A job that starts while the save's file is chosen holds the engine.
            std::promise<void> release;
            const std::shared_future<void> released = release.get_future().share();
            HexViewer::Hooks hooks = saveTo(target);
            if (c.fault == Fault::EngineBusy) {
                hooks.chooseSavePath = [&, chosen = hooks.chooseSavePath] {
                    EXPECT_TRUE(engine_->StartWorkers(1, [released](int) { released.wait_for(kWaitLimit); }));
                    return chosen();
                };
            }
            HexViewer viewer(services, hooks);
            if (!nand) readChip(viewer);
            prompt.clear();
            messages();
            programmer().clearTrace();
            {
                std::optional<ScopedReadOnlyFolder> readOnly;
                std::optional<ScopedFileSizeLimit> full;
                if (c.fault == Fault::ReadOnlyFolder) readOnly.emplace(out);
                if (c.fault == Fault::FullDisk) full.emplace(c.limit);
                viewer.saveBuffer(false);
                finishSave(viewer, HexViewer::kChipSaveTimer);
            }
            release.set_value();
            wait();
            const std::u16string failed = u"Failed to save into file: " + target.u16string();
            const std::string reason = c.fault == Fault::ReadOnlyFolder ? std::strerror(EACCES)
                                       : c.fault == Fault::FullDisk
                                           ? std::strerror(EFBIG)
                                           : "Error: Another read or write operation is running. Aborted.";
            const std::vector<std::u16string> lines = messages();
            // The box: its file's name, and beneath it the reason the log gives.
            EXPECT_EQ(prompt.texts().size(), 1u);
            const std::u16string box = prompt.texts().empty() ? std::u16string() : prompt.texts()[0];
            EXPECT_TRUE(box.starts_with(failed + u"\n")) << platform::Utf16ToUtf8(box);
            const std::u16string why = box.substr(std::min(box.size(), failed.size() + 1));
            EXPECT_NE(platform::Utf16ToUtf8(why).find(reason), std::string::npos) << platform::Utf16ToUtf8(why);
            EXPECT_TRUE(contains(lines, why)) << "the box's reason is the log's";
            EXPECT_EQ(lines.empty() ? std::u16string() : lines.back(), failed) << "the log's last line";
            if (nand && c.fault != Fault::FullDisk) {
                const auto frames = emu::ChipFrames(programmer().trace(), 3);
                EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const emu::TraceEntry& f) {
                              return f.opcode() == 0x13;  // page read to cache
                          }),
                          0)
                    << "no page of the chip is read";
            }
            EXPECT_TRUE(fs::is_empty(out));
            EXPECT_FALSE(ctx().is_EditSaveChipMem);
        }
    }
    prompt.clear();
    engine::ProjectEditorServices services(*engine_);
    HexViewer viewer(services, saveTo(out / "a.bin"));
    save(viewer, false);
    EXPECT_EQ(readFile(out / "a.bin"), chipBytes);
    EXPECT_TRUE(prompt.texts().empty());
}

// A save under the longest name the system takes (255 bytes) writes that file and
// no other: a NOR chip's and the file buffer's writing, and a NAND chip's read into
// the file. The viewer takes such a name in a folder of a short path only (its
// whole path under 256 characters): here the current folder.
TEST_F(ViewerOnEmulator, ASaveUnderTheLongestNameWritesIt)
{
    const std::string name = std::string(251, 'n') + ".bin";
    const ScopedCurrentFolder inWork(work(""));
    const struct {
        const char* name;
        bool nand;
        bool fromFile;
    } cases[] = {
        {"NOR chip", false, false},
        {"file buffer", false, true},
        {"NAND chip", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> chipBytes = c.nand ? startSmallNand() : startNor();
        ASSERT_FALSE(chipBytes.empty());
        std::vector<uint8_t> expected = chipBytes;
        if (c.fromFile) {
            const std::vector<uint8_t> image(0x1000, 0x3C);
            ASSERT_TRUE(load(image));
            expected.assign(chipBytes.size(), 0xFF);
            std::copy(image.begin(), image.end(), expected.begin());
        }
        std::set<std::string> files = workFiles();
        engine::ProjectEditorServices services(*engine_);
        HexViewer viewer(services, saveTo(name));
        if (!c.nand && !c.fromFile) readChip(viewer);
        prompt.clear();
        save(viewer, c.fromFile);
        EXPECT_EQ(prompt.texts(), std::vector<std::u16string>{});
        EXPECT_EQ(readFile(work(name)), expected);
        files.insert(name);
        EXPECT_EQ(workFiles(), files);
        fs::remove(work(name));
    }
}

// The red notice that the file buffer's source has changed shows once the loaded
// image itself has been written, and only then: a chip save onto its name writes a
// free name beside it.
TEST_F(ViewerOnEmulator, TheReloadNoticeShowsOnlyWhenTheImageIsWritten)
{
    startNor();
    ASSERT_TRUE(load(std::vector<uint8_t>(0x1000, 0x3C), "img.bin"));
    engine::ProjectEditorServices services(*engine_);
    const struct {
        const char* name;
        bool fromFile;
        const char* file;
        bool notice;
    } cases[] = {
        {"chip buffer onto the image (written as img(1).bin)", false, "img.bin", false},
        {"file buffer elsewhere", true, "other.bin", false},
        {"file buffer onto the image", true, "img.bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HexViewer viewer(services, saveTo(work(c.file)));
        if (!c.fromFile) readChip(viewer);
        EXPECT_FALSE(viewer.labelShown(1177));
        save(viewer, c.fromFile);
        EXPECT_EQ(viewer.labelShown(1177), c.notice);
    }
    EXPECT_TRUE(fs::exists(work("img(1).bin")));
    EXPECT_TRUE(prompt.texts().empty());
}

}  // namespace
}  // namespace kova::test
