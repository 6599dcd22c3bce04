// The dialogs on their own: a fake engine, recorded prompts, a scratch common data
// folder with a small chip database and a user data folder.
#pragma once
#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DeskFixture.h"
#include "UserPrompt.h"
#include "kova/testsupport/ChipRecords.h"
#include "kova/testsupport/FakeEngine.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::test {

// One chip of the fixture database.
struct DbChip {
    const char* icType;
    const char* typeName;
    const char* manufacturer;
    uint32_t jedec;
    // Kept apart from the JEDEC ID because the two may differ: 0x1F against 0x1F8501 for the
    // AT25SF081, and 0 for the SST25VF016B.
    uint32_t uniqueId;
    uint32_t vpp;
    uint32_t models;  // SupportedProduct bits: 1 Varn, 2 Zell, 4 ZellPlus, 8 Quor
};

// The list is built once, on the first call, and lives until the program ends, so references to
// its rows stay valid.
inline const std::vector<DbChip>& FixtureChips()
{
    // The mask 0xF is 1 + 2 + 4 + 8, a chip that all four models serve; 0x8 leaves Quor alone.
    static const std::vector<DbChip> chips = {
        {"SPI_NOR", "W25Q64JV", "Winbond", 0xEF4017, 0xEF4017, 0, 0xF},
        {"SPI_NOR", "MX25L6406E", "Macronix", 0xC22017, 0xC22017, 0, 0xF},
        {"SPI_NOR", "AT25SF081", "Adesto", 0x1F8501, 0x1F, 9, 0xF},
        {"SPI_NOR", "mx25l6406e", "Macronix", 0xC22018, 0xC22018, 0, 0xF},  // the same name, another ID
        {"SPI_NOR", "SST25VF016B", "SST", 0xBF2541, 0, 12, 0xF},
        {"SPI_NOR", "ZQ128", "Zeta", 0x5A4018, 0x12345, 0, 0x8},  // a Quor alone serves it
        {"SPI_NAND", "W25N01GV", "Winbond", 0xEFAA21, 0xEFAA21, 0, 0x8},
        {"SPI_NAND", "MT29F1G01ABA", "Micron", 0x2C14, 0x2C14, 0, 0x8},
    };
    return chips;
}

class DialogsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        // Both data folders are moved into the scratch folder, so a test neither reads nor changes
        // those of the user who runs it.
        env_.set("KOVATRON_COMMON_DATA", scratch_ / "common");
        env_.set("XDG_DATA_HOME", scratch_ / "user");
        writeDatabase(FixtureChips());
    }

    // The database file (UTF-16LE with its byte-order mark).
    void writeDatabase(const std::vector<DbChip>& chips)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<ChipInfoDb>\n  <Chips>\n";
        char line[512];
        for (const DbChip& c : chips) {
            // snprintf cuts a row that does not fit into 512 bytes, which would leave the XML
            // broken. The texts go in unescaped, so a name must not hold characters such as & or
            // <.
            std::snprintf(line, sizeof line,
                          "    <Chip ICType=\"%s\" TypeName=\"%s\" Manufacturer=\"%s\" JedecDeviceID=\"0x%X\" "
                          "UniqueID=\"0x%X\" VppSupport=\"%u\" SupportedProduct=\"0x%X\" ChipSizeInKByte=\"1024\" "
                          "PageSizeInByte=\"256\" SectorSizeInByte=\"4096\" OperationDll=\"chipdrv_w25pxx\"/>\n",
                          c.icType, c.typeName, c.manufacturer, unsigned(c.jedec), unsigned(c.uniqueId),
                          unsigned(c.vpp), unsigned(c.models));
            xml += line;
        }
        xml += "  </Chips>\n</ChipInfoDb>\n";
        std::ofstream out(scratch_ / "common" / "ChipInfoDb.kovacfg", std::ios::binary);
        out.put(char(0xFF)).put(char(0xFE));
        // A zero byte after each character makes UTF-16LE out of ASCII only: 'A' becomes 41 00.
        // Names in the table must therefore stay ASCII.
        for (char ch : xml) out.put(ch).put('\0');
    }
    // Keeps the engine's status and its board context in agreement, since both hold the model. The
    // four flags are all written, so an earlier model leaves none behind, and an unknown name
    // clears them all. The status must already list a programmer.
    void useModel(const std::u16string& model)
    {
        engine_.statusValue.programmers.front().programmerType = model;
        Context::CBoardContext& board = engine_.context->board[0];
        board.ProgrammerType = model;
        board.Is_Varn = model == u"Varn";
        board.Is_Zell = model == u"Zell";
        board.Is_ZellPlus = model == u"ZellPlus";
        board.Is_Quor = model == u"Quor";
    }
    // The record of the fixture database with that type name and ID.
    static memory::memory_id Record(const char* typeName, uint32_t jedec)
    {
        for (const DbChip& c : FixtureChips()) {
            // The comparison is case-sensitive and includes the ID, which tells MX25L6406E from
            // mx25l6406e.
            if (std::string(c.typeName) != typeName || c.jedec != jedec) continue;
            memory::memory_id chip = NamedRecord(QString::fromLatin1(c.typeName).toStdU16String());
            chip.Manufacturer = QString::fromLatin1(c.manufacturer).toStdU16String();
            chip.JedecDeviceID = c.jedec;
            chip.ICType = QString::fromLatin1(c.icType).toStdU16String();
            return chip;
        }
        // A failure is recorded without stopping the test, because gtest's ASSERT macros cannot be
        // used in a function that returns a value. The caller goes on with an empty record.
        ADD_FAILURE() << typeName;
        return {};
    }

    // Members are destroyed in reverse order, so the prompt's scope ends before the prompt it
    // points to, and the environment's before the scratch folder.
    ScratchFolder scratch_{{"common", "user", "work"}};
    ScopedEnvSet env_;
    RecordingPrompt prompt_;
    ScopedUserPrompt promptScope_{&prompt_};
    FakeEngine engine_;
};

}  // namespace kova::test
