// The project, firmware, language, demo and drop commands: the firmware header and
// gate as a table, the language entries, and the commands in the program against
// the emulated programmer (projects saved, loaded and downloaded for real).
#include <QAction>
#include <QButtonGroup>
#include <QAbstractButton>
#include <QGroupBox>
#include <QRadioButton>
#include <fstream>

#include "DeskCommands.h"
#include "DeskFixture.h"
#include "DemoTypeDialog.h"
#include "InfoPanels.h"
#include "HexViewer.h"
#include "ImageWriters.h"
#include "BadBlockPage.h"
#include "NandFilePage.h"
#include "NandAnswers.h"
#include "NandImageDialog.h"
#include "PartitionTablePage.h"
#include "Label.h"
#include "OptionSheet.h"
#include "TrueColorToolBar.h"

namespace kova::test {
namespace {

using namespace desk;

// Lays out a header the parser can read: model text from byte 0, version from byte 20 and the four
// tag letters from byte 40. Everything else stays zero, so a text shorter than its 20-byte field
// is followed by a zero. The size must be at least 44, because the tag is copied without a bounds
// check; the tests use 71 and up.
std::vector<uint8_t> FirmwareImage(const std::string& model, const std::string& version, const char tag[4],
                                   size_t size = 256)
{
    std::vector<uint8_t> image(size, 0);
    std::copy(model.begin(), model.end(), image.begin());
    std::copy(version.begin(), version.end(), image.begin() + 20);
    // Copies exactly four letters. A literal such as "WFVK" also carries a terminating zero, which
    // stays out of the image.
    std::copy(tag, tag + 4, image.begin() + 40);
    return image;
}

TEST(FirmwareRules, HeaderTagAndLength)
{
    const auto good = ParseFirmwareHeader(FirmwareImage("Zell-V7", "7.1.0", "WFVK"));
    // The later lines dereference the result, so the test has to stop here if the parse gave
    // nothing.
    ASSERT_TRUE(good);
    EXPECT_EQ(good->model, u"Zell-V7");
    EXPECT_EQ(good->version, u"7.1.0");
    EXPECT_FALSE(ParseFirmwareHeader(FirmwareImage("Zell", "7.1.0", "KVFW"))) << "the letters in file order";
    // 71 and 72 bytes stand on either side of the smallest accepted length. The tag itself ends at
    // byte 44, so both images carry a complete one and the length alone decides.
    EXPECT_FALSE(ParseFirmwareHeader(FirmwareImage("Zell", "7.1.0", "WFVK", 71))) << "shorter than the header";
    EXPECT_TRUE(ParseFirmwareHeader(FirmwareImage("Zell", "7.1.0", "WFVK", 72)));
    EXPECT_FALSE(ParseFirmwareHeader({}));
    // Texts end at their field even without a zero.
    const auto full = ParseFirmwareHeader(FirmwareImage(std::string(20, 'Q'), std::string(20, '9'), "WFVK"));
    // With 20 characters each, the model fills bytes 0 to 19 and the version bytes 20 to 39, so no
    // zero stands between model, version and tag. A parser that read on to the next zero would
    // return 44 characters for the model instead of 20.
    ASSERT_TRUE(full);
    EXPECT_EQ(full->model.size(), 20u);
    EXPECT_EQ(full->version.size(), 20u);
}

TEST(FirmwareRules, ModelAndMajorVersionGate)
{
    // Each row pairs a programmer (model and its own firmware) with a file's header (model and
    // version). The first number of the two versions has to agree and the rest is ignored: 7.2.8
    // takes 7.0.0, and 3.0 takes 3.9.9. An accepted file leaves fileLine empty.
    struct Case {
        const char16_t* programmer;
        const char16_t* programmerFirmware;
        const char16_t* model;
        const char16_t* version;
        bool accepted;
        const char* fileLine;
    } cases[] = {
        {u"Zell", u"7.2.8", u"Zell", u"7.0.0", true, ""},
        {u"Quor", u"5.1.0", u"Quor", u"4.0.0", true, ""},  // "4.0.0" counts as 5.0.0
        {u"Quor", u"4.1.0", u"Quor", u"4.0.0", false, "Error: This firmware is only for Quor hardware vesrion: 5"},
        {u"ZellPlus", u"7.2.8", u"Zell", u"7.5.1", true, ""},
        {u"Zell", u"7.2.8", u"Varn", u"7.0.0", false, "Error: This firmware is only for Varn hardware vesrion: 7"},
        {u"ZellPlus", u"7.2.8", u"Zell", u"6.0.0", false,
         "Error: This firmware is only for ZellPlus hardware vesrion: 6"},  // the programmer's model text
        {u"Varn", u"3.0", u"Varn", u"3.9.9", true, ""},
    };
    for (const Case& c : cases) {
        const FirmwareGate gate = CheckFirmwareGate(c.programmer, c.programmerFirmware, {c.model, c.version});
        EXPECT_EQ(gate.accepted, c.accepted) << QString::fromStdU16String(c.programmer).toStdString();
        EXPECT_EQ(gate.fileLine, QString::fromLatin1(c.fileLine));
    }
    // The line about the programmer is built from its own firmware, so 7.2.8 gives hardware
    // version 7 although the file says 6.0. It is filled in for a refused file too.
    const FirmwareGate gate = CheckFirmwareGate(u"Zell", u"7.2.8", {u"Zell", u"6.0"});
    EXPECT_EQ(gate.programmerLine, QStringLiteral("Your programmer is Zell hardware version: 7"));
}

TEST(LanguageRules, EntriesWithinTheTableAndTheBuffer)
{
    // An entry without "=" names its control with the whole entry and blanks its text.
    std::vector<std::string> lines = {"1143=Typ:", "no equals", "abc=x", "1062=Speicher=Info", " 1020 = Batch", "1159"};
    // Entries without a leading number, "no equals" and "abc=x", are dropped. The others split at
    // their first "=", so 1062 keeps "Speicher=Info". Spaces around the number are ignored, while
    // the space after the "=" stays part of the text, as in " Batch".
    const auto entries = ParseLanguageEntries(lines);
    const std::vector<std::pair<int, QString>> expected = {{1143, QStringLiteral("Typ:")},
                                                           {1062, QStringLiteral("Speicher=Info")},
                                                           {1020, QStringLiteral(" Batch")},
                                                           {1159, QString()}};
    EXPECT_EQ(entries, expected);

    std::vector<std::string> many;
    // 130 valid entries are two more than the table holds. The surplus is left out and the entries
    // before it are still returned.
    for (int i = 0; i < 130; ++i) many.push_back(std::to_string(2000 + i) + "=t");
    EXPECT_EQ(ParseLanguageEntries(many).size(), kLanguageEntries) << "the table holds 128";
    // The first entry takes 3002 characters and the second 3, so both fit in 3072. The third needs
    // 202 more, which makes at least 3207, and it is dropped.
    std::vector<std::string> long_ = {"1=" + std::string(3000, 'a'), "2=b", "3=" + std::string(200, 'c')};
    EXPECT_EQ(ParseLanguageEntries(long_).size(), 2u) << "the section buffer holds 3072 characters";
}

class Commands : public DeskFixture {
protected:
    // The comma operator keeps the order: the bench must be started before detect() can look for a
    // chip on it.
    void startZell() { start(ZellBench()), detect(); }
    std::u16string firmwareFile(const std::vector<uint8_t>& image, const std::string& name = "fw.kvfw")
    {
        return writeFile(name, image);
    }
};

TEST_F(Commands, LanguageFileReplacesCaptionsByControlId)
{
    start("");
    const fs::path folder = root_ / "user" / "Kovatron";
    fs::create_directories(folder);
    // The stream is a temporary, so it is closed and its text is on disk at the end of this
    // statement, before the command reads the file. The entry for 1143 under [Other] must lose to
    // the one in [Language ROC]. 9999 and "broken" are entries that find no control and must do no
    // harm.
    std::ofstream(folder / "TQ_LangROC.ini") << "[Other]\n1143=Wrong\n[Language ROC]\n1143=\xE9\xA1\x9E\xE5\x9E\x8B:\n"
                                                "9999=nobody\nbroken\n1019=File\n1023\n";
    // The pointer is taken before the command and read after it, so the caption has to change in
    // the existing label; replacing the label object would leave this pointer dangling.
    CLabel* caption = view().panels()->label(1143);
    view().OnCommand(ID_LANGUAGE_ROC);
    EXPECT_TRUE(view().panels()->label(1023)->text().isEmpty()) << "an entry without \"=\" blanks its control";
    EXPECT_EQ(caption->text(), QString::fromUtf8("\xE9\xA1\x9E\xE5\x9E\x8B:"));
    EXPECT_EQ(view().panels()->group(1019)->title(), QStringLiteral("File"));
    EXPECT_EQ(prompt_.texts().back(), u"Change Language to \u7E41\u9AD4\u4E2D\u6587!");

    prompt_.clear();
    view().OnCommand(ID_LANGUAGE_ENGLISH);
    view().OnCommand(ID_LANGUAGE_PRC);
    // Both commands report their change, and the caption checked next still holds the text from
    // the ROC file, so neither of them restores or replaces captions.
    EXPECT_EQ(prompt_.texts(), (std::vector<std::u16string>{u"Change Language to English!",
                                                             u"Change Language to \u7C21\u4F53\u4E2D\u6587!"}));
    EXPECT_EQ(caption->text(), QString::fromUtf8("\xE9\xA1\x9E\xE5\x9E\x8B:")) << "nothing else changes";

    fs::remove(folder / "TQ_LangROC.ini");
    // The caption is set by hand to a text the file did not contain. Had the command kept the
    // earlier entries in memory and applied them again, the caption would change back and the
    // check below would fail.
    view().panels()->label(1143)->SetText(QStringLiteral("Type:"));
    view().OnCommand(ID_LANGUAGE_ROC);
    EXPECT_EQ(caption->text(), QStringLiteral("Type:")) << "no file: nothing changes";
}

TEST_F(Commands, FirmwareRefusalsNeverReachTheEngine)
{
    startZell();
    // The box flag separates the two kinds of refusal: a malformed header is reported in the log
    // alone, while a wrong model or major version also brings up a message box.
    struct Case {
        std::vector<uint8_t> image;
        const char* line;
        bool box;
    } cases[] = {
        {FirmwareImage("Zell", "7.0.0", "KVFW"), "Error: This firmware format is not correct!", false},
        {FirmwareImage("Zell", "7.0.0", "WFVK", 71), "Error: This firmware format is not correct!", false},
        {{}, "Error: This firmware format is not correct!", false},
        {FirmwareImage("Zell", "6.0.0", "WFVK"), "Error: This firmware is only for Zell hardware vesrion: 6", true},
        {FirmwareImage("Quor", "7.0.0", "WFVK"), "Error: This firmware is only for Quor hardware vesrion: 7", true},
    };
    for (const Case& c : cases) {
        prompt_.clear();
        prompt_.queueFile(firmwareFile(c.image));
        // Two answers are queued because the command asks two questions before it opens the file.
        // Yes to both is what lets the header checks run at all.
        prompt_.queueAnswer(UserPrompt::Answer::Yes);
        prompt_.queueAnswer(UserPrompt::Answer::Yes);
        view().OnCommand(ID_FIRMWARE_UPDATE);
        EXPECT_TRUE(hasRow(QString::fromLatin1(c.line))) << c.line;
        // No running timer and no firmwareUpdated flag together show that the refusal came before
        // the engine was given any work.
        EXPECT_FALSE(view().commandTimerActive(ID_FIRMWARE_UPDATE));
        EXPECT_FALSE(view().engine()->status().firmwareUpdated);
        const std::vector<std::u16string> texts = prompt_.texts();
        // Two texts are the questions; the third, where there is one, is the refusal box. ASSERT
        // guards the access to texts[2] below.
        ASSERT_EQ(texts.size(), c.box ? 3u : 2u) << c.line;
        if (c.box) {
            EXPECT_EQ(texts[2], u"Error: This firmware can not be updated on this programmer!");
        }
    }
    EXPECT_TRUE(hasRow(QStringLiteral("Your programmer is Zell hardware version: 7")));

    // A No to either question ends the command before the file is read.
    prompt_.clear();
    // The image is one the gate would refuse with log lines. An unchanged row count after the
    // second answer, No, therefore shows that the header was not judged.
    prompt_.queueFile(firmwareFile(FirmwareImage("Zell", "6.0.0", "WFVK")));
    prompt_.queueAnswer(UserPrompt::Answer::Yes);
    prompt_.queueAnswer(UserPrompt::Answer::No);
    const int rowsBefore = log().rowCount();
    view().OnCommand(ID_FIRMWARE_UPDATE);
    EXPECT_EQ(prompt_.texts().size(), 2u);
    EXPECT_EQ(log().rowCount(), rowsBefore);
    ASSERT_FALSE(prompt_.fileRequests().empty());
    EXPECT_EQ(prompt_.fileRequests().back().filter, u"TQxx Firmware (*.kvfw)|*.kvfw|");
}

TEST_F(Commands, AnAcceptedFirmwareIsWrittenByTheEngine)
{
    // The programmer receives the image that was checked: a binary file's bytes, an
    // Intel HEX file's decoded records (never its text).
    std::vector<uint8_t> image = FirmwareImage("Zell", "7.3.0", "WFVK", 4096);
    // Filling starts after the header so that model, version and tag survive. Since 7 is odd, i *
    // 7 runs through all 256 byte values before repeating, which exposes lost, doubled or shifted
    // bytes in the payload.
    for (size_t i = kFirmwareHeaderBytes; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    for (const char* name : {"fw.kvfw", "fw.hex"}) {
        startZell();
        std::u16string path = firmwareFile(image, name);
        // firmwareFile() has already written the raw bytes under this name. For the .hex run they
        // are overwritten with Intel HEX records of the same image, so both runs can expect the
        // same bytes at the programmer.
        if (std::string_view(name).ends_with(".hex")) {
            std::string error;
            ASSERT_TRUE(image::WriteIntelHex(fs::path(path), image.data(), image.size(), &error)) << error;
        }
        prompt_.queueFile(path);
        prompt_.queueAnswer(UserPrompt::Answer::Yes);
        prompt_.queueAnswer(UserPrompt::Answer::Yes);
        view().OnCommand(ID_FIRMWARE_UPDATE);
        EXPECT_TRUE(view().commandTimerActive(ID_FIRMWARE_UPDATE)) << name;
        EXPECT_TRUE(frame_->watchTimerActive()) << "the frame shows the progress";
        // The order matters: settle() lets the engine's work finish, then the timer handler is
        // called by hand to take up the result. The log lines checked below belong to that
        // finished state. The other tests of engine commands follow the same sequence.
        settle();
        view().OnCommandTimer(ID_FIRMWARE_UPDATE);
        EXPECT_TRUE(view().engine()->status().firmwareUpdated) << name;
        EXPECT_TRUE(view().engine()->status().result) << name;
        EXPECT_TRUE(hasRow(QStringLiteral("Firmware update completly.")));
        EXPECT_TRUE(hasRow(QStringLiteral("Please restart this program.")));
        // Compared with the image in memory, not with the file, so the .hex run fails if the text
        // of the records is sent undecoded.
        EXPECT_EQ(programmer().receivedFirmware(), image) << name;
        // Drops the window of this round, so that startZell() begins the next file with a new one
        // and the firmwareUpdated flag of the first run cannot satisfy the second.
        frame_.reset();
    }
}

TEST_F(Commands, ProjectsSaveLoadAndDownloadOnTheEmulator)
{
    // A Quor keeps projects without a memory card.
    start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = W25Q128JV\n");
    detect();
    std::vector<uint8_t> image(0x8000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13);
    loadImage(writeFile("image.bin", image));
    // Kept as the reference for the load further down: the project has to bring back an image with
    // the same checksum. An empty text would make that comparison meaningless, hence the ASSERT.
    const QString checksum = view().panels()->label(1056)->text();
    ASSERT_FALSE(checksum.isEmpty());

    const std::u16string project = (root_ / "work" / "job.kprj").u16string();
    prompt_.queueFile(project);
    view().OnCommand(ID_SAVE_PROJECT);
    ASSERT_TRUE(view().commandTimerActive(ID_SAVE_PROJECT));
    settle();
    view().OnCommandTimer(ID_SAVE_PROJECT);
    EXPECT_TRUE(view().engine()->status().result);
    // Later steps load and download this very file, so the test cannot go on without it.
    ASSERT_TRUE(fs::exists(root_ / "work" / "job.kprj"));
    UserPrompt::FileRequest save = prompt_.fileRequests().back();
    EXPECT_TRUE(save.save && save.overwritePrompt);
    EXPECT_EQ(save.initialName, u"*.kprj");
    EXPECT_EQ(save.filter, u"Kova Project Files (*.kprj)|*.kprj|All Files (*.*)|*.*||");

    view().UpdateFileInfo(true);
    prompt_.queueFile(project);
    view().OnCommand(ID_LOAD_PROJECT);
    settle();
    view().OnCommandTimer(ID_LOAD_PROJECT);
    EXPECT_TRUE(view().engine()->status().result);
    EXPECT_EQ(view().projectPath(), project);
    EXPECT_EQ(view().panels()->label(1056)->text(), checksum) << "the panels show the project's image";

    ASSERT_TRUE(frame_->action(ID_DOWNLOAD_PROJECT)->isEnabled());
    prompt_.queueFile(project);
    view().OnCommand(ID_DOWNLOAD_PROJECT);
    ASSERT_TRUE(view().commandTimerActive(ID_DOWNLOAD_PROJECT));
    settle();
    view().OnCommandTimer(ID_DOWNLOAD_PROJECT);
    EXPECT_TRUE(view().engine()->status().result) << "downloaded and compared";
    // The programmer must hold the project file byte for byte, container included, and not just
    // the chip image inside it.
    const std::string file = ReadFile(root_ / "work" / "job.kprj");
    EXPECT_EQ(programmer().storedProject(), std::vector<uint8_t>(file.begin(), file.end()));
}

// A project the download cannot send is refused as it is read, by every check a
// load makes of the file: its box says why, and nothing starts: no command, no line
// of a download, nothing sent to the programmer.
TEST_F(Commands, AProjectThatCannotBeSentStartsNothing)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = W25Q128JV\n");
    detect();
    // A saved project of a 128 KiB image, to cut.
    std::vector<uint8_t> image(0x20000);
    // i * 13 alone repeats every 256 bytes, so every 512-byte stretch would look the same. Adding
    // i >> 9 makes stretch k begin with the value k, and the 0x20000 bytes hold exactly 256 such
    // stretches, each of them different.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 9));
    loadImage(writeFile("image.bin", image));
    prompt_.queueFile((root_ / "work" / "job.kprj").u16string());
    view().OnCommand(ID_SAVE_PROJECT);
    settle();
    view().OnCommandTimer(ID_SAVE_PROJECT);
    ASSERT_TRUE(view().engine()->status().result);
    const std::string saved = ReadFile(root_ / "work" / "job.kprj");
    // The cases come from two helpers: one supplies its own files, the other derives broken
    // projects from the bytes of the valid one just saved. Each case carries the path to open and
    // what RefusalBox() needs to build the expected text.
    std::vector<UnsendableProject> cases = unsendableProjects();
    for (UnsendableProject& c : projectsWithTheImageOutside({saved.begin(), saved.end()})) cases.push_back(c);
    for (const UnsendableProject& c : cases) {
        prompt_.clear();
        // Empties the queue of message lines, and the next statement the trace of the programmer.
        // Without both, leftovers from the save or from the previous case would be taken for
        // output of this download.
        while (!PopMessageLine().empty()) {}
        programmer().clearTrace();
        prompt_.queueFile(c.path.u16string());
        view().OnCommand(ID_DOWNLOAD_PROJECT);
        // The whole list is compared, so a second box after the refusal would fail as well.
        EXPECT_EQ(prompt_.texts(), std::vector<std::u16string>{RefusalBox(c, u"Can not open Project File!")}) << c.path;
        EXPECT_FALSE(view().commandTimerActive(ID_DOWNLOAD_PROJECT)) << c.path;
        EXPECT_FALSE(view().engine()->status().busy) << c.path << ": a download claims the engine as it starts";
        EXPECT_TRUE(PopMessageLine().empty()) << c.path;
        EXPECT_TRUE(sentTo(programmer()).empty()) << c.path;
    }
    EXPECT_TRUE(programmer().storedProject().empty());
}

TEST_F(Commands, TheStandaloneFlagNeedsAQuorOrAZellAbove701WithItsCard)
{
    struct Case {
        const char* model;
        const char* firmware;
        bool card;
        bool standalone;
    };
    // The rows vary one condition at a time. A Quor qualifies without a card; a Zell needs both
    // the card and firmware later than 7.0.1, so 7.0.1 itself fails; a Varn does not qualify even
    // with a card and new firmware.
    const Case cases[] = {
        {"Quor", "7.2.8", false, true},
        {"Zell", "7.2.8", true, true},
        {"Zell", "7.2.8", false, false},  // no card: nothing to keep a project on
        {"Zell", "7.0.1", true, false},
        {"Varn", "7.2.8", true, false},
    };
    for (const Case& c : cases) {
        start(std::string("time_scale = 0\n[programmer]\nmodel = ") + c.model + "\nfirmware = " + c.firmware +
              "\nsd_card = " + (c.card ? "true" : "false") + "\n[chip app1]\ntype = W25Q128JV\n");
        EXPECT_EQ(view().standaloneDownload(), c.standalone) << c.model << " " << c.firmware << " card " << c.card;
        // The menu action has to follow the flag, otherwise the user could start a download the
        // programmer has no place for.
        EXPECT_EQ(frame_->action(ID_DOWNLOAD_PROJECT)->isEnabled(), c.standalone);
        frame_.reset();
    }
}

TEST_F(Commands, AZellWithoutItsCardHasNoStandaloneMemory)
{
    start(ZellBench("7.2.8"));
    detect();
    // Establishes that the Zell began with its card. Only then does the next step show a card
    // taken out after detection, which the command has to notice itself when it runs.
    ASSERT_TRUE(view().standaloneDownload());
    programmer().setSdCard(false);
    view().OnCommand(ID_DOWNLOAD_PROJECT);
    EXPECT_TRUE(hasRow(QStringLiteral("Error: No embedded memory in Zell.")));
    EXPECT_TRUE(prompt_.fileRequests().empty()) << "no file is asked for";
}

TEST_F(Commands, OneDroppedFileLoadsAsAProjectSeveralAreRefused)
{
    startZell();
    // A marker path: if the refused drop stored either of its two files, the comparison below
    // would no longer find it.
    view().setProjectPath(u"/before.kprj");
    view().OnDropFiles({u"/a.kprj", u"/b.kprj"});
    EXPECT_EQ(prompt_.texts().back(), u"Error: more than one project files has been loading!");
    EXPECT_EQ(view().projectPath(), u"/before.kprj");
    EXPECT_FALSE(view().commandTimerActive(ID_LOAD_PROJECT));

    // Whatever its extension and however long its path.
    const std::string longName = std::string(300, 'p') + ".bin";
    // Building the UTF-16 text from char iterators widens each byte by itself, which is correct
    // here because the name is plain ASCII.
    const std::u16string dropped = (root_ / "work").u16string() + u"/" + std::u16string(longName.begin(), longName.end());
    view().OnDropFiles({dropped});
    EXPECT_EQ(view().projectPath(), dropped);
    EXPECT_TRUE(view().commandTimerActive(ID_LOAD_PROJECT));
    settle();
    view().OnCommandTimer(ID_LOAD_PROJECT);
    EXPECT_FALSE(view().engine()->status().result) << "no such project";
}

// A project that cannot be opened, dropped on the window: the failure and the
// system's reason beneath it in the log, and the job loaded before stays.
TEST_F(Commands, ADroppedProjectThatCannotBeOpenedSaysWhyAndTheJobStays)
{
    startZell();
    std::vector<uint8_t> image(0x4000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 5 + 1);
    loadImage(writeFile("image.bin", image));
    // Takes the texts of six file labels in a fixed order, with the file name first. Comparing the
    // whole list before and after each failed drop shows that none of them was touched.
    auto fileInfo = [this] {
        std::vector<QString> values;
        for (int id : {1055, 1121, 1056, 1057, 1135, 1145}) values.push_back(view().panels()->label(id)->text());
        return values;
    };
    const std::vector<QString> loaded = fileInfo();
    ASSERT_EQ(loaded[0], QStringLiteral("image.bin"));
    for (const UnopenableProject& c : unopenableProjects()) {
        DropFiles(view(), {c.path.u16string()});
        ASSERT_TRUE(view().commandTimerActive(ID_LOAD_PROJECT)) << c.path;
        settle();
        view().OnCommandTimer(ID_LOAD_PROJECT);
        expectOpenFailureLogged(c);
        EXPECT_FALSE(view().engine()->status().result);
        // The engine's own record is checked besides the labels, since panels left alone could
        // still hide an engine that had already dropped the old image.
        EXPECT_EQ(view().engine()->status().image.fileName, u"image.bin") << c.path;
        EXPECT_EQ(fileInfo(), loaded) << c.path;
    }
}

TEST_F(Commands, DemoModelCommandAppliesTheChoiceAndAnArrivalUnderTheChooserWaits)
{
    start("");
    // The generation number identifies the current engine. If it is unchanged after the command,
    // the arriving programmer did not cause the engine to be replaced while the chooser was in
    // use.
    const uint64_t before = view().engineGeneration();
    bool pendingUnderChooser = false;
    // Runs inside OnCommand() in place of the user, while the dialog is open. The cast to a
    // reference throws if a different dialog appears, so a wrong one cannot pass unnoticed.
    onDialog_ = [&](QDialog& d) {
        auto& chooser = dynamic_cast<CDlgDemoType&>(d);
        chooser.radios()->button(1363)->click();
        // The programmer arrives while the chooser is open: the engine and its
        // context stay until the chooser is gone.
        loadBench(ZellBench());
        view().OnDeviceChange(true, "\\\\?\\usb#vid_0483&pid_dada#KV00A001-0#{x}");
        // Stored here and checked after the command, because the pending state has to be observed
        // while the chooser is still open.
        pendingUnderChooser = view().reconnectPending();
        chooser.OnTimer();
        chooser.accept();
        return chooser.result();
    };
    ASSERT_TRUE(frame_->action(ID_DEMO_PROGRAMMER_TYPE)->isEnabled());
    view().OnCommand(ID_DEMO_PROGRAMMER_TYPE);
    // The handler refers to local variables of this test, so it is removed once the command has
    // returned and cannot be called by a later dialog.
    onDialog_ = nullptr;
    EXPECT_TRUE(pendingUnderChooser);
    EXPECT_EQ(view().engineGeneration(), before);
    const Context::CBoardContext& board = view().engine()->contextForHandOver().board[0];
    EXPECT_TRUE(board.Is_ZellPlus);
    EXPECT_FALSE(board.Is_Zell || board.Is_Quor || board.Is_Varn);
    EXPECT_EQ(view().panels()->label(1144)->text(), QStringLiteral("ZellPlus"));
    // The postponed connection is made by this timer handler, not by the closing of the dialog, so
    // the demo choice could be checked above before a real programmer replaces it.
    view().OnLogPollTimer();
    EXPECT_TRUE(view().isConnected()) << "connected once the chooser closed";
}

TEST_F(Commands, TheHexViewerAndTheSettingsSheetOpenFromTheToolbar)
{
    startZell();
    loadImage(writeFile("image.bin", std::vector<uint8_t>(0x1000, 0x5A)));
    bool viewerShown = false;
    // is_EditRead is examined at both moments: set while the viewer is open, and cleared after
    // OnCommand() returns, even though the dialog ended with Rejected.
    onDialog_ = [&](QDialog& d) {
        viewerShown = dynamic_cast<ui::HexViewer*>(&d) != nullptr;
        EXPECT_TRUE(view().engine()->contextForHandOver().is_EditRead) << "the viewer is open";
        return int(QDialog::Rejected);
    };
    view().OnCommand(ID_HEX_EDIT);
    EXPECT_TRUE(viewerShown);
    EXPECT_FALSE(view().engine()->contextForHandOver().is_EditRead) << "closed again";

    bool sheetShown = false;
    onDialog_ = [&](QDialog& d) {
        auto* sheet = dynamic_cast<ui::OptionSheet*>(&d);
        sheetShown = sheet != nullptr;
        return int(QDialog::Accepted);
    };
    // The option has to be in the engine's context before the sheet is accepted, because the
    // region radios checked at the end are enabled according to it.
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) { c.Batch_SelectedOption = 5; }));
    frame_->OnSetBusy(1, 0);  // the controls as an operation leaves them
    view().OnCommand(ID_ADVANCED_SETTINGS);
    onDialog_ = nullptr;
    EXPECT_TRUE(sheetShown);
    EXPECT_TRUE(hasRow(QStringLiteral("Advanced Settings completed.")));
    EXPECT_EQ(view().fileNameLabel()->text(), QStringLiteral("image.bin")) << "the panels are refreshed";
    // OK ends in the idle state: toolbar and target radios on, regions for option 5.
    EXPECT_TRUE(frame_->mainToolBar()->isEnabled());
    EXPECT_TRUE(frame_->radio(ID_TARGET_CHIP_1)->isEnabled());
    EXPECT_TRUE(frame_->radio(ID_TARGET_CHIP_2)->isEnabled());
    EXPECT_TRUE(frame_->radio(ID_REGION_1)->isEnabled());
}

