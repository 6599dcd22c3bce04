// One identification method: a fixed list of ID commands (trials) sent to the chip,
// every answer recorded, the chip records whose ID matches collected. The engine
// combines the methods into detection, the check before an operation and the
// identify step of the batch sequences (Identification.cpp).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "kova/ChipRecord.h"

namespace kova::engine {
class CProject;
}
using kova::engine::CProject;

class CFlashIdentifier {
public:
    // One ID command sent: the command word (low byte the opcode, second byte the
    // filler sent after it) and the low 32 bits of the answer.
    struct IdentifyTrial {
        uint32_t in = 0;
        uint32_t out = 0;
    };
    // Most bytes one ID exchange sends or reads; longer requests are refused.
    static constexpr unsigned kMaxIdBytes = 64;

    explicit CFlashIdentifier(CProject* project);

    // One raw ID exchange with programmer `index`: the opcode, then bytesToSend - 1
    // filler bytes, then bytesToRead answer bytes read back, first byte most
    // significant. 0 on any failure. Exchanges of all engines never interleave.
    uint64_t ReadID(uint32_t command, unsigned bytesToSend, unsigned bytesToRead, int index);

    // The standard methods, on programmer `index` (the main program's is 0). True
    // when a chip record matched.
    bool IdentifyByRDID(int index = 0);
    bool IdentifyByRDIDWithDummy(int index = 0);
    bool IdentifyByREMSAndRES(int index = 0);
    bool IdentifyByMultiIOReadID(int index = 0);
    // The chip record's own ID command (that programmer's record: RDIDCommand,
    // IDCmdNumber, IDNumber).
    bool IdentifyRDIDCMD(int index);
    // Whether the chip is the S25FL128 variant with 256 KiB sectors (five ID bytes).
    bool IsS25FL128Device(int index);

    // "<n> trials: (in,out) = (9f,ef) (9f,ef4018) " (lower-case hexadecimal).
    std::u16string GetTrialsText() const;
    const std::vector<IdentifyTrial>& trials() const { return m_trials; }
    const std::vector<memory::memory_id>& matches() const { return m_matches; }

private:
    struct Trial {
        uint32_t command;
        unsigned bytesToSend;
        unsigned bytesToRead;
    };
    // Decides for one new, valid answer which records match and adds them.
    using Lookup = std::function<void(uint64_t answer)>;
    using IsInvalid = bool (*)(uint64_t answer);

    // The JEDEC-ID methods: up to two passes with four 0xFF bytes after a failed
    // one, then the SPI NAND pass on a Quor.
    bool identifyByJedecId(std::span<const Trial> trials, int index);
    // The methods whose answers are compared unmasked with one chip list (REMS/RES,
    // multi-I/O): one pass.
    void identifyByPlainId(std::span<const Trial> trials, const std::vector<memory::memory_id>& list, bool wait,
                           int index);
    // Runs the trials once: each answer is recorded; a new valid one is looked up
    // (then 50 ms when `wait`); stops at the first match.
    void runPass(std::span<const Trial> trials, IsInvalid invalid, const Lookup& lookup, bool wait, int index);
    void addRecordsWithId(const std::vector<memory::memory_id>& list, uint32_t id, int index);
    void addNandRecordsWithMaskedId(uint32_t answer, int index);
    // Chip lists of the database for this programmer model, read once per method.
    const std::vector<memory::memory_id>& chipList(bool nor);
    // The list of the multi-I/O ID read: the NAND list only while the programmer's
    // record is a SPI NAND chip (no chip bound yet: the serial-flash list).
    const std::vector<memory::memory_id>& listOfBoundChipKind(int index);
    // A programmer with a product name accepts only records of that manufacturer.
    bool acceptsManufacturer(const memory::memory_id& chip, int index) const;

    CProject* m_project;
    std::vector<IdentifyTrial> m_trials;
    std::vector<memory::memory_id> m_matches;
    std::shared_ptr<const std::vector<memory::memory_id>> m_norList;
    std::shared_ptr<const std::vector<memory::memory_id>> m_nandList;
};
