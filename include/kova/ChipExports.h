// The chip-driver export contract: every plain C function a chip-driver plug-in
// may export, as function-pointer types named after the export. The engines look
// exports up by these names at the moment of each call; the drivers define them
// with KOVA_CHIP_EXPORT and check each definition with KOVA_CHECK_CHIP_EXPORT.
//
// Serial-flash and SPI-NAND plug-ins export three functions under the same name
// with different arguments (Chip_RangeRead, Chip_RangeVerify, Chip_RangeProgram);
// their NAND forms are the types ending in _Nand_t.
//
// Every bool result is one byte, true for success; the programmer index
// (usbIndex) is the last argument where there is one.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "kova/AddressRange.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"

namespace kova::chip {

using Context::CKovaContext;
using address_util::CAddressRange;
using memory::memory_id;

// One text line for the user; the host copies it into its message queue.
using MessageCallback = void (*)(const std::u16string& line);

// Common exports.
// ctx, chip record array start, callback, site word (0 or the site index; unused
// by the drivers) -> non-zero when the family object exists and is registered.
using Chip_getClassName_t = uintptr_t (*)(CKovaContext* ctx, memory_id* chip, MessageCallback callback,
                                          uintptr_t site);
using Chip_Exit_t = void (*)();
using Chip_StartofOperation_t = bool (*)(int usbIndex);
using Chip_EndofOperation_t = bool (*)();
using Chip_beforeRead_t = bool (*)(CKovaContext* ctx, int usbIndex);
using Chip_afterRead_t = bool (*)(CKovaContext* ctx, int usbIndex);
using Chip_RangeRead_t = bool (*)(CKovaContext* ctx, CAddressRange* range, int usbIndex);
using Chip_RangeVerify_t = bool (*)(CKovaContext* ctx, CAddressRange* range, CAddressRange* verifyRange,
                                    int usbIndex);
using Chip_RangeBlankCheck_t = bool (*)(CKovaContext* ctx, CAddressRange* range, int usbIndex);
using Chip_ChipErase_t = bool (*)(CKovaContext* ctx, int usbIndex);
using Chip_RangeProgram_t = bool (*)(CKovaContext* ctx, CAddressRange* range, int usbIndex);
using Chip_BatchErase_t = bool (*)(CKovaContext* ctx, std::vector<uint32_t>* sectorStarts, int usbIndex);
using Chip_ReadSR_t = bool (*)(uint8_t* value, int usbIndex);
using Chip_ReadSR2_t = bool (*)(uint8_t* value, int usbIndex);
using Chip_WriteSR_t = bool (*)(uint8_t value, int usbIndex);
// Register 1 in the high byte, the second register in the low byte.
using Chip_WriteSR2_t = bool (*)(uint16_t value, int usbIndex);

// Family exports: write-protect modes (MX25L/MX25R/MX25VxxxF, MX66UM).
using Chip_PrependWPModeInfo_t = void (*)(int usbIndex);
using Chip_EnableUnprotectWPMode_t = void (*)(bool enable);
using Chip_IsIndividualWPMode_t = bool (*)(int usbIndex);
// DataFlash page modes and sizes (the size getters also serve SPI NAND).
using Chip_GetChipSizeInBytes_t = int32_t (*)();
using Chip_GetPageSizeInBytes_t = int32_t (*)();
using Chip_PrependPageModeInfo_t = void (*)(int usbIndex);
using Chip_ValidateAddr_t = bool (*)(uint32_t address);
// Quad-command (QPI) state of the command library.
using Chip_GetEnableQuadCmd_t = bool (*)(int usbIndex);
using Chip_SetEnableQuadCmd_t = bool (*)(bool enable, int usbIndex);
// Large, multi-die and octal parts.
using Chip_ExitXIPmode_t = bool (*)(int usbIndex);
using Chip_DisableOctalIO_t = bool (*)(int usbIndex);
using Chip_EnableOctal_t = bool (*)(bool enable, int usbIndex);

// SPI NAND: the image number (imgCnt) selects one image of the loaded NAND set.
using Chip_RangeRead_Nand_t = bool (*)(CKovaContext* ctx, uint32_t imgCnt, int usbIndex);
using Chip_RangeVerify_Nand_t = bool (*)(CKovaContext* ctx, uint32_t imgCnt, int usbIndex);
using Chip_RangeProgram_Nand_t = bool (*)(CKovaContext* ctx, CAddressRange* range, uint32_t imgCnt,
                                          int usbIndex);
using Chip_ScanBadBlock_t = bool (*)(CKovaContext* ctx, uint32_t imgCnt, int usbIndex);
using Chip_GetSpareAreaSizeInBytes_t = int32_t (*)();
using Chip_DownloadICInfo_t = bool (*)(CKovaContext* ctx, bool isEraseCmd, bool isAfterDLPrj, int imgCnt,
                                       int usbIndex);
using Chip_Nand_EnableInternalECC_t = bool (*)(CKovaContext* ctx, int usbIndex);

// An export's name together with its type, for typed lookups:
//   auto fn = library.lookup(kova::chip::exports::RangeRead);
template <class Fn>
struct Export {
    using Type = Fn;
    const char* name;
};

namespace exports {
inline constexpr Export<Chip_getClassName_t> getClassName{"Chip_getClassName"};
inline constexpr Export<Chip_Exit_t> Exit{"Chip_Exit"};
inline constexpr Export<Chip_StartofOperation_t> StartofOperation{"Chip_StartofOperation"};
inline constexpr Export<Chip_EndofOperation_t> EndofOperation{"Chip_EndofOperation"};
inline constexpr Export<Chip_beforeRead_t> beforeRead{"Chip_beforeRead"};
inline constexpr Export<Chip_afterRead_t> afterRead{"Chip_afterRead"};
inline constexpr Export<Chip_RangeRead_t> RangeRead{"Chip_RangeRead"};
inline constexpr Export<Chip_RangeVerify_t> RangeVerify{"Chip_RangeVerify"};
inline constexpr Export<Chip_RangeBlankCheck_t> RangeBlankCheck{"Chip_RangeBlankCheck"};
inline constexpr Export<Chip_ChipErase_t> ChipErase{"Chip_ChipErase"};
inline constexpr Export<Chip_RangeProgram_t> RangeProgram{"Chip_RangeProgram"};
inline constexpr Export<Chip_BatchErase_t> BatchErase{"Chip_BatchErase"};
inline constexpr Export<Chip_ReadSR_t> ReadSR{"Chip_ReadSR"};
inline constexpr Export<Chip_ReadSR2_t> ReadSR2{"Chip_ReadSR2"};
inline constexpr Export<Chip_WriteSR_t> WriteSR{"Chip_WriteSR"};
inline constexpr Export<Chip_WriteSR2_t> WriteSR2{"Chip_WriteSR2"};
inline constexpr Export<Chip_PrependWPModeInfo_t> PrependWPModeInfo{"Chip_PrependWPModeInfo"};
inline constexpr Export<Chip_EnableUnprotectWPMode_t> EnableUnprotectWPMode{"Chip_EnableUnprotectWPMode"};
inline constexpr Export<Chip_IsIndividualWPMode_t> IsIndividualWPMode{"Chip_IsIndividualWPMode"};
inline constexpr Export<Chip_GetChipSizeInBytes_t> GetChipSizeInBytes{"Chip_GetChipSizeInBytes"};
inline constexpr Export<Chip_GetPageSizeInBytes_t> GetPageSizeInBytes{"Chip_GetPageSizeInBytes"};
inline constexpr Export<Chip_PrependPageModeInfo_t> PrependPageModeInfo{"Chip_PrependPageModeInfo"};
inline constexpr Export<Chip_ValidateAddr_t> ValidateAddr{"Chip_ValidateAddr"};
inline constexpr Export<Chip_GetEnableQuadCmd_t> GetEnableQuadCmd{"Chip_GetEnableQuadCmd"};
inline constexpr Export<Chip_SetEnableQuadCmd_t> SetEnableQuadCmd{"Chip_SetEnableQuadCmd"};
inline constexpr Export<Chip_ExitXIPmode_t> ExitXIPmode{"Chip_ExitXIPmode"};
inline constexpr Export<Chip_DisableOctalIO_t> DisableOctalIO{"Chip_DisableOctalIO"};
inline constexpr Export<Chip_EnableOctal_t> EnableOctal{"Chip_EnableOctal"};
inline constexpr Export<Chip_RangeRead_Nand_t> RangeRead_Nand{"Chip_RangeRead"};
inline constexpr Export<Chip_RangeVerify_Nand_t> RangeVerify_Nand{"Chip_RangeVerify"};
inline constexpr Export<Chip_RangeProgram_Nand_t> RangeProgram_Nand{"Chip_RangeProgram"};
inline constexpr Export<Chip_ScanBadBlock_t> ScanBadBlock{"Chip_ScanBadBlock"};
inline constexpr Export<Chip_GetSpareAreaSizeInBytes_t> GetSpareAreaSizeInBytes{"Chip_GetSpareAreaSizeInBytes"};
inline constexpr Export<Chip_DownloadICInfo_t> DownloadICInfo{"Chip_DownloadICInfo"};
inline constexpr Export<Chip_Nand_EnableInternalECC_t> Nand_EnableInternalECC{"Chip_Nand_EnableInternalECC"};
}  // namespace exports

}  // namespace kova::chip

// Marks a driver's definition of an export: unmangled and visible.
#define KOVA_CHIP_EXPORT extern "C" __attribute__((visibility("default")))

// Checks a driver's export against the contract, e.g.
//   KOVA_CHECK_CHIP_EXPORT(Chip_RangeRead, Chip_RangeRead_Nand_t);
#define KOVA_CHECK_CHIP_EXPORT(function, type)                                        \
    static_assert(std::is_same_v<decltype(&function), ::kova::chip::type>,           \
                  #function " does not match the chip-driver export contract")
