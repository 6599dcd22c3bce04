// The production engine on an emulated bench of several programmers, each with a
// chip of the chip database on application memory 1 (or an empty socket), every
// programmer bound to its chip and a pattern image loaded; the runs end when the
// engine is idle again.
#pragma once
#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include "ChipInfoDb.h"
#include "EngineFixture.h"
#include "kova/emu/Bench.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/DataFlashChip.h"
#include "kova/emu/SpiNandChip.h"
#include "kova/engine/production/SiteTable.h"
#include "kova/platform/TextCodec.h"

namespace kova::test {

inline std::optional<memory::memory_id> FindDatabaseChip(const std::u16string& typeName)
{
    for (const bool nor : {true, false})
        for (const std::u16string model : {u"Zell", u"Quor"})
            for (const auto& chip : CChipInfoDb::GetChipList(nor, model))
                if (chip.TypeName == typeName) return chip;
    return std::nullopt;
}

inline memory::memory_id DatabaseChip(const std::u16string& typeName)
{
    if (auto chip = FindDatabaseChip(typeName)) return *chip;
    ADD_FAILURE() << platform::Utf16ToUtf8(typeName) << " is not in the chip database";
    return {};
}

// What sits on one programmer of the bench: a database chip on application
// memory 1, or nothing (an empty socket).
struct SiteSpec {
    std::u16string chip;  // empty: no chip
    emu::ProgrammerModel model = emu::ProgrammerModel::Zell;
    std::string firmware = "7.2.8";
};

class SitesFixture : public EngineFixture {
protected:
    static constexpr uint32_t kImageSize = 0x10000;

    // Loads a bench of these programmers, makes a production engine and binds each
    // programmer's chip (an empty socket gets the first site's chip).
    void start(const std::vector<SiteSpec>& specs, double timeScale = 0)
    {
        loadSites(specs, timeScale);
        if (HasFatalFailure()) return;
        engine_.reset();
        engine_ = std::make_unique<CProject>(USER_GROUP_ENGINEER, Context::STARTUP_APPLI_TQ_1,
                                             engine::EngineMode::Production);
        ASSERT_EQ(engine_->WorkerCount(), int(specs.size()));
        for (size_t i = 0; i < specs.size(); ++i) {
            const std::u16string type = specs[i].chip.empty() ? specs[0].chip : specs[i].chip;
            ASSERT_TRUE(engine_->Init(DatabaseChip(type), int(i))) << i;
        }
        engine_->applyWorkingGeometry(engine_->getChipId(0));
        ctx().runtime.InvokeFrom = 2;  // the Auto Batch command
        ctx().Batch_ProductionOption = 0x07;  // erase, program, verify
        ctx().Batch_SendSpecificData = false;
        image_ = Pattern(kImageSize);
        ASSERT_TRUE(load(image_));
        messages();
    }
    // A bench of mixed chips: the widest transfers each chip offers, the SPI NAND's
    // image placed over its bad blocks and its blocks unprotected as the operator
    // would choose for it.
    void startMix(const std::vector<SiteSpec>& specs)
    {
        start(specs);
        ctx().chip.Program_IOMode = 0x88;
        ctx().file.nand_skipBadBlocks = true;
        ctx().chip.ApplyUnProtectBlock = true;
        ctx().serialFlash.ApplyUnProtectBlock = true;
    }
    // The emulator's bench of these programmers.
    static void loadSites(const std::vector<SiteSpec>& specs, double timeScale = 0)
    {
        emu::Bench bench;
        bench.timeScale = timeScale;
        for (size_t i = 0; i < specs.size(); ++i) {
            emu::ProgrammerSpec p = emu::ProgrammerSpec::Defaults(specs[i].model, uint32_t(0x1000 + i));
            p.firmware = specs[i].firmware;
            if (!specs[i].chip.empty()) {
                const memory::memory_id chip = DatabaseChip(specs[i].chip);
                p.chips.push_back({0, chip, emu::DefaultChipModel(chip), {}, {}, 0});
            }
            bench.programmers.push_back(std::move(p));
        }
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().load(bench, &error)) << error.describe();
    }

