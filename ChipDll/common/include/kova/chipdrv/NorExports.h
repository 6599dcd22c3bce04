// The export table of a serial-flash plug-in. A plug-in's source defines its
// family class (default-constructible, derived from SerialFlashFamily) and lists
// the exports the library has:
//
//   KOVA_NOR_COMMON_EXPORTS(CA25Lxxx)      the fourteen every serial-flash plug-in has:
//   KOVA_NOR_OPERATION_EXPORTS(CA25Lxxx)   the ten operation exports, and
//   KOVA_NOR_REGISTER_EXPORTS(CA25Lxxx)    Chip_ReadSR, Chip_ReadSR2, Chip_WriteSR, Chip_WriteSR2
//   KOVA_NOR_EXIT_EXPORT(CA25Lxxx)         Chip_Exit destroying the family object
//   KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT()    Chip_Exit that does nothing
//   KOVA_NOR_BLANKCHECK_EXPORT(CA25Lxxx)   Chip_RangeBlankCheck
//
// Each export forwards to the one family object (TheFamily<F>()) inside
// GuardedExport, so that no exception crosses the plug-in boundary, and is checked
// against the contract's function type.
#pragma once
#include "kova/ChipExports.h"
#include "kova/chipdrv/SerialFlashFamily.h"

// Joins the ten operation exports and the four register exports, so most of the table needs a
// single line in the plug-in. The semicolon between them is required because each part ends in a
// check without one. Both parts are defined further down, which is fine: the preprocessor looks
// them up where the plug-in uses this macro, not here. Listing this macro together with either
// part would define the same functions twice. Chip_Exit and Chip_RangeBlankCheck are left out, so
// a plug-in has to add the exit variant and, where wanted, the blank check itself.
#define KOVA_NOR_COMMON_EXPORTS(F) \
    KOVA_NOR_OPERATION_EXPORTS(F); \
    KOVA_NOR_REGISTER_EXPORTS(F)

// Each body passes its arguments on unchanged and returns the family's result through
// GuardedExport. No pointer is tested here, so whatever rule applies to a null context, range or
// sector list has to be kept in the family's method. Chip_RangeVerify is the one export with two
// ranges, and their order matters: they have the same type, so swapping them would still compile
// and still pass the contract check. __func__ stays outside the lambda because inside it would no
// longer give the export's name. A new export added here appears in every plug-in that uses the
// common set, so F must then offer the matching method.
#define KOVA_NOR_OPERATION_EXPORTS(F)                                                                           \
    KOVA_CHIP_EXPORT uintptr_t Chip_getClassName(::Context::CKovaContext* ctx, ::memory::memory_id* chip,       \
                                                 ::kova::chip::MessageCallback callback, uintptr_t site)        \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().getClassName(ctx, chip, callback, site); });                               \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_getClassName, Chip_getClassName_t);                                             \
    KOVA_CHIP_EXPORT bool Chip_StartofOperation(int usbIndex)                                                   \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().startOfOperation(usbIndex); });                                      \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_StartofOperation, Chip_StartofOperation_t);                                     \
    KOVA_CHIP_EXPORT bool Chip_EndofOperation()                                                                 \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().endOfOperation(); }); \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_EndofOperation, Chip_EndofOperation_t);                                         \
    KOVA_CHIP_EXPORT bool Chip_beforeRead(::Context::CKovaContext* ctx, int usbIndex)                           \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().beforeRead(ctx, usbIndex); });                                       \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_beforeRead, Chip_beforeRead_t);                                                 \
    KOVA_CHIP_EXPORT bool Chip_afterRead(::Context::CKovaContext* ctx, int usbIndex)                            \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().afterRead(ctx, usbIndex); });                                        \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_afterRead, Chip_afterRead_t);                                                   \
    KOVA_CHIP_EXPORT bool Chip_RangeRead(::Context::CKovaContext* ctx, ::address_util::CAddressRange* range,    \
                                         int usbIndex)                                                          \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().rangeRead(ctx, range, usbIndex); });                                 \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeRead, Chip_RangeRead_t);                                                   \
    KOVA_CHIP_EXPORT bool Chip_RangeVerify(::Context::CKovaContext* ctx, ::address_util::CAddressRange* range,  \
                                           ::address_util::CAddressRange* verifyRange, int usbIndex)            \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().rangeVerify(ctx, range, verifyRange, usbIndex); });                  \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeVerify, Chip_RangeVerify_t);                                               \
    KOVA_CHIP_EXPORT bool Chip_ChipErase(::Context::CKovaContext* ctx, int usbIndex)                            \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().chipErase(ctx, usbIndex); });                                        \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_ChipErase, Chip_ChipErase_t);                                                   \
    KOVA_CHIP_EXPORT bool Chip_RangeProgram(::Context::CKovaContext* ctx, ::address_util::CAddressRange* range, \
                                            int usbIndex)                                                       \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().rangeProgram(ctx, range, usbIndex); });                              \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeProgram, Chip_RangeProgram_t);                                             \
    KOVA_CHIP_EXPORT bool Chip_BatchErase(::Context::CKovaContext* ctx, std::vector<uint32_t>* sectorStarts,    \
                                          int usbIndex)                                                         \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().batchErase(ctx, sectorStarts, usbIndex); });                         \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_BatchErase, Chip_BatchErase_t)

