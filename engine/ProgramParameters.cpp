/*
 * Works out which flash addresses a program run writes, refuses ranges that do not fit, and words
 * the summary for the user. PlanProgramRange turns preferences and image size into a start and an
 * exclusive end, and may write end addresses and a region length back to the context. It rejects
 * nothing itself: unsigned values may wrap, and CheckProgramRange must see the plan before it is
 * used. Planning takes the fill byte from runtime.paddingCharacter, while the check and the
 * summary get it as an argument.
 */
#include "ProgramParameters.h"

#include <algorithm>

#include "ProgramText.h"
#include "SharedTexts.h"

namespace kova::engine {

namespace {

constexpr int kOptionProgramToEnd = 3;
constexpr int kOptionRegion = 5;

// The selected batch region; a stored option outside the five regions selects none.
template <class Ctx>
auto SelectedRegion(Ctx& ctx)
{
    // Without a valid selection the bounds stay 0 and length stays null, which callers test before
    // using it. The pointer type follows Ctx, so planning can write the region length through it
    // and the const check can only read it.
    struct {
        uint32_t from = 0;
        uint32_t end = 0;
        decltype(&ctx.regionLength[0]) length = nullptr;
        int number = 0;  // 1-based, for the user
    } region;
    const int r = ctx.Batch_RegionOption;
    // The stored option is a 0-based index: option 2 reads element 2 of each list and is shown to
    // the user as region 3.
    if (r >= 0 && r < int(ctx.Batch_RegionAddrFrom.size()))
        region = {ctx.Batch_RegionAddrFrom[r], ctx.Batch_RegionAddrEnd[r], &ctx.regionLength[r], r + 1};
    return region;
}

bool RegionProgramming(const Context::CKovaContext& ctx)
{
    return ctx.Batch_SelectedOption == kOptionRegion && ctx.runtime.InvokeFrom == kBatchCommand &&
           ctx.Batch_RegionProgram;
}

// An end-address preference at or beyond the chip is lowered to the chip's last byte.
void LowerToChip(uint32_t& endAddress, uint32_t chipSize)
{
    if (endAddress >= chipSize) endAddress = chipSize - 1;
}

}  // namespace

uint32_t ImageBytesInRange(const address_util::CAddressRange& range, uint32_t imageSize, uint32_t chipSize)
{
    // An end at or below the start counts as no bytes; the bare unsigned subtraction would wrap to
    // a huge length. For image 0x3000, chip 0x10000 and range 0x1000 to 0x2000, the result is
    // 0x1000.
    const uint32_t length = range.end > range.start ? range.end - range.start : 0;
    return std::min({imageSize, chipSize, length});
}

ProgramRangePlan PlanProgramRange(Context::CKovaContext& ctx, uint32_t chipSize, uint32_t currentChipSize,
                                  size_t fileBufferSize)
{
    const uint32_t FS = ctx.file.size;
    const bool TF = ctx.file.TruncateToFit;
    const int IF = ctx.runtime.InvokeFrom;
    const uint8_t PAD = ctx.runtime.paddingCharacter;
    const int option = ctx.Batch_SelectedOption;
    const bool programToEnd = option == kOptionProgramToEnd && ctx.Batch_ProgramToEnd && IF == kBatchCommand;
    auto region = SelectedRegion(ctx);
    ProgramRangePlan plan;
    // The image placed so that it ends at `end` (inclusive).
    auto endingAt = [&](uint32_t end, uint32_t& S, uint32_t& L) {
        // An image of 0x1000 bytes can end at 0xFFF at the earliest, with S = 0. For end 0x7FF, S
        // wraps to 0xFFFFF800, yet S + L wraps back to 0x800, so the check can still print the
        // requested end as E - 1.
        plan.endsBeforeImage = FS > 0 && end < FS - 1;
        S = end - FS + 1;
        L = FS;
    };

    // Stage 1: start and length by the kind of program.
    uint32_t S = 0, L = FS;
    // Batch_RegionProgram makes a batch partial whatever option is selected; with an option other
    // than 3 or 5 the customized start and length below apply.
    const bool partial = (ctx.Prog_PartialProgram && IF == kProgramCommand) ||
                         (ctx.Batch_PartialProgram && IF == kBatchCommand) ||
                         (ctx.Batch_RegionProgram && IF == kBatchCommand);
    if (partial) {
        if (programToEnd) {
            LowerToChip(ctx.Batch_CustomizedAddrEnd, currentChipSize);
            // With truncation on, an image too long to end at this address starts at 0 instead,
            // endsBeforeImage stays false, and stage 4 sets the length.
            if (TF && FS - 1 > ctx.Batch_CustomizedAddrEnd) S = 0, L = 0;
            else endingAt(ctx.Batch_CustomizedAddrEnd, S, L);
        } else if (option == kOptionRegion && IF == kBatchCommand) {
            S = region.from, L = ctx.Batch_CustomizedDataLength;
        } else if (IF == kProgramCommand) {
            S = ctx.Prog_CustomizedAddrFrom, L = ctx.Prog_CustomizedDataLength;
        } else {
            S = ctx.Batch_CustomizedAddrFrom, L = ctx.Batch_CustomizedDataLength;
        }
    } else if (ctx.Prog_PartialProgramEndAddr && IF == kProgramCommand) {
        LowerToChip(ctx.Prog_CustomizedAddrEnd, currentChipSize);
        endingAt(ctx.Prog_CustomizedAddrEnd, S, L);
    }

    // Stage 2: a fill character other than 0xFF fills to the end of the chip.
    if (PAD != 0xFF && (FS <= chipSize || TF)) L = chipSize - S;
    // Stage 3: no length means the image's.
    if (L == 0) L = FS;
    // Stage 4: the image cut to fit.
    if (TF) {
        // This stage sets L afresh, replacing a fill length from stage 2. The region's end is
        // inclusive, hence the + 1; an end below S gives 0 rather than a wrapped length.
        if (RegionProgramming(ctx)) L = region.end < S ? 0 : std::min(region.end - S + 1, FS);
        else if ((option == 1 || option == 2) && PAD != 0xFF) L = chipSize;
        else if (programToEnd) L = FS < ctx.Batch_CustomizedAddrEnd ? FS : ctx.Batch_CustomizedAddrEnd;
        else L = std::min(FS, chipSize - S);
    }

    if (RegionProgramming(ctx) && region.length) {
        // A stored length larger than the file buffer is recomputed from the inclusive bounds:
        // 0x10000 to 0x1FFFF gives 0x10000. It is written to the context, where CheckProgramRange
        // reads it.
        if (ctx.Batch_EnableRegionErase && *region.length > fileBufferSize) {
            *region.length = region.end - region.from + 1;
            S = region.from;
            plan.range = {S, S + *region.length};
        } else {
            plan.range = {S, region.end};
        }
        return plan;
    }
    // With image 0x1000, chip 0x10000 and neither partial programming nor truncation, fill 0xFF
    // gives 0 to 0x1000, and fill 0x00 gives 0 to 0x10000 through stage 2.
    plan.range = {S, S + L};
    return plan;
}

std::u16string CheckProgramRange(const Context::CKovaContext& ctx, const ProgramRangePlan& plan, uint32_t chipSize,
                                 uint8_t fill)
{
    const uint32_t S = plan.range.start, E = plan.range.end;
    const uint32_t FS = ctx.file.size;
    const uint32_t lastOff = (E > S ? E - S : 0) - 1;  // an empty range gives 0xFFFFFFFF
    const bool regionProgramming = RegionProgramming(ctx);

    // This test comes first because such a plan has a wrapped start, which the next test would
    // report as a misleading starting address.
    if (plan.endsBeforeImage)
        return Text(boost::format("Error: End Address %1$#x less than the end of file(size: %2$#x bytes).\n"
                                  "Operation aborted!") %
                    (E - 1) % FS);
    if (S > chipSize - 1)
        return Text(boost::format("Error: Starting Address %1$#x > %2$#x(end of chip)\nOperation aborted") % S %
                    (chipSize - 1));
    // With fill 0xFF nothing is written around the image, so a range reaching well past it is
    // refused, unless the region is being erased. An empty range is refused here too, through its
    // 0xFFFFFFFF.
    if (lastOff > FS && fill == 0xFF && !(ctx.Batch_EnableRegionErase && regionProgramming)) {
        // E falls below S when a region ends before it starts or when S + L passes 32 bits.
        const char* format = E < S ? "Error: End Address %1$#x less than the end of file(size: %2$#x bytes).\n"
                                     "Operation aborted!"
                                   : "Error: End Address %1$#x beyond the end of file(size: %2$#x bytes).\n"
                                     "Operation aborted!";
        return Text(boost::format(format) % (E - 1) % FS);
    }
    // E is exclusive, so E equal to chipSize ends on the chip's last byte and passes.
    if (E > chipSize && !ctx.file.TruncateToFit)
        return Text(boost::format("Error: End Address %1$#x beyond the size of chip(size: %2$#x bytes)\n"
                                  "Operation aborted.") %
                    E % chipSize);
    if (regionProgramming) {
        const auto region = SelectedRegion(ctx);
        // Without a selected region the length is 0 and the message names region 0.
        const uint32_t length = region.length ? *region.length : 0;
        if (lastOff > length)
            return Text(boost::format("Error: End Address %1$#x beyond the size of the Region%2$#d(size: %3$#x "
                                      "bytes)\nOperation aborted.") %
                        E % region.number % length);
    }
    return {};
}

std::vector<std::u16string> ProgramSummary(const Context::CKovaContext& ctx, const std::u16string& fileName,
                                           uint8_t fill, bool sites)
{
    // The range comes from the runtime context, not from a plan, so the caller must have stored it
    // there first.
    const auto& range = ctx.runtime.OperationRange;
    const uint8_t PAD = fill;
    // The fill byte is cast to unsigned because boost::format would print a uint8_t as a
    // character.
    return {
        u"Programming parameters:",
        Text(boost::format("Source File: %1%(%2$#x bytes)") % Narrow(fileName) % ctx.file.size),
        Text(boost::format(SharedTextFor(SharedText::AteRegion, sites)) % range.start % range.end),
        PAD == 0xFF ? u"Spare Memory Region: leave as being erased."
                    : Text(boost::format("Spare Memory Region: fill with %1$02x") % unsigned(PAD)),
        Text(boost::format("Truncate-File-To-Fit-Memory %1%.") % (ctx.file.TruncateToFit ? "Enabled" : "Disabled")),
    };
}

}  // namespace kova::engine
