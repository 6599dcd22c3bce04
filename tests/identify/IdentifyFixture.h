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
#include "TestChipDatabase.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/IdentificationChips.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {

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
