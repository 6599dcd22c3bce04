// The chip classes: everything the engine and the project files do differently for
// one class of chip, as one row per class. The chip database names a record's class
// (memory_id::Class); a new family adds its row here, and the chip database's
// self-check fails for a class without one.
//
// A class is looked up by its whole name. The bus set-up (command rows, octal
// framing, who switches the I/O mode) and the identification compare names without
// regard to case; the family preparations and the project-record values follow the
// class only as the chip database spells it.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kova {

// One command-table row: modeWrite, modeRead, WriteCom, ReadCom, AddrLen,
// ReadDummyLen; kKeep leaves a byte as it is.
struct CommandRow {
    static constexpr int16_t kKeep = -1;
    bool present = false;
    std::array<int16_t, 6> bytes{};
    // Only fills bytes the driver left at the context defaults (the single-I/O row
    // of classes without one of their own).
    bool fillsDefaultsOnly = false;
};

constexpr CommandRow Row(int16_t modeWrite, int16_t modeRead, int16_t writeCom, int16_t readCom,
                         int16_t addrLen = CommandRow::kKeep, int16_t dummyLen = CommandRow::kKeep)
{
    return {true, {modeWrite, modeRead, writeCom, readCom, addrLen, dummyLen}};
}

// What the engine does once the class's plug-in is bound (one at most).
enum class FamilyPreparation : uint8_t {
    None,
    ApplyVpp,         // the chip needs Vpp for its operations
    S25FL128Sectors,  // the S25FL128 variant erases 256 KiB sectors
    DataFlashPages,   // chip and page size and the page mode from the driver
    VuRoduHint,       // a microcontroller: point at the VuRodu manual
    NandSpareSize,    // the spare area size from the driver
    DriverPageSize,   // the page size from the driver
};

// Traits of a class (ChipClass::traits).
enum ChipClassTrait : uint16_t {
    kDriverSetsIoMode = 1 << 0,     // the driver switches the programmer's I/O mode itself
    kNoIdCommand = 1 << 1,          // reached without an ID command (microcontroller, FPGA)
    kExitXipAtBinding = 1 << 2,     // leaves XIP mode at binding when the record asks (Micron_XIPmode)
    kWpModeAtBinding = 1 << 3,      // prepends the write-protect-mode text at binding (MXIC_WPmode)
    kWpModeAtProgram = 1 << 4,      // reports and applies the write-protect mode before a program
    kDataFlash = 1 << 5,            // DataFlash page addressing; marked so in project files
    kProjectFlag0100 = 1 << 6,      // the project record's chip flags word is 0x0100
    kTwoPlaneProjectByte = 1 << 7,  // the project's NAND record byte 0x4B is 2, not 1
    kSettleBeforeChipStep = 1 << 8,     // a batch waits a moment between its set-up steps and the chip step
    kRefreshVccAfterRangeErase = 1 << 9,  // the supply is set again after a range update's erase
    kRefreshVccAfterChipErase = 1 << 10,  // the supply is set again after a whole-chip erase of an update
    kIoModeBeforeErase = 1 << 11,         // the programmer's I/O mode is set before a whole-chip erase
    kBinaryPageSwitch = 1 << 12,          // a production batch may switch it to binary page size
};

struct ChipClass {
    std::u16string_view name;
    CommandRow single, dual, quad, octal;  // single not present: the default single row
    FamilyPreparation preparation = FamilyPreparation::None;
    uint16_t traits = 0;

    bool has(ChipClassTrait trait) const { return (traits & trait) != 0; }
};

// A command row that depends on the type name (or the programmer) as well as on the
// class: it replaces the class's row of that width when it applies.
struct TypeNameRow {
    enum class Width : uint8_t { Single, Quad };
    enum class When : uint8_t { TypeContains, TypeHasAnyOf, OnVarn };
    std::u16string_view className;
    Width width;
    When when;
    std::u16string_view text;  // what the type name contains, or the characters it has any of
    CommandRow row;
};

// Every class, in the order of their names ignoring case.
std::span<const ChipClass> AllChipClasses();
std::span<const TypeNameRow> AllTypeNameRows();

// The row of a class, found by its whole name ignoring case; nullptr when none.
const ChipClass* FindChipClass(std::u16string_view name);

// What the engine and the files apply for a record's class. A class without a row
// (or an empty one) gets the default row: single-I/O defaults, nothing else. Traits
// that follow the database's spelling apply only when the name matches it exactly.
struct ChipClassView {
    const ChipClass* row;  // never null
    bool exactSpelling;

    // Case-independent parts.
    const CommandRow& single() const { return row->single; }
    bool driverSetsIoMode() const { return row->has(kDriverSetsIoMode); }
    bool noIdCommand() const { return row->has(kNoIdCommand); }
    // Spelling-dependent parts.
    bool has(ChipClassTrait trait) const { return exactSpelling && row->has(trait); }
    FamilyPreparation preparation() const { return exactSpelling ? row->preparation : FamilyPreparation::None; }
};
ChipClassView ChipClassOf(std::u16string_view name);

// Whether the class is a DataFlash with page addressing (AT45DB).
inline bool IsDataFlashClass(std::u16string_view name) { return ChipClassOf(name).has(kDataFlash); }

}  // namespace kova
