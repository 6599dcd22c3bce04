// The emulator control channel on a bench of three programmers (the third starts
// unplugged): the client's requests press and release start buttons and unplug and
// plug programmers through the same device events a pulled cable gives; malformed
// requests change nothing; the listener refuses a socket folder others can reach.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kova/emu/Control.h"
#include "kova/emu/Emulator.h"
#include "kova/testsupport/ScratchFolder.h"
#include "kova/testsupport/WaitUntil.h"

namespace {

using kova::emu::Emulator;
using kova::emu::control::Action;
using kova::emu::control::Client;
using kova::emu::control::Listener;
using kova::emu::control::ProgrammerRow;
using kova::usb::DeviceEvent;

constexpr const char* kBench =
    "time_scale = 0\n"
    "[programmer]\nmodel = Zell\nserial = 0x000101\n"
    "[programmer]\nmodel = Quor\nserial = 0x000102\n"
    "[programmer]\nmodel = Varn\nserial = 0x000103\nplugged = no\n";

class ControlChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator().loadText(kBench));
        emulator().setEventHandler([this](const DeviceEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            eventArrived_.notify_all();
        });
        std::string error;
        listener_ = Listener::Start(emulator(), socket(), &error);
        ASSERT_TRUE(listener_) << error;
    }
    void TearDown() override
    {
        listener_.reset();
        emulator().setEventHandler({});
    }
    static Emulator& emulator() { return Emulator::instance(); }
    std::filesystem::path socket() const { return folder_ / "control"; }
    std::vector<DeviceEvent> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Whether the bench has published at least count device events within a
    // generous bound. A cable change publishes its event after the programmer shows
    // its new state, so a test that sees the state waits here for the event.
    bool eventsReach(size_t count)
    {
        std::unique_lock lock(mutex_);
        return eventArrived_.wait_for(lock, kova::test::kWaitLimit, [&] { return events_.size() >= count; });
    }
    // The bench state once the listener's cable changes are carried out (false
    // when it does not come within a generous bound).
    bool becomes(const std::string& expected)
    {
        return kova::test::WaitUntil([&] { return benchState() == expected; });
    }
    // What the bench looks like from outside the channel.
    std::string benchState()
    {
        std::string state;
        for (size_t i = 0; i < emulator().programmerCount(); ++i)
            state += std::string(emulator().programmer(i).isPlugged() ? "P" : "-") +
                     (emulator().programmer(i).buttonPressed() ? "*" : ".");
        return state;
    }

    kova::test::ScratchFolder folder_;
    std::unique_ptr<Listener> listener_;
    std::mutex mutex_;
    std::condition_variable eventArrived_;
    std::vector<DeviceEvent> events_;
};

TEST_F(ControlChannel, ListsEveryProgrammerWithItsState)
{
    emulator().programmer(1).pressButton();
    std::string error;
    const auto rows = Client(socket()).list(&error);
    ASSERT_TRUE(rows) << error;
    const std::vector<ProgrammerRow> expected = {
        {0, 0x101, "Zell", true, false}, {1, 0x102, "Quor", true, true}, {2, 0x103, "Varn", false, false}};
    EXPECT_EQ(*rows, expected);
}

TEST_F(ControlChannel, PressReleaseUnplugAndPlugChangeTheBench)
{
    const Client client(socket());
    std::string error;
    ASSERT_TRUE(client.act(Action::Press, 1, &error)) << error;
    EXPECT_EQ(benchState(), "P.P*-.");
    ASSERT_TRUE(client.act(Action::Release, 1, &error)) << error;
    EXPECT_EQ(benchState(), "P.P.-.");

    // A pulled cable: the removal event usblink passes on to the programs, then the arrival.
    ASSERT_TRUE(client.act(Action::Unplug, 0, &error)) << error;
    ASSERT_TRUE(client.act(Action::Plug, 2, &error)) << error;
    EXPECT_TRUE(becomes("-.P.P.")) << benchState();
    ASSERT_TRUE(eventsReach(2)) << events().size();
    const auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, DeviceEvent::Kind::Removal);
    EXPECT_EQ(seen[0].interfaceName, emulator().programmer(0).interfaceName());
    EXPECT_EQ(seen[1].kind, DeviceEvent::Kind::Arrival);
    EXPECT_EQ(seen[1].interfaceName, emulator().programmer(2).interfaceName());
    // A detached programmer's button cannot be reached.
    EXPECT_FALSE(client.act(Action::Press, 0, &error));
    EXPECT_EQ(error, "the programmer is unplugged");
    EXPECT_FALSE(client.act(Action::Plug, 3, &error));
    EXPECT_EQ(error, "no such programmer");

    // Unplugging what is already out changes nothing and announces nothing (the
    // listener carries out what it has accepted before it goes).
    ASSERT_TRUE(client.act(Action::Unplug, 0, &error)) << error;
    listener_.reset();
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(benchState(), "-.P.P.");
}

