// Kovadesk on the default bench on the wall clock, as a user runs it: detect,
// load, Prog, Verify and Batch, each ending in its success line and none in an
// error. The bench's chip is the default one, its busy times scaled down so that
// the whole run takes seconds.
#include <QAction>
#include <algorithm>
#include <string>

#include "CommandIds.h"
#include "DeskFixture.h"
#include "kova/testsupport/ScaledBench.h"

namespace kova::test {
namespace {

using namespace desk;

class RealTimeDesk : public DeskFixture {
protected:
    RealTimeDesk() { virtualTime_.reset(); }

    // Runs a toolbar command to its end as the command timer does; the log rows it added.
    std::vector<QString> command(int id)
    {
        const int before = log().rowCount();
        frame_->action(id)->trigger();
        settle();
        view().OnCommandTimer(id);
        std::vector<QString> added;
        const std::vector<QString> all = rows();
        for (size_t i = size_t(before); i < all.size(); ++i) added.push_back(all[i]);
        return added;
    }
    void expectNoErrorRow()
    {
        for (int row = 0; row < log().rowCount(); ++row)
            EXPECT_NE(log().model().rowBkColor(row), QColor(0xFF, 0, 0)) << log().rowText(row).toStdString();
    }
    static bool has(const std::vector<QString>& lines, const QString& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool hasStart(const std::vector<QString>& lines, const QString& start)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); });
    }
};

TEST_F(RealTimeDesk, DetectLoadProgramVerifyAndBatchOnTheDefaultBench)
{
    const std::string bench = ScaledDefaultBench("0.01");
    ASSERT_FALSE(bench.empty());
    start(bench);
    detect();
    const std::u16string chosen = view().engine()->status().programmers[0].chip.TypeName;
    EXPECT_TRUE(hasRow(QStringLiteral("Current Type: ") + QString::fromStdU16String(chosen)));

    std::vector<uint8_t> image(0x40000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 9));
    loadImage(writeFile("image.bin", image));
    EXPECT_TRUE(anyRowContains(QStringLiteral("image.bin Loaded.")));

    const auto programmed = command(ID_PROGRAM);
    EXPECT_TRUE(has(programmed, QStringLiteral("Programming OK."))) << programmed.back().toStdString();
    EXPECT_TRUE(hasStart(programmed, QStringLiteral("Operation completed.")));
    std::vector<uint8_t> content = programmer().chipContent(0);
    content.resize(image.size());
    EXPECT_TRUE(content == image);

    const auto verified = command(ID_VERIFY);
    EXPECT_TRUE(hasStart(verified, QStringLiteral("Verify OK."))) << verified.back().toStdString();

    // The batch that replaces the chip content (the shipped preferences select no step).
    ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
        c.Batch_SelectedOption = 2;
        c.Batch_EngbleWithoutErase = false;
    }));
    const auto batch = command(ID_AUTO);
    EXPECT_TRUE(has(batch, QStringLiteral("A whole chip erased"))) << batch.back().toStdString();
    EXPECT_TRUE(hasStart(batch, QStringLiteral("Operation completed.")));
    EXPECT_TRUE(view().engine()->status().result);
    content = programmer().chipContent(0);
    content.resize(image.size());
    EXPECT_TRUE(content == image);
    expectNoErrorRow();
}

}  // namespace
}  // namespace kova::test
