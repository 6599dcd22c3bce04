/*
 * Checks the guards that work between processes, an engine counter and a named single-instance
 * lock, and the search for a running program by name. Both guards keep their files in the runtime
 * folder, which the fixture points at a fresh temporary folder. Child processes hold entries or
 * locks and are then finished or killed, to show that a holder's end frees what it held. The
 * process search needs no runtime folder and so stands outside the fixture.
 */
#include "kova/platform/Instance.h"

#include <gtest/gtest.h>

#include <cctype>

#include "TestSupport.h"

namespace kova::platform {
namespace {

// Every test gets its own runtime folder, so lock files of other runs never count.
class CrossProcess : public testing::Test {
protected:
    // Declared before the override, which takes its path from it.
    test::TempFolder runtime;
    test::ScopedEnv env{"KOVATRON_RUNTIME_DIR", runtime.path().c_str()};
};

TEST_F(CrossProcess, RuntimeFolderFollowsTheOverride)
{
    EXPECT_EQ(RuntimeFolder(), runtime.path().string());
}

TEST_F(CrossProcess, RuntimeFolderOthersCanWriteIsRefusedAndNothingIsGuarded)
{
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::all);
    EXPECT_EQ(RuntimeFolder(), "");
    // With no usable folder an entry is not recorded, so the count stays 0 while this object
    // lives.
    const EngineCounterEntry engine;
    EXPECT_EQ(CountLiveEngines(), 0);
    const SingleInstanceLock first("Kovatron");
    const SingleInstanceLock second("Kovatron");
    // Without a runtime folder acquired() is true for both, so a true answer alone does not prove
    // that no other instance runs.
    EXPECT_TRUE(first.acquired() && second.acquired());
}

TEST_F(CrossProcess, EngineCounterCountsLiveHoldersOfAllProcesses)
{
    EXPECT_EQ(CountLiveEngines(), 0);
    // Entries count one by one, not per process: this one and the next give 2 within the same
    // process.
    const EngineCounterEntry own;
    {
        const EngineCounterEntry second;
        EXPECT_EQ(CountLiveEngines(), 2);
    }
    EXPECT_EQ(CountLiveEngines(), 1);

    test::ChildProcess child([] {
        new EngineCounterEntry;  // held until the child ends
        return CountLiveEngines();
    });
    // The child counts its own entry and the parent's, which shows that the count reaches across
    // processes in both directions.
    EXPECT_EQ(child.result(), 2);
    EXPECT_EQ(CountLiveEngines(), 2);
    child.finish();
    EXPECT_EQ(CountLiveEngines(), 1);
}

TEST_F(CrossProcess, EngineOfAKilledProcessStopsCountingAndItsFileGoes)
{
    const EngineCounterEntry own;
    test::ChildProcess child([] {
        new EngineCounterEntry;
        new EngineCounterEntry;
        return 0;
    });
    // One entry here and two in the child. Counting straight after construction relies on the
    // child's body having run by then.
    EXPECT_EQ(CountLiveEngines(), 3);
    EXPECT_EQ(test::CountEntries(runtime.path()), 3u);
    // A killed process runs no destructors, so the two entries have to be recognised as dead by
    // others.
    child.kill();
    EXPECT_EQ(CountLiveEngines(), 1);
    EXPECT_EQ(test::CountEntries(runtime.path()), 1u);
}

TEST_F(CrossProcess, SingleInstanceLockIsHeldByOneProcessAndFreedByItsEnd)
{
    // The lock is a temporary, released before the child returns; the child only reports whether
    // the name was free, as 1 or 0.
    const auto lockInChild = [] { return SingleInstanceLock("Kovatron").acquired() ? 1 : 0; };
    {
        const SingleInstanceLock first("Kovatron");
        EXPECT_TRUE(first.acquired());
        // A second lock object is refused even within the process that holds the name.
        EXPECT_FALSE(SingleInstanceLock("Kovatron").acquired());
        EXPECT_TRUE(SingleInstanceLock("KvProduction").acquired());
        EXPECT_EQ(test::ChildProcess(lockInChild).result(), 0);
    }
    EXPECT_EQ(test::ChildProcess(lockInChild).result(), 1);

    test::ChildProcess holder([] {
        // Never deleted, so the lock outlives this function and is held until the process ends.
        new SingleInstanceLock("Kovatron");
        return 0;
    });
    EXPECT_FALSE(SingleInstanceLock("Kovatron").acquired());
    holder.kill();
    EXPECT_TRUE(SingleInstanceLock("Kovatron").acquired());
}

TEST_F(CrossProcess, LockNameCannotLeaveTheRuntimeFolder)
{
    const SingleInstanceLock lock("../../escape/me");
    EXPECT_TRUE(lock.acquired());
    // The separators and dots in the name lead nowhere: the lock still becomes a single entry of
    // the runtime folder.
    EXPECT_EQ(test::CountEntries(runtime.path()), 1u);
    EXPECT_FALSE(std::filesystem::exists(runtime.path().parent_path() / "escape"));
}

TEST(ProcessList, FindsARunningProgramIgnoringCaseAndExe)
{
    const std::string self = test::ReadFile("/proc/self/comm");
    // The kernel ends the name in comm with a line feed, which is not part of it.
    const std::string name = self.substr(0, self.find('\n'));
    ASSERT_FALSE(name.empty());
    std::string shouted = name;
    for (char& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsProcessRunning(name));
    EXPECT_TRUE(IsProcessRunning(shouted + ".EXE"));
    // The name has to match as a whole; a running program whose name is only the beginning does
    // not count.
    EXPECT_FALSE(IsProcessRunning(name + "x"));
    EXPECT_FALSE(IsProcessRunning("kvnosuchprogram.exe"));
    // Once the extension is taken off, no name is left, and an empty name matches no process.
    EXPECT_FALSE(IsProcessRunning(".exe"));
}

}  // namespace
}  // namespace kova::platform
