// What the program, verify and read bodies share: their result codes and the
// programmer's LEDs.
#pragma once
#include <cstdint>

#include "ProgrammerLibraries.h"
#include "kova/KovaContext.h"

namespace kova::engine {

// m_resultCode values of the bodies.
enum OperationResultCode : uint8_t {
    kResultPassed = 0x01,
    kResultProgramFailed = 0x10,
    kResultVerifyFailed = 0x20,
    kResultBlankCheckFailed = 0x30,
    kResultEraseFailed = 0x40,
    kResultSpecificDataFailed = 0x50,
    kResultReadFailed = 0x60,
    kResultVuRoduFailed = 0x80,
};

enum LedState : unsigned { kLedBusy = 1, kLedFail = 2, kLedPass = 3 };

inline void ShowLeds(const Context::CKovaContext& ctx, LedState state, int index)
{
    Dev_SetLEDOnOff(state, ctx.chip.ledArg1, ctx.chip.ledArg2, index);
}

}  // namespace kova::engine