// A program's transfer holds its programmer (here: stopped inside it). The channel
// still answers at once: the list and the button without waiting, the unplug as
// soon as the transfer has ended.
TEST_F(ControlChannel, AnswersWhileATransferHoldsTheProgrammer)
{
    kova::emu::Programmer& held = emulator().programmer(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, open = false;
    held.setTraceConsumer([&](const kova::emu::TraceEntry&) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, kova::test::kWaitLimit, [&] { return open; });
    });
    std::thread transfer([&] {
        CNTRPIPE_RQ request;
        request.Request = CNTRPIPE_RQ::REQ_SET_VCC;
        held.controlOut(held.session(), request, {});
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kova::test::kWaitLimit, [&] { return inside; }));
    }

    const Client client(socket());  // 500 ms for each answer
    std::string error;
    const auto rows = client.list(&error);
    EXPECT_TRUE(rows && rows->size() == 3) << error;
    EXPECT_TRUE(client.act(Action::Press, 1, &error)) << error;
    EXPECT_TRUE(client.act(Action::Release, 1, &error)) << error;
    EXPECT_TRUE(client.act(Action::Unplug, 1, &error)) << error;
    EXPECT_EQ(benchState(), "P.P.-.") << "the cable waits for the transfer";

    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    transfer.join();
    held.setTraceConsumer({});
    EXPECT_TRUE(becomes("P.-.-.")) << benchState();
    ASSERT_TRUE(eventsReach(1)) << "no removal announced";
    // Once the listener has gone nothing else can announce anything.
    listener_.reset();
    const auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, DeviceEvent::Kind::Removal);
    EXPECT_EQ(seen[0].interfaceName, held.interfaceName());
}

TEST_F(ControlChannel, RefusesMalformedRequestsAndChangesNothing)
{
    const std::string sent[] = {
        "",                       // nothing
        "press 1",                // no newline
        "press\n",                // no programmer
        "press -1\n",             // not a number
        "press 1x\n",
        "press 0x1\n",
        "press 1000\n",           // more digits than any index
        "press  1\n",             // two spaces
        "press 1 \n",
        "PRESS 1\n",              // words are lower case
        "list 1\n",
        "press 1\nunplug 0\n",    // one request per connection
        std::string("unplug 0\0\n", 10),
        "run /bin/sh -c touch\n",
        std::string(40, 'a') + "\n",
        "unplug 0\r\n",
    };
    const Client client(socket());
    for (const std::string& line : sent) {
        std::string error;
        const auto reply = client.exchange(line, &error);
        ASSERT_TRUE(reply) << "'" << line << "': " << error;
        EXPECT_EQ(*reply, "error malformed request\n") << "'" << line << "'";
    }
    EXPECT_EQ(benchState(), "P.P.-.");
    EXPECT_TRUE(events().empty());
}

TEST(ControlListener, RefusesASocketOthersCouldReachOrAPathTaken)
{
    kova::test::ScratchFolder folder({"open", "mine"});
    std::string error;
    ASSERT_EQ(::chmod((folder / "open").c_str(), 0755), 0);
    EXPECT_FALSE(Listener::Start(Emulator::instance(), folder / "open" / "control", &error));
    EXPECT_NE(error.find("mode 0700"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "open" / "control"));

    ASSERT_EQ(::chmod((folder / "mine").c_str(), 0700), 0);
    kova::test::WriteFile(folder / "mine" / "taken", "data");
    EXPECT_FALSE(Listener::Start(Emulator::instance(), folder / "mine" / "taken", &error));
    EXPECT_EQ(kova::test::ReadFile(folder / "mine" / "taken"), "data");
    EXPECT_FALSE(Listener::Start(Emulator::instance(), "relative/control", &error));

    // A socket left by a program that ended without removing it is replaced; a
    // stopped listener takes its socket along.
    const auto socket = folder / "mine" / "control";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    {
        auto listener = Listener::Start(Emulator::instance(), socket, &error);
        ASSERT_TRUE(listener) << error;
        EXPECT_TRUE(Client(socket).list(&error)) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(Client(socket).list(&error));
}

// A program's emulator listens when the environment names a socket: the bench it
// loads from the environment is the one the channel reports and changes. The
// listener starts once in a process and stays, so the folder does too: a repeated
// run finds it at the same socket, serving the bench loaded again.
TEST(ControlListener, StartsWithTheBenchTheEnvironmentNames)
{
    static const kova::test::ScratchFolder folder;
    kova::test::WriteFile(folder / "bench.ini", kBench);
    kova::test::ScopedEnv bench("KOVATRON_BENCH", folder / "bench.ini");
    kova::test::ScopedEnv control(kova::emu::control::kSocketVariable, folder / "control");
    Emulator::instance().loadFromEnvironment();
    std::string error;
    const auto rows = Client(folder / "control").list(&error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[1].model, "Quor");
    ASSERT_TRUE(Client(folder / "control").act(Action::Press, 0, &error)) << error;
    EXPECT_TRUE(Emulator::instance().programmer(0).buttonPressed());
}

}  // namespace
