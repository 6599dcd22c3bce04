// Start-up refusals: a second instance (a lock held by another process) and a
// sibling program running, whatever the case of its name.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "ProductionApp.h"
#include "ProductionFixture.h"
#include "kova/platform/Instance.h"

namespace kova::test {
namespace {

using production::CheckProductionStart;
using ui::StartCheck;

// The lock result and the process lookup are passed in as plain values, so the order of the checks
// is tested without a real process. The row with no lock and a running sibling expects
// AlreadyRunning: a lost lock outranks a sibling.
TEST(ProductionStart, RefusesByLockAndSiblingsTable)
{
    struct Case {
        bool lock;
        const char* running;  // nullptr: nothing else runs
        StartCheck expected;
    };
    const Case cases[] = {
        {true, nullptr, StartCheck::Ok},
        {false, nullptr, StartCheck::AlreadyRunning},
        {true, "kovadesk.exe", StartCheck::SiblingRunning},
        {true, "kvcmd.exe", StartCheck::SiblingRunning},
        {false, "kovadesk.exe", StartCheck::AlreadyRunning},
        // The production program itself is no sibling.
        {true, "KvProduction.exe", StartCheck::Ok},
    };
    for (const Case& c : cases) {
        // The null test must come first, since comparing a string_view with a null pointer is
        // undefined. The comparison is exact, so a sibling row passes only if CheckProductionStart
        // asks for that very name.
        auto running = [&c](std::string_view name) { return c.running && name == c.running; };
        EXPECT_EQ(CheckProductionStart(c.lock, running), c.expected) << (c.running ? c.running : "-") << c.lock;
    }
    EXPECT_EQ(ui::StartRefusalText(StartCheck::AlreadyRunning), QStringLiteral("Kovatron application is already running! "));
    EXPECT_EQ(ui::StartRefusalText(StartCheck::SiblingRunning),
              QStringLiteral("One instance of Kovatron GUI or Console application is already running! "));
}

class StartupProcesses : public ProductionFixture {};

// The child takes the lock and stays alive in pause(), so the parent meets a lock that another
// process really holds. SIGKILL then ends the child without running the lock's destructor.
TEST_F(StartupProcesses, SecondProcessFindsTheLockHeld)
{
    // The child writes its byte only after trying the lock. The parent's blocking read therefore
    // keeps it from trying first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::SingleInstanceLock lock("Kovatron");
        const char answer = lock.acquired() ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, '1');
    {
        // The inner block ends this attempt before the third one is made. The lookup finds
        // nothing, so only the lock can cause the refusal.
        platform::SingleInstanceLock second("Kovatron");
        EXPECT_EQ(CheckProductionStart(second.acquired(), [](std::string_view) { return false; }),
                  StartCheck::AlreadyRunning);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The lock goes with its holder, however it ended.
    platform::SingleInstanceLock third("Kovatron");
    // waitpid() has returned by now, so the holder is gone before the third attempt.
    EXPECT_TRUE(third.acquired());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(StartupProcesses, FakeSiblingByProcessNameInAnyCase)
{
    // A process whose executable is named like the main program (upper case).
    const fs::path fake = root_ / "work" / "KOVADESK";
    // A copy run under another name gives a live process with that name, here upper case and
    // without the ".exe" that the lookup asks for.
    fs::copy_file("/bin/sleep", fake);
    fs::permissions(fake, fs::perms::owner_all);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(fake.c_str(), "KOVADESK", "30", nullptr);
        ::_exit(127);
    }
    // fork() returns before execl() has replaced the child's image, so the name appears a little
    // later and has to be polled for.
    EXPECT_TRUE(WaitUntil([] { return platform::IsProcessRunning("kovadesk.exe"); }));
    EXPECT_EQ(CheckProductionStart(true, [](std::string_view name) { return platform::IsProcessRunning(name); }),
              StartCheck::SiblingRunning);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(StartupProcesses, HelpWithoutManualAndCalculatorCommand)
{
    // No Help.pdf beside the program: nothing happens, no box.
    ::setenv("KOVATRON_MODULE_DIR", (root_ / "work").c_str(), 1);
    EXPECT_FALSE(ui::OpenProgramDocument(QStringLiteral("Help.pdf")));
    EXPECT_TRUE(prompt_.shown().empty());
    // The calculator runs the configured command.
    const fs::path marker = root_ / "work" / "calculator-ran";
    ::setenv("KOVATRON_CALCULATOR", ("/bin/touch " + marker.string()).c_str(), 1);
    EXPECT_EQ(ui::CalculatorCommand(), (QStringList{QStringLiteral("/bin/touch"), QString::fromStdString(marker)}));
    EXPECT_TRUE(ui::LaunchCalculator());
    // The launched command runs beside the test, so its file is waited for.
    EXPECT_TRUE(WaitUntil([&marker] { return fs::exists(marker); }));
    ::setenv("KOVATRON_CALCULATOR", "/nonexistent/calculator", 1);
    EXPECT_FALSE(ui::LaunchCalculator());
    ::unsetenv("KOVATRON_CALCULATOR");
}

}  // namespace
}  // namespace kova::test
