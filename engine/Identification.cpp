// Chip identification: detection over the ID methods and supply voltages, the
// check before an operation and the identify step of the batch sequences.
#include "ChipClasses.h"
#include "EngineLog.h"
#include "FlashIdentifier.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteServices.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Delay.h"

using memory::memory_id;

namespace {

enum class Method { Rdid, RdidWithDummy, RemsAndRes, MultiIo };

bool Run(CFlashIdentifier& identifier, Method method)
{
    switch (method) {
    case Method::Rdid: return identifier.IdentifyByRDID();
    case Method::RdidWithDummy: return identifier.IdentifyByRDIDWithDummy();
    case Method::RemsAndRes: return identifier.IdentifyByREMSAndRES();
    case Method::MultiIo: return identifier.IdentifyByMultiIOReadID();
    }
    return false;
}

constexpr int kMethodCount = 3;
// The method of each step, in circuit (and on a Quor) and in the socket's last attempt.
constexpr Method kInCircuitMethods[kMethodCount] = {Method::Rdid, Method::RdidWithDummy, Method::RemsAndRes};
constexpr Method kSocketFallbackMethods[kMethodCount] = {Method::Rdid, Method::RemsAndRes, Method::MultiIo};
// A Varn has no dummy-byte step.
constexpr Method kVarnMethods[kMethodCount - 1] = {Method::Rdid, Method::RemsAndRes};

constexpr uint16_t kSocket = Context::STARTUP_SOCKET;

// Detection on programmer 0, one attempt per method and supply step.
class ChipDetection {
public:
    ChipDetection(CProject& engine, std::vector<memory_id>& result)
        : m_engine(engine), m_context(engine.get_context()), m_board(m_context.board[0]), m_result(result)
    {
    }

    bool run()
    {
        auto& power = m_context.power;
        const bool manual = power.Misc_ApplyManualSelectVcc;
        const int steps = manual ? 1 : (m_board.Is_Quor ? 4 : 3);
        // The lowest supply first, and every method at one supply before the next
        // higher one: a chip never sees more than the lowest supply it answers at.
        const int lowest = m_board.Is_Quor ? power::VCC_1V2 : power::VCC_1V8;
        for (int step = 0; step < steps; ++step) {
            if (!manual) power.Misc_Vcc = lowest - step;
            const bool lastStep = step == steps - 1;
            for (int m = 0; m < kMethodCount; ++m) {
                if (m_board.Is_Quor)
                    onQuor(m, lastStep);
                else if (m_board.Is_Zell)
                    onZell(m, lastStep);
                else if (m < kMethodCount - 1)
                    onVarn(m, lastStep);
                if (!m_result.empty()) return true;
            }
        }
        return false;
    }

private:
    // Runs a method on a new identifier; keeps its trials text and its matches.
    bool attempt(Method method, std::u16string* trialsText = nullptr)
    {
        CFlashIdentifier identifier(&m_engine);
        const bool found = Run(identifier, method);
        m_engine.setChipIdentifyingTrials(identifier.GetTrialsText());
        if (trialsText) *trialsText = m_engine.getAllChipIdentifyingTrials();
        m_result.insert(m_result.end(), identifier.matches().begin(), identifier.matches().end());
        return found && !identifier.matches().empty();
    }

    void selectTarget(uint16_t target)
    {
        log_level_add_ascii(0, "CProject::setTargetFlash(mode,Index=%d)", 0);
        Dev_SetTargetFlash(target, 0);
    }
    // Application memory 2 when the user chose it, else application memory 1.
    uint16_t inCircuitTarget() const { return m_context.targetFlash[0] == Context::STARTUP_APPLI_TQ_2 ? 2 : 0; }

    void onQuor(int m, bool lastStep)
    {
        selectTarget(inCircuitTarget());
        if (attempt(kInCircuitMethods[m]) || !lastStep) return;
        m_engine.ReportMessage(u"Warning: Failed to detect type on ICP or Socket.");
        m_engine.ReportMessage(m_engine.getAllChipIdentifyingTrials());
        selectTarget(static_cast<uint16_t>(m_context.targetFlash[0]));
    }

    void onZell(int m, bool lastStep)
    {
        selectTarget(inCircuitTarget());
        std::u16string inCircuitTrials, socketTrials;
        if (attempt(kInCircuitMethods[m], &inCircuitTrials)) return;

        selectTarget(kSocket);
        m_context.chip.identifyValue = 0;
        bool found = attempt(kInCircuitMethods[m], &socketTrials);
        if (!found) {
            m_context.chip.identifyValue = 8;
            const Method last = kSocketFallbackMethods[m];
            if (last == Method::MultiIo) Dev_SetIOMode(kova::wire::kIoQuadCommand, 0);
            found = attempt(last);
            if (last == Method::MultiIo) {
                Dev_SetIOMode(kova::wire::kIoSingle, 0);
                if (found) m_context.serialFlash.multiIOIdentified[0] = 1;
            }
        }
        if (found) {
            m_context.targetFlash[0] = kSocket;
            return;
        }
        if (!lastStep) return;
        m_engine.ReportMessage(u"Warning: Failed to detect type on ICP.");
        m_engine.ReportMessage(inCircuitTrials);
        m_engine.ReportMessage(u"Warning: Failed to detect 25 seriase flash type on socket mode.");
        m_engine.ReportMessage(socketTrials);
        selectTarget(kSocket);
    }

