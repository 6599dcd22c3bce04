// The export table of a SPI NAND plug-in. A plug-in's source defines its family
// class (default-constructible, derived from NandFamily) and lists the exports the
// library has:
//
//   KOVA_NAND_COMMON_EXPORTS(F)   Chip_getClassName, Chip_Exit, Chip_StartofOperation,
//                                 Chip_EndofOperation, Chip_RangeRead, Chip_RangeVerify,
//                                 Chip_RangeProgram, Chip_RangeBlankCheck, Chip_ChipErase,
//                                 Chip_BatchErase, Chip_DownloadICInfo, Chip_ScanBadBlock
//   KOVA_NAND_READ_BRACKET_EXPORTS(F)  Chip_beforeRead, Chip_afterRead
//   KOVA_NAND_SIZE_EXPORTS(F)     Chip_GetSpareAreaSizeInBytes, Chip_GetChipSizeInBytes
//   KOVA_NAND_SPARE_SIZE_EXPORT(F)  Chip_GetSpareAreaSizeInBytes alone
//   KOVA_NAND_ECC_EXPORT(F)       Chip_Nand_EnableInternalECC
//
// Each export forwards to the one family object inside GuardedExport (no exception
// crosses the plug-in boundary) and is checked against the contract.
#pragma once
#include "kova/ChipExports.h"
#include "kova/chipdrv/NandFamily.h"

// Yields the one F object that every export body below calls, so all exports of a library work on
// the same family state. The leading :: makes the name resolve the same way whatever namespace or
// local names surround the place of expansion. F is pasted in as a template argument inside a
// function body, so it has to be a type name visible where the plug-in expands the export macros.
// A type spelled with a comma outside parentheses, such as a template with two arguments, would be
// split into two macro arguments; give it an alias first.
#define KOVA_NAND_FAMILY(F) ::kova::chipdrv::TheFamily<F>()

// __func__ is passed outside the lambda on purpose: there it is the export's name, such as
// "Chip_RangeRead", while inside it would name the lambda's call operator. The [&] lambdas hold
// references to the export's parameters, so they must have run before the export returns. Read,
// verify, program and scan receive imgCnt as uint32_t and cast it to int, so 5 stays 5 but
// 0xFFFFFFFF arrives as -1. Chip_getClassName goes to bind, which refuses a record without page,
// spare or block size before adapting it. Keep // comments out of the body: the joined lines would
// vanish into them.
#define KOVA_NAND_COMMON_EXPORTS(F)                                                                            \
    KOVA_CHIP_EXPORT uintptr_t Chip_getClassName(::Context::CKovaContext* ctx, ::memory::memory_id* chip,      \
                                                 ::kova::chip::MessageCallback callback, uintptr_t site)       \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).bind(ctx, chip, callback, site); });                                          \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_getClassName, Chip_getClassName_t);                                            \
    KOVA_CHIP_EXPORT void Chip_Exit() { ::kova::chipdrv::GuardedExport(__func__, [] { KOVA_NAND_FAMILY(F).exit(); }); }                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_Exit, Chip_Exit_t);                                                            \
    KOVA_CHIP_EXPORT bool Chip_StartofOperation(int usbIndex)                                                  \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).startOfOperation(usbIndex); });                                                 \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_StartofOperation, Chip_StartofOperation_t);                                    \
    KOVA_CHIP_EXPORT bool Chip_EndofOperation() { return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).endOfOperation(); }); }               \
    KOVA_CHECK_CHIP_EXPORT(Chip_EndofOperation, Chip_EndofOperation_t);                                        \
    KOVA_CHIP_EXPORT bool Chip_RangeRead(::Context::CKovaContext* ctx, uint32_t imgCnt, int usbIndex)          \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).rangeRead(ctx, int(imgCnt), usbIndex); });                                      \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeRead, Chip_RangeRead_Nand_t);                                             \
    KOVA_CHIP_EXPORT bool Chip_RangeVerify(::Context::CKovaContext* ctx, uint32_t imgCnt, int usbIndex)        \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).rangeVerify(ctx, int(imgCnt), usbIndex); });                                    \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeVerify, Chip_RangeVerify_Nand_t);                                         \
    KOVA_CHIP_EXPORT bool Chip_RangeProgram(::Context::CKovaContext* ctx, ::address_util::CAddressRange* range, \
                                            uint32_t imgCnt, int usbIndex)                                     \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).rangeProgram(ctx, range, int(imgCnt), usbIndex); });                            \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeProgram, Chip_RangeProgram_Nand_t);                                       \
    KOVA_CHIP_EXPORT bool Chip_RangeBlankCheck(::Context::CKovaContext* ctx,                                   \
                                               ::address_util::CAddressRange* range, int usbIndex)             \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).rangeBlankCheck(ctx, range, usbIndex); });                                      \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeBlankCheck, Chip_RangeBlankCheck_t);                                      \
    KOVA_CHIP_EXPORT bool Chip_ChipErase(::Context::CKovaContext* ctx, int usbIndex)                           \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).chipErase(ctx, usbIndex); });                                                   \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_ChipErase, Chip_ChipErase_t);                                                  \
    KOVA_CHIP_EXPORT bool Chip_BatchErase(::Context::CKovaContext* ctx, std::vector<uint32_t>* blocks,         \
                                          int usbIndex)                                                        \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).batchErase(ctx, blocks, usbIndex); });                                          \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_BatchErase, Chip_BatchErase_t);                                                \
    KOVA_CHIP_EXPORT bool Chip_DownloadICInfo(::Context::CKovaContext* ctx, bool isEraseCmd, bool isAfterDLPrj, \
                                              int imgCnt, int usbIndex)                                        \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).downloadICInfoExport(ctx, isEraseCmd, isAfterDLPrj, imgCnt, usbIndex); });      \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_DownloadICInfo, Chip_DownloadICInfo_t);                                        \
    KOVA_CHIP_EXPORT bool Chip_ScanBadBlock(::Context::CKovaContext* ctx, uint32_t imgCnt, int usbIndex)       \
    {                                                                                                          \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).scanBadBlockExport(ctx, int(imgCnt), usbIndex); });                             \
    }                                                                                                          \
    KOVA_CHECK_CHIP_EXPORT(Chip_ScanBadBlock, Chip_ScanBadBlock_t)

