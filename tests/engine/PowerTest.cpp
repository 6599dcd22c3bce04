// The supply sequences as the programmer sees them: order, waits, four 0xFF bytes,
// Vpp guards, and no over-voltage when chips of different supplies are bound.
#include "EngineFixture.h"
#include "ProjectTestAccess.h"
#include "ProgrammerLibraries.h"
#include "kova/lib/WireProtocol.h"

namespace kova::test {
namespace {

using std::chrono::milliseconds;

// One supply change as the emulator logged it, with its time cut down to whole milliseconds so
// that a list of them can be compared exactly.
struct Event {
    unsigned supply;
    uint16_t code;
    int64_t atMs;  // since the test's start mark
};

// A test measures from its last mark, which fixes both a start time and a place in the supply
// history.
class PowerSequence : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        loadBench(OneProgrammerBench());
        makeEngine();
        programmer().clearTrace();
        // Marking comes last, so that supply changes and time spent while the engine is made stay
        // out of the test's figures.
        mark();
    }
    void mark()
    {
        start_ = platform::Now();
        // The time and the index have to move together, or events() would give old changes with
        // negative times.
        seen_ = programmer().supplyHistory().size();
    }
    int64_t sinceMark() const
    {
        return std::chrono::duration_cast<milliseconds>(platform::Now() - start_).count();
    }
    // The supply changes since the mark.
    std::vector<Event> events() const
    {
        std::vector<Event> out;
        auto history = emu::Emulator::instance().programmer(0).supplyHistory();
        // Starting at the saved index relies on the history only growing after mark().
        for (size_t i = seen_; i < history.size(); ++i)
            out.push_back({history[i].supply, history[i].code,
                           std::chrono::duration_cast<milliseconds>(history[i].when - start_).count()});
        return out;
    }
    // Counts over the whole trace since SetUp cleared it; mark() does not reset this count. A
    // frame is recognised by its four-byte head and its opcode, the other head bytes are not
    // compared.
    size_t fourFFFrames() const
    {
        size_t frames = 0;
        for (const auto& e : emu::Emulator::instance().programmer(0).trace())
            if (e.kind == emu::TraceEntry::Kind::ChipFrame && e.headLength == 4 && e.opcode() == 0xFF) ++frames;
        return frames;
    }

    platform::Clock::time_point start_;
    size_t seen_ = 0;
};

// EXPECT_EQ on vectors of Event needs this operator.
bool operator==(const Event& a, const Event& b)
{
    return a.supply == b.supply && a.code == b.code && a.atMs == b.atMs;
}
// GoogleTest finds this by argument-dependent lookup and prints it when a comparison fails.
void PrintTo(const Event& e, std::ostream* os) { *os << "{" << e.supply << "," << e.code << " @" << e.atMs << "}"; }

TEST_F(PowerSequence, VccGuardSwitchesOnAndOffWithItsWaits)
{
    {
        power::CAutoVccPower vcc(0, power::VCC_3V3, engine_.get());
        EXPECT_EQ(sinceMark(), 200) << "on takes 200 ms";
        EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), power::VCC_3V3);
        EXPECT_EQ(programmer().vccMillivolts(), 3300u);
        // Marked inside the scope, so that the times below belong to the guard's destructor alone:
        // the supply goes off at 200 ms and the destructor returns at 400 ms, which leaves 200 ms
        // of waiting after the switch.
        mark();
    }
    EXPECT_EQ(sinceMark(), 400) << "off takes 400 ms";
    EXPECT_EQ(events(), (std::vector<Event>{{wire::kSetVcc, 0, 200}}));
    EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), 0);
    EXPECT_EQ(fourFFFrames(), 0u) << "not asked for";
}

TEST_F(PowerSequence, FourFFBytesFollowEverySwitchOnWhenAsked)
{
    engine_->setSend4ByteFF(true, 0);
    {
        power::CAutoVccPower vcc(0, power::VCC_1V8, engine_.get());
        // The change is stamped 0 while 200 ms have passed in all, so the whole wait lies after
        // the switch-on.
        EXPECT_EQ(events(), (std::vector<Event>{{wire::kSetVcc, power::VCC_1V8, 0}}));
        EXPECT_EQ(sinceMark(), 200) << "the bytes go out 200 ms after the supply";
        EXPECT_EQ(fourFFFrames(), 1u);
    }
    EXPECT_EQ(fourFFFrames(), 1u) << "never after switching off";
}

TEST_F(PowerSequence, VppGuardAppliesAndRemovesItsVpp)
{
    {
        // The guard with kNoVpp must also take no time: there is no new mark before the next
        // guard, whose switch-on is still expected at 0 ms.
        power::CAutoVppPower none(0, power::kNoVpp, engine_.get());
        EXPECT_EQ(engine_->programmer(0).appliedVpp.load(), power::kNoVpp);
    }
    EXPECT_TRUE(events().empty()) << "code 255 applies nothing";
    EXPECT_TRUE(messages().empty());

    {
        power::CAutoVppPower vpp(0, 50, engine_.get());
        EXPECT_EQ(programmer().vppCode(), 50);
        EXPECT_EQ(messages(), std::vector<std::u16string>{u"VPP is turned  On"});
    }
    EXPECT_EQ(events(), (std::vector<Event>{{wire::kSetVpp, 50, 0}, {wire::kSetVpp, 0, 400}}));
    // The "On" line was taken by the earlier messages() call, so only the line from the destructor
    // is left here.
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"VPP is turned Off"});
    EXPECT_EQ(engine_->programmer(0).appliedVpp.load(), 0);
}