    void onVarn(int m, bool lastStep)
    {
        if (attempt(kVarnMethods[m]) || !lastStep) return;
        m_engine.ReportMessage(u"Warning: Failed to detect type on ICP.");
        m_engine.ReportMessage(m_engine.getAllChipIdentifyingTrials());
    }

    CProject& m_engine;
    Context::CKovaContext& m_context;
    const Context::CBoardContext& m_board;
    std::vector<memory_id>& m_result;
};

bool AnswersRecordId(const std::vector<memory_id>& found, const memory_id& record)
{
    for (const memory_id& chip : found)
        if (chip.UniqueID == record.UniqueID || chip.UniqueID == record.JedecDeviceID) return true;
    return false;
}

// Chips reached without an ID command (a microcontroller, an FPGA).
bool HasNoIdCommand(const memory_id& record)
{
    return kova::ChipClassOf(record.Class).noIdCommand();
}

}  // namespace

bool CProject::readIds(std::vector<memory_id>& match)
{
    forgetKeptBytes();
    // The production program identifies the chip it chose, with the record's own command.
    if (m_sites) return m_sites->readIds(match, 0);
    log_level_add_ascii(0, "CProject::readIds(match,Index=%d)", 0);
    match.clear();
    programmer(0).identifySupply = 1;
    Dev_SetIOMode(kova::wire::kIoSingle, 0);
    const int32_t boundChipVcc = m_context.power.Misc_Vcc;
    if (ChipDetection(*this, match).run()) return true;
    // Nothing answered: the chip bound before keeps its supply. The last voltage
    // tried (3.3 V) would otherwise reach a 1.8 V chip at its next operation.
    m_context.power.Misc_Vcc = boundChipVcc;
    return false;
}

bool CProject::ReadIDsFromStartMode(std::vector<memory_id>& match, int USBIndex)
{
    if (m_sites) return m_sites->readIdsFromStartMode(match, USBIndex);
    log_level_add_ascii(0, "CProject::ReadIDsFromStartMode(match,Index=%d)", USBIndex);
    programmer(USBIndex).identifySupply = 0;
    Dev_SetIOMode(kova::wire::kIoSingle, USBIndex);
    CFlashIdentifier identifier(this);
    if (!identifier.IdentifyRDIDCMD(USBIndex)) programmer(USBIndex).setIdentifyingTrials(identifier.GetTrialsText());
    match = identifier.matches();
    return !match.empty();
}

bool CProject::IdentifyChipBeforeOperation(int Index)
{
    if (m_sites) return m_sites->identifyBeforeOperation(Index);
    log_level_add_ascii(0, "CProject::IdentifyChipBeforeOperation(Index=%d)", Index);
    if (HasNoIdCommand(getChipId(Index))) return true;
    std::vector<memory_id> found;
    ReadIDsFromStartMode(found, Index);
    if (AnswersRecordId(found, getChipId(Index))) return true;
    ReportMessage(u"Warning: Failed to detect flash.");
    return false;
}

bool CProject::IdentifyChip(int Index)
{
    log_level_add_ascii(0, "CProject::IdentifyChip(Index=%d)", Index);
    const uint64_t started = kova::platform::TickCountMs();
    if (HasNoIdCommand(getChipId(Index))) return true;
    std::vector<memory_id> found;
    bool ok = false;
    // A site's identify step identifies as the site's chip selection does.
    const bool production = serving().everyProgrammer();
    if (!(production ? m_sites->readIds(found, Index) : ReadIDsFromStartMode(found, Index))) {
        ReportMessage(u"Warning: Failed to detect type.");
        ReportMessage(programmer(Index).identifyingTrials());
    } else {
        ok = AnswersRecordId(found, getChipId(Index));
    }
    if (ok)
        ReportMessage(u"Identify Chip OK.");
    else
        ReportMessage(production ? u"Error: Chip ID is wrong." : u"Error: Chip ID is wrong");
    // An identify step leaves the LEDs as they are.
    CompleteOperation(Index, ok, started, false);
    programmer(Index).resultCode = ok ? 1 : 0x70;
    return ok;
}

bool CProject::IsS25FL128Chip(int Index)
{
    CFlashIdentifier identifier(this);
    identifier.IdentifyRDIDCMD(Index);
    return identifier.IsS25FL128Device(Index);
}
