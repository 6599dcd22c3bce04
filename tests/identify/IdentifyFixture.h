// The identification tests' world: the engine fixture with a small chip database of
// its own (the shipped data files otherwise) that the emulator resolves bench chips
// from, and helpers to read what the programmer saw.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "ChipInfoDb.h"
#include "EmulatedChips.h"
#include "EngineFixture.h"
#include "FlashIdentifier.h"
#include "ProgrammerLibraries.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/IdentificationChips.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {

// One record of a test chip database; the attributes a record needs for
// identification, the rest at values that do not matter here.
struct DbChip {
    std::string type;
    std::string id;
    std::string voltage = "3.3";
    std::string icType = "SPI_NOR";
    std::string mask = "0x0";
    std::string maker = "Winbond";
    std::string chipClass = "W25Pxx";
    std::string idBytes = "3";
    std::string idCommandBytes = "1";
    std::string idCommand = "0x9F";
    std::string products = "0xF";
    std::string jedec = "";  // default: the id
    std::string library = "kvtest_chipdrv";
    std::string io = "QPQD_RSWQW";
};

inline std::string DbChipElement(const DbChip& c)
{
    const std::string jedec = c.jedec.empty() ? c.id : c.jedec;
    return "<Chip ICType=\"" + c.icType + "\" TypeName=\"" + c.type + "\" UniqueID=\"" + c.id + "\" ChipIDMask=\"" +
           c.mask + "\" Class=\"" + c.chipClass + "\" Manufacturer=\"" + c.maker + "\" OperationDll=\"" + c.library +
           "\" Voltage=\"" + c.voltage + "\" ProgramIOMethod=\"" + c.io + "\" JedecDeviceID=\"" + jedec +
           "\" ChipSizeInKByte=\"64\" PageSizeInByte=\"256\" SectorSizeInByte=\"4096\" BlockSizeInByte=\"65536\""
           " AddrWidth=\"3\" IDNumber=\"" + c.idBytes + "\" IDCmdNumber=\"" + c.idCommandBytes +
           "\" RDIDCommand=\"" + c.idCommand + "\" Timeout=\"480\" SupportedProduct=\"" + c.products + "\"/>\n";
}

// The database as the reader expects it: UTF-16 little-endian with a byte-order mark.
inline void WriteChipDatabase(const std::filesystem::path& file, const std::vector<DbChip>& chips)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<ChipInfoDb>\n<Chips>\n";
    for (const DbChip& chip : chips) text += DbChipElement(chip);
    text += "</Chips>\n</ChipInfoDb>\n";
    std::string bytes = "\xFF\xFE";
    for (char c : text) bytes += {c, '\0'};
    std::ofstream(file, std::ios::binary) << bytes;
}

