// The information panels: the number texts, the supply, clock and I/O-mode texts
// (with the I/O mode's reset), the chip and file rows, the update region and the
// reset, on a context and status the test fills.
#include <QGroupBox>

#include "DeskFixture.h"
#include "InfoPanels.h"
#include "Label.h"
#include "kova/testsupport/LayoutCheck.h"

namespace kova::test {
namespace {

using namespace desk;

TEST(PanelTexts, HexAndDecimalFormatters)
{
    // The second argument asks for 0 to be shown as an empty text; without it 0 becomes 0x00.
    EXPECT_EQ(FormatHexByteText(0xC2, true), QStringLiteral("0xc2"));
    EXPECT_EQ(FormatHexByteText(0x5, true), QStringLiteral("0x05"));
    EXPECT_EQ(FormatHexByteText(0, true), QString());
    EXPECT_EQ(FormatHexByteText(0, false), QStringLiteral("0x00"));
    // Two digits are the least, not the most: a larger value is shown whole and not cut to a byte.
    EXPECT_EQ(FormatHexByteText(0x10000, true), QStringLiteral("0x10000"));
    EXPECT_EQ(FormatHex6Text(0x2017), QStringLiteral("0x002017"));
    EXPECT_EQ(FormatHex6Text(0xC22017), QStringLiteral("0xc22017"));
    EXPECT_EQ(FormatHex6Text(0), QString());
    // The eight-digit form uses capital letters, unlike the two- and six-digit ones, and shows 0
    // as empty without being asked.
    EXPECT_EQ(FormatHex8Text(0xabc), QStringLiteral("0x00000ABC"));
    EXPECT_EQ(FormatHex8Text(0), QString());
    EXPECT_EQ(DecimalOrEmpty(0), QString());
    EXPECT_EQ(DecimalOrEmpty(16384), QStringLiteral("16384"));
}

TEST(PanelTexts, SuppliesAndClock)
{
    Context::CPowerContext p;
    // Codes 16 to 19 name fixed voltages and ignore the adjustable flag. Larger codes are
    // millivolts and count only with the flag: 3300 is 3.3V with it and unspecified without. 1100
    // is unspecified even with the flag, while 4500 still reads 4.5V.
    struct VccCase {
        int code;
        bool adjustable, on;
        const char* text;
    } vcc[] = {{16, false, true, "3.5V / ON"},          {17, false, false, "2.5V / OFF"},
               {18, true, true, "1.8V / ON"},           {19, false, true, "1.2V / ON"},
               {3300, true, true, "3.3V / ON"},         {3300, false, true, "unspecified / ON"},
               {1100, true, false, "unspecified / OFF"}, {4500, true, false, "4.5V / OFF"}};
    for (const VccCase& c : vcc) {
        p.Misc_Vcc = c.code;
        p.Misc_ApplyAdjVcc = c.adjustable;
        EXPECT_EQ(FormatVccStatusText(p, c.on), QString::fromLatin1(c.text)) << c.code;
    }
    // With Misc_ApplyVpp off the code does not matter: 1 would otherwise read as 12V.
    p.Misc_ApplyVpp = false;
    p.vppCode = 1;
    EXPECT_EQ(FormatVppStatusText(p, true), QStringLiteral("Not Applicable"));
    p.Misc_ApplyVpp = true;
    const std::pair<int, const char*> vpp[] = {{1, "12V / ON"}, {2, "9V / ON"}, {50, "5V / ON"},
                                               {60, "6V / ON"}, {74, "7V / ON"}, {255, "VCC / ON"}};
    for (auto [code, text] : vpp) {
        p.vppCode = code;
        EXPECT_EQ(FormatVppStatusText(p, true), QString::fromLatin1(text));
    }
    // The loop's last pass left vppCode at 255, so the text is still VCC, now switched off.
    EXPECT_EQ(FormatVppStatusText(p, false), QStringLiteral("VCC / OFF"));

    // Each row holds the clock code, the text for Varn and the text for the other models. Code 9
    // lies outside the 0 to 7 listed and falls back to 12 MHz.
    const std::tuple<int, const char*, const char*> clocks[] = {
        {0, "24 MHz", "25 MHz"}, {1, "8 MHz", "6 MHz"},     {2, "12 MHz", "12 MHz"},   {3, "3 MHz", "4 MHz"},
        {4, "2.18 MHz", "2 MHz"}, {5, "1.5 MHz", "1 MHz"}, {6, "750 KHz", "800 KHz"}, {7, "375 KHz", "400 KHz"},
        {9, "12 MHz", "12 MHz"}};
    for (auto [code, varn, other] : clocks) {
        EXPECT_EQ(FormatSpiClockText(code, true), QString::fromLatin1(varn)) << code;
        EXPECT_EQ(FormatSpiClockText(code, false), QString::fromLatin1(other)) << code;
    }
}

TEST(PanelTexts, IoModeFollowsTheProgrammerAndTheChipsMethodAndResetsWhatTheChipLacks)
{
    struct Case {
        const char* model;  // Zell, Quor, Varn
        int mode;
        const char* method;
        int target;
        const char* text;
        // Program_IOMode after the call: 0 where the chip's method lacks the mode that was set,
        // otherwise unchanged.
        int modeAfter;
    } cases[] = {
        {"Zell", 3, "SPDD_RSW", 0, "Dual IO", 3},   {"Zell", 3, "SPSD_RSW", 0, "Single IO", 0},
        {"Zell", 3, "SPQD_RSW", 0, "Quad IO", 3},   {"Zell", 3, "QPQD", 3, "Dual IO", 3},  // socket: no quad
        {"Quor", 1, "DPDD_RSW", 0, "Dual IO", 1},   {"Quor", 2, "SPSD", 0, "Single IO", 0},
        {"Quor", 136, "SPSD_RSWOW", 0, "Octal IO", 136}, {"Quor", 137, "SPQD_RSW", 0, "Single IO", 0},
        {"Zell", 5, "SPQD", 0, "Single IO", 5},     {"Zell", 3, "", 0, "Single IO", 3},  // no piece: unchanged
        {"Varn", 3, "SPQD_RSW", 0, "Single IO", 3},
    };
    for (const Case& c : cases) {
        // A new context for each case, because FormatIoModeText may change the mode in the context
        // it is given and would carry that into the next case.
        auto ctx = std::make_unique<Context::CKovaContext>();
        const std::string model = c.model;
        ctx->board[0].Is_Zell = model == "Zell";
        ctx->board[0].Is_Quor = model == "Quor";
        ctx->board[0].Is_Varn = model == "Varn";
        ctx->chip.Program_IOMode = c.mode;
        // Target 3 is the socket, which has no quad lines: with mode 3 and the method QPQD a Zell
        // shows Dual IO there and keeps its mode.
        ctx->targetFlash[0] = c.target;
        memory::memory_id chip;
        chip.ProgramIOMethod = QString::fromLatin1(c.method).toStdU16String();
        EXPECT_EQ(FormatIoModeText(*ctx, chip), QString::fromLatin1(c.text)) << c.model << " " << c.method;
        // The formatter has a side effect. For a Quor in mode 137 the method SPQD_RSW offers no
        // match, so the text is Single IO and the mode drops to 0. A Zell in mode 5 or with an
        // empty method also reads Single IO, but its mode stays.
        EXPECT_EQ(ctx->chip.Program_IOMode, c.modeAfter) << c.model << " " << c.method;
    }
}

TEST(PanelTexts, ChipSizesAndPartialStart)
{
    memory::memory_id nand;
    nand.PageSizeInByte = 2048;
    nand.SpareSizeInByte = 64;
    nand.BlockSizeInByte = 131072;
    // The spare area counts as part of the page: 2048 + 64 = 2112.
    EXPECT_EQ(PageSizeText(nand, true), QStringLiteral("2112"));
    // The block has 131072 / 2048 = 64 pages, and 64 * 2112 = 135168 with their spare areas. This
    // division is why a page size of 0 needs the check below.
    EXPECT_EQ(SectorSizeText(nand, true), QStringLiteral("135168"));
    nand.PageSizeInByte = 0;  // no division by a page size of 0
    EXPECT_EQ(PageSizeText(nand, true), QString());
    EXPECT_EQ(SectorSizeText(nand, true), QString());
    memory::memory_id nor;
    nor.PageSizeInByte = 256;
    nor.SectorSizeInByte = 4096;
    // Without the NAND flag the sizes are shown as stored, with no spare area added.
    EXPECT_EQ(PageSizeText(nor, false), QStringLiteral("256"));
    EXPECT_EQ(SectorSizeText(nor, false), QStringLiteral("4096"));

    auto ctx = std::make_unique<Context::CKovaContext>();
    ctx->Batch_SelectedOption = 3;
    ctx->Batch_ProgramToEnd = true;
    ctx->Batch_CustomizedAddrEnd = 0x100000;
    ctx->Batch_CustomizedAddrFrom = 0x2000;
    // Programming to the end places the image so that it finishes at the end address: 0x100000 -
    // 0x1000 = 0xff000. The start address 0x2000 is ignored until the flag is cleared.
    EXPECT_EQ(PartialUpdateStart(*ctx, 0x1000), 0xff000u);
    ctx->Batch_ProgramToEnd = false;
    EXPECT_EQ(PartialUpdateStart(*ctx, 0x1000), 0x2000u);
}

class Panels : public ::testing::Test {
protected:
    // Finds a value by its label's number; the checks below use the same numbers.
    QString text(int id) { return panels_.label(id)->text(); }
    // The comma expression runs TestApplication and then stores true. Members are initialised in
    // the order they are declared, so this one must stay above panels_: Qt cannot create a widget
    // before the application object exists.
    bool app_ = (TestApplication(), true);  // before the panels
    std::unique_ptr<Context::CKovaContext> ctx_ = std::make_unique<Context::CKovaContext>();
    engine::EngineStatus status_;
    InfoPanels panels_;
};

TEST_F(Panels, UpdateInfoFillsEveryGroupAndTheFileRows)
{
    engine::ProgrammerStatus p;
    p.programmerType = u"Zell";
    p.firmwareVersion = u"7.2.8";
    p.fpgaVersion = u"1.3";
    p.hardwareVersion = u"B";
    p.chip.TypeName = u"MX25L1606E";
    p.chip.Manufacturer = u"Macronix";
    p.chip.ManufactureUrl = u"www.macronix.com";
    p.chip.ManufactureID = 0xC2;
    p.chip.JedecDeviceID = 0x2017;
    p.chip.ChipSizeInByte = 2 * 1024 * 1024;
    p.chip.Voltage = u"3.3";
    p.chip.PageSizeInByte = 256;
    p.chip.SectorSizeInByte = 4096;
    p.chip.ProgramIOMethod = u"SPQD_RSW";
    status_.programmers = {p};
    status_.vccOn = true;
    // The status, not the context, tells the panels that an image is loaded. The end of this test
    // clears this name alone and the file rows go empty.
    status_.image.fileName = u"image.bin";
    ctx_->board[0].Is_Zell = true;
    ctx_->chip.Program_IOMode = 3;
    ctx_->chip.SPIClock = 0;
    ctx_->power.Misc_Vcc = 16;
    // The file row shows only the last part of the path, so backslashes must count as separators
    // on Linux too.
    ctx_->file.CurrentFileInBuffer = u"C:\\images\\image.bin";
    ctx_->file.size = 0x10000;
    ctx_->file.checksum = 0x7F8000;
    ctx_->file.checksumChipSize = 0x1FF8000;
    ctx_->file.crc32 = 0xDEADBEEF;
    ctx_->file.crc32ChipSize = 0x1234;
    panels_.UpdateInfo(status_, *ctx_);
    // The file rows are a second step with their own input, built from the context by
    // FileRowsFromContext.
    panels_.UpdateFileInfo(FileRowsFromContext(*ctx_));

    // Some values are converted on the way: 2 * 1024 * 1024 bytes show as 2048, supply code 16
    // with the supply on as 3.5V / ON, and clock code 0 as 25 MHz because the model is not Varn.
    // The VPP row is not applicable, since the test does not switch it on.
    const std::pair<int, const char*> expected[] = {
        {1131, "MX25L1606E"}, {1137, "Macronix"}, {1138, "www.macronix.com"}, {1132, "2048"},
        {1140, "0xc2"},       {1141, "0x002017"}, {1305, "3.3"},              {1306, "256"},
        {1304, "Sector Size(B)"}, {1307, "4096"}, {1144, "Zell"},             {1024, "7.2.8"},
        {1294, "1.3"},        {1293, "B"},        {1148, "3.5V / ON"},        {1150, "Not Applicable"},
        {1205, "25 MHz"},     {1235, "Quad IO"},  {1055, "image.bin"},        {1121, "0x10000"},
        {1056, "0x007F8000"}, {1057, "0x01FF8000"}, {1135, "0xDEADBEEF"},     {1145, "0x00001234"},
        {1134, "CRC32 Checksum(file size):"}, {1142, "CRC32 Checksum(chip size):"}};
    for (auto [id, value] : expected) EXPECT_EQ(text(id), QString::fromUtf8(value)) << id;
    // The text depends on the machine that runs the test, so it is only required not to be empty.
    EXPECT_FALSE(text(1267).isEmpty()) << "the system's name";
    // The URL label holds its text, as the table above checks, and is hidden all the same.
    // isHidden is asked because the panels were not shown yet, and isVisible would be false for
    // every label.
    EXPECT_TRUE(panels_.label(1138)->isHidden() && panels_.label(1126)->isHidden()) << "the URL row stays hidden";
    EXPECT_TRUE(panels_.label(1139)->isHidden() && panels_.label(1136)->isHidden());
    EXPECT_FALSE(panels_.label(1135)->isHidden());
    EXPECT_EQ(panels_.label(1124)->textColor(), QColor(0xFF, 0x45, 0)) << "full chip is active";
    EXPECT_EQ(panels_.label(1127)->textColor(), QColor(0x7F, 0x7F, 0x7F));
    // The marker has no state to ask for; its height beside a label tells which region it points
    // to.
    EXPECT_EQ(panels_.marker()->y(), panels_.label(1124)->y());
    EXPECT_EQ(panels_.group(1019)->objectName(), QStringLiteral("1019"));
    panels_.setFixedWidth(340);  // as the view holds them
    ExpectWholeWindow(panels_, QStringLiteral("kovadesk-panels"));

    // An image not loaded: the file rows are emptied.
    status_.image.fileName.clear();
    // The context still holds the name, size and checksums, so the rows are emptied because of the
    // status alone.
    panels_.UpdateInfo(status_, *ctx_);
    EXPECT_EQ(text(1055), QString());
    EXPECT_EQ(text(1056), QString());
}

TEST_F(Panels, NandRowsUseTheFirstImageOrThePartitionTable)
{
    status_.programmers.resize(1);
    // A reference into the vector: it would dangle if the programmers were resized again.
    memory::memory_id& chip = status_.programmers[0].chip;
    chip.PageSizeInByte = 2048;
    chip.SpareSizeInByte = 64;
    chip.BlockSizeInByte = 131072;
    ctx_->is_NandChip = true;
    // The lists run in parallel, one entry for each image. The second entries all differ from the
    // first, so a row taken from the wrong image would show.
    ctx_->file.nand_imageNames = {u"/data/first.bin", u"/data/second.bin"};
    ctx_->file.nand_partitionFile = u"/data/table.csv";
    ctx_->file.nand_size = {0x20000, 0x40000};
    ctx_->file.nand_checksum = {0x11, 0x22};
    ctx_->file.nand_checksumPadded = {0x33, 0x44};
    ctx_->file.nand_crc32 = {0x55, 0x66};
    ctx_->file.nand_crc32Padded = {0x77, 0x88};
    panels_.UpdateInfo(status_, *ctx_);
    EXPECT_EQ(text(1306), QStringLiteral("2112"));
    EXPECT_EQ(text(1304), QStringLiteral("Block Size(B)"));
    EXPECT_EQ(text(1307), QStringLiteral("135168"));

    FileRows rows = FileRowsFromContext(*ctx_);
    EXPECT_EQ(rows.name, QStringLiteral("first.bin"));
    EXPECT_EQ(rows.size, QStringLiteral("0x20000"));
    EXPECT_EQ(rows.checksum, QStringLiteral("0x00000011"));
    // The chip-size rows take the padded values, 0x33 and 0x77, and the file-size rows the plain
    // ones.
    EXPECT_EQ(rows.checksumChipSize, QStringLiteral("0x00000033"));
    EXPECT_EQ(rows.crc32, QStringLiteral("0x00000055"));
    EXPECT_EQ(rows.crc32ChipSize, QStringLiteral("0x00000077"));
    ctx_->file.nand_UsePartitionFile = true;
    // With the partition table in use the name row shows the table's file in place of the first
    // image.
    EXPECT_EQ(FileRowsFromContext(*ctx_).name, QStringLiteral("table.csv"));
    // This empties the lists while is_NandChip stays set, so the NAND path runs and must check for
    // a first entry before it reads one.
    ctx_->file = {};
    EXPECT_EQ(FileRowsFromContext(*ctx_).name, QString()) << "no image: empty rows, nothing read past the lists";
    EXPECT_EQ(FileRowsFromContext(*ctx_).size, QString());
}

TEST_F(Panels, PartialRegionMovesTheMarkerAndResetBlanksTheValues)
{
    status_.programmers.resize(1);
    status_.programmers[0].chip.TypeName = u"X";
    // Option 3 is the partial update. Its start is worked out from the end address and the file's
    // size: 0x100000 - 0x1000 = 0xff000.
    ctx_->Batch_SelectedOption = 3;
    ctx_->Batch_ProgramToEnd = true;
    ctx_->Batch_CustomizedAddrEnd = 0x100000;
    ctx_->file.size = 0x1000;
    panels_.UpdateInfo(status_, *ctx_);
    EXPECT_EQ(text(1127), QStringLiteral("Partial Update and starting from:0xff000"));
    EXPECT_EQ(panels_.label(1127)->textColor(), QColor(0xFF, 0x45, 0));
    EXPECT_EQ(panels_.label(1124)->textColor(), QColor(0x7F, 0x7F, 0x7F));
    EXPECT_EQ(panels_.marker()->y(), panels_.label(1127)->y());
    // Without this the marker check above would prove nothing: if both labels stood at the same
    // height, it would pass for either region.
    EXPECT_NE(panels_.label(1127)->y(), panels_.label(1124)->y());

    // A colour other than the normal one is set first, so that the blue found after the reset must
    // come from ResetPanels.
    panels_.label(1131)->SetTextColor(Qt::red);
    panels_.ResetPanels();
    EXPECT_EQ(text(1131), QString());
    EXPECT_EQ(panels_.label(1131)->textColor(), QColor(0, 0, 0xFF));
    EXPECT_TRUE(panels_.label(1119)->font().bold());
    // The reset empties the values but keeps the region chosen by the last UpdateInfo; it does not
    // fall back to full chip.
    EXPECT_EQ(panels_.marker()->y(), panels_.label(1127)->y()) << "the region is drawn again as it was";
}

}  // namespace
}  // namespace kova::test
