// The address range a serial-flash program writes: worked out from the loaded
// image and the program or batch preferences, checked against image and chip, and
// summed up for the user. Plain functions of the working context, so that every
// rule can be tested without a programmer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kova/AddressRange.h"
#include "kova/KovaContext.h"

namespace kova::engine {

// The command whose settings a run follows, as the working context's InvokeFrom
// keeps it: the run sets it as it starts (InvokeFromOf, Run.h).
constexpr int32_t kProgramCommand = 1;
constexpr int32_t kBatchCommand = 2;

struct ProgramRangePlan {
    address_util::CAddressRange range;  // end exclusive; becomes OperationRange
    // An end address was asked for that lies before the image's last byte: the
    // image would have to start below address 0.
    bool endsBeforeImage = false;
};

// The range of the program from the preferences (four stages, then the region
// rule). chipSize is the record size of the programmer, currentChipSize that of
// the selected chip (equal in the main program); fileBufferSize the bytes of the
// engine's byte file buffer. Writes back what the rules change: end addresses at
// or beyond the chip are lowered to its last byte; the region rule may set the
// region's length.
ProgramRangePlan PlanProgramRange(Context::CKovaContext& ctx, uint32_t chipSize, uint32_t currentChipSize,
                                  size_t fileBufferSize);

// Why the planned range cannot be programmed with `fill` around the image (the
// user's text), or empty.
std::u16string CheckProgramRange(const Context::CKovaContext& ctx, const ProgramRangePlan& plan, uint32_t chipSize,
                                 uint8_t fill);

// The parameter summary for a program with `fill` around the image, one message per
// line (worded for the production program's sites when `sites`).
std::vector<std::u16string> ProgramSummary(const Context::CKovaContext& ctx, const std::u16string& fileName,
                                           uint8_t fill, bool sites = false);

// The image bytes a range holds: the first min(image, chip, range) bytes.
uint32_t ImageBytesInRange(const address_util::CAddressRange& range, uint32_t imageSize, uint32_t chipSize);

}  // namespace kova::engine
