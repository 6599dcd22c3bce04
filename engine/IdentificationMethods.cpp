// The identification methods of CFlashIdentifier: the ID exchange, the trial
// lists, the passes and the database lookups.
#include <algorithm>
#include <mutex>
#include <optional>

#include "ChipInfoDb.h"
#include "EngineLog.h"
#include "FlashIdentifier.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "kova/lib/WireProtocol.h"
#include "kova/platform/Delay.h"

namespace {

using memory::memory_id;

// Serialises the raw ID exchanges of every engine and thread of the process.
std::mutex g_idExchangeLock;

constexpr uint32_t kWaitAfterTrialMs = 50;
constexpr uint8_t kMultiIoReadId = 0xAF;

bool contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// JEDEC-ID answers are no answer when all bits are equal (at most four bytes: only 0).
bool invalidJedecAnswer(uint64_t answer) { return answer == 0 || answer == ~uint64_t(0); }
// Tests the low 32 bits alone, so a four-byte answer of all ones is refused here, while a
// three-byte 0xFFFFFF passes and goes to the lookup.
bool invalidLowWord(uint64_t answer)
{
    const auto low = static_cast<uint32_t>(answer);
    return low == 0 || low == 0xFFFFFFFF;
}

// Vcc for the duration of a method when the identification switches it itself.
std::optional<power::CAutoVccPower> SupplyForMethod(CProject& project, int index)
{
    // readIds stores 1 here and ReadIDsFromStartMode stores 0; with 0 the method makes no supply
    // object and leaves the supply as it finds it.
    if (project.programmer(index).identifySupply != 1) return std::nullopt;
    const auto code = project.VccCode(index);
    // Built in place inside the optional; the caller must keep it in a named local, because the
    // supply object ends with it.
    return std::optional<power::CAutoVccPower>(std::in_place, index, code, &project);
}

}  // namespace

// Keeps the bare pointer, so the project must outlive the identifier.
CFlashIdentifier::CFlashIdentifier(CProject* project) : m_project(project) {}

// Sends the opcode and its padding, then fetches the answer in a second request. Every failure
// returns 0, which the callers' validity tests refuse like a silent chip.
uint64_t CFlashIdentifier::ReadID(uint32_t command, unsigned bytesToSend, unsigned bytesToRead, int index)
{
    // Held over both requests, so no other thread's command can come between a command and its
    // answer.
    std::lock_guard lock(g_idExchangeLock);
    if (!CUSB_IsOpen(false)) return 0;
    // Runs under the lock, which is not recursive: nothing called from here may come back to
    // ReadID.
    if (contains(m_project->getChipId(index).TypeName, u"MT35XU01GBBA2")) m_project->ChipDisableOctalIO(index);
    // An exchange needs an opcode and at least one answer byte; a database value
    // beyond any ID command is refused rather than sent.
    if (bytesToSend == 0 || bytesToRead == 0 || bytesToSend > kMaxIdBytes || bytesToRead > kMaxIdBytes) {
        log_level_add_ascii(0, "\t\tCFlashIdentifier::ReadID: no exchange of %d bytes out, %d bytes in", bytesToSend,
                            bytesToRead);
        return 0;
    }
    // The opcode is the low byte of the command and the next byte up fills the rest: 0x9F with
    // four bytes goes out as 9F 00 00 00.
    std::vector<uint8_t> bytes(bytesToSend, static_cast<uint8_t>(command >> 8));
    bytes[0] = static_cast<uint8_t>(command);

    CNTRPIPE_RQ out;
    out.Direction = CNTRPIPE_RQ::DIR_OUT;
    out.Request = CNTRPIPE_RQ::REQ_SPI_COMMAND;
    out.Value = 1;  // an answer follows
    out.Length = bytesToSend;
    if (!CUSB_OutCtrlRequest(out, bytes, index)) return 0;

    // Request and Value must stay those of the command; only direction and length change.
    CNTRPIPE_RQ in = out;
    in.Direction = CNTRPIPE_RQ::DIR_IN;
    in.Length = bytesToRead;
    std::vector<uint8_t> answer(bytesToRead, 0);
    if (!CUSB_InCtrlRequest(in, answer, index)) return 0;

    uint64_t value = 0;
    // The first byte received ends up highest: EF 40 18 becomes 0xEF4018.
    for (uint8_t byte : answer) value = value << 8 | byte;
    return value;
}

// A board without a product name accepts every maker; otherwise the name must occur in the
// record's manufacturer text.
bool CFlashIdentifier::acceptsManufacturer(const memory_id& chip, int index) const
{
    const std::u16string& product = m_project->get_context().board[index].ProductName;
    return product.empty() || contains(chip.Manufacturer, product);
}