TEST_F(Commands, TheFileNameOfANandSetShowsItsFirstImagesPath)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = W25N01GVxxIG\n");
    detect();
    ASSERT_TRUE(view().engine()->contextForHandOver().is_NandChip);
    // 128 KiB is the data of one block: 64 pages of 2048 bytes. The two images have different fill
    // bytes and go to blocks 0 and 4.
    const std::u16string first = writeFile("first.bin", std::vector<uint8_t>(128 * 1024, 0x11));
    const std::u16string second = writeFile("second.bin", std::vector<uint8_t>(128 * 1024, 0x22));
    ASSERT_TRUE(view().engine()->applySettings([&](Context::CKovaContext& c) {
        auto& f = c.file;
        f.nand_UsePartitionFile = false;
        // A table path is set although nand_UsePartitionFile is false. The click on the file name
        // must show the first image's path and not this one.
        f.nand_partitionFile = writeFile("table.csv", std::vector<uint8_t>{'#'});
        f.nand_imageCount = 2;
        f.nand_imageNames = {first, second};
        f.nand_startBlock = {0, 4};
        f.nand_blockCount = {1, 1};
        f.nand_SpareAreaUseFile = {false, false};
        f.nand_imageOverBadBlocks = {true, true};
        f.nand_skipBadBlocks = true;
    }));
    ASSERT_TRUE(view().engine()->loadNandImages(view().engine()->contextForHandOver()));
    settle();
    ASSERT_TRUE(view().engine()->status().result);
    view().UpdateFileInfo(false);
    ASSERT_EQ(view().fileNameLabel()->text(), QStringLiteral("first.bin"));
    view().OnFileNameClicked();
    ASSERT_FALSE(prompt_.texts().empty());
    EXPECT_EQ(prompt_.texts().back(), u"File path : " + first);
}

