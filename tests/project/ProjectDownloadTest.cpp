// Stand-alone download and comparison against emulated programmers: the project
// bytes go into the programmer's store and are read back and compared.
#include <boost/crc.hpp>

#include "ProjectFormat.h"
#include "ProjectJobs.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/WireProtocol.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"

namespace kova::project::test {
namespace {

// Each test attaches an emulated bench, puts project bytes into engine.project and runs CSPIProj
// on them. Results are checked on the emulated programmer as well as through return values, so a
// wrong transfer cannot hide behind a good return code.
class ProjectDownload : public ProjectTest {
protected:
    // Loads the bench and opens its programmers as the engine does.
    void attach(const std::string& bench)
    {
        // The bench must be loaded before the USB layer is initialised, because the loop below
        // opens as many boards as that step leaves in deviceCount.
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().loadText("time_scale = 0\n" + bench, &error)) << error.describe();
        auto& ctx = *engine.context;
        CUSB_InitialUSB(ctx, Context::kProgrammerUsbInfo, false, 0);
        for (int i = 0; i < ctx.deviceCount; ++i) Dev_InitProgBoard(&ctx, i);
    }
    void TearDown() override { CUSB_CloseUSB(); }

    static emu::Programmer& programmer(size_t i = 0) { return emu::Emulator::instance().programmer(i); }

    // Whether a project download was announced to programmer i.
    static bool downloadAnnounced(size_t i = 0)
    {
        // The trace also holds entries of other kinds, so both the kind and the request code have
        // to match.
        for (const auto& entry : programmer(i).trace())
            if (entry.kind == emu::TraceEntry::Kind::Setup && entry.request == wire::kProjectDownload) return true;
        return false;
    }

