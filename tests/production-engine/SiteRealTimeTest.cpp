// The site preparations on the wall clock: three sites identify their chips, start
// their drivers and blank-check at once, and a site scans its SPI NAND for bad
// blocks, while the emulated chips are busy for their (scaled) datasheet times.
#include <gtest/gtest.h>

#include <thread>

#include "ChipInfoDb.h"
#include "KindRun.h"
#include "kova/emu/ChipModels.h"
#include "kova/engine/production/SiteTable.h"

namespace kova::realtime {
namespace {

using engine::Operation;

// Emulated chip times shrink to a twentieth, so 100 ms becomes 5 ms. It stays above zero so that
// the sites really overlap while their chips are busy.
constexpr double kTimeScale = 0.05;

// Builds its own bench and engine: start() loads the emulator and binds the chips, the test starts
// an operation, and finish() waits for it.
class SiteRealTime : public ::testing::Test {
protected:
    static memory::memory_id Record(const std::u16string& type, bool nor)
    {
        for (const auto& chip : CChipInfoDb::GetChipList(nor, nor ? u"Zell" : u"Quor"))
            if (chip.TypeName == type) return chip;
        // ADD_FAILURE does not stop the test, so an empty record is returned after it.
        ADD_FAILURE() << "no record";
        return {};
    }
    // The bench is loaded before the engine is created, because Init then finds the emulated
    // programmers. An ASSERT in here leaves just this function, which is why the callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void start(emu::ProgrammerModel model, const memory::memory_id& chip, int programmers,
               std::vector<emu::BenchOption> options = {})
    {
        emu::Bench bench;
        bench.timeScale = kTimeScale;
        for (int i = 0; i < programmers; ++i) {
            // Programmers get different numbers, 0x500, 0x501 and 0x502 for three of them.
            emu::ProgrammerSpec p = emu::ProgrammerSpec::Defaults(model, uint32_t(0x500 + i));
            p.firmware = "7.2.8";
            p.chips.push_back({0, chip, emu::DefaultChipModel(chip), options, {}, 0});
            bench.programmers.push_back(std::move(p));
        }
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                             engine::EngineMode::Production);
        for (int i = 0; i < programmers; ++i) ASSERT_TRUE(engine_->Init(chip, i));
    }
    bool finish(bool started)
    {
        EXPECT_TRUE(started);
        EXPECT_TRUE(test::WaitUntil([this] { return !engine_->get_context().runtime.isBusy(); },
                                    std::chrono::milliseconds(5)))
            << "the sites' job did not end";
        // The result is read after the job has ended; if the job was not started, the answer is
        // false whatever an earlier run left.
        return started && engine_->get_context().runtime.getResult();
    }
    // The engine goes first, while the world it works in still exists.
    void TearDown() override { engine_.reset(); }

    World world_;
    std::unique_ptr<CProject> engine_;
};

TEST_F(SiteRealTime, ThreeSitesPrepareAndBlankCheckAtOnce)
{
    memory::memory_id chip = Record(u"W25Q128JV-IQ", true);
    // 64 KiB keep the timed blank check short. The emulator and the engine get the same shortened
    // record, so they agree on the size.
    chip.ChipSizeInByte = 0x10000;
    ASSERT_NO_FATAL_FAILURE(start(emu::ProgrammerModel::Zell, chip, 3));
    // The pairs are site and programmer, here the same number. The joint result covers the run,
    // and the loop below checks the code of every programmer.
    EXPECT_TRUE(finish(engine_->RunSites(Operation::BlankCheck, {{0, 0}, {1, 1}, {2, 2}}))) << KindRun::lines();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine_->programmer(i).resultCode, engine::production::kResultPass);
}

TEST_F(SiteRealTime, SiteScansItsNand)
{
    memory::memory_id chip = Record(u"MT29F1G01ABAFD", false);
    const uint32_t page = chip.PageSizeInByte + chip.SpareSizeInByte;
    // Bytes per block with spare bytes: the raw page size times the pages per block.
    const uint32_t block = page * (chip.BlockSizeInByte / chip.PageSizeInByte);
    chip.ChipSizeInByte = 16 * block;
    ASSERT_NO_FATAL_FAILURE(start(emu::ProgrammerModel::Quor, chip, 1, {{"bad_blocks", "3", 0}}));
    // These fields belong to the engine's context, so they can be set once start() has created the
    // engine.
    engine_->get_context().is_NandChip = true;
    engine_->setWorkingSizes(chip.ChipSizeInByte, block, page);
    engine_->get_context().chip.ApplyUnProtectBlock = true;
    EXPECT_TRUE(finish(engine_->RunSite(Operation::NandScanBadBlocks, {0, 0})));
    EXPECT_NE(KindRun::lines().find("P1-Bad Block(s): 3"), std::string::npos);
}

}  // namespace
}  // namespace kova::realtime