TEST_F(Commands, ANandChipsImagesAreChosenInTheNandDialogAndLoadedOnce)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = W25N01GVxxIG\n");
    detect();
    ASSERT_TRUE(view().engine()->contextForHandOver().is_NandChip);
    const std::u16string image = writeFile("nand.bin", std::vector<uint8_t>(2 * 128 * 1024, 0xA5));
    int pages = 0;
    // Answers whichever page opens. A bad block page is finished and closed; any other must be the
    // image dialog, which gets the file and moves on. The result 0 equals QDialog::Rejected, so a
    // page that cannot finish counts as cancelled.
    onDialog_ = [&](QDialog& page) {
        ++pages;
        if (auto* bbm = qobject_cast<ui::BadBlockPage*>(&page)) return bbm->finish() ? int(QDialog::Accepted) : 0;
        auto& dialog = dynamic_cast<ui::NandImageDialog&>(page);
        dialog.filePage()->chooseImageFile(QString::fromStdU16String(image));
        dialog.nextPage();
        return dialog.result();
    };
    view().OnCommand(ID_LOAD_FILE);
    onDialog_ = nullptr;
    EXPECT_GE(pages, 1);
    ASSERT_TRUE(view().commandTimerActive(ID_LOAD_FILE));
    settle();
    view().OnCommandTimer(ID_LOAD_FILE);
    EXPECT_TRUE(view().engine()->status().result);
    EXPECT_EQ(view().fileNameLabel()->text(), QStringLiteral("nand.bin"));
    // Two blocks of 64 pages with 2048 + 64 bytes each: 2 * 64 * 2112 = 270336, or 0x42000. The
    // file alone has 0x40000 bytes, so the difference is the spare areas.
    EXPECT_EQ(view().panels()->label(1121)->text(), QStringLiteral("0x42000")) << "two blocks with their spare areas";
    EXPECT_FALSE(anyRowContains(QStringLiteral("Another read or write operation is running"))) << "loaded once";
}

