// SPI NAND records and benches for the NAND tests: small parts of the database's
// geometry (2048 + 64 or + 128-byte pages, 64 pages per block) with few blocks.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "DriverHarness.h"
#include "kova/emu/SpiNandChip.h"
#include "kova/lib/NandLink.h"
#include "kova/lib/vmpool.h"

namespace kova::test {

// A record as the chip database gives one: raw chip size, 0x9F plus one dummy byte,
// ECC 8 bits per 512 bytes, parity runs of 64 bytes at spare offset 64 (128-byte
// spare) or four of 8 bytes at 8, 0x18, 0x28, 0x38 (64-byte spare).
inline memory_id NandRecord(std::u16string type = u"MT29F1G01ABAFD", uint32_t blocks = 32, uint32_t spare = 128,
                            uint32_t id = 0x2C14)
{
    memory_id r;
    r.TypeName = std::move(type);
    r.ICType = u"SPI_NAND";
    r.Class = u"MT29F";
    r.OperationDll = u"nanddrv_mt29f";
    r.Voltage = u"3.3";
    r.UniqueID = id;
    r.JedecDeviceID = id;
    r.ChipIDMask = 0xFFFF;
    r.IDNumber = 2;
    r.IDCmdNumber = 2;
    r.PageSizeInByte = 2048;
    r.SpareSizeInByte = spare;
    r.BlockSizeInByte = 2048 * 64;
    r.ChipSizeInByte = blocks * 64 * (2048 + spare);
    r.SectorSizeInByte = r.BlockSizeInByte;
    r.EraseUnitInByte = r.BlockSizeInByte;
    r.AddrWidth = 3;
    r.nCA_Rd = 2;
    r.nCA_Wr = 2;
    r.ReadDummyLen = 1;
    r.DefaultDataUnitSize = 512;
    r.DefaultErrorBits = 8;
    r.BBMark = 2048;
    r.ECCParityGroup = spare == 128 ? 1 : 4;
    r.ECCProtectStartAddr = spare == 128 ? 0x40 : 0x38281808;
    r.ECCProtectLength = spare == 128 ? 64 : 8;
    r.Timeout = 10;
    return r;
}

inline ChipSetup NandChip(memory_id record, std::vector<emu::BenchOption> options = {})
{
    return ChipSetup{std::move(record), "spi-nand", std::move(options), 3, emu::kNandStatusPoll};
}

inline emu::SpiNandChip& Nand(DriverHarness& h, int programmer = 0)
{
    return dynamic_cast<emu::SpiNandChip&>(h.chip(programmer));
}

using Bytes = std::vector<uint8_t>;
namespace exports = chip::exports;

inline Bytes Store(uint64_t handle, size_t length)
{
    Bytes bytes(length);
    vm_read(bytes.data(), handle, length);
    return bytes;
}

inline void Replace(uint64_t& handle, const Bytes& bytes)
{
    if (handle) vm_free(handle);
    handle = bytes.empty() ? 0 : vm_alloc(bytes.size());
    if (handle) vm_write(handle, bytes.data(), bytes.size());
}

// A NAND plug-in (nanddrv_mt29f unless named) on one emulated chip, with the stores
// its jobs need and the steps of the tests: image, range, bad-block list, the
// range exports, the bad-block store, the last IC-information block sent.
class NandDriverFixture : public ::testing::Test {
public:
    void start(memory_id record, std::vector<emu::BenchOption> options = {{"locked", "no", 0}},
               const std::string& library = "nanddrv_mt29f")
    {
        TearDown();
        h.reset();
        h = std::make_unique<DriverHarness>(std::vector<ChipSetup>{NandChip(std::move(record), std::move(options))},
                                            emu::ProgrammerModel::Quor);
        ASSERT_TRUE(h->load(library));
        auto& sf = h->ctx().serialFlash;
        sf.nand_icinfo_buff_ptr[0] = vm_alloc(1024);
        sf.nand_bbt_buff_ptr[0] = vm_alloc(512);
        g = chiplink::nand::Geometry::Of(h->record());
    }
    void TearDown() override
    {
        if (!h) return;
        auto& sf = h->ctx().serialFlash;
        vm_free(sf.nand_icinfo_buff_ptr[0]);
        vm_free(sf.nand_bbt_buff_ptr[0]);
        sf.nand_icinfo_buff_ptr[0] = sf.nand_bbt_buff_ptr[0] = 0;
    }
    CKovaContext& ctx() { return h->ctx(); }
    emu::SpiNandChip& chip() { return Nand(*h); }