// Fetched at first use and then kept for this identifier's life, so a later change of programmer
// type does not reach it.
const std::vector<memory_id>& CFlashIdentifier::chipList(bool nor)
{
    auto& list = nor ? m_norList : m_nandList;
    if (!list) list = kova::CChipInfoDb::SharedChipList(nor, m_project->getProgrammerType());
    return *list;
}

const std::vector<memory_id>& CFlashIdentifier::listOfBoundChipKind(int index)
{
    return chipList(!contains(m_project->getChipId(index).ICType, u"SPI_NAND"));
}

void CFlashIdentifier::addRecordsWithId(const std::vector<memory_id>& list, uint32_t id, int index)
{
    for (const memory_id& chip : list)
        if (chip.UniqueID == id && acceptsManufacturer(chip, index)) m_matches.push_back(chip);
}

// Each record masks the answer with its own ChipIDMask: with 0xFFFF, 0x12ABCD is compared as
// 0xABCD. A UniqueID with bits outside its mask can never match.
void CFlashIdentifier::addNandRecordsWithMaskedId(uint32_t answer, int index)
{
    for (const memory_id& chip : chipList(false))
        if ((answer & chip.ChipIDMask) == chip.UniqueID && acceptsManufacturer(chip, index)) m_matches.push_back(chip);
}

// Runs the trials in order and stops at the first one that leaves a match. It clears neither
// trials nor matches: callers empty m_matches first, or the pass would end early.
void CFlashIdentifier::runPass(std::span<const Trial> trials, IsInvalid invalid, const Lookup& lookup, bool wait,
                               int index)
{
    std::unordered_set<uint32_t> seen;
    for (const Trial& trial : trials) {
        const uint64_t answer = ReadID(trial.command, trial.bytesToSend, trial.bytesToRead, index);
        const auto value = static_cast<uint32_t>(answer);
        m_trials.push_back({trial.command, value});
        // A repeated low word skips lookup and wait: three trials all answering 0 cost one 50 ms
        // pause, not three. The set is local, so the next pass judges the same answer afresh.
        if (!seen.insert(value).second) continue;
        if (!invalid(answer)) lookup(answer);
        if (wait) kova::platform::DelayMs(kWaitAfterTrialMs);
        if (!m_matches.empty()) return;
    }
}

// Up to two passes over the serial-flash list, then on some boards one that includes NAND. The
// trials are cleared once, so their text covers all passes.
bool CFlashIdentifier::identifyByJedecId(std::span<const Trial> trials, int index)
{
    const auto vcc = SupplyForMethod(*m_project, index);
    const auto& context = m_project->get_context();

    // The serial-flash list; a record matches only an answer of at most 32 bits.
    const Lookup norLookup = [this, index](uint64_t answer) {
        if (answer >> 32 == 0) addRecordsWithId(chipList(true), static_cast<uint32_t>(answer), index);
    };
    m_trials.clear();
    for (int pass = 0; pass < 2; ++pass) {
        m_matches.clear();
        runPass(trials, invalidJedecAnswer, norLookup, true, index);
        if (!m_matches.empty()) {
            // The chip answered only after the four 0xFF bytes: send them at every switch-on.
            if (pass == 1) m_project->setSend4ByteFF(true, index);
            break;
        }
        // Also sent after the second failed pass, so the NAND pass below runs behind it too.
        Dev_Send4byteFFh(index);
    }
    // The main program's detection tries SPI NAND chips on a Quor as well; a site
    // checks the chip the production program chose, so it makes no such pass.
    if (m_matches.empty() && context.board[index].Is_Quor && !m_project->serving().everyProgrammer()) {
        // A match in this pass keeps this setting; without one it goes back to true below.
        m_project->setSerialFlashList(false);
        runPass(trials, invalidJedecAnswer,
                [&](uint64_t answer) {
                    // Serial flash goes first; the masked NAND comparison is tried only when no
                    // exact record fits.
                    norLookup(answer);
                    if (m_matches.empty()) addNandRecordsWithMaskedId(static_cast<uint32_t>(answer), index);
                },
                true, index);
    }
    if (m_matches.empty()) m_project->setSerialFlashList(true);
    return !m_matches.empty();
}

bool CFlashIdentifier::IdentifyByRDID(int index)
{
    // The lookup compares whole numbers, so the read length counts: a record 0xEF4018 is met by
    // the three-byte read, not by the four-byte one.
    static constexpr Trial kTrials[] = {{0x9F, 1, 1}, {0x9F, 1, 3}, {0x9F, 1, 4}};
    return identifyByJedecId(kTrials, index);
}

bool CFlashIdentifier::IdentifyByRDIDWithDummy(int index)
{
    // Sends 9F with one zero byte, then 9F with seven.
    static constexpr Trial kTrials[] = {{0x9F, 2, 4}, {0x9F, 8, 3}};
    return identifyByJedecId(kTrials, index);
}

