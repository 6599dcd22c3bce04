// The record file "log.txt" and the saved log when they cannot be written (a full
// disk, a read-only folder): the operator is told in the log window which records
// are missing and why, the record file never ends in part of a line nor mixes two
// starts of the program, and the records go on once the file can be written again.
#include <QRegularExpression>

#include "ProductionTexts.h"
#include "SiteBenchFixture.h"
#include "kova/testsupport/DiskFull.h"

namespace kova::test {
namespace {

using namespace production;

class RecordFileTest : public SiteBenchFixture {
protected:
    std::vector<int> rowsContaining(const QString& part)
    {
        std::vector<int> found;
        const std::vector<QString> all = rows();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].contains(part)) found.push_back(int(i));
        return found;
    }
};

// Eight sites pass while the disk is full: the file keeps what it held, without a
// part of the run's lines, and the log window names the eight sites in a red line
// with the file and the reason. With the space back, the next batch is recorded.
TEST_F(RecordFileTest, AFullDiskDuringAnAutoBatchIsToldAndTheNextBatchIsRecorded)
{
    prepare(SiteBench(8));
    const fs::path file = view().run().recordFilePath();
    const std::string before = ReadFile(file);
    ASSERT_FALSE(before.empty());
    giveCommand(ID_AUTO_BATCH);
    finishRun();
    {
        // Room for part of the first site line: the run's lines are written in one go.
        const ScopedFileSizeLimit full(before.size() + 50);
        view().OnCommandPollTimer(ID_AUTO_BATCH);
    }
    EXPECT_EQ(view().run().passCount(), 8);
    EXPECT_EQ(ReadFile(file), before) << "no torn line";
    EXPECT_FALSE(view().run().recordGood());
    const QString missing = QStringLiteral("not in the record file");
    std::vector<int> warnings = rowsContaining(missing);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(rows()[size_t(warnings[0])],
              QStringLiteral("Error: The results of Site#1, Site#2, Site#3, Site#4, Site#5, Site#6, Site#7, Site#8 are "
                             "not in the record file: Cannot write ") +
                  QString::fromStdString(file.string()) + QStringLiteral(": File too large."))
        << rows()[size_t(warnings[0])].toStdString();
    EXPECT_EQ(log().model().rowBkColor(warnings[0]), QColor(255, 0, 0));

    runCommand(ID_AUTO_BATCH);
    EXPECT_TRUE(view().run().recordGood());
    EXPECT_EQ(rowsContaining(missing).size(), 1u) << "told once, for the run that was not recorded";
    std::vector<std::string> expected = {"USB communication = true"};
    for (const std::string& line : AutoBatchLines(-1, -1)) expected.push_back(line);
    EXPECT_EQ(recordLines(), expected);
    const std::string after = ReadFile(file);
    EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
    EXPECT_EQ(view().run().passCount(), 16);
}

// The file of an earlier start cannot be made empty (its folder read-only): the
// operator is told so, nothing of this start goes into it, and once it can be
// written it starts empty and holds this start's lines only.
TEST_F(RecordFileTest, ARecordFileThatCannotBeEmptiedAtStartIsToldAndNeverMixed)
{
    const fs::path folder = root_ / "user" / "Kovatron";
    fs::create_directories(folder);
    const fs::path file = folder / "log.txt";
    const std::string earlier = "2024-Jan-05 13:07:09\tSite#1, PASS\r\n";
    WriteFile(file, earlier);
    std::vector<QString> told;
    std::unique_ptr<RunController> run;
    {
        const ScopedReadOnlyFolder readOnly(folder);
        run = std::make_unique<RunController>();
        QObject::connect(run.get(), &RunController::logLine,
                         [&told](const QString& text, bool) { told.push_back(text); });
        EXPECT_FALSE(run->writeRecordLine(QStringLiteral("USB communication = true")));
    }
    EXPECT_EQ(ReadFile(file), earlier);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], QStringLiteral("Error: The line \"USB communication = true\" is not in the record file: Cannot "
                                      "open ") +
                           QString::fromStdString(file.string()) +
                           QStringLiteral(": Permission denied. The file holds the lines of an earlier start."))
        << told[0].toStdString();

    EXPECT_TRUE(run->writeRecordLine(QStringLiteral("USB communication = true")));
    const std::vector<std::string> lines = CrLfLines(ReadFile(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-[A-Z][a-z]{2}-\\d\\d \\d\\d:\\d\\d:\\d\\d\tUSB "
                                                  "communication = true$"))
                    .match(QString::fromStdString(lines[0]))
                    .hasMatch())
        << lines[0];
    EXPECT_EQ(told.size(), 1u);
}

}  // namespace
}  // namespace kova::test
