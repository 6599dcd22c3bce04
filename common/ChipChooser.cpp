/*
 * Settles which record to go on with after a detection. ChooseDetectedChip answers empty and
 * one-entry lists itself, hands longer ones to the chooser held in g_chooser, and without one
 * falls back to Preselected. That fallback and RecordingChipChooser both turn records into sorted
 * names and a chosen name back into a record, so they agree on duplicates and letter case.
 */
#include "ChipChooser.h"

#include <atomic>

#include "ChipInfoDb.h"
#include "kova/platform/TextCodec.h"

namespace kova {

namespace {

// The atomic covers the pointer alone: the chooser it names must outlive a choose() already under
// way.
std::atomic<ChipChooser*> g_chooser{nullptr};

// What OK gives on the dialog as it opens.
std::optional<memory::memory_id> Preselected(const std::vector<memory::memory_id>& candidates,
                                             const std::u16string& preferred)
{
    const auto names = CandidateNamesInListOrder(candidates);
    const int line = PreselectedLine(names, preferred);
    if (line < 0) return std::nullopt;
    // The line counts in the sorted names, not in `candidates`, so the record is found again by
    // its name.
    return CandidateForLine(candidates, names[size_t(line)]);
}

}  // namespace

void SetChipChooser(ChipChooser* chooser) { g_chooser.store(chooser); }

std::optional<memory::memory_id> ChooseDetectedChip(const std::vector<memory::memory_id>& candidates,
                                                    const std::u16string& preferred)
{
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) return candidates.front();
    if (ChipChooser* chooser = g_chooser.load()) return chooser->choose(candidates, preferred);
    return Preselected(candidates, preferred);
}

std::vector<std::u16string> CandidateNamesInListOrder(const std::vector<memory::memory_id>& candidates)
{
    std::vector<memory::memory_id> sorted = candidates;
    SortChipsByTypeName(sorted);
    std::vector<std::u16string> names;
    names.reserve(sorted.size());
    for (const auto& chip : sorted) names.push_back(chip.TypeName);
    return names;
}

std::optional<memory::memory_id> CandidateForLine(const std::vector<memory::memory_id>& candidates,
                                                  const std::u16string& line)
{
    std::optional<memory::memory_id> chosen;
    // No early exit: a later match overwrites an earlier one, so of "AB" and "ab" the second is
    // taken.
    for (const auto& chip : candidates)
        if (platform::EqualsNoCase(chip.TypeName, line)) chosen = chip;
    return chosen;
}

int PreselectedLine(const std::vector<std::u16string>& lines, const std::u16string& preferred)
{
    if (lines.empty()) return -1;
    if (!preferred.empty())
        for (size_t i = 0; i < lines.size(); ++i)
            if (platform::EqualsNoCase(lines[i], preferred)) return int(i);
    return 0;
}

std::optional<memory::memory_id> RecordingChipChooser::choose(const std::vector<memory::memory_id>& candidates,
                                                              const std::u16string& preferred)
{
    std::u16string answer;
    {
        // One lock spans both lists and the queue, so entry i of shown_ and of preferred_ come
        // from the same call.
        std::lock_guard lock(mutex_);
        shown_.push_back(CandidateNamesInListOrder(candidates));
        preferred_.push_back(preferred);
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    // A queued name that no candidate bears gives nothing, not the preselected record.
    return answer.empty() ? Preselected(candidates, preferred) : CandidateForLine(candidates, answer);
}

void RecordingChipChooser::queueAnswer(std::u16string typeName)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(typeName));
}

std::vector<std::vector<std::u16string>> RecordingChipChooser::shownNames() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<std::u16string> RecordingChipChooser::preferredNames() const
{
    std::lock_guard lock(mutex_);
    return preferred_;
}

// Nested scopes must end in reverse order, or an outer chooser's restore is undone by the inner
// one.
ScopedChipChooser::ScopedChipChooser(ChipChooser* chooser) : previous_(g_chooser.exchange(chooser)) {}
ScopedChipChooser::~ScopedChipChooser() { g_chooser.store(previous_); }

}  // namespace kova
