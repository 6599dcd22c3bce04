// Identification of each site's chip: every ID method on its own programmer, the
// Zell's retries in the socket, the cases without an ID read, the site's name in
// the failure text, eight sites identifying at once without their ID exchanges
// interleaving, and the preparation of a run (a driver that cannot start stops the
// sites after it).
#include "ProjectTestAccess.h"
#include "SiteEngineFixture.h"
#include "kova/engine/production/SiteTable.h"
#include "production/SiteIdentification.h"

namespace kova::test {
namespace {

using engine::Operation;
using engine::Site;

class SiteIdentification : public SiteEngineFixture {};

struct MethodCase {
    const char* name;
    std::string model;
    std::string chip;  // on application memory 1
    std::u16string bound;
    std::u16string trials;  // the trial text of the method that found it
    bool afterFourFF = false;
};

// Programmer 1 of two; programmer 0 serves a plain chip and must see nothing.
TEST_F(SiteIdentification, EveryMethodFindsTheChipOnItsOwnProgrammer)
{
    const std::vector<MethodCase> cases = {
        {"9F", "Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV", u"2 trials: (in,out) = (9f,ef) (9f,ef4015) "},
        {"REMS", "Zell", Chip("app1", "SST25VF010A", "model = spi-nor-signature-only\n"), u"SST25VF010A",
         u"2 trials: (in,out) = (90,bf49bf) (90,bf49) "},
        {"RES", "Zell", Chip("app1", "SST25VF512Q", "model = spi-nor-signature-only\n"), u"RES48",
         u"3 trials: (in,out) = (90,bf48bf) (90,bf48) (ab,4848) "},
        {"AF in mode 5", "Zell", Chip("app1", "MX25U3232F", "model = spi-nor-wide-boot\n"), u"MX25U3232F",
         u"1 trials: (in,out) = (af,c22536) "},
        {"after four 0xFF", "Zell", Chip("app1", "W25Q32JV", "power_up_xip = yes\n"), u"W25Q32JV", u"", true},
        {"own command on a Quor", "Quor", Chip("app1", "W25Q16JV"), u"W25Q16JV", u"1 trials: (in,out) = (9f,ef4015) "},
        {"own command on a Varn", "Varn", Chip("app1", "W25Q16JV"), u"W25Q16JV",
         u"2 trials: (in,out) = (9f,ef) (9f,ef4015) "},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"}, {c.model, c.chip, c.bound}});
        std::vector<memory::memory_id> found;
        EXPECT_TRUE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 1));
        if (!found.empty()) {
            EXPECT_EQ(TypeNames(found).front(), c.bound);
        }
        if (!c.trials.empty()) {
            EXPECT_EQ(engine_->getAllChipIdentifyingTrials(1), c.trials);
        }
        EXPECT_EQ(engine_->send4ByteFF(1), c.afterFourFF);
        EXPECT_FALSE(engine_->send4ByteFF(0)) << "programmer 0's chip answers without the bytes";
        EXPECT_TRUE(programmer(0).trace().empty()) << "programmer 0 saw an exchange";
        // The methods switch the supply themselves when nothing holds it on.
        EXPECT_EQ(values(1, wire::kSetVcc).front(), engine_->VccCode(1));
        EXPECT_EQ(values(1, wire::kSetVcc).back(), 0);
        EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 1));
    }
}

TEST_F(SiteIdentification, MultiIoReadRunsInModeFiveAndIsNoted)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"},
           {"Zell", Chip("app1", "MX25U3232F", "model = spi-nor-wide-boot\n"), u"MX25U3232F"}});
    std::vector<memory::memory_id> found;
    ASSERT_TRUE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 1));
    const auto modes = values(1, wire::kSetIoMode);
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes[modes.size() - 2], wire::kIoQuadCommand);
    EXPECT_EQ(modes.back(), wire::kIoSingle);
    EXPECT_EQ(ctx().serialFlash.multiIOIdentified[1], 1);
    EXPECT_EQ(ctx().serialFlash.multiIOIdentified[0], 0);
}

