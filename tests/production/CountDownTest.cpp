// The count-down dialog through the view's "Reload Count Down " button: the texts it
// sets, the counts it refuses.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "CountDownDialog.h"
#include "ProductionFixture.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using namespace production;

// Drives the count-down dialog the way a user would and reads the result back from the view's two
// labels. reload() puts a callback in onDialog_ and clicks the button; the click hands the opened
// dialog to that callback, which types, closes it and notes the outcome. Tests that use reload()
// call startFake(1) first, while the last one builds the dialog on its own.
class CountDownTest : public ProductionFixture {
protected:
    // Types `text` into the dialog and presses OK (or Cancel); answers whether it
    // closed. A refused text leaves the dialog open and the view's texts as they
    // were (checked there); the user then cancels.
    bool reload(const QString& text, bool ok = true)
    {
        // Set only on the OK path, so a cancelled dialog also answers false.
        bool closed = false;
        const QString shown = labelText(1192), remains = labelText(1146);
        onDialog_ = [&](QDialog& dialog) {
            auto& countDown = dynamic_cast<CDlgCountDown&>(dialog);
            countDown.edit()->setText(text);
            if (!ok) {
                countDown.reject();
                return int(QDialog::Rejected);
            }
            countDown.accept();
            // A QDialog's result starts as Rejected, so a text that accept() refuses leaves closed
            // at false.
            closed = countDown.result() == QDialog::Accepted;
            if (!closed) {
                EXPECT_EQ(labelText(1192), shown) << text.toStdString();
                EXPECT_EQ(labelText(1146), remains) << text.toStdString();
                return int(QDialog::Rejected);
            }
            return int(QDialog::Accepted);
        };
        view().button(1189)->click();
        // The callback holds references to this call's locals, which would dangle after the
        // return.
        onDialog_ = nullptr;
        return closed;
    }
};

TEST_F(CountDownTest, CountsTextsAndRefusals)
{
    startFake(1);
    // Label 1192 keeps the text as typed while 1146 shows the parsed number, so "007" gives "7 of
    // 7". 2147483648 is one more than a 32-bit int holds. The largest accepted count stands last
    // because the check after the loop reads it.
    struct Case {
        const char* typed;
        bool accepted;
        const char* shown;
        const char* remains;
    } cases[] = {{"007", true, "007", "7 of 7"},
                 {"0", true, "0", "0 of 0"},
                 {"12a", false, "", ""},
                 {"-1", false, "", ""},
                 {" 5", false, "", ""},
                 {"2147483648", false, "", ""},
                 {"2147483647", true, "2147483647", "2147483647 of 2147483647"}};
    for (const Case& c : cases) {
        // Emptied for each case, so a refusal must give exactly one message and an accepted text
        // none.
        prompt_.clear();
        EXPECT_EQ(reload(QString::fromLatin1(c.typed)), c.accepted) << c.typed;
        EXPECT_EQ(prompt_.texts(), c.accepted ? std::vector<std::u16string>{}
                                              : std::vector<std::u16string>{u"Invalid number!"});
        if (!c.accepted) continue;
        EXPECT_EQ(labelText(1192), QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(labelText(1146), QString::fromLatin1(c.remains)) << c.typed;
    }
    EXPECT_EQ(view().run().countDownRemaining(), 2147483647);
}

TEST_F(CountDownTest, EmptyOrCancelSwitchesItOffAndKeepsTheCounts)
{
    startFake(1);
    reload(QStringLiteral("25"));
    reload(QString(), false);
    EXPECT_EQ(labelText(1192), QStringLiteral("Disabled"));
    EXPECT_EQ(labelText(1146), QStringLiteral("0 of 0"));
    // Cancel changes the labels only: the run still holds the 25 set before.
    EXPECT_EQ(view().run().countDownRemaining(), 25);
    reload(QStringLiteral("3"));
    // An empty text with OK is accepted, not refused as an invalid number.
    EXPECT_TRUE(reload(QString()));
    EXPECT_EQ(labelText(1192), QStringLiteral("Disabled"));
}

TEST_F(CountDownTest, LettersBecomeCapitalsAndTheWindowIsWhole)
{
    TestApplication();
    CDlgCountDown dialog;
    dialog.edit()->setFocus();
    // Sends real key events, where reload() sets the text directly.
    QTest::keyClicks(dialog.edit(), QStringLiteral("12a"));
    EXPECT_EQ(dialog.edit()->text(), QStringLiteral("12A"));
    ExpectWholeWindow(dialog, QStringLiteral("kvproduction-count-down"));
}

}  // namespace
}  // namespace kova::test
