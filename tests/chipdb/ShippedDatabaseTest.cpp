// Self-check of the shipped chip database data/ChipInfoDb.kovacfg: every record complete,
// consistent and pointing at a family class and a driver library that exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kova/testsupport/ScratchFolder.h"
#include "ChipClasses.h"
#include "ChipInfoDb.h"
#include "kova/platform/TextCodec.h"
#include "rapidxml.hpp"

namespace {

using memory::memory_id;

// Classes of the chip-class table without a record in the shipped database, and why:
// - S79FLxxx: dual-quad parts, two dies on eight data lines; no driver library moves
//   data that way.
// - AT45DBxxxB: DataFlash before the D revision has no ID command, so the check
//   before every operation could never pass.
// - W25Mxx, W25N512GWxIN: no part whose ID and geometry we can vouch for.
// - WinbondNormal, NM25Lxxx_Large, PM25Wxxx: families of driver libraries whose
//   parts the database files under another class.
const std::set<std::string> kClassesWithoutParts = {"S79FLxxx",      "AT45DBxxxB",     "W25Mxx",  "W25N512GWxIN",
                                                    "WinbondNormal", "NM25Lxxx_Large", "PM25Wxxx",
                                                    // its 16 MB MT25Q parts are served as M25Pxx
                                                    "N25Qxxx_Large"};

// The 56 chip-driver libraries.
const std::set<std::string> kLibraries = {
    "chipdrv_at45dbxxxe", "nanddrv_mt29f", "nanddrv_w25m02gv", "chipdrv_s70flxxx_large",
    "chipdrv_s70fsxxx_large", "chipdrv_n25qxxx_large_2die", "chipdrv_s25flxxx_large", "chipdrv_s70flxxx",
    "chipdrv_n25qxxx_large_4die", "chipdrv_w25mxx_large", "chipdrv_mx66um_octal", "chipdrv_w25pxx_large_2die",
    "nanddrv_winbondnormal", "chipdrv_mt35x_large", "chipdrv_at45dbxxxd", "chipdrv_mt35x_large_4die",
    "chipdrv_mt35x_large_2die", "chipdrv_n25qxxx_large_skylane", "chipdrv_s25fsxxxs_large", "nanddrv_universal",
    "chipdrv_p25qxx", "chipdrv_mx25lxxx", "chipdrv_mx25rxxx", "chipdrv_mx25vxxxf", "chipdrv_s25hxxx_large",
    "chipdrv_s25flxxx", "chipdrv_m25pxx", "chipdrv_w25pxx", "chipdrv_w25qxx_large", "chipdrv_gt25qxxx",
    "chipdrv_26vfxxc", "chipdrv_nm25lxxx_large", "chipdrv_a25lqxxx", "chipdrv_ace25qxxx", "chipdrv_s25flxxxk",
    "chipdrv_mx25l2026", "chipdrv_25xfxxa", "chipdrv_pm25wxxx", "chipdrv_25xfxxb", "chipdrv_fm25qxx",
    "chipdrv_a25lxxx", "chipdrv_w25bxx", "chipdrv_at25fsxxx", "chipdrv_fm25fxx", "chipdrv_brenmoor",
    "chipdrv_mx25lxxx_pp32", "chipdrv_s33", "chipdrv_at25fxxx", "chipdrv_25xfxxc", "chipdrv_atxpxxx",
    "chipdrv_ts25lxx_0a", "chipdrv_ts25lxx", "chipdrv_m45pexx", "chipdrv_le25fwxxx", "chipdrv_mcf",
    "chipdrv_ice65",
};

// The part of ProgramIOMethod before its first underscore must be one of these.
// EveryRecordIsConsistent treats SPQD and QPQD as quad and SPOD and OPOD as octal, so a new method
// has to be added there as well as here.
const std::set<std::string> kReadMethods = {"SPSD", "SPDD", "DPDD", "SPQD", "QPQD", "SPOD", "OPOD"};

// Part names that the engine and the drivers look for in type names.
const char* const kTestedTypeNames[] = {
    "Secure", "S25FL512S", "S25FL256S", "S25FS512S", "S70FL256P", "S70FL01GS", "S70FS01GS", "MX25L6436E",
    "MX25U4033E", "MX66", "W25Q128JW", "W25Q256JV", "W25Q512JV-IM", "W25M512JV", "N25Q064", "N25Q128", "N25Q512",
    "MT25QU256ABA8E", "MT35", "MT35XU01GBBA2", "MT35XU02GCBA2xxx", "BY25Q16BS", "P25Q", "3MHz", "MT29F4G",
    "MT29F8G", "GD5F1GQ5RE", "GD5F2GQ5UExxG", "GD5F2GQ5RExxG", "W25N512GWxIG", "W25N512GWxIT", "W25N01GWxxIG",
    "W25N01GVxxIT", "W25N01GVxxIG", "W25N01JWxxIG", "W25N01JWxxIT",
};

using kova::platform::Utf16ToUtf8;

// Folds names to upper case, so that type names differing only in case count as duplicates and
// class names match whatever their case.
std::string Upper(std::string text)
{
    // Without the cast to unsigned char, a negative char would reach toupper, which is undefined
    // behaviour.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Case-sensitive substring test: the part has to be spelled exactly as the database spells it.
bool Contains(const std::u16string& text, const char* part)
{
    return Utf16ToUtf8(text).find(part) != std::string::npos;
}

// Without KOVATRON_SOURCE_DIR the path is relative to the working directory, so the test then has
// to be started from the source root.
std::filesystem::path ShippedDatabase()
{
    const char* source = std::getenv("KOVATRON_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "data" / "ChipInfoDb.kovacfg";
}

using Attributes = std::map<std::string, std::vector<std::string>>;

// Every attribute of every chip element as written in the file, values by name.
std::vector<Attributes> RawChipElements(std::u16string text)
{
    // rapidxml parses in place: it writes into the buffer, and its nodes point into it. The text
    // is therefore taken by value and the results are copied into strings of their own before both
    // locals go away.
    rapidxml::xml_document<char16_t> document;
    document.parse<0>(text.data());
    std::vector<Attributes> elements;
    // Walks the children of the root's first child element; siblings of that first child are not
    // visited. The two outer levels must exist, since they are dereferenced without a test.
    for (const auto* chip = document.first_node()->first_node()->first_node(); chip; chip = chip->next_sibling()) {
        Attributes& attributes = elements.emplace_back();
        // Values are appended instead of assigned, because rapidxml accepts a repeated attribute.
        // One written twice ends up as a list of two, which the attribute test can then report.
        for (const auto* attribute = chip->first_attribute(); attribute; attribute = attribute->next_attribute())
            attributes[Utf16ToUtf8({attribute->name(), attribute->name_size()})].push_back(
                Utf16ToUtf8({attribute->value(), attribute->value_size()}));
    }
    return elements;
}

// The file, its chip elements as written and its records.
class ShippedDatabaseTest : public ::testing::Test {
protected:
    // Runs before each test. The ASSERT macros are fatal, so when one fails here gtest skips the
    // test body, and the tests can rely on filled members.
    void SetUp() override
    {
        auto loaded = kova::LoadWideTextFile(ShippedDatabase());
        // The test for empty text also protects later steps: substr(1) throws on an empty string,
        // and front() needs at least one character.
        ASSERT_TRUE(loaded && !loaded->empty()) << ShippedDatabase();
        text_ = *loaded;
        auto chips = kova::ParseChipInfoDb(text_);
        ASSERT_TRUE(chips);
        chips_ = *chips;
        // Skips the byte order mark, which rapidxml would not accept as a 16-bit character before
        // the first tag. It is dropped unseen here; the first test checks that it really is the
        // mark. The substring is also a copy, so parsing leaves text_ unchanged.
        raw_ = RawChipElements(text_.substr(1));
        // The tests pair raw_[i] with chips_[i] by index, which needs one record for every chip
        // element, in file order.
        ASSERT_EQ(raw_.size(), chips_.size());
    }

    // A problem of one record, named by its type name.
    void Problem(const memory_id& chip, const std::string& what)
    {
        // Only collects the message and fails nothing by itself. A test that calls this must check
        // problems_ at its end.
        problems_.push_back(Utf16ToUtf8(chip.TypeName) + ": " + what);
    }

    // The whole file as loaded, byte order mark included.
    std::u16string text_;
    std::vector<memory_id> chips_;
    std::vector<Attributes> raw_;
    std::vector<std::string> problems_;
};

TEST_F(ShippedDatabaseTest, IsUtf16WithAByteOrderMarkAndEveryChipSpellsOutAllAttributes)
{
    EXPECT_EQ(text_.front(), u'\uFEFF');
    for (size_t i = 0; i < raw_.size(); ++i) {
        // Counts distinct names, so a repeated attribute does not make up for a missing one: 39
        // names with one written twice still give 39. The loop below catches a repetition on top
        // of a full 40.
        EXPECT_EQ(raw_[i].size(), 40u) << Utf16ToUtf8(chips_[i].TypeName);
        for (const auto& [name, values] : raw_[i])
            EXPECT_EQ(values.size(), 1u) << name << " of " << Utf16ToUtf8(chips_[i].TypeName);
    }
}

// Notes every violation through Problem and asserts once at the end, so a single run lists all
// faulty records. The checks are mostly independent, and one record can appear several times.
TEST_F(ShippedDatabaseTest, EveryRecordIsConsistent)
{
    std::set<std::string> names;
    for (size_t i = 0; i < chips_.size(); ++i) {
        const memory_id& chip = chips_[i];
        const std::string name = Utf16ToUtf8(chip.TypeName);
        const bool nand = chip.ICType == u"SPI_NAND";
        if (name.empty() || !names.insert(Upper(name)).second)
            Problem(chip, "type name empty or not unique");
        // The project file stores these texts in 32-byte 8-bit fields.
        for (const auto* text : {&chip.TypeName, &chip.Manufacturer, &chip.ICType})
            if (text->size() > 31 || !std::all_of(text->begin(), text->end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; }))
                Problem(chip, "text longer than 31 characters or not printable ASCII: " + Utf16ToUtf8(*text));
        if (!nand && chip.ICType != u"SPI_NOR") Problem(chip, "ICType " + Utf16ToUtf8(chip.ICType));
        // Every class has its row in the chip-class table, spelled as the database spells it.
        const kova::ChipClass* row = kova::FindChipClass(chip.Class);
        // Finding a row is not enough: its name must equal the record's class character for
        // character.
        if (!row || row->name != chip.Class)
            Problem(chip, "class without a row in the chip-class table: " + Utf16ToUtf8(chip.Class));
        const kova::ChipClass noRow{};
        const kova::ChipClass& family = row ? *row : noRow;
        const std::string library = Utf16ToUtf8(chip.OperationDll);
        if (!kLibraries.count(library))
            Problem(chip, "unknown library " + library);
        // Compares both ways: a NAND part with a chipdrv_ library is reported, and so is a NOR
        // part with a nanddrv_ one.
        if (nand != library.starts_with("nanddrv_"))
            Problem(chip, "SPI NAND parts and only they go to the NAND libraries");
        if (chip.Manufacturer.empty() || chip.Description.empty())
            Problem(chip, "manufacturer or description missing");

        // Geometry: sizes non-zero, the size times 1024 within 32 bits, units that tile the chip.
        const uint32_t page = chip.PageSizeInByte, sector = chip.SectorSizeInByte, block = chip.BlockSizeInByte;
        // Has to come first, because the branches below divide by page, sector and block, and a
        // zero there would be undefined behaviour.
        if (!chip.ChipSizeInByte || !page || !sector || !block)
            Problem(chip, "zero size");
        else if (nand) {
            // NAND chip sizes include the spare areas. With 2048-byte pages, 64 spare bytes and
            // 131072-byte blocks, a raw block is 64 x 2112 = 135168 bytes, and 1024 of them make a
            // chip of 138412032.
            const uint64_t rawBlock = uint64_t(block / page) * (page + chip.SpareSizeInByte);
            // The order matters: a block smaller than a page makes rawBlock zero, but block % page
            // is then non-zero and ends the expression before the last remainder is taken.
            if (block % page || sector != block || !chip.SpareSizeInByte || chip.ChipSizeInByte % rawBlock)
                Problem(chip, "NAND geometry: chip size must be whole raw blocks with their spare areas");
            if (chip.BBMark != page || chip.nCA_Rd != 2 || chip.nCA_Wr != 2 || !chip.DefaultErrorBits)
                Problem(chip, "NAND access fields");
            // ECCProtectStartAddr packs one start offset per byte, group 0 lowest. With 0x30201000
            // and a length of 8, group 3 starts at 0x30 and ends at 56, which fits a spare area of
            // 64.
            for (uint32_t g = 0; g < chip.ECCParityGroup; ++g)
                if (((chip.ECCProtectStartAddr >> (8 * g)) & 0xFF) + chip.ECCProtectLength > chip.SpareSizeInByte)
                    Problem(chip, "ECC parity run beyond the spare area");
        } else if (sector % page || block % sector || chip.ChipSizeInByte % block)
            Problem(chip, "page, sector and block must divide each other and the chip");
        // Recomputes the size in 64 bits from the text in the file, so a wrapped value shows:
        // 4194304 KB is 2^32 bytes, which 32 bits would turn into 0. A missing attribute makes
        // at(0) throw, which ends the test before the collected list is printed.
        if (uint64_t(std::stoull(raw_[i]["ChipSizeInKByte"].at(0))) * 1024 != chip.ChipSizeInByte)
            Problem(chip, "ChipSizeInKByte x 1024 does not fit in 32 bits");
        // Three address bytes reach exactly 0x1000000 bytes, so a chip of that size still has
        // width 3 and one of 0x2000000 needs 4. S70FLxxx and NAND parts stay at 3 whatever their
        // size.
        const bool large = chip.ChipSizeInByte > 0x1000000 && chip.Class != u"S70FLxxx" && !nand;
        if (chip.AddrWidth != (large ? 4u : 3u))
            Problem(chip, "address width");
        if (!chip.Timeout)
            Problem(chip, "no time limit");

        // Identification: the answer starts with the manufacturer byte.
        const bool noId = family.has(kova::kNoIdCommand);
        // Holds in both directions: a family without an ID command must have IDCmdNumber 0, and
        // any other family a non-zero one.
        if (noId != (chip.IDCmdNumber == 0))
            Problem(chip, "only MCF and iCE65 parts go without an ID command");
        if (!noId) {
            // UniqueID holds IDNumber bytes with the first one on top. For 3 bytes and 0xEF4018,
            // shifting by 24 must leave nothing and shifting by 16 must leave the manufacturer
            // byte 0xEF. The range test goes first to keep the shifts valid, and four bytes skip
            // the first shift, which would be by 32.
            const uint32_t bytes = chip.IDNumber;
            if (bytes < 1 || bytes > 4 || !chip.UniqueID || (bytes < 4 && chip.UniqueID >> (8 * bytes)))
                Problem(chip, "ID length");
            else if (chip.UniqueID >> (8 * (bytes - 1)) != chip.ManufactureID)
                Problem(chip, "ID does not start with the manufacturer byte");
            uint32_t jedecLead = chip.JedecDeviceID;
            // Strips low bytes until one is left, so the length of the ID need not be known:
            // 0xEF4018 becomes 0xEF40, then 0xEF.
            while (jedecLead > 0xFF)
                jedecLead >>= 8;
            if (jedecLead != chip.ManufactureID)
                Problem(chip, "JEDEC ID does not start with the manufacturer byte");
            if (chip.RDIDCommand != 0x9F && chip.RDIDCommand != 0x90 && chip.RDIDCommand != 0x15)
                Problem(chip, "ID command");
            // The ID may only have bits that the mask covers: 0xEFAA21 passes under 0xFFFFFF, but
            // under 0xFFFF00 the 0x21 remains and is reported.
            if (nand && (!chip.ChipIDMask || (chip.UniqueID & ~chip.ChipIDMask)))
                Problem(chip, "NAND ID mask");
        }

        // Supply, I/O method and programmer models.
        if (!Contains(chip.Voltage, "3.3") && !Contains(chip.Voltage, "2.5") && !Contains(chip.Voltage, "1.8") &&
            !Contains(chip.Voltage, "1.2"))
            Problem(chip, "voltage " + Utf16ToUtf8(chip.Voltage));
        const std::string io = Utf16ToUtf8(chip.ProgramIOMethod);
        // Without an underscore find returns npos, and substr then takes the whole text.
        const std::string read = io.substr(0, io.find('_'));
        const bool octal = read == "SPOD" || read == "OPOD";
        const bool quad = read == "SPQD" || read == "QPQD";
        // SPSD must stand alone, without a suffix. An octal method and a family with octal support
        // require each other, while a quad method needs a family that supports it, though a quad
        // family may use a slower method.
        if (!kReadMethods.count(read) || (read == "SPSD") != (io == "SPSD") ||
            octal != family.octal.present || ((quad || octal) && !family.quad.present && !family.octal.present))
            Problem(chip, "I/O method " + io);
        // A mask of four bits, at least one of them set. NAND parts need bit 8: 0xF passes, 0x7
        // does not.
        if (!chip.SupportedProduct || chip.SupportedProduct > 0xF || (nand && !(chip.SupportedProduct & 8)))
            Problem(chip, "supported programmer models");
    }
    // Joined into one text so that the single assertion prints the complete list.
    std::string all;
    for (const auto& problem : problems_)
        all += problem + "\n";
    EXPECT_TRUE(problems_.empty()) << all;
}

TEST_F(ShippedDatabaseTest, HasTheBreadthUsersExpect)
{
    size_t serialNor = 0, nand = 0;
    // Collects distinct sizes, which are compared for equality below: a DataFlash part of a new
    // density fails this test until its size is added there. The NOR and NAND counts are only
    // lower limits.
    std::set<uint32_t> dataFlashSizes;
    for (const auto& chip : chips_) {
        if (chip.ICType == u"SPI_NAND")
            ++nand;
        else if (chip.Class.starts_with(u"AT45DB"))
            dataFlashSizes.insert(chip.ChipSizeInByte);
        else if (chip.Class != u"MCF" && chip.Class != u"iCE65")
            ++serialNor;
    }
    EXPECT_GE(serialNor, 200u);
    EXPECT_GE(nand, 25u);
    // Every DataFlash density from 1 to 64 Mbit.
    // (0x420000: the 32 Mbit part with standard pages only.)
    EXPECT_EQ(dataFlashSizes,
              (std::set<uint32_t>{0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000, 0x420000, 0x800000}));
    // The special targets.
    EXPECT_TRUE(std::any_of(chips_.begin(), chips_.end(), [](const auto& c) { return c.Class == u"MCF"; }));
    EXPECT_TRUE(std::any_of(chips_.begin(), chips_.end(), [](const auto& c) { return c.Class == u"iCE65"; }));
}

// Checks in both directions: a DataFlash record missing from the table fails, and so does a table
// entry without a record.
TEST_F(ShippedDatabaseTest, DataFlashRecordsMatchTheirDatasheets)
{
    // Pages, the standard page, the binary page (0: the part has none) and pages per
    // sector, by the datasheets. A record gives the binary page and pages x binary
    // page where the part has both, else the standard page and pages x standard page;
    // its sector is the 8-page block and its block the DataFlash sector.
    struct Part {
        uint32_t pages, standardPage, binaryPage, pagesPerSector;
    };
    // Looked up by the exact type name, so a new AT45DB record needs its row here.
    const std::map<std::string, Part> datasheets = {
        {"AT45DB011D", {512, 264, 256, 128}},   {"AT45DB021D", {1024, 264, 256, 128}},
        {"AT45DB041D", {2048, 264, 256, 256}},  {"AT45DB081D", {4096, 264, 256, 256}},
        {"AT45DB161D", {4096, 528, 512, 256}},  {"AT45DB321C", {8192, 528, 0, 128}},
        {"AT45DB321D", {8192, 528, 512, 128}},  {"AT45DB642D", {8192, 1056, 1024, 256}},
        {"AT45DB021E", {1024, 264, 256, 128}},  {"AT45DB041E", {2048, 264, 256, 256}},
        {"AT45DB081E", {4096, 264, 256, 256}},  {"AT45DB161E", {4096, 528, 512, 256}},
        {"AT45DB321E", {8192, 528, 512, 128}},  {"AT45DB641E", {32768, 264, 256, 1024}},
    };
    size_t checked = 0;
    for (const auto& chip : chips_) {
        if (!chip.Class.starts_with(u"AT45DB")) continue;
        const std::string name = Utf16ToUtf8(chip.TypeName);
        const auto part = datasheets.find(name);
        if (part == datasheets.end()) {
            ADD_FAILURE() << name << " is not in the datasheet table";
            continue;
        }
        ++checked;
        const Part& p = part->second;
        // AT45DB161D uses its binary page of 512: size 4096 x 512 = 0x200000, sector 4096, block
        // 256 x 512 = 131072. AT45DB321C has no binary page and uses 528: size 8192 x 528 =
        // 0x420000, sector 4224, block 67584.
        const uint32_t page = p.binaryPage ? p.binaryPage : p.standardPage;
        EXPECT_EQ(chip.PageSizeInByte, page) << name;
        EXPECT_EQ(chip.ChipSizeInByte, p.pages * chip.PageSizeInByte) << name << ": page count x page size";
        EXPECT_EQ(chip.SectorSizeInByte, 8 * page) << name;
        EXPECT_EQ(chip.BlockSizeInByte, p.pagesPerSector * page) << name;
    }
    // Shows that each table entry was met, given that type names are unique, which
    // EveryRecordIsConsistent checks.
    EXPECT_EQ(checked, datasheets.size());
}

TEST_F(ShippedDatabaseTest, ServesEveryDriverLibraryAndEveryClassOfTheTable)
{
    std::set<std::string> libraries, classes;
    for (const auto& chip : chips_) {
        libraries.insert(Utf16ToUtf8(chip.OperationDll));
        classes.insert(Upper(Utf16ToUtf8(chip.Class)));
    }
    // The converse of the library check in EveryRecordIsConsistent; together they make the
    // libraries in use exactly those of kLibraries.
    for (const auto& library : kLibraries)
        EXPECT_TRUE(libraries.count(library)) << "no part for " << library;
    // Exactly one of the two must hold: the class has records, or it is listed in
    // kClassesWithoutParts. Adding the first part of a listed class therefore means removing it
    // from that list.
    for (const kova::ChipClass& row : kova::AllChipClasses())
        EXPECT_NE(classes.count(Upper(Utf16ToUtf8(row.name))) > 0,
                  kClassesWithoutParts.count(Utf16ToUtf8(row.name)) > 0)
            << Utf16ToUtf8(row.name);
}

TEST_F(ShippedDatabaseTest, CarriesThePartNamesThatCodePathsTest)
{
    // One record containing the text is enough. Renaming the last part that carries such a text
    // fails here, where the code that looks for it would just stop matching.
    for (const char* part : kTestedTypeNames)
        EXPECT_TRUE(std::any_of(chips_.begin(), chips_.end(), [&](const auto& c) { return Contains(c.TypeName, part); }))
            << part;
}

TEST_F(ShippedDatabaseTest, W25q128jwPartsGoToTheDriverThatSetsUpTheirThirdRegister)
{
    size_t parts = 0;
    for (const auto& c : chips_) {
        if (!Contains(c.TypeName, "W25Q128JW")) continue;
        ++parts;
        EXPECT_EQ(Utf16ToUtf8(c.Class), "W25Pxx") << Utf16ToUtf8(c.TypeName);
        EXPECT_EQ(Utf16ToUtf8(c.OperationDll), "chipdrv_w25pxx") << Utf16ToUtf8(c.TypeName);
        EXPECT_EQ(c.ChipSizeInByte, 0x1000000u) << Utf16ToUtf8(c.TypeName);
        EXPECT_EQ(Utf16ToUtf8(c.Voltage), "1.8") << Utf16ToUtf8(c.TypeName);
    }
    // Without this the test would pass with no matching part at all, since the loop would check
    // nothing.
    EXPECT_GE(parts, 1u);
}

TEST_F(ShippedDatabaseTest, EachProgrammerModelGetsItsLists)
{
    // GetChipList gets no path, so the shipped file is copied to a scratch folder and
    // KOVATRON_COMMON_DATA is pointed there. Both must happen before the first call. The folder is
    // declared first and so outlives the variable's scope.
    kova::test::ScratchFolder folder;
    std::filesystem::copy_file(ShippedDatabase(), folder / "ChipInfoDb.kovacfg");
    kova::test::ScopedEnv commonData("KOVATRON_COMMON_DATA", folder.path().c_str());
    for (const char16_t* model : {u"Varn", u"Zell", u"ZellPlus", u"Quor"})
        EXPECT_FALSE(kova::CChipInfoDb::GetChipList(true, model).empty()) << Utf16ToUtf8(model);
    EXPECT_FALSE(kova::CChipInfoDb::GetChipList(false, u"Quor").empty());
    // An empty model name must filter nothing out: the list is as long as the whole database.
    EXPECT_EQ(kova::CChipInfoDb::GetChipList(true, u"").size(), chips_.size());
}

}  // namespace
