// The manual chip selection on a small chip database: the chip-type combo per
// model, the manufacturer and memory lists, the NOR-then-NAND search with its
// effect on the engine's chip-list class, and the default record.
#include <QComboBox>
#include <QListWidget>

#include "DialogsFixture.h"
#include "ManualDetection.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using namespace desk;

// Works the manual selection dialog as a user would and checks the record it yields and the chip
// class it leaves in the engine. A test selects a programmer model first, because the dialog's
// lists depend on it, then builds CManualDetection. Clicking a manufacturer row refills the memory
// list, and FindChipByName looks up the current memory row and sets the engine's chipListIsNor to
// the class it ended in. The expected lists are exact, so they are tied to the chips in the
// fixture's database and change with it.
class ChipSelection : public DialogsFixture {
protected:
    static QStringList Items(const QListWidget& list)
    {
        QStringList items;
        for (int i = 0; i < list.count(); ++i) items << list.item(i)->text();
        return items;
    }
    static QStringList Rows(const CMyList& list)
    {
        QStringList rows;
        for (int i = 0; i < list.rows(); ++i) rows << list.rowText(i);
        return rows;
    }
    // The match is case-sensitive and gives -1 when no row has the text. Tests pass that straight
    // to OnManufacturerClicked, so a misspelled maker shows up as an empty memory list, not as a
    // failure here.
    static int RowOf(const CMyList& list, const QString& text)
    {
        for (int i = 0; i < list.rows(); ++i)
            if (list.rowText(i) == text) return i;
        return -1;
    }
};

TEST_F(ChipSelection, TheChipTypeComboOffersNandOnlyToAQuor)
{
    for (const std::u16string model : {u"Varn", u"Zell", u"ZellPlus"}) {
        useModel(model);
        CManualDetection dialog({}, engine_);
        EXPECT_EQ(dialog.chipType()->count(), 1);
        EXPECT_EQ(dialog.chipType()->itemText(0), QStringLiteral("SPI NOR"));
    }
    useModel(u"Quor");
    // Set before the dialog is built, because the dialog takes its initial chip type, and with it
    // the makers listed, from the engine.
    engine_.setChipListIsNor(false);
    CManualDetection dialog({}, engine_);
    ASSERT_EQ(dialog.chipType()->count(), 2);
    EXPECT_EQ(dialog.chipType()->itemText(1), QStringLiteral("SPI NAND"));
    EXPECT_EQ(dialog.chipType()->currentIndex(), 1) << "the engine lists NAND chips";
    EXPECT_EQ(Rows(*dialog.manufacturers()),
              (QStringList{"<Auto Detected Type(s)>", "<All>", "Micron", "Winbond"}));
}