    Context::CKovaContext& ctx() { return engine_->get_context(); }
    static std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed = 0)
    {
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t((i * 7) ^ (i >> 8) ^ seed);
        return bytes;
    }
    bool load(const std::vector<uint8_t>& image)
    {
        std::ofstream(work("image.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return finish(engine_->LoadFile(work("image.bin").u16string()));
    }
    // Waits until the engine is idle again; the run's result.
    bool finish(bool started)
    {
        EXPECT_TRUE(started);
        waitIdle();
        return started && ctx().runtime.getResult();
    }
    static std::vector<engine::Site> AllSites(int count)
    {
        std::vector<engine::Site> sites;
        for (int s = 0; s < count; ++s) sites.push_back({s, s});
        return sites;
    }
    // The chip's content from address 0 holds these bytes.
    bool holds(int programmer, const std::vector<uint8_t>& bytes)
    {
        // A DataFlash chip's bytes in their linear order (its pages may not be a
        // power of two long); a NAND chip's data without its spare areas.
        std::vector<uint8_t> content = emu::Emulator::instance().programmer(size_t(programmer)).chipContent(0);
        emu::Emulator::instance().programmer(size_t(programmer)).withChip(0, [&](emu::MemoryChip* chip) {
            if (const auto* dataFlash = dynamic_cast<const emu::DataFlashChip*>(chip))
                content = dataFlash->addressedContent();
            // An SPI-NAND chip's main areas, page after page (the spare areas left out).
            if (const auto* nand = dynamic_cast<const emu::SpiNandChip*>(chip)) {
                const size_t page = nand->profile().pageSize, raw = nand->rawPageSize();
                std::vector<uint8_t> main;
                for (size_t at = 0; main.size() < bytes.size() && at + page <= content.size(); at += raw)
                    main.insert(main.end(), content.begin() + long(at), content.begin() + long(at + page));
                content = std::move(main);
            }
        });
        return content.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), content.begin());
    }
    bool holdsImage(int programmer) { return holds(programmer, image_); }
    // Writes bytes into the chip from address 0, as a chip programmed earlier.
    void preload(int programmer, const std::vector<uint8_t>& bytes)
    {
        emu::Emulator::instance().programmer(size_t(programmer)).withChip(0, [&](emu::MemoryChip* chip) {
            std::copy(bytes.begin(), bytes.end(), chip->content().begin());
        });
    }
    uint8_t resultCode(int programmer) { return engine_->programmer(programmer).resultCode; }

    // An SPI-NAND chip chosen (its sizes with the spare areas) and the NAND batch of
    // the Auto Batch command: erase, program, verify, the blocks unprotected as the
    // parts power up locked.
    void chooseNandBatch(uint32_t chipSize, uint32_t realBlock, uint32_t realPage)
    {
        ctx().is_NandChip = true;
        engine_->setWorkingSizes(chipSize, realBlock, realPage);
        ctx().runtime.InvokeFrom = 2;
        ctx().chip.ApplyUnProtectBlock = true;
        ctx().BatchNand_SelectedOption = 1;
        ctx().BatchNand_Erase = true;
        ctx().BatchNand_IdentifyBeforeOperation = false;
        ctx().BatchNand_VerifyAfterCompletion = true;
        ctx().BatchNand_VerifyOnlyForPrj = false;
    }
    // Loads NAND images of main areas, image i from startBlocks[i] over blocks[i]
    // blocks, each over the bad blocks in its way.
    bool loadNandImages(const std::vector<std::vector<uint8_t>>& images, std::vector<uint32_t> startBlocks,
                        std::vector<uint32_t> blocks)
    {
        auto& f = ctx().file;
        f.nand_UsePartitionFile = false;
        f.nand_imageCount = uint32_t(images.size());
        f.nand_imageNames.clear();
        for (size_t i = 0; i < images.size(); ++i) {
            const std::string name = "nand" + std::to_string(i) + ".bin";
            std::ofstream(work(name), std::ios::binary)
                .write(reinterpret_cast<const char*>(images[i].data()), std::streamsize(images[i].size()));
            f.nand_imageNames.push_back(work(name).u16string());
        }
        f.nand_startBlock = std::move(startBlocks);
        f.nand_blockCount = std::move(blocks);
        f.nand_SpareAreaUseFile.assign(images.size(), false);
        f.nand_imageOverBadBlocks.assign(images.size(), true);
        f.nand_skipBadBlocks = true;
        return finish(engine_->LoadNandFile());
    }

    std::vector<uint8_t> image_;
};

// Every site serves the chip type the production program chose, on programmers of
// every model.
inline const std::vector<SiteSpec> kMixed = {
    {u"W25Q128JV-IQ", emu::ProgrammerModel::Quor}, {u"W25Q128JV-IQ", emu::ProgrammerModel::ZellPlus},
    {u"W25Q128JV-IQ", emu::ProgrammerModel::Zell}, {u"W25Q128JV-IQ", emu::ProgrammerModel::Zell},
    {u"W25Q128JV-IQ", emu::ProgrammerModel::Zell}, {u"W25Q128JV-IQ", emu::ProgrammerModel::Zell},
    {u"W25Q128JV-IQ", emu::ProgrammerModel::Quor}, {u"W25Q128JV-IQ", emu::ProgrammerModel::ZellPlus},
};

// The eight chips of the production bench, one family each: serial flash of 1 to
// 64 MiB (two dies, stacked dies, octal), a DataFlash and an SPI NAND.
inline const std::vector<SiteSpec> kEightChipMix = {
    {u"W25Q128JV-IQ", emu::ProgrammerModel::Quor}, {u"MX25L8005", emu::ProgrammerModel::ZellPlus},
    {u"S25FL256S", emu::ProgrammerModel::Zell},    {u"AT45DB081D", emu::ProgrammerModel::Zell},
    {u"N25Q512A13", emu::ProgrammerModel::Zell},   {u"W25M512JV", emu::ProgrammerModel::Zell},
    {u"W25N01GVxxIG", emu::ProgrammerModel::Quor}, {u"MT35XL512ABA", emu::ProgrammerModel::ZellPlus},
};

}  // namespace kova::test
