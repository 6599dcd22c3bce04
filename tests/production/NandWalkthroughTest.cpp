// The README's way to SPI-NAND chips in KvProduction ("SPI NAND in KvProduction"),
// followed as a user follows it on a fresh user folder: the README's commands allow
// automatic unprotection and set the NAND batch steps in the preferences, Kovadesk
// asks which of the two types that answer the chip's ID to take and makes a project
// of an image on the README's bench, and KvProduction's Auto Batch produces the chip
// from that project. The steps it follows are checked to be the README's own.
#include <QListWidget>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "BadBlockPage.h"
#include "CommandIds.h"
#include "DeskDialogs.h"
#include "KovadeskView.h"
#include "MainFrame.h"
#include "NandFilePage.h"
#include "NandImageDialog.h"
#include "SiteSetupFixture.h"
#include "TypeConflict.h"
#include "TypeConflictChooser.h"

namespace kova::test {
namespace {

// Step 1 of the README, run in a source folder whose data/ holds the shipped files.
constexpr const char* kPreferenceCommands = R"sh(
prefs=${XDG_DATA_HOME:-$HOME/.local/share}/Kovatron/KovaPreference.xml
mkdir -p "$(dirname "$prefs")"
[ -e "$prefs" ] || cp data/KovaPreference.xml "$prefs"
iconv -f UTF-16 -t UTF-8 "$prefs" | sed '/<Current /,$ {
  s/ApplyUnProtectBlock="false"/ApplyUnProtectBlock="true"/
  s/BatchNand_SelectedOption="0"/BatchNand_SelectedOption="1"/
  s/BatchNand_Erase="false"/BatchNand_Erase="true"/
  s/BatchNand_VerifyAfterCompletion="false"/BatchNand_VerifyAfterCompletion="true"/
}' | iconv -f UTF-8 -t UTF-16 > "$prefs.new" && mv "$prefs.new" "$prefs"
)sh";

// Step 2 of the README: the answer to the chip's two types.
constexpr const char* kKeptType = "W25N01GVxxIG";
constexpr const char* kAmbiguityStep = R"(Kovadesk first shows "Memory Type Ambiguity" (W25N01GVxxIG and W25N01GVxxIT
answer with the same ID): keep W25N01GVxxIG and press OK. The log then shows
"Current Type: W25N01GVxxIG".)";

// A text with every run of blanks and line ends as one space (the README indents
// and wraps its steps).
std::string Words(const std::string& text)
{
    std::istringstream in(text);
    std::string words, word;
    while (in >> word) words += (words.empty() ? "" : " ") + word;
    return words;
}

class NandWalkthrough : public SiteSetupFixture {
protected:
    // Kovadesk's engine idle and its reports arrived.
    static void SettleDesk(desk::KovadeskView& view)
    {
        EXPECT_TRUE(WaitUntil([&view] {
            QCoreApplication::processEvents();
            return !view.engine() || (!view.engine()->status().busy && !view.detectionRunning());
        })) << "Kovadesk's job or detection did not end";
        QCoreApplication::processEvents();
    }
    // A Kovadesk command run to its end and closed by its timer, as the toolbar does.
    static void RunDeskCommand(desk::KovadeskView& view, int command)
    {
        view.OnCommand(command);
        SettleDesk(view);
        view.OnCommandTimer(command);
    }
};

