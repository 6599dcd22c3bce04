// The shared controls: the progress bar's place in its pane, its redraws and text;
// the label's gradient, links, flashing and off-screen painting; the toolbar's
// image strips; the status bar's key indicators and the key states they show.
#include <QMainWindow>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <fstream>

#include "DeskFixture.h"
#include "IconArt.h"
#include "KeyLockPanes.h"
#include "Label.h"
#include "ProgressBar.h"
#include "TrueColorToolBar.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {
namespace {

// The kernel's keyboard lights: a key is on when any keyboard shows it; other
// lights and unreadable ones count for nothing.
TEST(KeyLocks, ReadFromTheKeyboardLights)
{
    // Each light is a folder of its own with a one-line brightness file inside. A null brightness
    // leaves that file out, which makes the unreadable light.
    ScratchFolder folder;
    auto light = [&](const std::string& name, const char* brightness) {
        std::filesystem::create_directories(folder.path() / name);
        if (brightness) std::ofstream(folder.path() / name / "brightness") << brightness << "\n";
    };
    // A root folder that does not exist reads as no key on, not as an error.
    EXPECT_EQ(platform::ReadKeyLocks(folder.path() / "none"), platform::KeyLocks{});
    light("input3::capslock", "1");
    light("input3::numlock", "0");
    light("input3::scrolllock", nullptr);
    // This second keyboard disagrees with input3, whose num lock reads 0. One lit keyboard is
    // enough, so the key counts as on.
    light("input7::numlock", "1");
    light("phy0-led", "1");
    light("input3::kana", "1");
    // The flags stand in the order caps, num, scroll. Caps comes from input3 and num from input7;
    // scroll stays off because its file is missing. The lit phy0-led and kana folders change no
    // flag.
    EXPECT_EQ(platform::ReadKeyLocks(folder.path()), (platform::KeyLocks{true, true, false}));
}

TEST(KeyLockPanes, ShowEachKeyAsItIs)
{
    TestApplication();
    QStatusBar bar;
    platform::KeyLocks keys{true, false, false};
    // The panes ask this callback for the states and it reads `keys` by reference, so the test
    // changes the keys by assigning to that variable, which must outlive the panes.
    ui::KeyLockPanes panes(&bar, [&] { return keys; });
    const char* names[] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        // The panes carry their numbers as object names: 59137 for CAP, 59138 for NUM and 59139
        // for SCRL.
        ASSERT_EQ(bar.findChild<QLabel*>(QString::number(59137 + i)), panes.pane(i));
        EXPECT_EQ(panes.pane(i)->text(), QString::fromLatin1(names[i]));
    }
    // No refresh has run yet, so the constructor itself must have asked for the states. An enabled
    // pane means that the key is on.
    EXPECT_TRUE(panes.pane(0)->isEnabled());
    EXPECT_FALSE(panes.pane(1)->isEnabled());
    EXPECT_FALSE(panes.pane(2)->isEnabled());
    keys = {false, true, true};
    // The new states reach the panes through this call, which asks the callback again.
    panes.refresh();
    EXPECT_FALSE(panes.pane(0)->isEnabled());
    EXPECT_TRUE(panes.pane(1)->isEnabled());
    EXPECT_TRUE(panes.pane(2)->isEnabled());
}

TEST(ProgressBarGeometry, SitsFourBlanksAfterTheMessageAndTakesItsShareOfTheRest)
{
    struct Case {
        QRect pane;
        int messageWidth, blank;
        bool message;
        QRect expected;
    } cases[] = {
        // left = 100 + 4 blanks; right = 500 - 20 % of (500 - 116); margin = 20 / 10
        {QRect(0, 0, 500, 20), 100, 4, true, QRect(116, 2, 308, 16)},
        // no message: from the pane's left edge
        {QRect(0, 0, 500, 20), 100, 4, false, QRect(0, 2, 400, 16)},
        // a pane 9 pixels high has no margins
        {QRect(0, 0, 500, 9), 0, 4, false, QRect(0, 0, 400, 9)},
        // a message wider than the pane: the bar shrinks to nothing, never negative
        {QRect(0, 0, 100, 20), 200, 4, true, QRect(216, 2, 0, 16)},
    };
    // The 80 is the bar's share in percent. In the first case the rest is 500 - 116 = 384 and a
    // fifth of it is 76 in whole numbers, so the right edge is 424 and the width 308. Taking 80 %
    // of 384 directly would give 307. In the last case the left edge, 200 + 16 = 216, already lies
    // beyond the pane, hence the width 0.
    for (const Case& c : cases)
        EXPECT_EQ(CProgressBar::BarGeometry(c.pane, c.messageWidth, c.blank, 80, c.message), c.expected)
            << c.pane.width() << "x" << c.pane.height() << " message " << c.message;
}