// One pass with exact comparison: no 0xFF bytes are sent and no ID mask is applied, even when the
// list holds NAND records.
void CFlashIdentifier::identifyByPlainId(std::span<const Trial> trials, const std::vector<memory_id>& list, bool wait,
                                         int index)
{
    m_trials.clear();
    m_matches.clear();
    runPass(trials, invalidLowWord,
            [&](uint64_t answer) { addRecordsWithId(list, static_cast<uint32_t>(answer), index); }, wait, index);
}

bool CFlashIdentifier::IdentifyByREMSAndRES(int index)
{
    static constexpr Trial kTrials[] = {{0x90, 4, 3}, {0x90, 4, 2}, {0xAB, 4, 2}, {0xAB, 4, 3}};
    const auto vcc = SupplyForMethod(*m_project, index);
    // Electronic signatures are serial-NOR answers: looked up in the serial-flash
    // list whatever chip was bound before (a SPI NAND list never holds them).
    identifyByPlainId(kTrials, chipList(true), true, index);
    return !m_matches.empty();
}

bool CFlashIdentifier::IdentifyByMultiIOReadID(int index)
{
    static constexpr Trial kTrials[] = {{kMultiIoReadId, 1, 3}};
    // True without an exchange and without a match, so callers must check matches() as well, as
    // the detection's attempt does.
    if (m_project->get_context().board[index].Is_Varn) return true;
    const auto vcc = SupplyForMethod(*m_project, index);
    Dev_SetIOMode(kova::wire::kIoQuadCommand, index);
    identifyByPlainId(kTrials, listOfBoundChipKind(index), false, index);
    Dev_SetIOMode(kova::wire::kIoSingle, index);
    return !m_matches.empty();
}

// One exchange with the bound record's own command and lengths, without retries.
bool CFlashIdentifier::IdentifyRDIDCMD(int index)
{
    if (contains(m_project->getChipId(index).TypeName, u"MT35XU02GCBA2xxx")) m_project->ChipStartofOperation(index);
    // The programmer's own record: sites may serve other chips than programmer 0.
    const memory_id& record = m_project->getChipId(index);
    // Returns before the lists are cleared, so results of an earlier call on this identifier
    // remain.
    if (record.IDCmdNumber == 0) {
        log_level_add_ascii(0, "CFlashIdentifier::IdentifyRDIDCMD(int Index)\t-> m_project->getChipId(0).IDCmdNumber==0");
        return false;
    }
    const auto vcc = SupplyForMethod(*m_project, index);
    const bool multiIo = record.RDIDCommand == kMultiIoReadId;
    if (multiIo) Dev_SetIOMode(kova::wire::kIoQuadCommand, index);

    m_trials.clear();
    m_matches.clear();
    // Any type without SPI_NOR gets the NAND list here, whereas listOfBoundChipKind falls back to
    // serial flash.
    const bool nor = contains(record.ICType, u"SPI_NOR");
    const auto& list = chipList(nor);
    const auto value = static_cast<uint32_t>(ReadID(record.RDIDCommand, record.IDCmdNumber, record.IDNumber, index));
    m_trials.push_back({record.RDIDCommand, value});
    if (value != 0 && value != 0xFFFFFFFF) {
        // Without a product name the first record with the ID is taken alone; with one, every
        // record of that maker is kept.
        const bool anyMaker = m_project->get_context().board[index].ProductName.empty();
        for (const memory_id& chip : list) {
            const uint32_t id = contains(chip.ICType, u"SPI_NAND") ? value & chip.ChipIDMask : value;
            if (id != chip.UniqueID) continue;
            if (anyMaker) {
                m_matches.push_back(chip);
                break;
            }
            if (contains(chip.Manufacturer, m_project->get_context().board[index].ProductName)) m_matches.push_back(chip);
        }
    }
    // The lookup above must not return early, or the programmer would stay in quad mode.
    if (multiIo) Dev_SetIOMode(kova::wire::kIoSingle, index);
    return !m_matches.empty();
}

// Switches the supply whatever identifySupply says, and records no trial.
bool CFlashIdentifier::IsS25FL128Device(int index)
{
    power::CAutoVccPower vcc(index, m_project->VccCode(index), m_project);
    // Five bytes need the full 64-bit value; cut to 32 bits, the leading 01 would be lost.
    const uint64_t id = ReadID(0x9F, 1, 5, index);
    return id == 0x0120180300 || id == 0x0120184D00;
}

// Here "in" is the command and "out" the chip's answer, both in hex without leading zeros, as in
// (9f,ef4018).
std::u16string CFlashIdentifier::GetTrialsText() const
{
    boost::format text("%d trials: (in,out) = ");
    std::string out = (text % m_trials.size()).str();
    for (const IdentifyTrial& trial : m_trials) out += (boost::format("(%x,%x) ") % trial.in % trial.out).str();
    return kova::platform::Utf8ToUtf16(out);
}