    // Image 0: `blocks` blocks from `startBlock`, with or without spare areas.
    void setImage(const Bytes& image, uint32_t startBlock, uint32_t blocks, bool withSpare)
    {
        auto& f = ctx().file;
        f.nand_SpareAreaUseFile = {withSpare};
        f.nand_startBlock = {startBlock};
        f.nand_blockCount = {blocks};
        f.nand_imageOverBadBlocks = {true};
        ctx().chip.nand_file_buff_ptr.resize(1);
        Replace(ctx().chip.nand_file_buff_ptr[0], image);
    }
    void setRange(uint32_t start, uint32_t end)
    {
        auto& r = ctx().runtime;
        r.nand_range_download_start = {start};
        r.nand_range_download_end = {end};
        r.nand_range_download_length = {end - start};
    }
    void setBadBlocks(std::vector<uint16_t> blocks)
    {
        ctx().serialFlash.badBlockCount[0] = int32_t(blocks.size());
        blocks.push_back(0xFFFF);
        ctx().serialFlash.badBlockList[0] = blocks;
    }
    bool program(CAddressRange range, const Bytes& bytes)
    {
        Replace(ctx().chip.file_buff_ptr[0], bytes);
        return h->get(exports::RangeProgram_Nand)(&ctx(), &range, 0, 0);
    }
    bool verify() { return h->get(exports::RangeVerify_Nand)(&ctx(), 0, 0); }
    std::optional<Bytes> read(uint32_t length)
    {
        h->renewReadStore(length);
        if (!h->get(exports::RangeRead_Nand)(&ctx(), 0, 0)) return std::nullopt;
        return h->readStore(length);
    }
    bool blankCheck(CAddressRange range) { return h->get(exports::RangeBlankCheck)(&ctx(), &range, 0); }
    bool scan() { return h->get(exports::ScanBadBlock)(&ctx(), 0, 0); }
    std::vector<uint16_t> badBlockStore()
    {
        const Bytes store = Store(ctx().serialFlash.nand_bbt_buff_ptr[0], 512);
        std::vector<uint16_t> list;
        for (size_t i = 0; i + 1 < store.size() && (store[i] != 0xFF || store[i + 1] != 0xFF); i += 2)
            list.push_back(uint16_t(store[i] | store[i + 1] << 8));
        return list;
    }
    // An image of whole blocks whose pages keep the bad-block mark column erased.
    Bytes image(uint32_t blocks, bool withSpare, uint32_t seed)
    {
        Bytes bytes = Pattern(size_t(blocks) * (withSpare ? g.realBlock : g.block), seed);
        if (withSpare)
            for (size_t page = 0; page < bytes.size() / g.realPage; ++page) bytes[page * g.realPage + g.page] = 0xFF;
        return bytes;
    }
    wire::NandIcBlock lastIcBlock()
    {
        const Bytes sent = h->programmer().lastNandIcInfo();
        EXPECT_EQ(sent.size(), 512u);
        EXPECT_TRUE(wire::NandIcBlockIsSound(sent));
        EXPECT_TRUE(std::all_of(sent.begin() + 88, sent.begin() + 122, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(sent.begin() + 124, sent.end(), [](uint8_t b) { return b == 0; }));
        return *wire::NandIcBlock::decode(sent);
    }

    std::unique_ptr<DriverHarness> h;
    chiplink::nand::Geometry g;
};

}  // namespace kova::test