TEST(ProgressBar, RedrawsOnlyWhenTheFilledEdgeMovesAndRestoresReady)
{
    TestApplication();
    QStatusBar status;
    status.resize(800, 24);
    CProgressBar bar;
    // Before CreateInStatusBar both calls must be harmless: SetProgress answers 0 and Reposition
    // answers false.
    EXPECT_EQ(bar.SetProgress(50), 0) << "no bar in a status bar yet";
    EXPECT_FALSE(bar.Reposition());
    ASSERT_TRUE(bar.CreateInStatusBar(&status));
    EXPECT_EQ(bar.message(), QStringLiteral("No operation on-going."));
    bar.resize(200, 16);
    // SetProgress answers the position before the call: 0 here, then 50 when the same value is set
    // again.
    EXPECT_EQ(bar.SetProgress(50), 0);
    // The count is taken after the first move to 50. The two repeats of 50 add nothing and the
    // move to 100 adds one, which gives `redraws + 1` below.
    const int redraws = bar.redrawCount();
    EXPECT_EQ(bar.SetProgress(50), 50);
    EXPECT_EQ(bar.redrawCount(), redraws) << "the same position again";
    bar.SetProgress(50);
    EXPECT_EQ(bar.percentText(), QStringLiteral("50%"));
    bar.SetProgress(100);
    EXPECT_EQ(bar.percentText(), QStringLiteral("100%"));
    EXPECT_EQ(bar.redrawCount(), redraws + 1);
    bar.RestorePane();
    EXPECT_EQ(status.currentMessage(), QStringLiteral("Ready"));
}

// A menu hovered while an operation runs shows its status tips in the pane and
// clears it as it closes: the bar's message comes back.
TEST(ProgressBar, ItsMessageOutlivesAMenusStatusTips)
{
    TestApplication();
    // A main window is needed here because QMainWindow is what turns a status tip event into a
    // status bar message; a bare QStatusBar would not. It is also declared before the bar, so the
    // bar is destroyed first.
    QMainWindow window;
    CProgressBar bar;
    ASSERT_TRUE(bar.CreateInStatusBar(window.statusBar()));
    bar.setMessage(QStringLiteral("Processing, please wait ..."));
    bar.Reposition();
    QStatusTipEvent tip(QStringLiteral("Exit the program"));
    QApplication::sendEvent(&window, &tip);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Exit the program"));
    // The braces matter: with parentheses the line would declare a function taking a function, not
    // an event. An empty tip is what Qt sends to clear the message.
    QStatusTipEvent gone{QString()};
    QApplication::sendEvent(&window, &gone);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Processing, please wait ..."));
    // RestorePane has to come before the clearing below. While the bar is in use, an emptied pane
    // gets the bar's message back, as the check above shows.
    bar.RestorePane();
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
    window.statusBar()->clearMessage();
    EXPECT_EQ(window.statusBar()->currentMessage(), QString()) << "a hidden bar leaves the pane alone";
}

TEST(ProgressBar, PaintsGreenFilledAndGreyRest)
{
    TestApplication();
    QStatusBar status;
    CProgressBar bar;
    ASSERT_TRUE(bar.CreateInStatusBar(&status));
    bar.setGeometry(0, 0, 100, 20);
    bar.SetProgress(50);
    const QImage image = bar.grab().toImage();
    // Guards the pixel reads below, whose coordinates would fall outside an empty image.
    ASSERT_GT(image.width(), 10);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0x22, 0x8B, 0x22));
    // At 50 % the right half is unfilled. The column is counted from the grabbed image's own
    // width, not from the 100 set above, so a scaled grab still hits the right end.
    EXPECT_EQ(image.pixelColor(image.width() - 3, 2), QColor(0xDC, 0xDC, 0xDC));
}

TEST(Label, GradientStripsStepFromTheFirstColourTowardsTheSecond)
{
    const auto strips = CLabel::GradientStrips(QColor(0, 0, 0), QColor(255, 0, 100), 300);
    ASSERT_EQ(strips.size(), 100u) << "at most 100 strips";
    EXPECT_EQ(strips.front(), QColor(0, 0, 0));
    // The step is held in 1/256 of a colour level: 255 * 256 / 100 = 652, times 50 is 32600, and
    // the shift by 8 gives 127. By the same sum the last strip, number 99, has 252, so the second
    // colour is approached but not reached.
    EXPECT_EQ(strips[50].red(), (255 * 256 / 100) * 50 >> 8);
    EXPECT_LT(strips.back().red(), 255);
    EXPECT_EQ(CLabel::GradientStrips(QColor(1, 2, 3), QColor(9, 9, 9), 0).size(), 1u) << "a zero width still draws";
}

