// A project downloaded into the stand-alone memory of every site's programmer: the
// models that take it, the name check after it, and a download without a project.
#include <fstream>
#include <iterator>

#include "SitesFixture.h"

namespace kova::test {
namespace {

using engine::Operation;
using engine::SiteState;

const std::u16string kChip = u"MX25L8005";

// Each test starts with three emulated programmers and a project file saved by the engine itself,
// so the bytes compared later are those the engine really writes.
class SiteDownload : public SitesFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, as start() and the save below use what the fixture
        // provides.
        SitesFixture::SetUp();
        // The ZellPlus's firmware is too old to report the stand-alone project's name.
        start({{kChip, emu::ProgrammerModel::ZellPlus, "7.1.9"}, {kChip, emu::ProgrammerModel::Zell},
               {kChip, emu::ProgrammerModel::Quor}});
        path_ = work("job.kprj").u16string();
        ASSERT_TRUE(finish(engine_->SaveProjectFile(path_)));
        // Binary mode keeps the bytes exactly as saved, since the tests compare them one for one
        // with the programmer's memory.
        std::ifstream in(work("job.kprj"), std::ios::binary);
        project_.assign(std::istreambuf_iterator<char>(in), {});
        // An empty project would make the comparison with stored() pass even if nothing had been
        // sent.
        ASSERT_FALSE(project_.empty());
        // The result is dropped so that messages from start-up and saving don't mix with those the
        // tests check.
        messages();
    }
    // Takes a zero-based index, while the message lines count from one: stored(1) belongs to "Site
    // 2", the Zell.
    std::vector<uint8_t> stored(int programmer)
    {
        return emu::Emulator::instance().programmer(size_t(programmer)).storedProject();
    }

    std::u16string path_;
    std::vector<uint8_t> project_;
};

TEST_F(SiteDownload, EverySiteWhoseModelTakesProjectsGetsItTheOthersFailAlone)
{
    ASSERT_TRUE(engine_->setDownloadProject(path_, project_));
    // One failing site makes the whole run return false, although sites 1 and 3 complete their
    // downloads.
    EXPECT_FALSE(finish(engine_->RunSites(Operation::ProjectDownload, AllSites(3)))) << "the Zell site failed";
    EXPECT_EQ(stored(0), project_);
    EXPECT_TRUE(stored(1).empty());
    EXPECT_EQ(stored(2), project_);
    const std::string file = platform::Utf16ToUtf8(path_);
    const auto lines = messages();
    for (const std::u16string& line :
         std::vector<std::u16string>{u"Site 1 - Download project to ZellPlus...", platform::Utf8ToUtf16("Site 1 - " + file + " download OK..."),
          std::u16string(u"Site 1 - Warning: this firmware version doesn't provide Standalone Project Verification "
                         u"function."),
          std::u16string(u"Error: Site 2 - This function is only for ZellPlus."),
          std::u16string(u"Site 3 - Download project to Quor..."),
          platform::Utf8ToUtf16("Site 3 - " + file + " download OK...")})
        EXPECT_TRUE(contains(lines, line)) << platform::Utf16ToUtf8(line);
    // Only the start of the line is compared, because the text after the colon is left open here.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) {
        return l.starts_with(u"Site 3 - Current Standalone Project: ");
    }));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& l) {
        return l.starts_with(u"Site 2 - Download");
    })) << "the Zell site sends nothing";
    // The count includes the failed site, so a refusal still has to be reported as finished and
    // must release its busy flag.
    EXPECT_EQ(engine_->finishedCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(engine_->programmer(i).busy.load());
    EXPECT_EQ(engine_->programmerRow(1).state, SiteState::Error);
}

// The engine takes a project only as bytes a programmer can hold; without one a
// download starts no site: no line, no state, nothing sent, and the image stays.
TEST_F(SiteDownload, WithoutAProjectNoSiteStarts)
{
    const uint32_t imageSize = ctx().file.size;
    EXPECT_FALSE(engine_->setDownloadProject(path_, {}));
    // The rows are copied and the traces cleared before the attempt, so any later difference comes
    // from the refused download.
    std::vector<engine::ProgrammerRow> rows;
    for (int i = 0; i < 3; ++i) {
        rows.push_back(engine_->programmerRow(i));
        emu::Emulator::instance().programmer(size_t(i)).clearTrace();
    }
    // The Zell at index 1 is left out, so its model can't be the reason for the refusal. There is
    // no finish() around the call because no run begins.
    EXPECT_FALSE(engine_->RunSites(Operation::ProjectDownload, {{0, 0}, {2, 2}}));
    EXPECT_FALSE(ctx().runtime.isBusy());
    EXPECT_TRUE(messages().empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(emu::Emulator::instance().programmer(size_t(i)).trace().empty()) << i;
        EXPECT_EQ(engine_->programmerRow(i).state, rows[size_t(i)].state) << i;
        EXPECT_EQ(engine_->programmerRow(i).statusText, rows[size_t(i)].statusText) << i;
    }
    EXPECT_EQ(ctx().file.size, imageSize) << "the loaded image stays";
    // A normal run straight afterwards shows that the refusal left the engine usable and the image
    // ready to program.
    EXPECT_TRUE(finish(engine_->RunSites(Operation::Auto, {{0, 0}})));
    EXPECT_TRUE(holdsImage(0));
}

}  // namespace
}  // namespace kova::test
