// Site identification: detection with the record's own ID command, the check
// before an operation with the standard methods, and the Zell's retries in the
// socket. The methods are the engine's CFlashIdentifier on the site's programmer.
#include "SiteIdentification.h"

#include "ChipClasses.h"
#include "EngineLog.h"
#include "FlashIdentifier.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "kova/lib/WireProtocol.h"

namespace kova::engine::production {

namespace {

using memory::memory_id;

constexpr uint16_t kAppli1 = Context::STARTUP_APPLI_TQ_1;
constexpr uint16_t kAppli2 = Context::STARTUP_APPLI_TQ_2;
constexpr uint16_t kSocket = Context::STARTUP_SOCKET;
// The stages the Zell's retries note in the context before each retry.
constexpr uint32_t kSocketRetryStage = 0;
constexpr uint32_t kLastRetryStage = 8;

enum class Method { OwnCommand, Standard, StandardOrMultiIo };

// One identification step on a new identifier; its trials are kept as the
// programmer's trial text (always, or only when nothing matched) and its matches
// replace `match`.
class SiteIdentifier {
public:
    SiteIdentifier(CProject& project, std::vector<memory_id>& match, int index)
        : m_project(project), m_match(match), m_index(index)
    {
    }

    bool step(Method method, bool keepTrialsOnlyOnFailure = false)
    {
        CFlashIdentifier identifier(&m_project);
        bool found = false;
        switch (method) {
        case Method::OwnCommand: found = identifier.IdentifyRDIDCMD(m_index); break;
        case Method::Standard: found = standard(identifier); break;
        case Method::StandardOrMultiIo:
            found = standard(identifier);
            if (!found && identifier.IdentifyByMultiIOReadID(m_index) && !identifier.matches().empty()) {
                m_project.get_context().serialFlash.multiIOIdentified[m_index] = 1;
                found = true;
            }
            break;
        }
        found = found && !identifier.matches().empty();
        if (!found || !keepTrialsOnlyOnFailure) m_project.programmer(m_index).setIdentifyingTrials(identifier.GetTrialsText());
        m_match = identifier.matches();
        return found;
    }

private:
    bool standard(CFlashIdentifier& identifier)
    {
        return identifier.IdentifyByRDID(m_index) || identifier.IdentifyByREMSAndRES(m_index);
    }

    CProject& m_project;
    std::vector<memory_id>& m_match;
    int m_index;
};

// Application memory 2 when the programmer's target is it, else application memory 1;
// a Zell keeps the socket too.
uint16_t StartTarget(const Context::CKovaContext& ctx, int index, bool keepSocket)
{
    const auto target = static_cast<uint16_t>(ctx.targetFlash[index]);
    if (target == kAppli2 || (keepSocket && target == kSocket)) return target;
    return kAppli1;
}

bool HasNoIdCommand(const memory_id& record) { return kova::ChipClassOf(record.Class).noIdCommand(); }

// The methods switch Vcc for themselves unless something holds it on already (the
// operation frame, a batch sequence): switching it off at their end would leave the
// operation that follows without supply.
void ChooseIdentifySupply(CProject& project, int index)
{
    ProgrammerSlot& slot = project.programmer(index);
    slot.identifySupply = (!slot.inBatch.load() && slot.appliedVcc.load() == 0) ? 1 : 0;
}

// The Zell's retries in the socket, each on a new identifier. A chip found there
// keeps the programmer on the socket; when the socket is empty too, the programmer
// goes back to the target it had, so that a search that found nothing (a first
// detection with no chip chosen yet, a chip briefly out of its clip) does not leave
// every later identification looking in the socket only.
void RetryInSocket(CProject& project, SiteIdentifier& site, std::vector<memory_id>& match, int index,
                   Method socketMethod)
{
    auto& ctx = project.get_context();
    if (!match.empty()) return;
    const auto previous = static_cast<uint16_t>(ctx.targetFlash[index]);
    SetTargetFlash(project, kSocket, index);
    ctx.chip.identifyValue = kSocketRetryStage;
    if (site.step(socketMethod, socketMethod == Method::OwnCommand)) return;
    ctx.chip.identifyValue = kLastRetryStage;
    if (site.step(Method::Standard)) return;
    if (previous != kSocket) SetTargetFlash(project, previous, index);
}

}  // namespace

void SetTargetFlash(CProject& project, uint16_t mode, int index)
{
    log_level_add_ascii(0, "CProject::setTargetFlash(mode,Index=%d)", index);
    project.get_context().targetFlash[index] = mode;
    Dev_SetTargetFlash(mode, index);
}

bool ReadSiteIds(CProject& project, std::vector<memory_id>& match, int index)
{
    log_level_add_ascii(0, "CProject::readIds(match,Index=%d)", index);
    if (HasNoIdCommand(project.getChipId(index))) return true;
    ChooseIdentifySupply(project, index);
    const Context::CKovaContext& ctx = project.get_context();
    const Context::CBoardContext& board = ctx.board[index];
    SiteIdentifier site(project, match, index);
    if (board.Is_Quor) {
        SetTargetFlash(project, StartTarget(ctx, index, false), index);
        site.step(Method::OwnCommand, true);
    } else if (board.Is_Zell) {
        SetTargetFlash(project, StartTarget(ctx, index, true), index);
        site.step(Method::OwnCommand);
        RetryInSocket(project, site, match, index, Method::OwnCommand);
    } else {
        SetTargetFlash(project, StartTarget(ctx, index, false), index);
        site.step(Method::OwnCommand);
    }
    return !match.empty();
}

bool ReadSiteIdsFromStartMode(CProject& project, std::vector<memory_id>& match, int index)
{
    log_level_add_ascii(0, "CProject::ReadIDsFromStartMode(match,USBIndex=%d)", index);
    ChooseIdentifySupply(project, index);
    Dev_SetIOMode(kova::wire::kIoSingle, index);
    const Context::CKovaContext& ctx = project.get_context();
    const Context::CBoardContext& board = ctx.board[index];
    SiteIdentifier site(project, match, index);
    if (board.Is_Quor) {
        SetTargetFlash(project, StartTarget(ctx, index, false), index);
        site.step(Method::OwnCommand);
    } else if (board.Is_Zell) {
        SetTargetFlash(project, StartTarget(ctx, index, true), index);
        site.step(Method::StandardOrMultiIo);
        RetryInSocket(project, site, match, index, Method::Standard);
    } else {
        SetTargetFlash(project, StartTarget(ctx, index, false), index);
        site.step(Method::Standard);
    }
    return !match.empty();
}

bool IdentifySiteChipBeforeOperation(CProject& project, int index)
{
    log_level_add_ascii(0, "CProject::IdentifyChipBeforeOperation(Index=%d)", index);
    const memory_id& record = project.getChipId(index);
    if (HasNoIdCommand(record)) return true;
    // Sites identify at the same time: only the raw ID exchanges take turns.
    std::vector<memory_id> found;
    ReadSiteIdsFromStartMode(project, found, index);
    for (const memory_id& chip : found)
        if (chip.UniqueID == record.UniqueID || chip.UniqueID == record.JedecDeviceID) return true;
    // The site's name goes in front of the text (the run's report sink).
    if (project.get_context().Batch_ProductionOption & 0x10) project.ReportMessage(u"Error: Failed to detect flash");
    return false;
}

}  // namespace kova::engine::production
