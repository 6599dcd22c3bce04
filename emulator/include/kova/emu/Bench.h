// The bench: which programmers the emulator offers and which chips sit on them.
//
// Bench file format (UTF-8 text, one setting per line, "key = value"; lines starting
// with '#' or ';' are comments; keys and words are matched without regard to case):
//
//   time_scale = 1            # busy time x this (0: no busy time)
//   busy_profile = typical    # busy time from the datasheet: typical, maximum, or
//                             # seeded N (a draw between them, the same for a seed N)
//
//   [programmer]              # one section per programmer, in plug order
//   model = Zell              # Varn, Zell, ZellPlus or Quor
//   serial = 0x00A001         # serial number (0xFFFFFF: none)
//   firmware = 7.2.8          # firmware, FPGA and hardware version texts
//   fpga = 1.0.6
//   hardware = 2.0
//   revision = 11             # board revision number
//   product_name =            # product name text (identification filters by it)
//   name = Kovatron Zell      # programmer name text
//   new_command_set = yes     # answers Dev_IsNewCommand
//   sd_card = yes             # stand-alone memory card present (Zell models)
//   quad_io = yes             # quad (and octal) I/O supported
//   store = 8192 x 65536      # stand-alone project store: blocks x block size, or none
//   firmware_update = ok      # outcome of a firmware update: ok or fail
//   plugged = yes             # attached when the bench is loaded
//
//   [chip socket]             # a chip of the last programmer: app1 (0), app2 (2) or socket (3)
//   type = W25Q128JV          # TypeName, resolved through the chip resolver
//   backing = w25q128.bin     # optional content file (relative to the bench file)
//   model = spi-nor           # chip model (default by the record's ICType)
//   # inline record fields, for types the resolver does not know or to override it:
//   id = 0xEF4018             # UniqueID (what the ID commands answer)
//   id_bytes = 3              # IDNumber
//   jedec_id, manufacturer_id, size, sector, block, page, addr_width, voltage, class, ic_type
//   # anything else is an option of the chip model (e.g. rdid = EF 40 18 00 00 00)
//
// Numbers are decimal or 0x-hexadecimal; sizes may end in K, M or G (powers of 1024).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/ChipRecord.h"
#include "kova/emu/BusyTime.h"

namespace kova::emu {

struct BenchError {
    int line = 0;          // 1-based; 0 when the error has no line
    std::string message;
    std::string describe() const;  // "line 7: ..."
};

struct BenchOption {
    std::string key;       // lower case
    std::string value;
    int line = 0;
};

enum class ProgrammerModel { Varn, Zell, ZellPlus, Quor };
std::string_view ModelName(ProgrammerModel model);

struct ChipSlotSpec {
    int slot = 3;                          // 0 application memory 1, 2 application memory 2, 3 socket
    memory::memory_id record;              // resolved and completed by the inline fields
    std::string model;                     // chip model name
    std::vector<BenchOption> options;      // the chip model's own settings
    std::filesystem::path backingFile;     // empty: content lives in memory only
    int line = 0;
};

struct ProgrammerSpec {
    ProgrammerModel model = ProgrammerModel::Zell;
    uint32_t serial = 0xFFFFFF;
    std::string firmware, fpga, hardware, productName, name;
    uint16_t revision = 0;
    bool newCommandSet = true;
    bool sdCard = false;
    bool quadIo = true;
    uint32_t storeBlocks = 0;
    uint32_t storeBlockSize = 0;
    bool firmwareUpdateSucceeds = true;
    bool plugged = true;
    std::vector<ChipSlotSpec> chips;

    // A programmer of that model with the model's usual settings.
    static ProgrammerSpec Defaults(ProgrammerModel model, uint32_t serial);
};

struct Bench {
    double timeScale = 1.0;
    BusyProfile busyProfile;
    std::vector<ProgrammerSpec> programmers;
};

// Parses a bench text; relative backing files are taken from baseFolder. On a
// malformed line: nullopt and the line and reason in *error.
std::optional<Bench> ParseBench(std::string_view text, const std::filesystem::path& baseFolder = {},
                                BenchError* error = nullptr);
std::optional<Bench> LoadBenchFile(const std::filesystem::path& file, BenchError* error = nullptr);
// The built-in bench: one Zell with a common 128 Mbit serial NOR flash on application
// memory 1, the target the main program works on first.
std::string_view DefaultBenchText();
// The bench file in the user data folder.
std::filesystem::path UserBenchFile();

}  // namespace kova::emu
