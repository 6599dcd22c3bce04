// The production engine on a bench of several programmers, with a chip database of
// the test's own: each programmer's chip sections, its model and the record bound
// to it; helpers to read what each programmer saw.
#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChipInfoDb.h"
#include "EmulatedChips.h"
#include "EngineFixture.h"
#include "TestChipDatabase.h"
#include "kova/emu/Trace.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Loader.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {

// The chips of these tests.
inline std::vector<DbChip> SiteTestChips()
{
    return {
        {.type = "W25Q16JV", .id = "0xEF4015"},
        {.type = "W25Q32JV", .id = "0xEF4016"},
        {.type = "W25Q16JV-B", .id = "0xEF4015", .library = "kvtest_chipdrv_noblank"},
        // Electronic signature only; not a part of the Zell's list, so that a RES
        // answer (the device byte twice) finds the record below.
        {.type = "SST25VF512Q", .id = "0xBF48", .maker = "SST", .chipClass = "25xFxxA", .idBytes = "2",
         .idCommandBytes = "4", .idCommand = "0x90", .products = "0x8", .io = "SPSD"},
        {.type = "SST25VF010A", .id = "0xBF49", .maker = "SST", .chipClass = "25xFxxA", .idBytes = "2",
         .idCommandBytes = "4", .idCommand = "0x90", .io = "SPSD"},
        {.type = "RES48", .id = "0x4848", .maker = "SST", .chipClass = "25xFxxA", .idBytes = "2", .idCommandBytes = "4",
         .idCommand = "0xAB", .io = "SPSD"},
        {.type = "MX25U3232F", .id = "0xC22536", .voltage = "1.8", .maker = "Macronix", .chipClass = "MX25Lxxx",
         .idCommand = "0xAF"},
        {.type = "GD5F1GQ4UExxG", .id = "0xC8D1", .icType = "SPI_NAND", .mask = "0xFFFF", .maker = "GigaDevice",
         .chipClass = "Universal", .idBytes = "2", .idCommandBytes = "2", .products = "0x8", .io = "SPSD"},
        {.type = "MCF52210", .id = "0x0", .maker = "Freescale", .chipClass = "MCF", .idCommandBytes = "0", .io = "SPSD"},
        {.type = "NOCMD25", .id = "0xEF4015", .idCommandBytes = "0"},
    };
}

class SiteEngineFixture : public EngineFixture {
protected:
    struct Programmer {
        Programmer(std::string m, std::string c, std::u16string b, std::string s = {})
            : model(std::move(m)), chips(std::move(c)), bound(std::move(b)), settings(std::move(s))
        {
        }
        std::string model;
        std::string chips;     // chip sections
        std::u16string bound;  // the record bound to it (empty: none)
        std::string settings;  // further programmer settings
    };

    void SetUp() override
    {
        EngineFixture::SetUp();
        const fs::path common = root_ / "common";
        fs::create_directories(common);
        fs::copy(bin_ / ".." / "share" / "kovatron", common,
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        WriteChipDatabase(common / "ChipInfoDb.kovacfg", SiteTestChips());
        env_.set("KOVATRON_COMMON_DATA", common);
        startup::ResolveEmulatedChipsFromDatabase();
    }

    static std::string Chip(const std::string& slot, const std::string& type, const std::string& extra = {})
    {
        return "[chip " + slot + "]\ntype = " + type + "\n" + extra;
    }

    // A bench of these programmers and a production engine with each record bound.
    void start(const std::vector<Programmer>& programmers)
    {
        std::string bench = "time_scale = 0\n";
        for (const Programmer& p : programmers)
            bench += "[programmer]\nmodel = " + p.model + "\nfirmware = 7.2.8\n" + p.settings + p.chips;
        loadBench(bench);
        engine_.reset();
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                             engine::EngineMode::Production);
        ASSERT_EQ(engine_->WorkerCount(), int(programmers.size()));
        for (size_t i = 0; i < programmers.size(); ++i) {
            if (!programmers[i].bound.empty()) {
                ASSERT_TRUE(engine_->Init(record(programmers[i].bound), int(i))) << i;
            }
        }
        for (size_t i = 0; i < programmers.size(); ++i) programmer(i).clearTrace();
        messages();
    }

    Context::CKovaContext& ctx() { return engine_->get_context(); }

    memory::memory_id record(const std::u16string& type)
    {
        for (const bool nor : {true, false})
            for (const auto& chip : CChipInfoDb::GetChipList(nor, u""))
                if (chip.TypeName == type) return chip;
        ADD_FAILURE() << "no record " << platform::Utf16ToUtf8(type);
        return {};
    }
    static std::vector<std::u16string> TypeNames(const std::vector<memory::memory_id>& chips)
    {
        std::vector<std::u16string> names;
        for (const auto& chip : chips) names.push_back(chip.TypeName);
        return names;
    }
    // The OUT control requests of one kind programmer `index` saw, in order.
    std::vector<emu::TraceEntry> controls(size_t index, uint8_t request)
    {
        std::vector<emu::TraceEntry> found;
        for (const auto& entry : programmer(index).trace())
            if (entry.kind == emu::TraceEntry::Kind::Control && !entry.in && entry.request == request)
                found.push_back(entry);
        return found;
    }
    std::vector<uint16_t> values(size_t index, uint8_t request)
    {
        std::vector<uint16_t> out;
        for (const auto& entry : controls(index, request)) out.push_back(entry.value);
        return out;
    }
    // A test driver plug-in's switch for its start of operation.
    void driverStarts(const std::string& library, bool ok)
    {
        auto lib = platform::DynamicLibrary::openPath(chipDll() / (library + ".so"));
        lib.function<void (*)(bool)>("TestDriver_SetStartOfOperationResult")(ok);
    }
    int driverCalls(const std::string& library, const char* name)
    {
        auto lib = platform::DynamicLibrary::openPath(chipDll() / (library + ".so"));
        return lib.function<int (*)(const char*)>("TestDriver_CallCount")(name);
    }
};

}  // namespace kova::test