// The chips the identification cases use.
inline std::vector<DbChip> IdentifyTestChips()
{
    std::vector<DbChip> chips = {
        {.type = "W25Q16JV", .id = "0xEF4015"},
        {.type = "W25Q16JW", .id = "0xEF6015", .voltage = "1.8"},
        {.type = "W25Q32JV", .id = "0xEF4016"},
        // One ID, three parts: two of one maker and one of another.
        {.type = "GD25Q16E", .id = "0xC84015", .maker = "GigaDevice"},
        {.type = "GD25Q16C", .id = "0xC84015", .maker = "GigaDevice"},
        {.type = "XM25QH16", .id = "0xC84015", .maker = "Acme"},
        // Electronic signature only (0x90 with three address bytes).
        {.type = "SST25VF010A", .id = "0xBF49", .maker = "SST", .chipClass = "25xFxxA", .idBytes = "2",
         .idCommandBytes = "4", .idCommand = "0x90", .io = "SPSD"},
        // SPI NAND (Quor only): the mask drops the dummy byte before the ID ...
        {.type = "GD5F1GQ4UExxG", .id = "0xC8D1", .icType = "SPI_NAND", .mask = "0xFFFF", .maker = "GigaDevice",
         .chipClass = "Universal", .idBytes = "2", .idCommandBytes = "2", .products = "0x8", .io = "SPSD"},
        // ... or keeps the first two ID bytes of a longer answer.
        {.type = "XT26G01C", .id = "0x0BE10000", .icType = "SPI_NAND", .mask = "0xFFFF0000", .maker = "XTX",
         .chipClass = "Universal", .idBytes = "4", .idCommandBytes = "2", .products = "0x8", .io = "SPSD"},
        // Read by the multi-I/O ID command in quad-command mode.
        {.type = "MX25U3232F", .id = "0xC22536", .voltage = "1.8", .maker = "Macronix", .chipClass = "MX25Lxxx",
         .idCommand = "0xAF"},
        // Octal parts; the first one's identification leaves octal I/O first.
        {.type = "MT35XU01GBBA2xxx", .id = "0x2C5B1B", .voltage = "1.8", .maker = "Micron",
         .chipClass = "MT35X_Large_2Die", .library = "kvtest_identdrv", .io = "OPOD_RSWOW"},
        {.type = "MT35XU512ABA", .id = "0x2C5B1A", .voltage = "1.8", .maker = "Micron", .chipClass = "MT35X_Large",
         .library = "kvtest_identdrv", .io = "OPOD_RSWOW"},
        // An S25FL part whose five-byte ID tells the 256 KiB-sector variant.
        {.type = "S25FL128S", .id = "0x012018", .maker = "Spansion", .chipClass = "S25FLxxx"},
        // Reached without an ID command.
        {.type = "MCF52210 3MHz", .id = "0x0", .maker = "Freescale", .chipClass = "MCF", .idCommandBytes = "0",
         .io = "SPSD"},
    };
    return chips;
}

class IdentifyFixture : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        useDatabase(IdentifyTestChips());
        startup::ResolveEmulatedChipsFromDatabase();
    }

    // A database of these chips beside the shipped data files.
    void useDatabase(const std::vector<DbChip>& chips)
    {
        const fs::path common = root_ / "common";
        fs::create_directories(common);
        fs::copy(shippedData(), common, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        WriteChipDatabase(common / "ChipInfoDb.kovacfg", chips);
        env_.set("KOVATRON_COMMON_DATA", common);
    }
    void useShippedDatabase() { env_.set("KOVATRON_COMMON_DATA", shippedData()); }
    fs::path shippedData() const { return bin_ / ".." / "share" / "kovatron"; }

    // One programmer of the model; `chips` holds its chip sections.
    void loadProgrammer(const std::string& model, const std::string& chips, const std::string& settings = {})
    {
        loadBench("time_scale = 0\n[programmer]\nmodel = " + model + "\nfirmware = 7.2.8\n" + settings + chips);
    }
    static std::string Chip(const std::string& slot, const std::string& type, const std::string& extra = {})
    {
        return "[chip " + slot + "]\ntype = " + type + "\n" + extra;
    }

    // The Vcc codes the programmer was switched to, in order (0 = off).
    std::vector<uint16_t> vccHistory()
    {
        std::vector<uint16_t> codes;
        for (const auto& change : programmer().supplyHistory())
            if (change.supply == wire::kSetVcc) codes.push_back(change.code);
        return codes;
    }
    // The control requests of one kind the programmer saw, in order.
    std::vector<emu::TraceEntry> controls(uint8_t request)
    {
        std::vector<emu::TraceEntry> found;
        for (const auto& entry : programmer().trace())
            if (entry.kind == emu::TraceEntry::Kind::Control && !entry.in && entry.request == request)
                found.push_back(entry);
        return found;
    }
    static std::vector<std::u16string> TypeNames(const std::vector<memory::memory_id>& chips)
    {
        std::vector<std::u16string> names;
        for (const auto& chip : chips) names.push_back(chip.TypeName);
        return names;
    }
    // The chip record of the database (first of that name).
    memory::memory_id record(const std::u16string& type)
    {
        for (const auto& chip : CChipInfoDb::GetChipList(true, u""))
            if (chip.TypeName == type) return chip;
        ADD_FAILURE() << "no record " << platform::Utf16ToUtf8(type);
        return {};
    }
};

}  // namespace kova::test
