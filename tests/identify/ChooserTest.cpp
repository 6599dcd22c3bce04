// Choosing among several records with one ID: what the program takes after a
// detection, with a recorded chooser and without any, and a whole detection on the
// shipped database whose bench names a shipped chip.
#include "ChipChooser.h"
#include "IdentifyFixture.h"
#include "kova/testsupport/ChipRecords.h"

namespace kova::test {
namespace {

// The calls run first with no chooser installed and then with a recording one, so the same
// candidate list shows both the default and the answered choice.
TEST(ChooseDetectedChip, NoneOneOrTheChoice)
{
    EXPECT_FALSE(ChooseDetectedChip({}));
    EXPECT_EQ(ChooseDetectedChip({NamedRecord(u"W25Q16JV")})->TypeName, u"W25Q16JV");

    // Without a chooser: the line the dialog preselects (the first in sorted order).
    const std::vector<memory::memory_id> candidates = {NamedRecord(u"w25q16jv-IQ"), NamedRecord(u"W25Q16BV"),
                                                       NamedRecord(u"W25Q16DV")};
    // The expected record is second in the list, so taking the first candidate as supplied would
    // fail here. Sorted, the lines run BV, DV, jv-IQ.
    EXPECT_EQ(ChooseDetectedChip(candidates)->TypeName, u"W25Q16BV");

    RecordingChipChooser chooser;
    // Declared after the chooser, so it is destroyed first and the installed chooser never
    // dangles.
    ScopedChipChooser scope(&chooser);
    chooser.queueAnswer(u"W25Q16JV-IQ");
    EXPECT_EQ(ChooseDetectedChip(candidates)->TypeName, u"w25q16jv-IQ") << "lines match without regard to case";
    // The single queued answer was used up by the call before, so this one falls back to the
    // default.
    EXPECT_EQ(ChooseDetectedChip(candidates)->TypeName, u"W25Q16BV") << "no answer queued: the preselected line";
    ASSERT_EQ(chooser.shownNames().size(), 2u);
    EXPECT_EQ(chooser.shownNames()[0], (std::vector<std::u16string>{u"W25Q16BV", u"W25Q16DV", u"w25q16jv-IQ"}));
    EXPECT_FALSE(ChooseDetectedChip({NamedRecord(u"ONLY")}).value().TypeName.empty());
    EXPECT_EQ(chooser.shownNames().size(), 2u) << "one match needs no choice";
}

TEST(ChooseDetectedChip, EqualNamesGiveTheLastCandidate)
{
    // The names are equal, so the sizes 1 and 2 are what tells the two records apart in the
    // result.
    const std::vector<memory::memory_id> candidates = {NamedRecord(u"MX25L6405", 1), NamedRecord(u"MX25L6405", 2)};
    EXPECT_EQ(CandidateForLine(candidates, u"mx25l6405")->ChipSizeInByte, 2u);
    EXPECT_FALSE(CandidateForLine(candidates, u"OTHER"));
}

class ShippedDatabase : public IdentifyFixture {};

TEST_F(ShippedDatabase, ABenchNamesAnyShippedChip)
{
    useShippedDatabase();
    emu::BenchError error;
    // Without a resolver only built-in type names load, which makes the failure below independent
    // of tests that ran earlier.
    emu::SetChipResolver(nullptr);
    EXPECT_FALSE(emu::Emulator::instance().loadText("[programmer]\nmodel = Zell\n[chip socket]\ntype = MX25L6406E\n",
                                                    &error))
        << "not a built-in chip";

    // Has to precede the bench load, because chip type names are resolved while the bench text is
    // read.
    startup::ResolveEmulatedChipsFromDatabase();
    loadProgrammer("Zell", Chip("socket", "W25Q128JV-IQ"));
    makeEngine(Context::STARTUP_APPLI_TQ_1);
    std::vector<memory::memory_id> found;
    ASSERT_TRUE(engine_->readIds(found));
    const auto names = TypeNames(found);
    EXPECT_EQ(names.size(), 3u) << "three parts answer EF 40 18";
    EXPECT_NE(std::find(names.begin(), names.end(), u"W25Q128JV-IQ"), names.end());

    RecordingChipChooser chooser;
    ScopedChipChooser scope(&chooser);
    chooser.queueAnswer(u"W25Q128JV-IQ");
    EXPECT_EQ(ChooseDetectedChip(found)->TypeName, u"W25Q128JV-IQ");
    // The engine started on application memory 1, so this value shows that detection moved the
    // target to where the chip answered.
    EXPECT_EQ(engine_->get_context().targetFlash[0], Context::STARTUP_SOCKET);
}

}  // namespace
}  // namespace kova::test