TEST_F(SiteIdentification, ZellRetriesInTheSocketAndStaysThere)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"}, {"Zell", Chip("socket", "W25Q16JV"), u"W25Q16JV"}});
    std::vector<memory::memory_id> found;
    EXPECT_TRUE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 1));
    EXPECT_EQ(ctx().targetFlash[1], Context::STARTUP_SOCKET);
    EXPECT_EQ(ctx().targetFlash[0], Context::STARTUP_APPLI_TQ_1);
    EXPECT_EQ(ctx().chip.identifyValue, 0u) << "found at the socket retry";

    // Detection with the record's own command retries the same way.
    ctx().targetFlash[1] = Context::STARTUP_APPLI_TQ_1;
    found.clear();
    EXPECT_TRUE(kova::engine::production::ReadSiteIds(*engine_, found, 1));
    EXPECT_EQ(ctx().targetFlash[1], Context::STARTUP_SOCKET);
    EXPECT_EQ(values(1, wire::kSetTargetFlash).back(), Context::STARTUP_SOCKET);
}

// A search that finds nothing in the socket either leaves the programmer on the
// target it had: the chip that sits there later is found (the first detection of a
// fresh install, with no chip chosen yet, finds nothing).
TEST_F(SiteIdentification, ZellFindingNothingReturnsToItsTarget)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"NOCMD25"}});
    std::vector<memory::memory_id> found;
    EXPECT_FALSE(engine_->readIds(found));
    EXPECT_EQ(ctx().targetFlash[0], Context::STARTUP_APPLI_TQ_1);
    EXPECT_EQ(values(0, wire::kSetTargetFlash).back(), Context::STARTUP_APPLI_TQ_1);

    ASSERT_TRUE(engine_->Init(record(u"W25Q16JV"), 0));
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));
    EXPECT_TRUE(engine_->readIds(found));
    EXPECT_EQ(TypeNames(found), std::vector<std::u16string>{u"W25Q16JV"});
}

TEST_F(SiteIdentification, WithoutAnIdCommandNothingIsRead)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"MCF52210"}});
    std::vector<memory::memory_id> found = {record(u"W25Q16JV")};
    EXPECT_TRUE(engine_->readIds(found));
    EXPECT_TRUE(ProjectTestAccess::IdentifyChipBeforeOperation(*engine_, 0));
    EXPECT_EQ(TypeNames(found).size(), 1u) << "the match list is left as it was";
    EXPECT_TRUE(controls(0, wire::kSpiCommand).empty());
}

TEST_F(SiteIdentification, OwnCommandOfTheSitesRecord)
{
    // Programmer 0 serves a record without an ID command; programmer 1's own record
    // decides its identification, not programmer 0's.
    start({{"Quor", Chip("app1", "W25Q16JV"), u"NOCMD25"}, {"Quor", Chip("app1", "W25Q16JV"), u"W25Q16JV"}});
    std::vector<memory::memory_id> found;
    EXPECT_FALSE(engine_->readIds(found)) << "programmer 0: no ID command";
    EXPECT_TRUE(controls(0, wire::kSpiCommand).empty());
    EXPECT_EQ(engine_->getAllChipIdentifyingTrials(0), u"0 trials: (in,out) = ");
    EXPECT_TRUE(kova::engine::production::ReadSiteIds(*engine_, found, 1));
    EXPECT_EQ(TypeNames(found), std::vector<std::u16string>{u"W25Q16JV"});
}

TEST_F(SiteIdentification, NandRecordsCompareTheMaskedId)
{
    start({{"Quor", Chip("app1", "GD5F1GQ4UExxG", "model = spi-nand-id\nsize = 64K\n"), u"GD5F1GQ4UExxG"}});
    std::vector<memory::memory_id> found;
    EXPECT_TRUE(engine_->readIds(found));
    EXPECT_EQ(TypeNames(found), std::vector<std::u16string>{u"GD5F1GQ4UExxG"});
}

TEST_F(SiteIdentification, ProductNameLimitsTheMaker)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV", "product_name = Winbond\n"},
           {"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV", "product_name = Macronix\n"}});
    std::vector<memory::memory_id> found;
    EXPECT_TRUE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 0));
    EXPECT_FALSE(ProjectTestAccess::ReadIDsFromStartMode(*engine_, found, 1));
}

TEST_F(SiteIdentification, FailureNamesTheSiteWhenIdentifyIsChosen)
{
    // Site 3 is served by programmer 1, whose socket is empty.
    start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"}, {"Zell", "", u"W25Q16JV"}});
    for (const uint8_t option : {uint8_t(0x10), uint8_t(0)}) {
        ctx().Batch_ProductionOption = option;
        messages();
        ASSERT_TRUE(engine_->RunSites(Operation::BlankCheck, {{2, 1}, {3, 0}}));
        waitIdle();
        const auto lines = messages();
        EXPECT_EQ(contains(lines, u"P3-Error: Failed to detect flash"), option == 0x10);
        EXPECT_EQ(engine_->programmer(1).resultCode, engine::production::kResultIdentifyFailed);
        EXPECT_EQ(engine_->programmerRow(1).statusText, u"Search Device ...");
        EXPECT_FALSE(ctx().runtime.getResult());
    }
}

