// Site setup on the production window: the chip chosen by hand (identification on
// the engine's worker, then the chip-selection dialog's production form, bound to
// every site), the project load, download and path commands, dropped files, the
// file-name click, and the inputs they refuse. A fake engine where the view's own
// rules are tested; the emulated bench where the engine's answer matters (the
// chip-size sums of a loaded image, the NAND batch after a hand choice, the bytes a
// download sends).
#include <QGroupBox>
#include <QListWidget>
#include <QMouseEvent>
#include <cctype>
#include <fstream>

#include "ChipInfoDb.h"
#include "ManualDetection.h"
#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "ProjectFormat.h"
#include "TrueColorToolBar.h"

namespace kova::test {
namespace {

using namespace production;

memory::memory_id DatabaseChip(bool nor, const std::u16string& model, const std::u16string& type)
{
    for (const memory::memory_id& chip : CChipInfoDb::GetChipList(nor, model))
        if (chip.TypeName == type) return chip;
    ADD_FAILURE() << "not in the chip database";
    return {};
}

class SiteSetupTest : public ProductionFixture {
protected:
    bool toolbarEnabled() { return frame_->toolBar()->isEnabled(); }
    // The calls that start something on the engine, or hand it a project to download.
    std::vector<std::string> starts()
    {
        std::vector<std::string> out;
        for (const std::string& call : fake_->calls)
            if (call.starts_with("start") || call.starts_with("load") || call.starts_with("chooseChip") ||
                call.starts_with("setDownloadProject"))
                out.push_back(call);
        return out;
    }
    // The chip dialog is worked by `pick`; the dialog's object name is recorded.
    void onChipDialog(std::function<void(desk::CManualDetection&)> pick)
    {
        onDialog_ = [pick](QDialog& dialog) {
            auto* chips = dynamic_cast<desk::CManualDetection*>(&dialog);
            if (!chips) return int(QDialog::Rejected);
            pick(*chips);
            return dialog.result();
        };
    }
    // Ctrl+D and the poll tick that finds the identification ended.
    void selectMemory()
    {
        frame_->action(ID_SELECT_CHIP)->trigger();
        settle();
        view().OnCommandPollTimer(ID_SELECT_CHIP);
    }
    // A small file the project reader takes: a header of zeros (no check value,
    // serial flash) with every record at the start of the file but the image
    // descriptor (at 0x200), and 1000 image bytes at 0x1130 in their stream: filled
    // up to its 64 KiB piece and followed by its CRC block.
    static std::vector<uint8_t> ProjectWithAnImage()
    {
        const uint32_t descriptor = 0x200, image = project::kGuiSize, length = 1000;
        const uint32_t crcBlock = image + project::kSerialStreamBlock;
        std::vector<uint8_t> bytes(crcBlock + project::kStreamCrcBlock, 0);
        auto put32 = [&bytes](size_t at, uint32_t value) {
            for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = uint8_t(value >> (8 * k));
        };
        put32(project::head::kImageInfoOffset, descriptor);
        put32(descriptor + 0x20, image);
        put32(project::head::kImageLength, length);
        std::fill_n(bytes.begin() + image, length, uint8_t(0x5A));
        std::fill(bytes.begin() + image + length, bytes.begin() + crcBlock, uint8_t(0xFF));
        project::StreamCrc crc(project::kSerialStreamBlock);
        crc.add(bytes.data() + image, project::kSerialStreamBlock);
        bytes[crcBlock] = uint8_t(crc.value());
        bytes[crcBlock + 1] = uint8_t(crc.value() >> 8);
        return bytes;
    }
    std::u16string project(const std::string& name) { return writeFile(name, ProjectWithAnImage()); }
};

// The search's site lines: a Varn with firmware before 4 warns of its supply, and
// the last listed programmer decides whether projects can be downloaded.
TEST_F(SiteSetupTest, SearchWarnsOfOldVarnFirmwareAndTheLastSiteDecidesTheDownload)
{
    struct Model {
        const char16_t* type;
        const char16_t* firmware;
    };
    const struct {
        std::vector<Model> sites;
        bool warning;  // site 2's supply warning
        bool download;
    } cases[] = {{{{u"Zell", u"7.2.8"}, {u"Varn", u"3.9.2"}}, true, false},
                 {{{u"Zell", u"7.2.8"}, {u"Varn", u"4.0.0"}}, false, false},
                 {{{u"Varn", u"4.0.0"}, {u"ZellPlus", u"7.2.8"}}, false, true},
                 {{{u"ZellPlus", u"7.2.8"}, {u"Varn", u"4.0.0"}}, false, false}};
    for (const auto& c : cases) {
        startFake(int(c.sites.size()), [&c](FakeEngine& engine) {
            for (size_t i = 0; i < c.sites.size(); ++i) {
                engine.statusValue.programmers[i].programmerType = c.sites[i].type;
                engine.statusValue.programmers[i].firmwareVersion = c.sites[i].firmware;
                Context::CBoardContext& board = engine.context->board[i];
                const std::u16string type = c.sites[i].type;
                board.Is_Zell = type == u"Zell";
                board.Is_ZellPlus = type == u"ZellPlus";
                board.Is_Varn = type == u"Varn";
            }
        });
        SCOPED_TRACE(QString::fromStdU16String(std::u16string(c.sites[0].type) + u", " + c.sites[1].type + u" " +
                                               c.sites[1].firmware)
                         .toStdString());
        EXPECT_EQ(hasRow(QStringLiteral("Site 2  -  Warning: FW V4.0.0 or earlier, only support 3.5V.")), c.warning);
        EXPECT_TRUE(hasRow(QStringLiteral("Site 2  -  ") + QString::fromStdU16String(c.sites[1].type)));
        EXPECT_EQ(view().downloadAllowed(), c.download);
        frame_->UpdateCommandUi();
        EXPECT_EQ(frame_->action(ID_DOWNLOAD_PROJECT)->isEnabled(), c.download);
    }
}

TEST_F(SiteSetupTest, ChipChosenByHandIsBoundToEverySitesProgrammer)
{
    startFake(3);
    dialogsRun_.clear();
    const memory::memory_id chip = DatabaseChip(true, u"Zell", u"W25Q128JV-IQ");
    fake_->detected = {chip};
    chooseSites({2, 1});  // programmer 0 serves no site
    fake_->calls.clear();
    frame_->action(ID_SELECT_CHIP)->trigger();
    // The chip is read on the engine's worker: no dialog yet, the frame busy.
    EXPECT_EQ(fake_->calls, std::vector<std::string>{"startDetection"});
    EXPECT_FALSE(toolbarEnabled());
    ASSERT_TRUE(view().commandPollActive(ID_SELECT_CHIP));
    fake_->busy = true;
    view().OnCommandPollTimer(ID_SELECT_CHIP);
    EXPECT_TRUE(dialogsRun_.empty());

    fake_->busy = false;
    bool typeBoxShown = true;
    onChipDialog([&](desk::CManualDetection& dialog) {
        typeBoxShown = dialog.chipType()->parentWidget()->isVisibleTo(&dialog);
        EXPECT_EQ(dialog.memoryList()->currentItem()->text(), QStringLiteral("W25Q128JV-IQ"));
        dialog.FindChipByName();
    });
    view().OnCommandPollTimer(ID_SELECT_CHIP);
    EXPECT_EQ(dialogsRun_, std::vector<QString>{QStringLiteral("160")});
    EXPECT_FALSE(typeBoxShown) << "the production form has no chip-type box";
    EXPECT_FALSE(view().commandPollActive(ID_SELECT_CHIP));
    EXPECT_TRUE(toolbarEnabled());
    // The sites' programmers in site order, then programmer 0, by which the engine
    // sizes the image.
    EXPECT_EQ(starts(), (std::vector<std::string>{"startDetection", "chooseChip 2", "chooseChip 1", "chooseChip 0"}));
    EXPECT_TRUE(hasRow(QStringLiteral("Site 1  -  Type W25Q128JV-IQ is applied")));
    EXPECT_TRUE(hasRow(QStringLiteral("Site 2  -  Type W25Q128JV-IQ is applied")));
    EXPECT_FALSE(anyRowContains(QStringLiteral("Site 3  -  Type")));
    EXPECT_FALSE(anyRowContains(QStringLiteral("Failed to detect type")));
    EXPECT_EQ(fake_->context->chip.ChipTypeName, u"W25Q128JV-IQ");
    EXPECT_TRUE(view().run().chipTypeSet());
    EXPECT_TRUE(fake_->status().chipListIsNor);
    EXPECT_EQ(fake_->recomputes, 1);
    EXPECT_EQ(view().sitePanel(0)->pictureState(), SITE_OK);
    EXPECT_EQ(view().siteTable()->item(1, 1)->text(), QStringLiteral("Select Chip ..."));
    // The Memory Info box shows programmer 0's chip.
    EXPECT_EQ(labelText(1131), QStringLiteral("W25Q128JV-IQ"));

    // Auto Batch now runs.
    fake_->calls.clear();
    frame_->action(ID_AUTO_BATCH)->trigger();
    EXPECT_EQ(starts(), std::vector<std::string>{"startSites 6 0:2 1:1"});
}

TEST_F(SiteSetupTest, NothingDetectedIsLoggedAndNoChoiceSetsNoChipType)
{
    startFake(2);
    dialogsRun_.clear();
    fake_->statusValue.identifyingTrials = u"RDID: 0xFFFFFF";
    // "<Not Recognized>" with OK, then Cancel: no chip type either way.
    onChipDialog([](desk::CManualDetection& dialog) {
        EXPECT_EQ(dialog.memoryList()->item(0)->text(), QStringLiteral("<Not Recognized>"));
        dialog.FindChipByName();
    });
    selectMemory();
    EXPECT_TRUE(hasRow(QStringLiteral("Warning: Failed to detect type.")));
    EXPECT_TRUE(hasRow(QStringLiteral("RDID: 0xFFFFFF")));
    onDialog_ = nullptr;
    selectMemory();
    EXPECT_EQ(dialogsRun_.size(), 2u);
    EXPECT_EQ(starts(), (std::vector<std::string>{"startDetection", "startDetection"}));
    EXPECT_FALSE(view().run().chipTypeSet());
    EXPECT_FALSE(anyRowContains(QStringLiteral("  -  Type")));
    frame_->action(ID_AUTO_BATCH)->trigger();
    EXPECT_EQ(boxes(), std::vector<std::u16string>{u"You need to load project to set chip type."});
}

TEST_F(SiteSetupTest, ProductionFormFiltersItsFirstListByTheChipTypeNameOnly)
{
    startFake(1);
    const size_t all = CChipInfoDb::GetChipList(true, u"Zell").size();
    {
        desk::CManualDetection mainForm({}, *fake_, nullptr);
        EXPECT_GT(mainForm.manufacturers()->rows(), 3) << "the main program's form lists every maker";
    }
    // A chip type name that is also a maker's narrows the first list to that maker.
    desk::CManualDetection narrowed({}, *fake_, nullptr, desk::ManualDetectionForm{true, u"Winbond"});
    EXPECT_EQ(narrowed.manufacturers()->rows(), 3);
    EXPECT_EQ(narrowed.manufacturers()->rowText(2), QStringLiteral("Winbond"));
    // The filter is gone after the first fill: "<All>" lists every chip.
    narrowed.OnManufacturerClicked(1);
    EXPECT_EQ(size_t(narrowed.memoryList()->count()), all);

    // A NAND chip chosen on a Quor leaves the engine's chip list at SPI NOR.
    fake_->statusValue.programmers[0].programmerType = u"Quor";
    fake_->context->board[0].Is_Quor = true;
    const memory::memory_id nand = DatabaseChip(false, u"Quor", u"W25N01GVxxIG");
    desk::CManualDetection chosen({nand}, *fake_, nullptr, desk::ManualDetectionForm{true, {}});
    chosen.FindChipByName();
    EXPECT_EQ(chosen.GetSelectedChip().TypeName, u"W25N01GVxxIG");
    EXPECT_TRUE(fake_->status().chipListIsNor);
}

TEST_F(SiteSetupTest, ProjectLoadDownloadAndPathCommands)
{
    startFake(2);
    // Load: the open dialog, then the load and its poll; its chip type goes to the sites.
    const std::u16string job = project("job.kprj");
    prompt_.queueFile(job);
    fake_->calls.clear();
    frame_->action(ID_LOAD_PROJECT)->trigger();
    ASSERT_EQ(prompt_.fileRequests().size(), 1u);
    const UserPrompt::FileRequest open = prompt_.fileRequests()[0];
    EXPECT_FALSE(open.save);
    EXPECT_TRUE(open.mustExist);
    EXPECT_EQ(open.filter, u"Kova Project Files (*.kprj)|*.kprj|All Files (*.*)|*.*||");
    EXPECT_EQ(open.defaultExtension, u"kprj");
    EXPECT_EQ(starts(), std::vector<std::string>{"loadProject " + std::string(job.begin(), job.end())});
    EXPECT_EQ(view().projectFile(), job);
    fake_->context->chip.ChipTypeName = u"W25Q128JV-IQ";
    fake_->context->chip.ChipJedecID = 0xEF4018;
    const size_t lines = recordLines().size();
    view().OnCommandPollTimer(ID_LOAD_PROJECT);
    EXPECT_TRUE(view().run().chipTypeSet());
    EXPECT_TRUE(hasRow(QStringLiteral("Site 2  -  Type W25Q128JV-IQ is applied")));
    EXPECT_EQ(recordLines().size(), lines);

    // Download: the file's bytes and path to the engine, the run on every site, its
    // 500 ms poll.
    prompt_.queueFile(job);
    fake_->calls.clear();
    view().OnCommand(ID_DOWNLOAD_PROJECT);
    EXPECT_EQ(fake_->calls, (std::vector<std::string>{"setDownloadProject " + std::string(job.begin(), job.end()) +
                                                          " " + std::to_string(ProjectWithAnImage().size()),
                                                      "startSites 9 0:0 1:1"}));
    ASSERT_TRUE(view().commandPollActive(ID_DOWNLOAD_PROJECT));
    EXPECT_FALSE(toolbarEnabled());
    view().OnCommandPollTimer(ID_DOWNLOAD_PROJECT);
    EXPECT_TRUE(toolbarEnabled());
    EXPECT_EQ(recordLines().size(), lines) << "a download writes no site lines";

    // Path: the save dialog; nothing runs, the poll closes at its first tick.
    const std::u16string named = (root_ / "work" / "next.kprj").u16string();
    prompt_.queueFile(named);
    fake_->calls.clear();
    frame_->action(ID_SET_PROJECT_PATH)->trigger();
    const UserPrompt::FileRequest save = prompt_.fileRequests().back();
    EXPECT_TRUE(save.save);
    EXPECT_TRUE(save.overwritePrompt);
    EXPECT_EQ(save.initialName, u"*.kprj");
    EXPECT_EQ(view().projectFile(), named);
    EXPECT_TRUE(starts().empty());
    ASSERT_TRUE(view().commandPollActive(ID_SET_PROJECT_PATH));
    view().OnCommandPollTimer(ID_SET_PROJECT_PATH);
    EXPECT_FALSE(view().commandPollActive(ID_SET_PROJECT_PATH));
    EXPECT_TRUE(toolbarEnabled());

    // Cancelled dialogs change nothing.
    frame_->action(ID_LOAD_PROJECT)->trigger();
    view().OnCommand(ID_DOWNLOAD_PROJECT);
    EXPECT_EQ(view().projectFile(), named);
    EXPECT_TRUE(starts().empty());
}

TEST_F(SiteSetupTest, OneDroppedFileOfAnyPathLengthLoadsAsProject)
{
    startFake(1);
    const fs::path folder = root_ / "work" / std::string(120, 'd') / std::string(120, 'e');
    fs::create_directories(folder);
    const fs::path file = folder / (std::string(60, 'p') + ".kprj");
    std::ofstream(file) << "project";
    ASSERT_GT(file.u16string().size(), 259u);
    fake_->calls.clear();
    DropFiles(view(), {file.u16string()});
    EXPECT_EQ(starts(), std::vector<std::string>{"loadProject " + file.string()});
    EXPECT_EQ(view().projectFile(), file.u16string());
    EXPECT_TRUE(view().commandPollActive(ID_LOAD_PROJECT));
}

TEST_F(SiteSetupTest, FileNameClickTellsThePath)
{
    startFake(1);
    CLabel* name = view().label(1055);
    auto click = [name] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(name, &press);
    };
    click();
    fake_->context->file.LastLoadedFile = u"/work/images/boot.bin";
    fake_->context->file.CurrentFileInBuffer = u"/work/images/boot.bin";
    fake_->statusValue.image.fileName = u"boot.bin";  // the engine holds it
    view().UpdateFileInfo(false);
    ASSERT_EQ(name->text(), QStringLiteral("boot.bin"));
    click();
    EXPECT_EQ(boxes(),
              (std::vector<std::u16string>{u"File has not been loaded", u"File path : /work/images/boot.bin"}));
}

// Bad input: the box or lines of the command, and nothing started on the engine.
class RefusedInput;
struct RefusedCase {
    const char* what;
    std::function<void(RefusedInput&)> act;
    std::u16string box;       // the box shown, or empty
    bool abortLines = false;  // the four "Operation Aborted." lines instead
};

class RefusedInput : public SiteSetupTest, public ::testing::WithParamInterface<RefusedCase> {
public:
    void command(int id) { view().OnCommand(id); }
    void noSites() { chooseSites({}); }
    void chooseFile(const std::u16string& path) { prompt_.queueFile(path); }
    std::u16string file(const std::string& name) { return project(name); }
    // The download of one of the projects it refuses, named by its file name.
    void downloadUnsendable(const std::string& name)
    {
        std::vector<UnsendableProject> cases = unsendableProjects();
        for (UnsendableProject& c : projectsWithTheImageOutside(ProjectWithAnImage())) cases.push_back(c);
        for (const UnsendableProject& c : cases)
            if (c.path.filename() == name) chooseFile(c.path.u16string());
        command(ID_DOWNLOAD_PROJECT);
    }
    std::u16string workPath(const std::string& name) { return (root_ / "work" / name).u16string(); }
    void chipTypeSetButNotReady()
    {
        setChipType();
        fake_->refuse = true;
    }
    void drop(const std::vector<std::u16string>& paths) { view().OnDropFiles(paths); }
};

TEST_P(RefusedInput, StartsNothing)
{
    const RefusedCase& c = GetParam();
    startFake(2);
    fake_->calls.clear();
    c.act(*this);
    EXPECT_EQ(boxes(), c.box.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.box});
    if (c.abortLines) {
        EXPECT_EQ(rows(), (std::vector<QString>{QStringLiteral("Error: Operation Aborted."),
                                                QStringLiteral("Hint: device type might not be supported yet."),
                                                QStringLiteral("Hint: memory device might not be present."),
                                                QStringLiteral("Hint: Programmer might not be present..")}));
    }
    for (const std::string& call : starts())
        EXPECT_TRUE(call.starts_with("chooseChip")) << call;  // only the chip type set beforehand
    for (int id : {ID_SELECT_CHIP, ID_DOWNLOAD_PROJECT, ID_SET_PROJECT_PATH, ID_LOAD_PROJECT})
        EXPECT_FALSE(view().commandPollActive(id)) << id;
    EXPECT_TRUE(toolbarEnabled());
}

