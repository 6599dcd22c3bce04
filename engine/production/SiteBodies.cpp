// The operation dispatch of a site, the batch sequences (serial NOR by the step
// mask, SPI NAND by its option) and the steps erase, blank check and bad-block scan.
#include "SiteBodies.h"

#include "ChipClasses.h"
#include "EngineLog.h"
#include "Power.h"
#include "ProgramSteps.h"
#include "ProgrammerSlot.h"
#include "Project.h"
#include "kova/platform/Delay.h"

namespace kova::engine::production {

namespace {

const std::u16string kUndefinedOperation = u"Error: Undefined operation!";
const std::u16string kNoBatchStep = u"Error: No batch step selected, operation aborted!";

enum NandBatchOption : int32_t { kNandWithBlankCheck = 0, kNandWithoutBlankCheck = 1 };

// A failed batch that no step has named (its parameters refused, or its target
// could not be entered) is recorded as a failed program, so that the site's record
// never leaves it out or shows a pass; a batch without image or step names itself.
void NameFailure(ProgrammerSlot& slot, bool ok)
{
    // A pass can be left over from an earlier step: specific data that was sent stores 0x01, and a
    // VuRodu entry that then fails without naming itself would leave it there. Here it becomes
    // 0x10.
    if (!ok && (slot.resultCode == kResultNone || slot.resultCode == kResultPass))
        slot.resultCode = kResultProgramFailed;
}

// A text the site's name leads with a blank after it ("P1- Blank Checking ...").
std::u16string SiteText(const std::u16string& text) { return u" " + text; }

}  // namespace

bool IsVuRoduTarget(const memory::memory_id& chip)
{
    return kova::ChipClassOf(chip.Class).row->preparation == kova::FamilyPreparation::VuRoduHint;
}

// A success inside a batch changes nothing, so the batch goes on to its next step; startTick
// counts only when the site ends here.
bool SiteBodies::endStep(const SiteContext& site, bool ok, uint64_t startTick)
{
    const int d = site.programmer();
    if (!site.slot().inBatch.load()) return project_.CompleteOperation(d, ok, startTick);
    if (!ok) ShowLeds(project_.get_context(), kLedFail, d);
    return ok;
}

// Blank check and erase go straight to the engine. The Vpp guard is taken for the scan, the
// program and the batches, and lives until the case returns, so it spans all steps of a batch.
bool SiteBodies::run(Operation op, const SiteContext& site)
{
    const int d = site.programmer();
    const bool nand = project_.nandChip(d);
    ProgrammerSlot& slot = site.slot();
    switch (op) {
    case Operation::BlankCheck: return project_.threadBlankCheck(d);
    case Operation::Erase: return project_.threadEraseWholeChip(d);
    case Operation::NandScanBadBlocks: {
        power::CAutoVppPower vpp(d, project_.SupportedVpp(), &project_);
        return scan(site);
    }
    case Operation::Program: {
        power::CAutoVppPower vpp(d, project_.SupportedVpp(), &project_);
        if (nand) {
            project_.CheckFileOverBBcnt(0, d);
            if (!project_.NandCheckGAD(d)) {
                // program() is not reached on this path, so the failure is named here; Verify
                // below does the same with its own code.
                slot.resultCode = kResultProgramFailed;
                return false;
            }
        }
        return program(site);
    }
    case Operation::Verify:
        if (nand && !project_.NandCheckGAD(d)) {
            slot.resultCode = kResultVerifyFailed;
            return false;
        }
        return verify(site);
    case Operation::ReadWholeChip:
        if (nand) return project_.threadReadNandChip({0, project_.getChipId(d).ChipSizeInByte}, d);
        return project_.threadReadChip(d);
    case Operation::ReadByConfiguration: return read(site);
    case Operation::Auto:
    case Operation::RunProject: {
        power::CAutoVppPower vpp(d, project_.SupportedVpp(), &project_);
        return nand ? nandBatch(site) : norBatch(site);
    }
    case Operation::ProjectDownload:
    case Operation::Blink:
    case Operation::UpdateFirmware: break;  // not run inside the frame
    }
    return false;
}

bool SiteBodies::scan(const SiteContext& site)
{
    const int d = site.programmer();
    log_level_add_ascii(0, "CProject::threadScanBB(SiteIndex=%d)", site.site.number);
    const uint64_t start = platform::TickCountMs();
    site.report().siteStatus(d, u"Scan Bad Block ...", SiteState::Busy);
    if (!site.slot().inBatch.load()) ShowLeds(project_.get_context(), kLedBusy, d);
    project_.ReportMessage(SiteText(u"Scanning Bad Block ..."));
    const bool ok = project_.NandScanBadBlock(0, d);
    project_.ReportMessage(SiteText(ok ? u"Scan Bad Block OK" : u"Error: Scan Bad Block failed"));
    // The result codes have no entry for the scan, so a failed one is recorded as 0x30, the code
    // of a failed blank check.
    site.slot().resultCode = ok ? kResultPass : kResultBlankCheckFailed;
    return endStep(site, ok, start);
}

// Settles whether the batch may start, runs the steps in a lambda and then closes the site. The
// lambda lets a failing step return at once while the lines after it still clear inBatch, name the
// failure and call CompleteBatch.
bool SiteBodies::norBatch(const SiteContext& site)
{
    const int d = site.programmer();
    log_level_add_ascii(0, "CProject::threadPredefinedBatchSequences(SiteIndex=%d)", site.site.number);
    // Waits before the start tick is taken, so these 5 ms stay out of the elapsed time.
    platform::DelayMs(5);
    const uint64_t start = platform::TickCountMs();
    Context::CKovaContext& ctx = project_.get_context();
    ProgrammerSlot& slot = site.slot();
    const memory::memory_id& chip = project_.getChipId(d);
    const uint8_t steps = ctx.Batch_ProductionOption;
    ShowLeds(ctx, kLedBusy, d);
    site.report().siteStatus(d, u"Batch Starts ...", SiteState::Busy);

    bool ok = true;
    if (project_.is_FileBufferEmpty()) {
        slot.resultCode = kResultNoImage;
        ok = false;
    } else if ((steps & (kStepIdentify | kStepBlankCheck | kStepErase | kStepProgram | kStepVerify)) == 0) {
        // Only the five step bits count: a mask of 0x20 gives 0 against 0x1F and is refused like
        // an empty one.
        log_level_add_ascii(0, "\t\tno batch step selected");
        project_.ReportMessage(kNoBatchStep);
        slot.resultCode = kResultNoBatchStep;
        ok = false;
    } else if (!project_.ValidateProgramParameters(d)) {
        ok = false;
    }
    // Set even when the batch was refused, since the body then returns at once and the flag is
    // cleared below. While it is set, endStep leaves the site's completion to the batch.
    slot.inBatch.store(true);

    // Each step runs only while every step before it has passed: a chip that is
    // not blank, or a VuRodu target that cannot be entered, ends the batch unless
    // the erase is there to follow.
    auto body = [&]() -> bool {
        if (!ok) return false;
        if (ctx.Batch_EnableSetPageSize && kova::ChipClassOf(chip.Class).row->has(kova::kBinaryPageSwitch) &&
            !project_.SetStandardPage2BinaryPage(d))
            return false;
        if (ctx.Batch_SendSpecificData) {
            const bool sent = project_.SendSpecificData(d);
            slot.resultCode = sent ? kResultPass : kResultSpecificDataFailed;
            if (!sent) return false;
        }
        if ((steps & kStepIdentify) && !project_.IdentifyChip(d)) return false;
        if (kova::ChipClassOf(chip.Class).has(kova::kSettleBeforeChipStep)) platform::DelayMs(10);
        // A VuRodu target has to be entered before its blank check; when that fails, the blank
        // check is skipped and the failure is handled like a chip that is not blank.
        bool passed = !IsVuRoduTarget(chip) || project_.EnableVuRoduAndSendDIV(d);
        if (passed && (steps & kStepBlankCheck)) passed = project_.threadBlankCheck(d);
        // With both bits set the erase runs only when needed: mask 0x0E programs a blank chip
        // directly and erases one that is not blank first. With 0x06 there is no blank check and
        // the erase comes before the program; with 0x0A a chip that is not blank ends the batch.
        // The erase bit alone does not rescue a failed VuRodu entry.
        const bool blankAndErase = (steps & kStepBlankCheck) && (steps & kStepErase);
        if (!passed) {
            if (!blankAndErase) return false;
            if (!project_.threadEraseWholeChip(d)) return false;
        } else if ((steps & kStepErase) && !(steps & kStepBlankCheck)) {
            if (!project_.threadEraseWholeChip(d)) return false;
        }
        if (steps & kStepProgram) {
            // A blank check that failed before the erase may have left the fail LED showing, so
            // busy is lit again for the step that follows.
            ShowLeds(ctx, kLedBusy, d);
            if (!program(site)) return false;
        }
        if (steps & kStepVerify) {
            ShowLeds(ctx, kLedBusy, d);
            if (!verify(site)) return false;
        }
        return true;
    };
    ok = body();

    slot.inBatch.store(false);
    NameFailure(slot, ok);
    site.report().siteStatus(d, u"Batch ...", SiteState::Busy);
    return project_.CompleteBatch(d, ok, start);
}

// Prepares the chip by the selected option, writes it and verifies it if asked. The flag ok
// carries the outcome along, and once it is false no later step runs.
bool SiteBodies::nandBatch(const SiteContext& site)
{
    const int d = site.programmer();
    log_level_add_ascii(0, "CProject::threadPredefinedNandBatchSequences(SiteIndex=%d)", site.site.number);
    const uint64_t start = platform::TickCountMs();
    Context::CKovaContext& ctx = project_.get_context();
    ProgrammerSlot& slot = site.slot();
    ShowLeds(ctx, kLedBusy, d);
    site.report().siteStatus(d, u"Batch Starts ...", SiteState::Busy);

    bool ok = !project_.is_NandFileBufferEmpty(d);
    if (!ok) slot.resultCode = kResultNoImage;
    slot.inBatch.store(true);
    const int32_t option = ctx.BatchNand_SelectedOption;
    if (ok && ctx.BatchNand_VerifyOnlyForPrj) {
        // This branch only scans; a comparison comes from the verify at the end, and only if
        // BatchNand_VerifyAfterCompletion is set.
        ok = project_.NandScanBadBlock(0, d);
    } else if (ok) {
        // An option without a sequence is refused before the chip is touched.
        if (option != kNandWithBlankCheck && option != kNandWithoutBlankCheck) {
            project_.ReportMessage(kUndefinedOperation);
            ok = false;
        } else if (option == kNandWithBlankCheck) {
            ok = project_.NandScanBadBlock(0, d);
            // A chip that is not blank does not fail the batch: ok is replaced by the outcome of a
            // second scan and the erase, and the erase runs only if that scan passes.
            if (ok && !project_.threadBlankCheck(d))
                ok = project_.NandScanBadBlock(0, d) && project_.threadEraseWholeChip(d);
        } else if (ctx.BatchNand_Erase) {
            // Without a blank check the erase comes first and the scan follows it.
            ok = project_.threadEraseWholeChip(d) && project_.NandScanBadBlock(0, d);
        } else {
            project_.ReportMessage(u"Warning: Batch without erase.");
        }
        if (ok && ctx.BatchNand_IdentifyBeforeOperation) ok = project_.IdentifyChip(d);
        if (ok) ok = project_.ReplaceNandChipContentWithoutChipErase(d);
    }
    if (ok && ctx.BatchNand_VerifyAfterCompletion) ok = verify(site);

    slot.inBatch.store(false);
    NameFailure(slot, ok);
    site.report().siteStatus(d, u"Batch ...", SiteState::Busy);
    return project_.CompleteBatch(d, ok, start);
}

}  // namespace kova::engine::production
