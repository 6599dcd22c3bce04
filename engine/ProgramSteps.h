// What the program, verify and read bodies share: their result codes and the
// programmer's LEDs.
#pragma once
#include <cstdint>

#include "ProgrammerLibraries.h"
#include "kova/KovaContext.h"
#include "kova/engine/production/SiteTable.h"

namespace kova::engine {

// m_resultCode values of the bodies (the production program's site tally reads them).
enum OperationResultCode : uint8_t {
    kResultPassed = production::kResultPass,
    kResultProgramFailed = production::kResultProgramFailed,
    kResultVerifyFailed = production::kResultVerifyFailed,
    kResultBlankCheckFailed = production::kResultBlankCheckFailed,
    kResultEraseFailed = production::kResultEraseFailed,
    kResultSpecificDataFailed = production::kResultSpecificDataFailed,
    kResultReadFailed = production::kResultReadFailed,
    kResultIdentifyFailed = production::kResultIdentifyFailed,
    kResultVuRoduFailed = 0x80,
};

enum LedState : unsigned { kLedBusy = 1, kLedFail = 2, kLedPass = 3 };

inline void ShowLeds(const Context::CKovaContext& ctx, LedState state, int index)
{
    Dev_SetLEDOnOff(state, ctx.chip.ledArg1, ctx.chip.ledArg2, index);
}

}  // namespace kova::engine
