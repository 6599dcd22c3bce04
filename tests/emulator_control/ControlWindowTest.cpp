// The emulator control window against a listener on an eight-programmer bench: its
// buttons press, release, unplug and plug the programmer of their row, each row
// offers what its programmer's state allows, and without a listener it waits. The
// window's picture (mixed states) is saved as kova-emulator-control.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <string>

#include "ControlWindow.h"
#include "kova/emu/Emulator.h"
#include "kova/testsupport/LayoutCheck.h"
#include "kova/testsupport/QtPoolAfterTests.h"
#include "kova/testsupport/ScratchFolder.h"
#include "kova/testsupport/WaitUntil.h"

namespace {

using kova::emu::Emulator;
using kova::emu::control::Action;
using kova::emu::control::ControlWindow;
using kova::emu::control::Listener;

QApplication& App()
{
    static int argc = 1;
    static char name[] = "emulator_control_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    kova::test::EndQtPoolThreadsAfterTests();
    return *app;
}

class ControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        std::string bench = "time_scale = 0\n";
        const char* models[] = {"Quor", "ZellPlus", "Varn", "Zell"};
        for (int i = 0; i < 8; ++i)
            bench += std::string("[programmer]\nmodel = ") + models[i % 4] + "\nserial = " + std::to_string(0x101 + i) + "\n";
        ASSERT_TRUE(Emulator::instance().loadText(bench));
        listener_ = Listener::Start(Emulator::instance(), folder_ / "control");
        ASSERT_TRUE(listener_);
    }
    static kova::emu::Programmer& programmer(size_t i) { return Emulator::instance().programmer(i); }
    // Which of a row's buttons can be clicked: press, release, unplug, plug.
    static std::string offered(ControlWindow& w, size_t row)
    {
        std::string s;
        for (Action a : {Action::Press, Action::Release, Action::Unplug, Action::Plug})
            s += w.button(row, a)->isEnabled() ? "1" : "0";
        return s;
    }

    kova::test::ScratchFolder folder_;
    std::unique_ptr<Listener> listener_;
};

TEST_F(ControlWindowTest, ButtonsDriveTheirRowsProgrammer)
{
    ControlWindow window(folder_ / "control");
    ASSERT_EQ(window.rowCount(), 8u);
    EXPECT_EQ(window.statusText(), QStringLiteral("8 emulated programmers."));
    EXPECT_EQ(offered(window, 2), "1010");

    window.button(2, Action::Press)->click();
    EXPECT_TRUE(programmer(2).buttonPressed());
    EXPECT_EQ(window.stateText(2), QStringLiteral("plugged, start button pressed"));
    EXPECT_EQ(offered(window, 2), "0110");
    window.button(2, Action::Release)->click();
    EXPECT_FALSE(programmer(2).buttonPressed());

    // A cable change is carried out on the listener's own thread; the rows show it
    // at the refresh after it (the click's own, or the window's timer's).
    window.button(5, Action::Unplug)->click();
    ASSERT_TRUE(kova::test::WaitUntil([] { return !programmer(5).isPlugged(); }));
    window.refresh();
    EXPECT_EQ(window.stateText(5), QStringLiteral("unplugged"));
    EXPECT_EQ(offered(window, 5), "0001");
    // Other rows are untouched.
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 6u, 7u}) EXPECT_TRUE(programmer(i).isPlugged()) << i;

    // A change made elsewhere shows at the next refresh.
    programmer(7).pressButton();
    window.refresh();
    EXPECT_EQ(offered(window, 7), "0110");

    // A refusal is shown, the rows stay as the bench is.
    programmer(4).unplug();
    window.act(Action::Press, 4);
    EXPECT_TRUE(window.statusText().contains(QStringLiteral("programmer 5: the programmer is unplugged"))) << window.statusText().toStdString();
    EXPECT_EQ(offered(window, 4), "0001");

    window.button(5, Action::Plug)->click();
    ASSERT_TRUE(kova::test::WaitUntil([] { return programmer(5).isPlugged(); }));
    programmer(1).pressButton();
    window.refresh();
    kova::test::ExpectWholeWindow(window, QStringLiteral("kova-emulator-control"));
}

TEST_F(ControlWindowTest, WaitsWhileNoProgramListens)
{
    listener_.reset();
    ControlWindow window(folder_ / "control");
    EXPECT_EQ(window.rowCount(), 0u);
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("Waiting for the program's emulated bench")));
    listener_ = Listener::Start(Emulator::instance(), folder_ / "control");
    ASSERT_TRUE(listener_);
    window.refresh();
    EXPECT_EQ(window.rowCount(), 8u);
}

}  // namespace
