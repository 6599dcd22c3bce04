// Chip_GetEnableQuadCmd and Chip_SetEnableQuadCmd: the command library's record of
// the chip's quad-command (QPI) state, passed through unchanged.
#pragma once
#include "kova/ChipExports.h"
#include "kova/lib/chiplink.h"

// Expands to the definitions of both exports, each forwarding straight to chiplink and paired with
// a check naming its function type. Including the header alone defines nothing; a family module
// invokes the macro once, at namespace scope, since a second expansion there would redefine the
// functions. The last check has no semicolon, so the invocation supplies it.
#define KOVA_NOR_QUAD_COMMAND_EXPORTS()                                                          \
    KOVA_CHIP_EXPORT bool Chip_GetEnableQuadCmd(int usbIndex) { return TQ_GetEnableQuadCmd(usbIndex); } \
    KOVA_CHECK_CHIP_EXPORT(Chip_GetEnableQuadCmd, Chip_GetEnableQuadCmd_t);                      \
    KOVA_CHIP_EXPORT bool Chip_SetEnableQuadCmd(bool enable, int usbIndex)                       \
    {                                                                                            \
        return TQ_SetEnableQuadCmd(enable, usbIndex);                                            \
    }                                                                                            \
    KOVA_CHECK_CHIP_EXPORT(Chip_SetEnableQuadCmd, Chip_SetEnableQuadCmd_t)