// Every row of a partition table is checked before anything reaches the chip; a set
// whose first row lies past the chip, handed to the engine as the dialog leaves it,
// is refused at the program step instead of being written into block 0.
TEST_F(Commands, PartitionTablesWithARowOffTheChipAreRefusedBeforeAnyTransfer)
{
    start("time_scale = 0\n[programmer]\nmodel = Quor\nfirmware = 7.2.8\n[chip app1]\ntype = W25N01GVxxIG\n");
    detect();
    ASSERT_TRUE(view().engine()->contextForHandOver().is_NandChip);
    // The part powers up locked: unlocked by the program step, so that only the range
    // checks keep a block unwritten.
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) { c.chip.ApplyUnProtectBlock = true; }));
    const std::vector<uint8_t> image(4 * 128 * 1024, 0x5A);
    const QString imagePath = QString::fromStdU16String(writeFile("production.bin", image));
    // Writes a table, then runs the load command with a handler that picks this table and the
    // shared image. The box texts are cleared after the file is written and before the command, so
    // that each caller sees the boxes of its own table.
    auto tableThroughTheDialog = [&](const std::string& name, const std::string& csv) {
        const QString table = QString::fromStdU16String(writeFile(name, {csv.begin(), csv.end()}));
        onDialog_ = [&](QDialog& page) { return AnswerPartitionSet(page, table, imagePath); };
        prompt_.clear();
        view().OnCommand(ID_LOAD_FILE);
        onDialog_ = nullptr;
    };
    struct Case {
        const char* name;
        std::string csv;
    };
    // A row gives first block, last block and block count. The chip ends at 0x83fffff, which makes
    // 1024 blocks of 135168 bytes, so 31776 and 5000 lie outside. The bad row stands first or in
    // the middle to show that every position is checked; the others have their end before their
    // start, or empty rows.
    const Case bad[] = {
        {"first.csv", "31776;31776;1\n0;0;1\n"},
        {"middle.csv", "2;2;1\n5000;5000;1\n3;3;1\n"},
        {"backwards.csv", "20;10;1\n"},
        {"empty-row.csv", "2;2;1\n\n3;3;1\n"},
        {"blank-lines.csv", "2;2;1\n" + std::string(2000, '\n')},
    };
    for (const Case& c : bad) {
        tableThroughTheDialog(c.name, c.csv);
        EXPECT_FALSE(view().commandTimerActive(ID_LOAD_FILE)) << c.name;
        const std::vector<std::u16string> texts = prompt_.texts();
        EXPECT_TRUE(std::count(texts.begin(), texts.end(), u"Partition file failed. Please check the file.")) << c.name;
    }

    // Such a set handed to the engine as it stands (a cancelled dialog hands nothing
    // over), loaded and programmed: a partition's start is judged whole, not wrapped
    // to 0x20000 (page 62 of block 0).
    ASSERT_TRUE(view().engine()->applySettings([&](Context::CKovaContext& c) {
        auto& f = c.file;
        f.nand_UsePartitionFile = true;
        f.nand_partitionFile = imagePath.toStdU16String();
        f.nand_partitionCount = 1;
        f.nand_startBlock = {31776};
        f.nand_endBlock = {31776};
        f.nand_blockCount = {1};
        f.nand_SpareAreaUseFile = {false};
        f.nand_imageOverBadBlocks = {false};
    }));
    // The load itself succeeds, because it does not judge where the image will go. The refusal is
    // expected from the program step that follows.
    ASSERT_TRUE(view().engine()->loadNandImages(view().engine()->contextForHandOver()));
    settle();
    frame_->action(ID_PROGRAM)->trigger();
    settle();
    view().OnCommandTimer(ID_PROGRAM);
    EXPECT_FALSE(view().engine()->status().result);
    EXPECT_TRUE(anyRowContains(QStringLiteral("Error: Starting Address 0x100020000 > 0x83fffff(end of chip)")));

    // A sound table from block 2 is taken and programmed there.
    tableThroughTheDialog("sound.csv", "2;3;2\n");
    ASSERT_TRUE(view().commandTimerActive(ID_LOAD_FILE));
    settle();
    view().OnCommandTimer(ID_LOAD_FILE);
    ASSERT_TRUE(view().engine()->status().result);
    frame_->action(ID_PROGRAM)->trigger();
    settle();
    view().OnCommandTimer(ID_PROGRAM);
    EXPECT_TRUE(view().engine()->status().result);

    const std::vector<uint8_t> content = programmer().chipContent(0);
    // The chip content is raw, spare areas included: a page takes 2112 bytes and a block 135168.
    // Block 2 therefore starts at 270336, not at 2 * 128 KiB.
    const size_t rawPage = 2048 + 64, rawBlock = 64 * rawPage;
    // Guards the iterator ranges below, which would otherwise run past the end of a shorter
    // content.
    ASSERT_GE(content.size(), 4 * rawBlock);
    EXPECT_TRUE(std::all_of(content.begin(), content.begin() + rawBlock, [](uint8_t b) { return b == 0xFF; }))
        << "block 0 unchanged";
    // Compares the first page's 2048 data bytes. A longer range would run into the 64 spare bytes,
    // which do not come from the image.
    EXPECT_TRUE(std::equal(content.begin() + 2 * rawBlock, content.begin() + 2 * rawBlock + 2048, image.begin()));
}

}  // namespace
}  // namespace kova::test
