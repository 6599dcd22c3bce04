// Choosing one of several chip records that answer with the same ID. Detection
// returns every matching record; the program then asks the user through the
// installed chooser (the GUI's type-conflict dialog, shown on its own thread and
// blocking the caller until answered; tests install a RecordingChipChooser).
#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kova/ChipRecord.h"

namespace kova {

class ChipChooser {
public:
    virtual ~ChipChooser() = default;
    // The record the user takes; nothing when no choice was made. `preferred` is the
    // type the program works with (the current or saved chip type, may be empty):
    // its line is preselected when it is among the candidates.
    virtual std::optional<memory::memory_id> choose(const std::vector<memory::memory_id>& candidates,
                                                    const std::u16string& preferred) = 0;
};

// Installs the chooser used by ChooseDetectedChip (nullptr: none). The caller keeps
// it alive.
void SetChipChooser(ChipChooser* chooser);

// The chip to work with after a detection: nothing for no match, the record for one
// match, the chooser's answer for several (without a chooser: the record the
// dialog preselects).
std::optional<memory::memory_id> ChooseDetectedChip(const std::vector<memory::memory_id>& candidates,
                                                    const std::u16string& preferred = {});

// The candidates' type names as the dialog lists them: sorted without regard to
// the case of ASCII letters, equal names kept in candidate order.
std::vector<std::u16string> CandidateNamesInListOrder(const std::vector<memory::memory_id>& candidates);
// The candidate a chosen line stands for: the last one whose type name equals the
// line without regard to case; nothing when none does.
std::optional<memory::memory_id> CandidateForLine(const std::vector<memory::memory_id>& candidates,
                                                  const std::u16string& line);
// The line the dialog preselects: the one that names `preferred` (without regard to
// case) when there is one, else the first; -1 for no candidates.
int PreselectedLine(const std::vector<std::u16string>& lines, const std::u16string& preferred);

// A chooser for tests: records every candidate list and preferred type and answers
// with queued type names (the preselected line when the queue is empty).
class RecordingChipChooser : public ChipChooser {
public:
    std::optional<memory::memory_id> choose(const std::vector<memory::memory_id>& candidates,
                                            const std::u16string& preferred) override;
    void queueAnswer(std::u16string typeName);
    std::vector<std::vector<std::u16string>> shownNames() const;
    std::vector<std::u16string> preferredNames() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::u16string>> shown_;
    std::vector<std::u16string> preferred_;
    std::deque<std::u16string> answers_;
};

// Installs a chooser for the lifetime of this object and restores the previous one.
class ScopedChipChooser {
public:
    explicit ScopedChipChooser(ChipChooser* chooser);
    ~ScopedChipChooser();
    ScopedChipChooser(const ScopedChipChooser&) = delete;
    ScopedChipChooser& operator=(const ScopedChipChooser&) = delete;

private:
    ChipChooser* previous_;
};

}  // namespace kova
