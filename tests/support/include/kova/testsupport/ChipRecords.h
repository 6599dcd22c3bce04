// Chip records as the chip database gives them, for tests that need one.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "kova/ChipRecord.h"

namespace kova::test {

// A serial NOR record: the fields a test names, the usual geometry for the rest.
struct NorRecordSpec {
    std::u16string type = u"TESTNOR";
    std::u16string chipClass = {};
    std::u16string library = {};
    uint32_t id = 0;
    uint32_t size = 0x10000;
    uint32_t sectorSize = 0x1000;
    uint32_t pageSize = 256;
    std::u16string voltage = u"3.3";
};

inline memory::memory_id SerialNorRecord(const NorRecordSpec& s)
{
    memory::memory_id r;
    r.TypeName = s.type;
    r.ICType = u"SPI_NOR";
    r.Class = s.chipClass;
    r.OperationDll = s.library;
    r.Voltage = s.voltage;
    r.UniqueID = s.id;
    r.JedecDeviceID = s.id;
    r.IDNumber = s.id > 0xFFFF ? 3 : 2;
    r.ChipSizeInByte = s.size;
    r.SectorSizeInByte = s.sectorSize;
    r.BlockSizeInByte = std::max<uint32_t>(s.sectorSize, 0x10000);
    r.EraseUnitInByte = r.BlockSizeInByte;
    r.PageSizeInByte = s.pageSize;
    r.AddrWidth = 3;
    r.Timeout = 5;
    return r;
}

// A small SPI NAND: 2048 + 64-byte pages, 64 pages per block, 16 blocks per die;
// four 8-byte parity runs.
inline memory::memory_id SmallSpiNandRecord(std::u16string type = u"TESTNAND", uint32_t dies = 1)
{
    memory::memory_id r;
    r.TypeName = std::move(type);
    r.ICType = u"SPI_NAND";
    r.Voltage = u"3.3";
    r.UniqueID = 0xEFAA21;
    r.IDNumber = 3;
    r.IDCmdNumber = 2;
    r.PageSizeInByte = 2048;
    r.SpareSizeInByte = 64;
    r.BlockSizeInByte = 2048 * 64;
    r.ChipSizeInByte = dies * 16 * 64 * 2112;
    r.DefaultErrorBits = 1;
    r.DefaultDataUnitSize = 512;
    r.BBMark = 2048;
    r.ECCParityGroup = 4;
    r.ECCProtectStartAddr = 0x38281808;
    r.ECCProtectLength = 8;
    return r;
}

// A record that has only a type name (and a size): for choosers and lists.
inline memory::memory_id NamedRecord(std::u16string typeName, uint32_t size = 0)
{
    memory::memory_id r;
    r.TypeName = std::move(typeName);
    r.ChipSizeInByte = size;
    return r;
}

}  // namespace kova::test
