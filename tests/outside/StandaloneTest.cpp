// The stand-alone project store and the firmware update.
#include <filesystem>
#include <fstream>

#include "LinkFixture.h"
#include "kova/lib/WireProtocol.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {
namespace {

// A project image as the project writer lays it out: header, then the string
// record (tag 3, 0x0A, the project name) at the offset the header gives.
Bytes Project(const std::string& name, size_t size)
{
    // The size must be at least 0x1400 + 2 + 132 = 0x1486 bytes, since the string record is
    // written without a check. A name may take at most 132 bytes.
    Bytes p(size, 0x5A);
    std::copy_n("Kovatron Prj", 12, p.begin());
    const uint32_t strings = 0x1400;
    // The offset is stored low byte first: 0x1400 puts 00 14 00 00 into bytes 28 to 31.
    for (int k = 0; k < 4; ++k) p[28 + k] = uint8_t(strings >> (8 * k));
    p[strings] = 3;
    p[strings + 1] = 0x0A;
    // Without this the 0x5A filler would follow the name directly, and nothing would mark its end.
    std::fill_n(p.begin() + strings + 2, 132, 0);
    std::copy(name.begin(), name.end(), p.begin() + strings + 2);
    return p;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(LinkTest, ProjectIsStoredReadBackAndNamed)
{
    attach("[programmer]\nmodel = Quor\nstore = 4 x 0x4000\n");
    auto info = wire::StoreInfo::decode(Dev_GetOnBoardNandInfo(0));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->capacity(), 0x10000u);
    EXPECT_EQ(Dev_GetOnBoardNandInfo(0).size(), 24u);

    // The image fills the 4 x 0x4000 = 0x10000 byte store exactly, so the largest project that
    // fits is covered.
    Bytes project = Project("job.kprj", 0x10000);
    ASSERT_TRUE(Dev_DownloadProject(*ctx, project, unsigned(project.size()), 0));
    EXPECT_EQ(programmer().storedProject(), project);
    EXPECT_EQ(Dev_ReadStandaloneProject(project.size(), 0), project);
    // Asking for less than is stored gives just the bytes asked for.
    EXPECT_EQ(Dev_ReadStandaloneProject(0x100, 0).size(), 0x100u);
    EXPECT_EQ(Text(Dev_GetProjectName(0)), "job.kprj");

    // One byte more than the capacity.
    Bytes tooLarge = Project("big.kprj", 0x10001);
    EXPECT_FALSE(Dev_DownloadProject(*ctx, tooLarge, unsigned(tooLarge.size()), 0));
    EXPECT_EQ(programmer().storedProject(), project) << "a refused download keeps the stored project";
    EXPECT_FALSE(Dev_DownloadProject(*ctx, project, unsigned(project.size() + 1), 0)) << "size beyond the bytes";
}

TEST_F(LinkTest, ZellStoresProjectsOnItsCardAndVarnNowhere)
{
    attach("[programmer]\nmodel = Zell\n[programmer]\nmodel = Varn\n");
    Bytes project = Project("a.kprj", 0x2000);
    programmer(0).setSdCard(false);
    EXPECT_FALSE(Dev_DownloadProject(*ctx, project, 0x2000, 0));
    // Without a card the information still decodes, but reports a capacity of zero.
    EXPECT_EQ(wire::StoreInfo::decode(Dev_GetOnBoardNandInfo(0))->capacity(), 0u);
    programmer(0).setSdCard(true);
    EXPECT_TRUE(Dev_DownloadProject(*ctx, project, 0x2000, 0));
    EXPECT_EQ(Text(Dev_GetProjectName(0)), "a.kprj");

    // Index 1 is the Varn: the same image that the Zell took is refused, and both reads come back
    // empty.
    EXPECT_FALSE(Dev_DownloadProject(*ctx, project, 0x2000, 1));
    EXPECT_TRUE(Dev_ReadStandaloneProject(0x2000, 1).empty());
    EXPECT_TRUE(Dev_GetProjectName(1).empty());
}

TEST_F(LinkTest, DownloadCutShortByUnpluggingFails)
{
    attach("[programmer]\nmodel = Quor\n");
    Bytes project = Project("p.kprj", 0x20000);
    // The image is long enough for the cut to come in mid-transfer; the part already sent must not
    // show up as a stored project.
    programmer().unplugAtBulkPacket(3);
    EXPECT_FALSE(Dev_DownloadProject(*ctx, project, unsigned(project.size()), 0));
    EXPECT_TRUE(programmer().storedProject().empty());
}

using FirmwareTest = LinkTest;

TEST_F(FirmwareTest, UpdateOutcomeComesFromTheBench)
{
    attach("[programmer]\nmodel = Zell\n[programmer]\nmodel = Zell\nfirmware_update = fail\n");
    const std::vector<uint8_t> image(50000, 0x42);
    // Both programmers get the same image, so only the bench's firmware_update setting explains
    // the different outcomes. The empty image goes to the one that has just succeeded, so the
    // missing bytes alone cause that refusal.
    EXPECT_TRUE(Dev_UpdateFW(*ctx, image, 0));
    EXPECT_EQ(programmer(0).receivedFirmware(), image);
    EXPECT_FALSE(Dev_UpdateFW(*ctx, image, 1));
    EXPECT_FALSE(Dev_UpdateFW(*ctx, {}, 0)) << "no image";
}

}  // namespace
}  // namespace kova::test
