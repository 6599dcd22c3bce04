// The chip record (one chip of the chip database) and the board record (one
// connected programmer). Both are plain values that cross every library boundary.
#pragma once
#include <cstdint>
#include <string>

namespace memory {

struct memory_id {
    std::u16string TypeName;
    std::u16string ICType;          // contains "SPI_NOR" or "SPI_NAND"
    uint32_t UniqueID = 0;
    uint32_t ChipIDMask = 0;        // applied to a SPI-NAND answer before comparison
    std::u16string Class;           // chip-family class name
    std::u16string Description;
    std::u16string Manufacturer;
    std::u16string ManufactureUrl;
    std::u16string OperationDll;    // bare file name of the chip-driver library
    std::u16string ModifyRegisterDll;
    std::u16string Voltage;
    std::u16string Clock;
    std::u16string ProgramIOMethod; // I/O methods joined by "_"
    uint32_t ManufactureID = 0;
    uint32_t JedecDeviceID = 0;
    uint32_t AlternativeID = 0;
    uint32_t ChipSizeInByte = 0;    // SPI NAND: raw size including the spare areas
    uint32_t SectorSizeInByte = 0;
    uint32_t PageSizeInByte = 0;
    uint32_t BlockSizeInByte = 0;
    uint32_t PageCount = 0;         // SPI NAND: computed by a NAND driver
    uint32_t EraseUnitInByte = 0;   // the larger of sector and block size
    uint32_t AddrWidth = 0;
    bool HasAlternativeID = false;
    int32_t VppSupport = 0;
    bool Password_UnlockMode = false;
    bool MXIC_WPmode = false;
    bool Micron_XIPmode = false;
    uint32_t IDNumber = 3;          // ID bytes read by the record's own ID command
    uint32_t IDCmdNumber = 1;       // bytes sent by it (0 = no own ID command)
    uint32_t RDIDCommand = 0x9F;    // low byte opcode, second byte filler
    uint32_t Timeout = 480;         // seconds
    uint32_t SpareSizeInByte = 128;
    uint32_t nCA_Rd = 2;
    uint32_t nCA_Wr = 2;
    uint32_t ReadDummyLen = 4;
    uint32_t DefaultDataUnitSize = 0;
    uint32_t DefaultErrorBits = 8;
    uint32_t BBMark = 2048;
    uint32_t SupportedProduct = 15; // bit 0 Varn, 1 Zell, 2 ZellPlus, 3 Quor
    uint32_t ECCParityGroup = 1;
    uint32_t ECCProtectStartAddr = 64;
    uint32_t ECCProtectLength = 64;

    bool operator==(const memory_id&) const = default;
};

// SupportedProduct bits.
enum : uint32_t {
    SUPPORT_VARN = 1,
    SUPPORT_ZELL = 2,
    SUPPORT_ZELLPLUS = 4,
    SUPPORT_QUOR = 8,
};

}  // namespace memory

namespace Context {

struct CBoardContext {
    enum BUTTON_STATUS : int32_t { PRESSED = 0, RELEASED = 1 };

    int32_t Reserved00 = 2;
    int32_t ButtonStatus = RELEASED;   // last start-button state seen by the main window
    std::u16string ProgrammerType;     // "Varn", "Zell", "ZellPlus", "Quor"
    std::u16string FirmwareVersion;
    std::u16string FpgaVersion;
    std::u16string HardwareVersion;
    std::u16string ProductName;        // when set, identification keeps chips whose Manufacturer contains it
    std::u16string ProgrammerName;
    uint16_t FirmwareVersionNumber = 0;
    uint32_t SerialNumber = 0;         // 0xFFFFFF = none
    bool ReservedFlagB8 = false;
    bool ReservedFlagB9 = false;
    bool Is_Varn = false;
    bool Is_Zell = false;
    bool Is_ZellPlus = false;
    bool Is_Quor = false;
    bool ReservedFlagBE = false;

    bool operator==(const CBoardContext&) const = default;
};

}  // namespace Context