TEST_F(ChipSelection, ListsDetectedChipsFirstThenByManufacturer)
{
    useModel(u"Zell");
    // The detected chips are deliberately not in name order: the list under the first row keeps
    // the order given, while the lists under the other rows are sorted by type name.
    const std::vector<memory::memory_id> detected = {Record("W25Q64JV", 0xEF4017), Record("AT25SF081", 0x1F8501)};
    CManualDetection dialog(detected, engine_);
    // Manufacturers in the order of their first chip by type name (ignoring case).
    EXPECT_EQ(Rows(*dialog.manufacturers()),
              (QStringList{"<Auto Detected Type(s)>", "<All>", "Adesto", "Macronix", "SST", "Winbond"}));
    const QTreeWidgetItem* first = dialog.manufacturers()->topLevelItem(0);
    EXPECT_EQ(first->foreground(0).color(), QColor(200, 0, 0));
    EXPECT_TRUE(first->font(0).bold());
    EXPECT_FALSE(dialog.manufacturers()->topLevelItem(1)->font(0).bold());
    EXPECT_EQ(Items(*dialog.memoryList()), (QStringList{"W25Q64JV", "AT25SF081"}));
    EXPECT_EQ(dialog.memoryList()->currentRow(), 0);

    dialog.OnManufacturerClicked(RowOf(*dialog.manufacturers(), "<All>"));
    EXPECT_EQ(Items(*dialog.memoryList()),
              (QStringList{"AT25SF081", "MX25L6406E", "mx25l6406e", "SST25VF016B", "W25Q64JV"}))
        << "every chip the Zell serves, by type name";
    // The IDs run parallel to the rows of the memory list. That is what separates rows 1 and 2,
    // whose names differ only in case: 0xC22017 and 0xC22018.
    EXPECT_EQ(dialog.jedecIds(), (std::vector<uint32_t>{0x1F8501, 0xC22017, 0xC22018, 0xBF2541, 0xEF4017}));
    // The lower-case name is not found, so this is a click on row -1. The list held five chips
    // before, so an empty one shows that it was cleared and not just left alone.
    dialog.OnManufacturerClicked(RowOf(*dialog.manufacturers(), "macronix"));
    EXPECT_TRUE(Items(*dialog.memoryList()).isEmpty()) << "no row of that text";
    dialog.OnManufacturerClicked(RowOf(*dialog.manufacturers(), "Macronix"));
    EXPECT_EQ(Items(*dialog.memoryList()), (QStringList{"MX25L6406E", "mx25l6406e"}));
    dialog.OnManufacturerClicked(0);
    EXPECT_EQ(Items(*dialog.memoryList()), (QStringList{"W25Q64JV", "AT25SF081"}));
    dialog.OnManufacturerClicked(-1);
    EXPECT_TRUE(Items(*dialog.memoryList()).isEmpty()) << "a click beside the rows";

    // The click before emptied the list; it is filled again so that the window check sees the
    // dialog with contents.
    dialog.OnManufacturerClicked(RowOf(*dialog.manufacturers(), "<All>"));
    ExpectWholeWindow(dialog, QStringLiteral("kovadesk-chip-selection"));
}

TEST_F(ChipSelection, TheSelectedRowsIdPicksAmongChipsOfOneName)
{
    useModel(u"Zell");
    CManualDetection dialog({}, engine_);
    dialog.OnManufacturerClicked(RowOf(*dialog.manufacturers(), "Macronix"));
    // A lookup by name that ignores case could stop at "MX25L6406E" and return 0xC22017; the ID of
    // row 1 has to decide.
    dialog.memoryList()->setCurrentRow(1);  // "mx25l6406e", 0xC22018
    dialog.FindChipByName();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetSelectedChip().JedecDeviceID, 0xC22018u);
    EXPECT_TRUE(engine_.status().chipListIsNor);
}

TEST_F(ChipSelection, ANandChipDetectedWhileNorShowsIsFoundInTheSecondSearch)
{
    useModel(u"Quor");
    const std::vector<memory::memory_id> detected = {Record("W25N01GV", 0xEFAA21)};
    CManualDetection dialog(detected, engine_);
    EXPECT_EQ(dialog.chipType()->currentIndex(), 0);
    // No row is picked first, so the lookup uses the detected chip, the only line. The NOR chips
    // hold no W25N01GV, so the search goes on to the NAND chips and leaves the engine on that
    // class.
    dialog.FindChipByName();
    const memory::memory_id chosen = dialog.GetSelectedChip();
    EXPECT_EQ(chosen.TypeName, u"W25N01GV");
    EXPECT_EQ(chosen.ICType, u"SPI_NAND");
    EXPECT_FALSE(engine_.status().chipListIsNor) << "the class the chip was found in";
}

