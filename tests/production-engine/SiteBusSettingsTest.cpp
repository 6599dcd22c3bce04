// Bus settings per site: the production program's I/O choice and command rows,
// what a site's set-up does to its own programmer only, and the specific data a
// site sends.
#include "SiteEngineFixture.h"
#include "production/SiteBusSettings.h"

namespace kova::test {
namespace {

using engine::IoRules;

// ---- the I/O choice, as a table

struct IoCase {
    // True when the bus is chosen for programming, false for reading. The same request and method
    // can end differently: request 2 with QPQD_QW gives 0 when programming and 1 when reading.
    bool programming;
    // The width asked for: 1 or 2 for dual, 3 or 4 for quad, 0x88 or 0x89 for octal. It is an
    // upper wish, which the method and the part can lower.
    int32_t requested;
    const char* method;
    // Matters only to the octal requests here; the other rows pass a dummy name.
    const char16_t* type;
    // Blocks octal for reading only: with OPOD methods on an MT35 part, reading falls to 0 while
    // programming keeps 0x88.
    bool octalIcp;
    // The expected code, in the same numbering as the request. It need not equal the request even
    // within one width, as a dual request of 2 can be answered with 1.
    uint16_t code;
};

TEST(SiteIoChoice, DecisionTable)
{
    // A request that the method cannot serve falls to a narrower bus. Request 3 with DPDD_DW gives
    // dual 1, and request 0x88 with QPQD_QWOW gives quad 4. The fall may also go straight to
    // single: request 4 with SPQD_DW gives 0 when programming. Requests outside the known groups,
    // such as 7, give 0 as well.
    const IoCase cases[] = {
        // dual requests
        {true, 1, "SPDD_DW", u"X", false, 1},
        {true, 2, "QPQD_QW", u"X", false, 0},
        {false, 2, "QPQD_QW", u"X", false, 1},
        {false, 1, "SPSD_R", u"X", false, 0},
        // quad requests
        {true, 3, "DPDD_DW", u"X", false, 1},
        {true, 3, "SPQD_QW", u"X", false, 3},
        {true, 4, "QPQD_QW", u"X", false, 4},
        {true, 4, "OPOD_QW", u"X", false, 4},
        {true, 4, "SPQD_DW", u"X", false, 0},
        {false, 3, "SPOD_OW", u"X", false, 3},
        {false, 4, "OPOD_OW", u"X", false, 4},
        {false, 3, "SPDD_DW", u"X", false, 1},
        // octal requests: only a part named MX66 or MT35 runs octal
        {true, 0x88, "OPOD_OW", u"MT35XU512", false, 0x88},
        {true, 0x89, "OPOD_OW", u"MX66UM1G", false, 0x89},
        {true, 0x89, "OPOD_OW", u"XY25OCT", false, 0},
        {true, 0x88, "QPQD_QWOW", u"MT35XU512", false, 4},
        {true, 0x88, "SPDD_DWOW", u"MT35XU512", false, 1},
        {false, 0x89, "SPOD_RW", u"MX66UM1G", false, 0x89},
        {false, 0x88, "OPOD_RW", u"XY25OCT", false, 0},
        {false, 0x88, "OPOD_RW", u"MT35XU512", true, 0},
        {true, 0x88, "OPOD_OW", u"MT35XU512", true, 0x88},
        {false, 0x88, "SPQD_RW", u"MT35XU512", false, 3},
        // other requests
        {true, 0, "QPQD_QW", u"X", false, 0},
        {false, 7, "QPQD_QW", u"X", false, 0},
    };
    for (const IoCase& c : cases) {
        const auto method = engine::ParseIoMethod(platform::Utf8ToUtf16(c.method));
        // The parsed method is dereferenced below, so a text that does not parse has to end the
        // test here.
        ASSERT_TRUE(method);
        EXPECT_EQ(engine::ChooseIoCode(c.programming, c.requested, *method, c.type, c.octalIcp, IoRules::Site), c.code)
            << c.method << " requested " << c.requested << (c.programming ? " programming" : " reading");
    }
    // The main program's rule gives a part of no known octal family octal I/O.
    const auto opod = engine::ParseIoMethod(u"OPOD_OW");
    // The XY25OCT row above passes the same arguments under the Site rules and gets 0, so the rule
    // set alone makes the difference.
    EXPECT_EQ(engine::ChooseIoCode(true, 0x89, *opod, u"XY25OCT", false, IoRules::Desk), 0x89);
}

// ---- the command rows, one case per row of the production program's table

struct RowCase {
    // Picks the row together with the I/O group. One case spells its class in lower case and still
    // gets a row.
    const char16_t* chipClass;
    // Splits a class whose parts need different bytes: for 25xFxx, SST25wF gets modeWrite 0x04 and
    // SST25VF gets 0x03. Empty where the class alone is enough.
    const char16_t* type;
    // Whether the programmer is a Varn. MT35X_Large in single I/O then reads with 0x03 instead of
    // 0x0B, and modeRead changes with it.
    bool varn;
    // An I/O code as ChooseIoCode returns it: 0 is single, 1 and 2 dual, 3 and 4 quad, 0x88 and
    // 0x89 octal.
    uint16_t io;
    std::array<int, 6> bytes;  // modeWrite modeRead WriteCom ReadCom AddrLen ReadDummyLen; -1 kept
};

TEST(SiteCommandRows, OneCasePerRow)
{
    // Marks a byte that the row leaves to the driver. It lies outside the range of a byte, which
    // is why the expected values are held as int.
    constexpr int k = -1;
    // Cases with six kept bytes show that nothing is written when the class has no bytes for that
    // group, as with W25QxxA in dual, or when the code belongs to no group, as with 0x86. A new
    // row in the table needs its case here under the matching group.
    const RowCase cases[] = {
        // single
        {u"S25FLxxx_Large", u"", false, 0, {0x01, 0x01, 0x02, 0x03, k, k}},
        {u"W25Pxx", u"", false, 0, {0x01, 0x02, 0x02, 0x0B, k, k}},
        {u"S25FLxxxL_Large", u"", false, 0, {0x09, 0x04, 0x02, 0x0C, k, k}},
        {u"W25Pxx_Large", u"W25Q256JV", false, 0, {0x09, 0x04, 0x02, 0x0B, k, k}},
        {u"S70FSxxx_Large", u"", false, 0, {0x0B, 0x04, 0x12, 0x0C, k, k}},
        {u"M25Pxx_Large", u"", false, 0, {0x09, 0x04, 0x12, 0x0C, k, k}},
        {u"N25Qxxx_Large_Skylane", u"", false, 0, {0x0C, 0x05, 0x02, 0x0B, k, k}},
        {u"n25qxxx_large_4die", u"", false, 0, {0x0C, 0x01, 0x02, 0x03, k, k}},
        {u"MT35X_Large", u"", true, 0, {0x0C, 0x01, 0x02, 0x03, k, k}},
        {u"MT35X_Large", u"", false, 0, {0x0C, 0x05, 0x02, 0x0B, k, k}},
        {u"MT35X_Large_2Die", u"", false, 0, {0x0C, 0x04, 0x02, 0x0B, k, k}},
        {u"PM25LVxxx", u"", false, 0, {k, 0x01, 0x02, 0x03, 0x03, 0x04}},
        {u"GD5F1GQ4xCx", u"", false, 0, {0x01, 0x01, 0x02, 0x0B, k, k}},
        {u"25xFxxA", u"", false, 0, {0x03, 0x01, 0x02, 0x03, k, k}},
        {u"25xFxx", u"SST25wF", false, 0, {0x04, 0x01, 0x02, 0x03, k, k}},
        {u"25xFxx", u"SST25VF", false, 0, {0x03, 0x01, 0x02, 0x03, k, k}},
        {u"25xFxxB", u"", false, 0, {0x04, 0x01, 0x02, 0x03, k, k}},
        // dual
        {u"S70FSxxx_Large", u"", false, 1, {k, k, 0x12, 0x3C, k, k}},
        {u"N25Qxxx_Large_2Die", u"", false, 2, {k, k, 0xD2, 0x3B, 0x03, 0x05}},
        {u"N25Qxxx_Large_Skylane", u"", false, 1, {k, k, 0xA2, 0x3B, k, k}},
        {u"W25Mxx", u"", false, 1, {0x01, 0x02, 0x02, 0xBB, k, k}},
        {u"W25Pxx_Large_2Die", u"", false, 1, {0x09, 0x04, 0x02, 0x3C, k, k}},
        {u"W25Mxx_Large", u"", false, 1, {0x0B, 0x05, 0x12, 0x3C, k, k}},
        {u"W25Qxx_Large", u"", false, 1, {k, k, 0x02, 0x3C, k, k}},
        {u"EN25QHxx_Large", u"", false, 1, {k, k, 0x02, 0xBB, k, k}},
        {u"MX25Lxxx_Large", u"", false, 1, {k, k, 0x02, 0x3C, 0x04, 0x04}},
        {u"PM25LVxxx", u"", false, 1, {k, 0x02, 0x02, 0xBB, 0x03, 0x04}},
        {u"GD5F1GQ4xCx", u"", false, 1, {k, k, 0x02, 0xBB, k, 0x05}},
        {u"W25QxxA", u"", false, 1, {k, k, k, k, k, k}},
        // quad
        {u"S25FLxxxK", u"", false, 3, {k, 0x09, 0x02, 0xEB, 0x03, 0x03}},
        {u"S25FSxxxS_Large", u"", false, 4, {k, 0x09, 0x12, 0xEB, 0x04, 0x05}},
        {u"S70FLxxx_Large", u"", false, 3, {k, 0x09, 0x34, 0x6C, 0x04, 0x04}},
        {u"W25QxxA", u"", false, 3, {k, 0x09, 0x32, 0x6B, 0x03, 0x04}},
        {u"M25Pxx_Large", u"", false, 3, {k, 0x09, 0x34, 0xEB, 0x04, 0x04}},
        {u"N25Qxxx_Large", u"", false, 3, {k, 0x09, 0x38, 0xEB, 0x03, 0x05}},
        {u"MT35X_Large_4Die", u"", false, 4, {k, 0x09, 0x38, 0xEB, 0x04, 0x05}},
        {u"W25Pxx_Large_2Die", u"", false, 3, {k, 0x09, 0x32, 0x6B, 0x04, 0x04}},
        {u"W25Pxx_Large", u"W25Q512JV-IM", false, 3, {k, 0x09, 0x32, 0x6B, 0x04, 0x04}},
        {u"W25Qxx_Large", u"", false, 3, {k, 0x09, 0x32, 0x6C, 0x04, 0x04}},
        {u"EN25QHxx_Large", u"", false, 3, {k, 0x09, 0x02, 0xEB, 0x04, 0x02}},
        {u"MX25Lxxx", u"", false, 3, {k, 0x09, 0x38, 0xEB, 0x03, 0x03}},
        {u"MX25Lxxx_Large", u"", false, 4, {k, 0x09, 0x38, 0xEB, 0x04, 0x03}},
        {u"GD5F1GQ4xCx", u"", false, 3, {k, 0x01, 0x32, 0x6B, k, k}},
        {u"W25Nxxx", u"", false, 3, {k, 0x02, 0x32, 0x6B, k, k}},
        {u"P25Qxx", u"", false, 3, {k, k, k, k, k, k}},
        // octal
        {u"MX66UM_Octal", u"", false, 0x89, {0x81, 0x81, 0x12, 0xEE, 0x04, 0x08}},
        {u"MT35X_Large_2Die", u"", false, 0x88, {0x82, 0x82, 0x84, 0x7C, 0x04, 0x08}},
        {u"W25Qxx_Large", u"", false, 0x88, {k, k, k, k, k, k}},
        // a code of no group
        {u"MX66UM_Octal", u"", false, 0x86, {k, k, k, k, k, k}},
    };
    // Driver bytes away from the context defaults, so that every kept byte shows.
    Context::CSerialFlashCmdTable driver;
    // The six values differ from each other and appear nowhere in the cases, so a byte kept by
    // mistake or written to the wrong field shows up too.
    driver.modeWrite = 0x71;
    driver.modeRead = 0x72;
    driver.WriteCom = 0x73;
    driver.ReadCom = 0x74;
    driver.AddrLen = 0x75;
    driver.ReadDummyLen = 0x76;
    // Must stay in the field order of RowCase::bytes and of the array read back below, since the
    // three are matched by index.
    const std::array<int, 6> kept = {0x71, 0x72, 0x73, 0x74, 0x75, 0x76};
    for (const RowCase& c : cases) {
        // ApplyCommandRow changes the table in place, so each case starts from a fresh copy;
        // otherwise bytes of the previous row would pass into the kept ones.
        Context::CSerialFlashCmdTable table = driver;
        const std::u16string chipClass = c.chipClass, type = c.type;
        engine::ApplyCommandRow(table, c.io, {chipClass, type, c.varn}, engine::production::SiteCommandRows());
        const std::array<int, 6> got = {table.modeWrite, table.modeRead, table.WriteCom,
                                        table.ReadCom,   table.AddrLen,  table.ReadDummyLen};
        // Fills the kept places with the driver's bytes: the first case becomes 0x01, 0x01, 0x02,
        // 0x03, 0x75, 0x76.
        std::array<int, 6> want = c.bytes;
        for (size_t b = 0; b < 6; ++b)
            if (want[b] < 0) want[b] = kept[b];
        EXPECT_EQ(got, want) << platform::Utf16ToUtf8(chipClass) << " io " << c.io;
    }
    // A class without a single row of its own (W25M02GV, Brenmoor) gets the default row
    // only where its driver left the context defaults.
    Context::CSerialFlashCmdTable defaults;
    engine::ApplyCommandRow(defaults, 0, {u"Brenmoor", u"", false}, engine::production::SiteCommandRows());
    EXPECT_EQ(defaults.ReadCom, 0x0B);
}

// ---- on the programmers

class SiteBus : public SiteEngineFixture {
protected:
    // Quad-capable chips on programmers 3 and 5 of six Quors.
    void startSix()
    {
        // All six programmers get the same model, chip and record, so a difference between them
        // can come only from what SetIOMode did to one of them.
        std::vector<Programmer> bench(6, {"Quor", Chip("app1", "W25Q16JV"), u"W25Q16JV"});
        start(bench);
    }
};

TEST_F(SiteBus, QuadOnProgrammerThreeLeavesProgrammerFiveSingle)
{
    startSix();
    // The request sits in the context that the programmers share; it reaches a programmer only
    // through a SetIOMode call with that programmer's index.
    ctx().chip.Program_IOMode = 4;
    engine_->SetIOMode(true, 3);
    EXPECT_EQ(programmer(3).ioMode(), wire::kIoQuad4);
    EXPECT_EQ(programmer(5).ioMode(), wire::kIoSingle);
    // start() cleared the traces, so an empty list means that no I/O mode request went to
    // programmer 5 since then. The mode check alone would miss a request that set single again.
    EXPECT_TRUE(controls(5, wire::kSetIoMode).empty());
    EXPECT_TRUE(contains(messages(), u"Quad IO is set."));
    EXPECT_TRUE(ctx().bus(3).is_EnWriteQuadIO);

    // The socket has two data lines: quad drops to dual with the warning.
    ctx().targetFlash[5] = Context::STARTUP_SOCKET;
    // The shared request is still 4. Only the target of programmer 5 has changed, and that alone
    // turns its result into dual.
    engine_->SetIOMode(true, 5);
    EXPECT_EQ(programmer(5).ioMode(), wire::kIoDual2);
    // Checked again because the drop to dual must not reach back to a programmer already set to
    // quad.
    EXPECT_EQ(programmer(3).ioMode(), wire::kIoQuad4);
    // Fetched once and held for both checks, as start() calls messages() merely to drop the lines
    // that are waiting.
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Warning: Socket mode can not support Quad IO."));
    EXPECT_TRUE(contains(lines, u"Dual IO is set."));
}

TEST_F(SiteBus, NothingOnAVarnAndSingleWithoutAMethod)
{
    // A copy of the database record, so the change to its method below does not alter the
    // database.
    memory::memory_id plain = record(u"W25Q16JV");
    start({{"Varn", Chip("app1", "W25Q16JV"), u"W25Q16JV"}, {"Quor", Chip("app1", "W25Q16JV"), u"W25Q16JV"}});
    ctx().chip.Program_IOMode = 4;
    // A copy taken before the calls. Both halves of the test compare with it, as neither may touch
    // the command bytes.
    const auto before = ctx().serialFlash.SerialFlashCmdTable;
    engine_->SetIOMode(true, 0);
    EXPECT_TRUE(controls(0, wire::kSetIoMode).empty());
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(ctx().serialFlash.SerialFlashCmdTable == before);

    // This method offers neither dual nor quad, so the request for 4 ends as single. Unlike on the
    // Varn, the mode is still sent and reported.
    plain.ProgramIOMethod = u"SPSD";
    // Replaces the record bound to programmer 1 only; programmer 0 keeps the one from start().
    engine_->getChipId(1) = plain;
    engine_->SetIOMode(true, 1);
    EXPECT_EQ(values(1, wire::kSetIoMode), std::vector<uint16_t>{wire::kIoSingle});
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Single IO is set."});
    EXPECT_TRUE(ctx().serialFlash.SerialFlashCmdTable == before);
}

TEST_F(SiteBus, SpecificDataInPiecesOfSixteen)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"}, {"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"}});
    using Pieces = std::vector<std::pair<uint16_t, uint64_t>>;
    // Each piece is the request value and its byte count. The value is 2 while more pieces follow
    // and 0 on the last, so 40 bytes go out as 16, 16 and 8. Exactly 16 bytes are one last piece,
    // with no empty piece after it.
    const std::pair<size_t, Pieces> cases[] = {
        {16, {{0, 16}}},
        {17, {{2, 16}, {0, 1}}},
        {40, {{2, 16}, {2, 16}, {0, 8}}},
    };
    for (const auto& [size, pieces] : cases) {
        std::string data;
        for (size_t i = 0; i < size; ++i) data.push_back(char(0x30 + i));
        // The unnamed stream closes at the end of this statement, so the data is on disk before
        // the engine opens the file.
        std::ofstream(work("specific.bin"), std::ios::binary) << data;
        ctx().Batch_SpecificFile = work("specific.bin").u16string();
        // Drops the pieces of the previous size, which would otherwise be counted again.
        programmer(1).clearTrace();
        EXPECT_TRUE(engine_->SendSpecificData(1)) << size;
        Pieces sent;
        for (const auto& e : controls(1, wire::kSpiCommand)) sent.emplace_back(e.value, e.bytesOut);
        EXPECT_EQ(sent, pieces) << size;
        EXPECT_TRUE(controls(0, wire::kSpiCommand).empty());
    }
}

TEST_F(SiteBus, EmptySpecificFileSendsNothing)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"}});
    // Opening the stream creates the file, so the path exists with zero bytes. The engine reports
    // this with the same text as a missing name.
    std::ofstream(work("empty.bin"), std::ios::binary).flush();
    ctx().Batch_SpecificFile = work("empty.bin").u16string();
    ctx().runtime.setResult(true);
    EXPECT_FALSE(engine_->SendSpecificData(0));
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"Error: File name missing, loading specific file aborted."});
    EXPECT_TRUE(controls(0, wire::kSpiCommand).empty());

    // A failed send takes the run's result down; a later good one never sets it back.
    std::ofstream(work("one.bin"), std::ios::binary) << "A";
    ctx().Batch_SpecificFile = work("one.bin").u16string();
    // Set by hand, so the last check shows that a good send leaves an already failed result alone.
    ctx().runtime.setResult(false);
    EXPECT_TRUE(engine_->SendSpecificData(0));
    EXPECT_FALSE(ctx().runtime.getResult());
}

}  // namespace
}  // namespace kova::test