// The two exports come as a pair, so a library that offers the step before a read also offers the
// one after it. Both methods are virtual in NandFamily, and a family changes either by overriding
// it, without touching the macro. A family that overrides only beforeRead still links: the
// inherited afterRead ignores its arguments and returns true, so the second export then reports
// success without any chip access. As in the other macros the last check has no semicolon; the
// plug-in's source writes it after the macro call.
#define KOVA_NAND_READ_BRACKET_EXPORTS(F)                                                   \
    KOVA_CHIP_EXPORT bool Chip_beforeRead(::Context::CKovaContext* ctx, int usbIndex)       \
    {                                                                                       \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).beforeRead(ctx, usbIndex); });                               \
    }                                                                                       \
    KOVA_CHECK_CHIP_EXPORT(Chip_beforeRead, Chip_beforeRead_t);                             \
    KOVA_CHIP_EXPORT bool Chip_afterRead(::Context::CKovaContext* ctx, int usbIndex)        \
    {                                                                                       \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).afterRead(ctx, usbIndex); });                                \
    }                                                                                       \
    KOVA_CHECK_CHIP_EXPORT(Chip_afterRead, Chip_afterRead_t)

// The export takes neither a context nor a programmer index, so spareAreaSizeInBytes can answer
// only from what the family already holds. A family whose size follows the chip record therefore
// needs Chip_getClassName to have bound that record first. The method is virtual, which lets a
// family report a size that differs from the inherited answer. This macro stands apart from the
// chip-size one for libraries that export the spare size alone. Its [&] captures nothing, since
// the function has no parameters.
#define KOVA_NAND_SPARE_SIZE_EXPORT(F)                                                                   \
    KOVA_CHIP_EXPORT int32_t Chip_GetSpareAreaSizeInBytes() { return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).spareAreaSizeInBytes(); }); } \
    KOVA_CHECK_CHIP_EXPORT(Chip_GetSpareAreaSizeInBytes, Chip_GetSpareAreaSizeInBytes_t)

// Expands the spare-size macro first, so a plug-in lists either this one or
// KOVA_NAND_SPARE_SIZE_EXPORT: with both, Chip_GetSpareAreaSizeInBytes would be defined twice and
// the source would not compile. The semicolon after the nested macro is needed because that macro
// ends without one. The chip size is returned as int32_t, so the largest value it can carry is
// 0x7FFFFFFF, one byte short of 2 GB; a part of 8 Gbit is 1 GB, or 0x40000000, and fits. Like the
// spare size, it is asked for without context or index.
#define KOVA_NAND_SIZE_EXPORTS(F)                                                                       \
    KOVA_NAND_SPARE_SIZE_EXPORT(F);                                                                     \
    KOVA_CHIP_EXPORT int32_t Chip_GetChipSizeInBytes() { return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).chipSizeInBytes(); }); } \
    KOVA_CHECK_CHIP_EXPORT(Chip_GetChipSizeInBytes, Chip_GetChipSizeInBytes_t)

// The exported call carries no on/off argument, while the register step enableInternalECC takes
// one. The virtual enableInternalEccExport stands between them: the choice of state has to be made
// there, not by the caller of the export through a parameter. Keep the two method names apart when
// changing either, as this macro has to reach the one that takes the context. The macro is
// separate from the common set so that a plug-in without this export simply leaves it out, and the
// exports it does list stay the same.
#define KOVA_NAND_ECC_EXPORT(F)                                                                          \
    KOVA_CHIP_EXPORT bool Chip_Nand_EnableInternalECC(::Context::CKovaContext* ctx, int usbIndex)        \
    {                                                                                                    \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return KOVA_NAND_FAMILY(F).enableInternalEccExport(ctx, usbIndex); });                               \
    }                                                                                                    \
    KOVA_CHECK_CHIP_EXPORT(Chip_Nand_EnableInternalECC, Chip_Nand_EnableInternalECC_t)