const std::u16string kNoSites = u"You need to search and find your programmer.";
const std::u16string kCannotCreate = u"Can not create Project File!\n";

const RefusedCase kRefusedCases[] = {
    RefusedCase{"select memory without sites",
                [](RefusedInput& r) {
                    r.noSites();
                    r.command(ID_SELECT_CHIP);
                },
                kNoSites},
    RefusedCase{"download without sites",
                [](RefusedInput& r) {
                    r.noSites();
                    r.chooseFile(r.file("job.kprj"));
                    r.command(ID_DOWNLOAD_PROJECT);
                },
                kNoSites},
    RefusedCase{"project path without sites",
                [](RefusedInput& r) {
                    r.noSites();
                    r.chooseFile(r.workPath("a.kprj"));
                    r.command(ID_SET_PROJECT_PATH);
                },
                kNoSites},
    RefusedCase{"project path without chip type",
                [](RefusedInput& r) {
                    r.chooseFile(r.workPath("a.kprj"));
                    r.command(ID_SET_PROJECT_PATH);
                },
                u"You need to load project to set chip type."},
    RefusedCase{"project path not ready",
                [](RefusedInput& r) {
                    r.chipTypeSetButNotReady();
                    r.chooseFile(r.workPath("a.kprj"));
                    r.command(ID_SET_PROJECT_PATH);
                },
                u"", true},
    RefusedCase{"two dropped files",
                [](RefusedInput& r) {
                    r.drop({r.workPath("a.kprj"), r.workPath("b.kprj")});
                },
                u"Error: more than one project files has been loading!"},
    RefusedCase{"empty project to download", [](RefusedInput& r) { r.downloadUnsendable("empty.kprj"); },
                u"The size of project file is zero!"},
    RefusedCase{"missing project to download", [](RefusedInput& r) { r.downloadUnsendable("missing.kprj"); },
                kCannotCreate + u"Cannot open the file: No such file or directory."},
    RefusedCase{"project behind a file to download", [](RefusedInput& r) { r.downloadUnsendable("x.kprj"); },
                kCannotCreate + u"Cannot open the file: Not a directory."},
    RefusedCase{"folder as project to download", [](RefusedInput& r) { r.downloadUnsendable("folder.kprj"); },
                kCannotCreate + u"Cannot open the file: Is a directory."},
    RefusedCase{"pipe as project to download", [](RefusedInput& r) { r.downloadUnsendable("pipe.kprj"); },
                kCannotCreate + u"Cannot open the file: Operation not supported."},
    RefusedCase{"oversize project to download", [](RefusedInput& r) { r.downloadUnsendable("huge.kprj"); },
                kCannotCreate + u"Error: the project file is damaged: the file holds 0x10000000000 bytes, more than "
                                u"a project can (0xFFFFFFFF)."},
    RefusedCase{"project cut inside its image to download", [](RefusedInput& r) { r.downloadUnsendable("cut.kprj"); },
                kCannotCreate + u"Error: the project file is damaged: the image (1000 bytes at 0x1130) reaches past "
                                u"the end of the file."},
    RefusedCase{"project whose image record points past the end to download",
                [](RefusedInput& r) { r.downloadUnsendable("pointing.kprj"); },
                kCannotCreate + u"Error: the project file is damaged: the image (1000 bytes at 0x12330) reaches past "
                                u"the end of the file."},
};

std::string CaseName(const ::testing::TestParamInfo<RefusedCase>& param)
{
    std::string name;
    for (const char* p = param.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(SiteSetup, RefusedInput, ::testing::ValuesIn(kRefusedCases), CaseName);

}  // namespace
}  // namespace kova::test