TEST_F(ChipSelection, NotRecognizedGivesTheDefaultRecordAndNandLists)
{
    useModel(u"Zell");
    CManualDetection dialog({}, engine_);
    // The placeholder is a line without an entry in jedecIds, so row 0 exists here while index 0
    // of the IDs does not.
    EXPECT_EQ(Items(*dialog.memoryList()), QStringList{"<Not Recognized>"});
    EXPECT_TRUE(dialog.jedecIds().empty());
    dialog.memoryList()->setCurrentRow(0);
    dialog.FindChipByName();
    EXPECT_EQ(dialog.chosenIndex(), -1);
    const memory::memory_id chosen = dialog.GetSelectedChip();
    EXPECT_TRUE(chosen.TypeName.empty());
    EXPECT_EQ(chosen.ChipSizeInByte, memory::memory_id{}.ChipSizeInByte);
    // Both searches miss, and the engine stays on the class tried last, even though a Zell is
    // offered no NAND type.
    EXPECT_FALSE(engine_.status().chipListIsNor) << "cleared when nothing matched";
}

TEST_F(ChipSelection, ChangingTheTypeTwiceListsEachChipOnce)
{
    useModel(u"Quor");
    CManualDetection dialog({}, engine_);
    // Each change of type refills both lists. If a refill added to the old rows, going to NAND and
    // back would list the NOR chips twice.
    dialog.chipType()->setCurrentIndex(1);
    EXPECT_FALSE(engine_.status().chipListIsNor);
    EXPECT_EQ(Rows(*dialog.manufacturers()), (QStringList{"<Auto Detected Type(s)>", "<All>", "Micron", "Winbond"}));
    dialog.chipType()->setCurrentIndex(0);
    EXPECT_TRUE(engine_.status().chipListIsNor);
    dialog.OnManufacturerClicked(RowOf(*dialog.manufacturers(), "<All>"));
    // ZQ128 appears for the Quor but not among the Zell's chips in the test above, so the same
    // database gives each model its own list.
    EXPECT_EQ(Items(*dialog.memoryList()),
              (QStringList{"AT25SF081", "MX25L6406E", "mx25l6406e", "SST25VF016B", "W25Q64JV", "ZQ128"}));
    EXPECT_EQ(Rows(*dialog.manufacturers()).size(), 7) << "two fixed rows and five makers";
}

TEST_F(ChipSelection, AnUnreadableDatabaseLeavesUsableEmptyLists)
{
    // The file must be gone before the model is selected and the dialog built, so that neither
    // gets to read it.
    std::filesystem::remove(scratch_ / "common" / "ChipInfoDb.kovacfg");
    useModel(u"Zell");
    CManualDetection dialog({}, engine_);
    EXPECT_EQ(Rows(*dialog.manufacturers()), (QStringList{"<Auto Detected Type(s)>", "<All>"}));
    dialog.OnManufacturerClicked(1);
    EXPECT_EQ(dialog.memoryList()->count(), 0);
    // The memory list has no current row at this point; the lookup has to cope with that and give
    // the default record.
    dialog.FindChipByName();
    EXPECT_TRUE(dialog.GetSelectedChip().TypeName.empty());
}

TEST_F(ChipSelection, TheProgramsSelectionReturnsNothingOnCancel)
{
    useModel(u"Zell");
    auto dialogs = MakeDeskDialogs();
    std::optional<memory::memory_id> chosen;
    {
        // While it is in scope, the runner's function answers the modal dialog and its return
        // value stands for the dialog's result. The braces end this runner before the next one is
        // installed.
        ScopedModalRunner runner([](QDialog&) { return int(QDialog::Rejected); });
        chosen = dialogs->chooseChip(nullptr, engine_, {});
    }
    EXPECT_FALSE(chosen);
    {
        ScopedModalRunner runner([](QDialog& d) {
            // The cast is to a reference, so a dialog of another class would throw std::bad_cast
            // instead of passing unnoticed.
            auto& dialog = dynamic_cast<CManualDetection&>(d);
            dialog.OnManufacturerClicked(1);
            // Row 1 of the makers is "<All>", which lists five chips for a Zell, so row 4 is the
            // last one, W25Q64JV.
            dialog.memoryList()->setCurrentRow(4);
            dialog.FindChipByName();
            return dialog.result();
        });
        chosen = dialogs->chooseChip(nullptr, engine_, {});
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->TypeName, u"W25Q64JV");
}

}  // namespace
}  // namespace kova::test