TEST_F(NandWalkthrough, AKovadeskProjectProducesSpiNandChipsInKvProduction)
{
    const fs::path share = bin_ / ".." / "share" / "kovatron";
    const std::string bench = ReadFile(share / "benches" / "production-spi-nand.ini");
    ASSERT_FALSE(bench.empty());
    std::ifstream readmeFile(KOVA_README);
    const std::string readme{std::istreambuf_iterator<char>(readmeFile), {}};
    const size_t steps = readme.find("### SPI NAND in KvProduction");
    ASSERT_NE(steps, std::string::npos) << KOVA_README;
    const std::string section = Words(readme.substr(steps, readme.find("\n## ", steps) - steps));
    EXPECT_NE(section.find(Words(kPreferenceCommands)), std::string::npos) << "step 1 is the README's";
    EXPECT_NE(section.find(Words(kAmbiguityStep)), std::string::npos) << "step 2 is the README's";

    // 1. The preferences, before any program has started.
    const fs::path source = root_ / "source";
    fs::create_directories(source);
    fs::create_directory_symlink(fs::canonical(share), source / "data");
    ASSERT_FALSE(fs::exists(root_ / "user" / "Kovatron" / "KovaPreference.xml")) << "a fresh user folder";
    const std::string commands = "cd '" + source.string() + "' && " + kPreferenceCommands;
    ASSERT_EQ(std::system(commands.c_str()), 0);

    // 2. to 4. Kovadesk on the bench: the chip detected and its type chosen in the
    // program's own chooser, the image loaded through the NAND image dialog, the
    // project saved.
    std::vector<uint8_t> image(1u << 20);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 10));
    const std::u16string imagePath = writeFile("nand.bin", image);
    const std::u16string project = (root_ / "work" / "nand-job.kprj").u16string();
    loadBench(bench);
    {
        desk::CMainFrame frame(desk::MakeDeskDialogs());
        desk::KovadeskView& kovadesk = *frame.view();
        TypeConflictChooser chooser(&frame);
        ScopedChipChooser chooserScope(&chooser);
        QString title;
        QStringList types;
        onDialog_ = [&](QDialog& dialog) {
            auto* ambiguity = dynamic_cast<CTypeConflict*>(&dialog);
            if (!ambiguity) {
                ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            title = ambiguity->windowTitle();
            for (int row = 0; row < ambiguity->list()->count(); ++row) types << ambiguity->list()->item(row)->text();
            EXPECT_EQ(ambiguity->list()->currentItem()->text(), QString(kKeptType)) << "kept as it is offered";
            ambiguity->okButton()->click();
            return dialog.result();
        };
        kovadesk.ConnectProgrammer(0);
        kovadesk.OnDetectChipTimer();
        SettleDesk(kovadesk);
        onDialog_ = nullptr;
        EXPECT_EQ(title, QStringLiteral("Memory Type Ambiguity"));
        EXPECT_EQ(types, (QStringList{"W25N01GVxxIG", "W25N01GVxxIT"}));
        const engine::EngineStatus status = kovadesk.engine()->status();
        ASSERT_FALSE(status.programmers.empty());
        ASSERT_EQ(status.programmers.front().chip.TypeName, u"W25N01GVxxIG");
        EXPECT_TRUE(kovadesk.engine()->contextForHandOver().chip.ApplyUnProtectBlock) << "from the preferences";

        onDialog_ = [&](QDialog& page) {
            if (auto* bbm = qobject_cast<ui::BadBlockPage*>(&page)) return bbm->finish() ? int(QDialog::Accepted) : 0;
            auto& dialog = dynamic_cast<ui::NandImageDialog&>(page);
            dialog.filePage()->chooseImageFile(QString::fromStdU16String(imagePath));
            dialog.nextPage();
            return dialog.result();
        };
        RunDeskCommand(kovadesk, desk::ID_LOAD_FILE);
        onDialog_ = nullptr;
        ASSERT_TRUE(kovadesk.engine()->status().result);
        ui::CMyListCtrl& deskLog = *kovadesk.logList();
        bool chosen = false, loaded = false;
        for (int row = 0; row < deskLog.rowCount(); ++row) {
            chosen = chosen || deskLog.rowText(row).endsWith(QStringLiteral("Current Type: ") + kKeptType);
            loaded = loaded || deskLog.rowText(row).endsWith(QStringLiteral("nand.bin Loaded."));
        }
        EXPECT_TRUE(chosen);
        EXPECT_TRUE(loaded);

        prompt_.queueFile(project);
        RunDeskCommand(kovadesk, desk::ID_SAVE_PROJECT);
        ASSERT_TRUE(kovadesk.engine()->status().result);
    }
    ASSERT_TRUE(fs::exists(fs::path(project)));

    // 5. to 7. KvProduction on a fresh start of the bench: the search accepted, the
    // project loaded, its Auto Batch.
    start(bench);
    ASSERT_EQ(view().run().siteCount(), 1);
    prompt_.queueFile(project);
    runCommand(production::ID_LOAD_PROJECT);
    finishChipBinding();
    EXPECT_TRUE(hasRow(QStringLiteral("Site 1  -  Type W25N01GVxxIG is applied")));
    runCommand(production::ID_AUTO_BATCH);
    EXPECT_EQ(siteLines(), std::vector<std::string>{"Site#1, PASS"});
    EXPECT_TRUE(anyRowContains(QStringLiteral("Auto unprotect block is enabled")));
    std::vector<uint8_t> programmed;
    for (uint32_t block = 0; programmed.size() < image.size(); ++block) {
        const std::vector<uint8_t> bytes = nandBlock(block);
        ASSERT_FALSE(bytes.empty());
        programmed.insert(programmed.end(), bytes.begin(), bytes.end());
    }
    programmed.resize(image.size());
    EXPECT_TRUE(programmed == image);
}

}  // namespace
}  // namespace kova::test
