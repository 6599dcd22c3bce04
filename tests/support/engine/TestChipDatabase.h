// A chip database of the test's own: records with the attributes identification
// and binding need, written as the database reader expects the file.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace kova::test
