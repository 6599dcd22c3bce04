// SPI NAND records and benches for the NAND tests: small parts of the database's
// geometry (2048 + 64 or + 128-byte pages, 64 pages per block) with few blocks.
#pragma once
#include <string>

#include "../drivers/DriverHarness.h"
#include "kova/emu/SpiNandChip.h"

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
    return ChipSetup{std::move(record), "spi-nand", std::move(options), 3};
}

inline emu::SpiNandChip& Nand(DriverHarness& h, int programmer = 0)
{
    return dynamic_cast<emu::SpiNandChip&>(h.chip(programmer));
}

}  // namespace kova::test
