// Dev_SendOutOnlyInstruction and Dev_SetSPIClock exist in devlink and in boardlink
// with one signature and one behaviour. Each library exports its copy in its own
// namespace (kova::devlink, kova::boardlink), both thin wrappers over one
// implementation, so a module that links both libraries has no symbol clash.
//
// A module binds the plain names to one copy with a using-declaration chosen here:
// devlink's by default; a module that binds boardlink's defines
//   KOVA_BIND_OUTONLY_FROM_BOARDLINK   for Dev_SendOutOnlyInstruction
//   KOVA_BIND_SPICLOCK_FROM_BOARDLINK  for Dev_SetSPIClock
// for its whole target (target_compile_definitions(<target> PRIVATE ...)) and links
// the library it binds.
#pragma once
#include <cstdint>
#include <vector>

#include "kova/lib/Export.h"

KOVA_LIB_EXPORTS_BEGIN

namespace kova::devlink {
// One SPI instruction without answer (opcode, then address or data); the frame ends.
bool Dev_SendOutOnlyInstruction(const std::vector<uint8_t>& bytes, int usbIndex);
// The SPI clock code (the preference SPIClock).
bool Dev_SetSPIClock(uint16_t clockCode, int usbIndex);
}  // namespace kova::devlink

namespace kova::boardlink {
bool Dev_SendOutOnlyInstruction(const std::vector<uint8_t>& bytes, int usbIndex);
bool Dev_SetSPIClock(uint16_t clockCode, int usbIndex);
}  // namespace kova::boardlink

#if defined(KOVA_BIND_OUTONLY_FROM_BOARDLINK)
using kova::boardlink::Dev_SendOutOnlyInstruction;
#else
using kova::devlink::Dev_SendOutOnlyInstruction;
#endif

#if defined(KOVA_BIND_SPICLOCK_FROM_BOARDLINK)
using kova::boardlink::Dev_SetSPIClock;
#else
using kova::devlink::Dev_SetSPIClock;
#endif

KOVA_LIB_EXPORTS_END