    TestEngine engine;
};

TEST_F(ProjectDownload, SerialFlashProjectIsStoredReadBackAndCompared)
{
    attach("[programmer]\nmodel = Quor\nstore = 64 x 4096\n");
    // A second engine builds the job, so the engine under test knows the project only by the bytes
    // read from the file.
    TestEngine writer;
    SetUpSerialJob(writer);
    writer.context->board[0].Is_Quor = true;
    const auto path = projectPath("job.kprj");
    ASSERT_EQ(CSPIProj(writer).SaveProject(platform::TextFromPath(path)), 1);
    engine.project = readFile(path);
    // Drops what saving reported, so the check at the end sees messages of the download and
    // comparison only.
    messages();

    CSPIProj project(engine);
    // A serial-flash project sends no IC information and does not open the file.
    EXPECT_EQ(project.DownloadICInfoBeforeDLPrj(u"/nowhere/job.kprj", 0), 1);
    ASSERT_TRUE(project.DownloadProject(platform::TextFromPath(path), 0));
    EXPECT_EQ(programmer().storedProject(), engine.project);
    EXPECT_EQ(project.CompareProject(0), 1);
    // The download got a full path, but the programmer keeps only its last part as the project
    // name.
    const auto& name = Dev_GetProjectName(0);
    EXPECT_EQ(std::string(name.begin(), name.end()), "job.kprj");
    EXPECT_TRUE(messages().empty());
}

TEST_F(ProjectDownload, QuorCapacityComesFromTheStorageOfProgrammerZero)
{
    struct Case {
        const char* what;
        std::string bench;
        size_t projectSize;
        int usbIndex;
        bool stored;
    };
    // Holds 4 x 4096 = 16384 bytes. The 5 x 4096 = 20480 bytes sent to index 1 would fit its own
    // 262144, yet are refused because index 0 sets the limit. In the last row 65536 x 65536 is
    // 2^32, which 32 bits would turn into 0, refusing even 5000 bytes.
    const std::string small = "[programmer]\nmodel = Quor\nstore = 4 x 4096\n";
    const std::vector<Case> cases = {
        {"exactly the capacity", small, 4 * 4096, 0, true},
        {"one byte more", small, 4 * 4096 + 1, 0, false},
        {"index 1 measured by the store of index 0", small + "[programmer]\nmodel = Quor\nstore = 64 x 4096\n",
         5 * 4096, 1, false},
        {"a 4 GiB store does not wrap to 0", "[programmer]\nmodel = Quor\nstore = 65536 x 65536\n", 5000, 0, true},
    };
    for (const Case& c : cases) {
        attach(c.bench);
        engine.project = Pattern(c.projectSize, 21);
        messages();
        CSPIProj project(engine);
        EXPECT_EQ(project.DownloadProject(u"job.kprj", c.usbIndex), c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(project.CompareProject(c.usbIndex), 1) << c.what;
            EXPECT_TRUE(messages().empty()) << c.what;
        } else {
            // The size is checked before the transfer is announced, so a refusal leaves neither a
            // set-up request in the trace nor bytes in the store.
            EXPECT_FALSE(downloadAnnounced(size_t(c.usbIndex))) << c.what << ": nothing is sent";
            EXPECT_TRUE(programmer(size_t(c.usbIndex)).storedProject().empty()) << c.what;
            EXPECT_EQ(messages(), std::vector<std::string>{"Error: The size of embeded memory smaller than project size"})
                << c.what;
        }
        // Each row loads a bench of its own, so the link is closed before the next attach().
        CUSB_CloseUSB();
    }
}

TEST_F(ProjectDownload, ReadBackThatDiffersFailsTheComparison)
{
    attach("[programmer]\nmodel = Zell\nsd_card = yes\n");
    engine.project = Pattern(3000, 5);
    CSPIProj project(engine);
    ASSERT_TRUE(project.DownloadProject(u"job.kprj", 0));

    // One byte differs: the comparison stops there.
    Bytes stored = engine.project;
    stored[1500] ^= 0x01;
    programmer().setStoredProject(stored);
    // Cleared so that the value read below can only come from this comparison.
    engine.context->chip.setProgress(0);
    EXPECT_EQ(project.CompareProject(0), 0);
    // The differing byte is at 1500 of 3000, so progress stands at 1500 * 100 / 3000 = 50 instead
    // of running to the end.
    EXPECT_EQ(engine.context->chip.getProgress(), 50);

    // The store holds less than was sent.
    stored = engine.project;
    stored.resize(2999);
    programmer().setStoredProject(stored);
    EXPECT_EQ(project.CompareProject(0), 0);

    // The read-back transfer fails part-way.
    programmer().setStoredProject(engine.project);
    programmer().failNthBulkPacket(1);
    EXPECT_EQ(project.CompareProject(0), 0);

    // The injected failure hits one packet only. With the store unchanged, the next comparison
    // succeeds.
    EXPECT_EQ(project.CompareProject(0), 1);
}

TEST_F(ProjectDownload, StorageRefusedByTheProgrammerFailsTheDownload)
{
    attach("[programmer]\nmodel = Quor\nstore = 64 x 4096\n");
    // 10000 bytes fit the 262144 of the store, so the failure comes from the refused packet and
    // not from the capacity check.
    engine.project = Pattern(10000, 8);
    programmer().failNthBulkPacket(1);
    CSPIProj project(engine);
    EXPECT_FALSE(project.DownloadProject(u"job.kprj", 0));
    EXPECT_EQ(project.CompareProject(0), 0);
}

TEST_F(ProjectDownload, NandProjectSendsItsFirstIcInformationRecordFirst)
{
    attach("[programmer]\nmodel = Quor\nstore = 256 x 4096\n");
    TestEngine writer;
    SetUpNandJob(writer);
    writer.context->BatchNand_ForceErase = true;
    const auto path = projectPath("nand.kprj");
    ASSERT_EQ(CSPIProj(writer).SaveNandProject(platform::TextFromPath(path)), 1);
    // Whatever the file holds in the three fields the download sets.
    Bytes file = readFile(path);
    const uint32_t recordAt = wire::ByteReader(std::span(file).subspan(head::kNandInfoOffset, 4)).u32();
    // Room for two records makes sure that sending the first one is a real choice.
    ASSERT_LE(recordAt + 2 * 128u, file.size());
    file[recordAt + 0x39] = 7;  // StartBB
    // Must be non-zero in the file, or the zero expected later would not show that the download
    // cleared it.
    ASSERT_NE(file[recordAt + 0x44], 0) << "EraseMode of a forced erase";
    writeFile(path, file);
    engine.project = file;
    // The path names another file by the time the download sends: the record still
    // comes from the bytes the download read.
    writeFile(path, Pattern(file.size(), 3));
    engine.context->is_NandChip = true;
    engine.context->board[0].Is_Quor = true;
    messages();

    CSPIProj project(engine);
    ASSERT_EQ(project.DownloadICInfoBeforeDLPrj(platform::TextFromPath(path), 0), 1);
    ASSERT_TRUE(project.DownloadProject(platform::TextFromPath(path), 0));
    EXPECT_EQ(project.CompareProject(0), 1);
    EXPECT_TRUE(messages().empty());

    // Rebuilds the block the programmer should receive: the first 128-byte record, three fields
    // overwritten, a new checksum, then zeros up to the transfer size.
    Bytes expected(file.begin() + recordAt, file.begin() + recordAt + 128);
    expected[0x39] = 0;  // StartBB
    expected[0x44] = 0;  // EraseMode
    expected[0x46] = 1;  // saveSTA
    boost::crc_ccitt_type crc;  // polynomial 0x1021 from 0xFFFF
    // Runs after the three fields are set, since it covers them. It takes bytes 0x00 to 0x7D, 126
    // in all, and the result follows at 0x7E, low byte first.
    crc.process_bytes(expected.data(), 0x7E);
    expected[0x7E] = uint8_t(crc.checksum());
    expected[0x7F] = uint8_t(crc.checksum() >> 8);
    expected.resize(wire::kNandIcInfoSize, 0);
    EXPECT_EQ(programmer().lastNandIcInfo(), expected);

    std::vector<uint8_t> forms;
    for (const auto& entry : programmer().trace())
        if (entry.kind == emu::TraceEntry::Kind::Setup) forms.push_back(entry.request);
    // The whole list is compared, so a missing, repeated or reordered set-up request fails. The
    // upload at the end comes from CompareProject.
    EXPECT_EQ(forms, (std::vector<uint8_t>{wire::kNandIcInfoDownload, wire::kProjectDownload, wire::kProjectUpload}));
}

TEST_F(ProjectDownload, NandInformationRefusedByTheProgrammerFails)
{
    attach("[programmer]\nmodel = Quor\nstore = 256 x 4096\n");
    TestEngine writer;
    SetUpNandJob(writer);
    const auto path = platform::TextFromPath(projectPath("nand.kprj"));
    ASSERT_EQ(CSPIProj(writer).SaveNandProject(path), 1);
    engine.project = readFile(projectPath("nand.kprj"));
    engine.context->is_NandChip = true;
    CSPIProj project(engine);

    // The two failures hit different stages: first the set-up request, then the data block after
    // an accepted set-up. Each is used up by one call, which lets the third call succeed.
    programmer().failNthSetup(1);
    EXPECT_EQ(project.DownloadICInfoBeforeDLPrj(path, 0), 0) << "set-up refused";
    programmer().failNthBulkPacket(1);
    EXPECT_EQ(project.DownloadICInfoBeforeDLPrj(path, 0), 0) << "block refused";
    EXPECT_TRUE(programmer().lastNandIcInfo().empty());
    EXPECT_EQ(project.DownloadICInfoBeforeDLPrj(path, 0), 1) << "then accepted";
}

// The record is taken from the project bytes alone: bytes too short for it fail,
// however whole the file at the path is.
TEST_F(ProjectDownload, NandInformationNeedsItsProjectBytes)
{
    attach("[programmer]\nmodel = Quor\nstore = 64 x 4096\n");
    TestEngine writer;
    SetUpNandJob(writer);
    const auto path = platform::TextFromPath(projectPath("nand.kprj"));
    ASSERT_EQ(CSPIProj(writer).SaveNandProject(path), 1);
    // Marks the chip as NAND. The serial-flash test leaves this unset and gets 1 with no record
    // sent, which would hide the failures expected here.
    engine.context->is_NandChip = true;
    // A header whose IC-information record would lie past the end of the bytes.
    Bytes cut(132 + 100, 0);
    // The offset is stored low byte first, so this reads as 128. The record would end at 128 + 128
    // = 256, past the 232 bytes present.
    cut[32] = 0x80;  // record at 0x80: 128 bytes reach past the 232 bytes
    for (const Bytes& bytes : {Bytes{}, Bytes(131, 0), cut}) {
        engine.project = bytes;
        CSPIProj project(engine);
        EXPECT_EQ(project.DownloadICInfoBeforeDLPrj(path, 0), 0) << bytes.size() << " bytes";
    }
    // Checked once after the loop, which covers all three inputs: none of them got a record as far
    // as the programmer.
    EXPECT_TRUE(programmer().lastNandIcInfo().empty());
}

}  // namespace
}  // namespace kova::project::test