TEST_F(PowerSequence, RefreshSwitchesOffAndOnAgain)
{
    // The variable hides the namespace of the same name, but power:: still works, because lookup
    // of a name before :: ignores variables.
    power::CVppVccPower power(0, engine_.get());
    power::RefreshVcc(power::VCC_2V5, 0, power);
    // Traced from the mark: 200 ms pass before the switch-off, 700 ms more until the new supply
    // comes on at 900, and another 700 ms before the call returns at 1600.
    EXPECT_EQ(events(), (std::vector<Event>{{wire::kSetVcc, 0, 200}, {wire::kSetVcc, power::VCC_2V5, 900}}));
    EXPECT_EQ(sinceMark(), 1600);
    EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), power::VCC_2V5);
}

TEST_F(PowerSequence, DirectSwitchesHaveNoWaitsAndLeaveTheAppliedCode)
{
    // SetTargetVcc gets only the programmer index, so the code it sends has to be in the context
    // first.
    engine_->get_context().power.Misc_Vcc = power::VCC_2V5;
    engine_->SetTargetVcc(0);
    engine_->SetTargetVccOff(0);
    EXPECT_EQ(events(), (std::vector<Event>{{wire::kSetVcc, power::VCC_2V5, 0}, {wire::kSetVcc, 0, 0}}));
    EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), 0);
}

TEST_F(PowerSequence, SupportedVppFollowsTheApplyFlag)
{
    auto& power = engine_->get_context().power;
    // The code stays at 60 through both checks, so the flag alone decides between kNoVpp and 60.
    power.vppCode = 60;
    power.Misc_ApplyVpp = false;
    EXPECT_EQ(ProjectTestAccess::SupportedVpp(*engine_), power::kNoVpp);
    power.Misc_ApplyVpp = true;
    EXPECT_EQ(ProjectTestAccess::SupportedVpp(*engine_), 60);
}

TEST_F(PowerSequence, BindingSuppliesTheChipWithItsOwnVoltageOnly)
{
    ASSERT_TRUE(engine_->Init(TestChip(u"3.3V"), 0));
    EXPECT_EQ(events(), (std::vector<Event>{{wire::kSetVcc, power::VCC_3V3, 0}, {wire::kSetVcc, 0, 400}}))
        << "on while the plug-in binds, off afterwards";

    // A 1.8 V chip chosen after a 3.3 V one never sees 3.3 V.
    mark();
    ASSERT_TRUE(engine_->Init(TestChip(u"1.65-1.95V"), 0));
    // Every change of this second binding is looked at, not just the first, so a brief 3.3 V
    // before the right supply would be caught.
    for (const Event& e : events()) EXPECT_NE(e.code, power::VCC_3V3);
    EXPECT_EQ(events().front().code, power::VCC_1V8);
    EXPECT_EQ(programmer().vccCode(), 0);
    EXPECT_EQ(engine_->get_context().power.Misc_Vcc, power::VCC_1V8);

    // A text that names no supply never gets one above its range.
    mark();
    ASSERT_TRUE(engine_->Init(TestChip(u"2.3V-2.7V"), 0));
    // This walks the whole history rather than events(), so the two earlier bindings are held to
    // the 3300 mV limit as well.
    for (const auto& change : programmer().supplyHistory()) EXPECT_LE(change.millivolts, 3300u);
    // 2.5 V is the fixed supply that lies between 2.3 and 2.7 V, and the first change after the
    // mark is the switch-on.
    EXPECT_EQ(events().front().code, power::VCC_2V5);
    EXPECT_FALSE(engine_->get_context().power.Misc_ApplyManualSelectVcc);
}

TEST_F(PowerSequence, FailedBindingLeavesNoSupplyOn)
{
    EXPECT_FALSE(engine_->Init(TestChip(u"3.3V", u"W25Qxx", u"kvtest_chipdrv_noclass"), 0));
    // Both views are checked: what the emulated programmer puts out and what the engine believes
    // it has applied.
    EXPECT_EQ(programmer().vccCode(), 0);
    EXPECT_EQ(engine_->programmer(0).appliedVcc.load(), 0);
}

TEST_F(PowerSequence, AnOperationHoldsVccAroundItsSteps)
{
    ASSERT_TRUE(engine_->Init(TestChip(u"1.8V"), 0));
    // Binding switches the supply on and off itself, so the mark has to follow Init for the count
    // of two to hold.
    mark();
    ASSERT_TRUE(engine_->Run(CProject::ERASE_WHOLE_CHIP));
    waitIdle();
    auto changes = events();
    // This has to be an ASSERT, since the lines below index both elements.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].code, power::VCC_1V8);
    EXPECT_EQ(changes[1].code, 0);
    EXPECT_EQ(programmer().vccCode(), 0) << "off on every way out";

    // The hex editor's whole-chip read runs on the supply it finds.
    mark();
    // The supply was just seen to be off, so the read starts and ends without it, and an empty
    // list shows that it did not switch anything.
    ASSERT_TRUE(engine_->Run(CProject::READ_WHOLE_CHIP));
    waitIdle();
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace kova::test