// The two reads hand back the register through the pointer and use the bool only for the outcome,
// so a caller has to look at the result before using the byte. The widths are not symmetrical:
// Chip_ReadSR2 delivers one byte, while Chip_WriteSR2 takes a uint16_t and passes it on whole, so
// 0x0240 reaches writeSR2 as 0x0240. Narrowing that parameter to match Chip_WriteSR would drop the
// upper byte, leaving 0x40, and would change the function type that the check compares with the
// contract. None of the four takes a context, so the family works from what it already holds.
#define KOVA_NOR_REGISTER_EXPORTS(F)                                                                            \
    KOVA_CHIP_EXPORT bool Chip_ReadSR(uint8_t* value, int usbIndex)                                             \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().readSR(value, usbIndex); });                                         \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_ReadSR, Chip_ReadSR_t);                                                         \
    KOVA_CHIP_EXPORT bool Chip_ReadSR2(uint8_t* value, int usbIndex)                                            \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().readSR2(value, usbIndex); });                                        \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_ReadSR2, Chip_ReadSR2_t);                                                       \
    KOVA_CHIP_EXPORT bool Chip_WriteSR(uint8_t value, int usbIndex)                                             \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().writeSR(value, usbIndex); });                                        \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_WriteSR, Chip_WriteSR_t);                                                       \
    KOVA_CHIP_EXPORT bool Chip_WriteSR2(uint16_t value, int usbIndex)                                           \
    {                                                                                                           \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().writeSR2(value, usbIndex); });                                       \
    }                                                                                                           \
    KOVA_CHECK_CHIP_EXPORT(Chip_WriteSR2, Chip_WriteSR2_t)

// A plug-in lists either this macro or KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT, not both, since each
// defines Chip_Exit. This one fits a family whose state should end with the call: later exports
// must not count on anything a previous Chip_getClassName left in the object. The cleanup runs
// inside GuardedExport like the other bodies, so an exception raised while tearing down does not
// reach the host either. The lambda captures nothing, because F is a type and the function has no
// parameters. The function returns void, so the caller learns nothing of a failed exit.
#define KOVA_NOR_EXIT_EXPORT(F)                                                  \
    KOVA_CHIP_EXPORT void Chip_Exit()                                            \
    {                                                                            \
        ::kova::chipdrv::GuardedExport(__func__, [] { ::kova::chipdrv::TheFamily<F>().exit(); }); \
    }                                                                            \
    KOVA_CHECK_CHIP_EXPORT(Chip_Exit, Chip_Exit_t)

// The variant for plug-ins whose family has to outlive Chip_Exit: the body never asks for the
// family object, so what it holds is still there when the host makes its next call. That is also
// why the macro has no F parameter, though the empty parentheses must still be written for it to
// expand. GuardedExport is not needed, as an empty body has nothing that could throw. The function
// is exported and checked all the same, so the library has a Chip_Exit of the contract's type
// whichever of the two variants it uses.
#define KOVA_NOR_EXIT_KEEPS_FAMILY_EXPORT() \
    KOVA_CHIP_EXPORT void Chip_Exit() {}    \
    KOVA_CHECK_CHIP_EXPORT(Chip_Exit, Chip_Exit_t)

// Kept out of the common set because only some serial-flash plug-ins export a blank check. The
// macro text is compiled only where a plug-in lists it, so F needs a rangeBlankCheck that accepts
// these three arguments only in that case. The function has the same parameters as its NAND
// counterpart and is checked against the same Chip_RangeBlankCheck_t, so one contract type serves
// both kinds of plug-in; changing the signature here means changing it there too. The range is
// passed as a pointer without a test, which leaves the handling of a null or empty range to the
// family.
#define KOVA_NOR_BLANKCHECK_EXPORT(F)                                                                            \
    KOVA_CHIP_EXPORT bool Chip_RangeBlankCheck(::Context::CKovaContext* ctx, ::address_util::CAddressRange* range, \
                                               int usbIndex)                                                     \
    {                                                                                                            \
        return ::kova::chipdrv::GuardedExport(__func__, [&] { return ::kova::chipdrv::TheFamily<F>().rangeBlankCheck(ctx, range, usbIndex); });                            \
    }                                                                                                            \
    KOVA_CHECK_CHIP_EXPORT(Chip_RangeBlankCheck, Chip_RangeBlankCheck_t)