// Eight sites identify at once: each raw ID exchange (its OUT and IN request) is
// one piece in the order of every programmer's exchanges together. Other requests
// (the four 0xFF bytes a site sends after a pass that found nothing) are not
// exchanges and may fall anywhere.
TEST_F(SiteIdentification, EightSitesAtOnceNeverInterleaveAnExchange)
{
    std::vector<Programmer> bench(8, {"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"});
    bench[3].chips = Chip("app1", "SST25VF010A", "model = spi-nor-signature-only\n");
    bench[3].bound = u"SST25VF010A";
    start(bench);
    std::mutex mutex;
    std::vector<std::pair<size_t, emu::TraceEntry>> order;
    for (size_t i = 0; i < 8; ++i)
        programmer(i).setTraceConsumer([&, i](const emu::TraceEntry& e) {
            if (e.kind != emu::TraceEntry::Kind::Control || e.request != wire::kSpiCommand ||
                e.value != wire::kAnswerFollows)
                return;
            std::lock_guard lock(mutex);
            order.emplace_back(i, e);
        });
    std::vector<Site> sites;
    for (int s = 0; s < 8; ++s) sites.push_back({s, s});
    ASSERT_TRUE(engine_->RunSites(Operation::BlankCheck, sites));
    waitIdle();
    for (size_t i = 0; i < 8; ++i) programmer(i).setTraceConsumer({});
    EXPECT_TRUE(ctx().runtime.getResult());
    size_t exchanges = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (order[k].second.in) continue;
        ASSERT_LT(k + 1, order.size());
        EXPECT_TRUE(order[k + 1].second.in) << "exchange " << k << " interleaved";
        EXPECT_EQ(order[k + 1].first, order[k].first) << "exchange " << k << " interleaved";
        ++exchanges;
    }
    EXPECT_GE(exchanges, 8u * 2);
}

// A driver that cannot start on site 1 of 3: site 0 runs, site 2 (prepared at the
// same time) starts nothing, and the run ends when site 0 has ended.
TEST_F(SiteIdentification, DriverStartFailureStopsTheLaterSites)
{
    start({{"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"},
           {"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV-B"},
           {"Zell", Chip("app1", "W25Q16JV"), u"W25Q16JV"}});
    driverStarts("kvtest_chipdrv_noblank", false);
    const int erases = driverCalls("kvtest_chipdrv", "Chip_ChipErase");
    std::vector<engine::EngineEvent> finished;
    std::mutex mutex;
    engine_->setEventHandler([&](const engine::EngineEvent& e) {
        std::lock_guard lock(mutex);
        if (e.kind == engine::EngineEvent::Kind::SiteFinished) finished.push_back(e);
    });
    for (size_t i = 0; i < 3; ++i) programmer(i).clearTrace();
    ASSERT_TRUE(engine_->RunSites(Operation::Erase, {{0, 0}, {1, 1}, {2, 2}}));
    waitIdle();
    engine_->setEventHandler(nullptr);
    driverStarts("kvtest_chipdrv_noblank", true);
    // Each site's LEDs show its driver's start: busy, then pass or fail.
    auto firstLeds = [&](size_t i) {
        const std::vector<uint16_t> leds = values(i, wire::kSetLeds);
        return std::vector<uint16_t>(leds.begin(), leds.begin() + std::min<std::ptrdiff_t>(std::ssize(leds), 2));
    };
    EXPECT_EQ(firstLeds(0), (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(firstLeds(1), (std::vector<uint16_t>{1, 2}));
    EXPECT_FALSE(ctx().runtime.getResult());
    ASSERT_EQ(finished.size(), 3u);
    for (const auto& e : finished) EXPECT_EQ(e.passed, e.programmer == 0) << e.programmer;
    EXPECT_EQ(driverCalls("kvtest_chipdrv", "Chip_ChipErase"), erases + 1) << "site 0 alone erased";
    // Site 2 was identified and its driver started, but its body never ran.
    EXPECT_GE(controls(2, wire::kSpiCommand).size(), 1u);
    EXPECT_EQ(engine_->programmer(2).resultCode, engine::production::kResultNone);
}

}  // namespace
}  // namespace kova::test