TEST(Label, LinksOpenTheirTargetOrTheirTextOrNotifyTheParent)
{
    TestApplication();
    CLabel web(QStringLiteral("https://example.com/kovatron"));
    // The first flag makes a click open the target, the second makes it notify the parent. This
    // label and the mail one are only asked for their target and not clicked, so the test starts
    // no browser or mail program.
    web.SetLink(true, false);
    EXPECT_EQ(web.clickTarget(), QStringLiteral("https://example.com/kovatron")) << "no target: the text";
    web.SetLinkTarget(QStringLiteral("https://example.com/other"));
    EXPECT_EQ(web.clickTarget(), QStringLiteral("https://example.com/other"));

    CLabel mail(QStringLiteral("support@example.com"));
    mail.SetMailLink(true, false);
    // A mail link builds its target from the label's text with `mailto:` put in front.
    EXPECT_EQ(mail.clickTarget(), QStringLiteral("mailto:support@example.com"));

    CLabel notifying(QStringLiteral("file.bin"));
    // The number that linkClicked hands over comes from this dynamic property.
    notifying.setProperty("controlId", 1055);
    notifying.SetMailLink(false, true);
    int clicked = 0;
    QObject::connect(&notifying, &CLabel::linkClicked, [&](int id) { clicked = id; });
    notifying.resize(100, 20);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The press alone counts as the click; no release follows. sendEvent delivers at once, so
    // `clicked` is set when the next line reads it.
    QCoreApplication::sendEvent(&notifying, &press);
    EXPECT_EQ(clicked, 1055);
    EXPECT_TRUE(notifying.clickTarget().isEmpty()) << "the parent is told; nothing is opened";
}

TEST(Label, FlashingTextHidesOnTheBackgroundAndTransparentPaintsDirectly)
{
    TestApplication();
    CLabel label(QStringLiteral("busy"));
    label.SetTextColor(QColor(0, 0, 255));
    label.FlashText(true);
    EXPECT_TRUE(label.isFlashing());
    // Flashing begins with the hidden phase. No event loop runs between these calls, so a timer
    // gets no chance to change the phase before the checks.
    EXPECT_EQ(label.paintedTextColor(), QColor(0, 0, 0)) << "no own background: black";
    label.SetBackground(QColor(10, 20, 30));
    EXPECT_EQ(label.paintedTextColor(), QColor(10, 20, 30));
    label.FlashText(false);
    EXPECT_FALSE(label.isFlashing());
    // The label's own colour was kept during the flashing and returns when it stops.
    EXPECT_EQ(label.paintedTextColor(), QColor(0, 0, 255));

    label.resize(60, 20);
    label.grab();
    EXPECT_EQ(label.offscreenPaints(), 1);
    label.SetTransparent(true);
    label.grab();
    EXPECT_EQ(label.offscreenPaints(), 1) << "a transparent label paints without an off-screen image";
}

TEST(Label, CentreImageCentresOneLineVerticallyOnly)
{
    TestApplication();
    CLabel label(QStringLiteral("one line"));
    label.SetLayout(CLabel::Layout::LeftWrap, true);
    // The flags are worked out from the present text: SetText below changes them without another
    // SetLayout.
    EXPECT_TRUE(label.textFlags() & Qt::AlignVCenter);
    label.SetText(QStringLiteral("two\r\nlines"));
    EXPECT_FALSE(label.textFlags() & Qt::AlignVCenter);
    // The horizontal flag is set although the layout is LeftWrap, so the centring asked for in
    // SetLayout outranks the layout's left alignment.
    EXPECT_TRUE(label.textFlags() & Qt::AlignHCenter);
}

TEST(TrueColorToolBar, CutsWholeImagesAndMasksTheBottomLeftColour)
{
    TestApplication();
    CTrueColorToolBar bar(QStringLiteral("t"));
    // The width is no multiple of 48: 1047 / 48 gives 21 whole images, which take 1008 pixels, and
    // the 39 left over make no image.
    QImage strip(1047, 48, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    EXPECT_TRUE(bar.SetImageListFromBitmap(48, CTrueColorToolBar::ImageList::Normal, strip));
    EXPECT_EQ(bar.imageCount(CTrueColorToolBar::ImageList::Normal), 21);
    // A null image is refused with false. The hot list was never filled, so the previous list that
    // stays is the empty one.
    EXPECT_FALSE(bar.SetImageListFromBitmap(48, CTrueColorToolBar::ImageList::Hot, QImage()));
    EXPECT_EQ(bar.imageCount(CTrueColorToolBar::ImageList::Hot), 0) << "a failed list leaves the previous one";
    EXPECT_EQ(CTCImageList::CreateLogIcons().size(), 7);
    EXPECT_EQ(ui::MainToolbarStrip(ui::ArtState::Normal).width(), 16 * 48);
}

}  // namespace
}  // namespace kova::test
