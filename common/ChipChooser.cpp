#include "ChipChooser.h"

#include <atomic>

#include "ChipInfoDb.h"
#include "kova/platform/TextCodec.h"

namespace kova {

namespace {

std::atomic<ChipChooser*> g_chooser{nullptr};

// What OK gives on the dialog as it opens: the first line of the sorted list.
std::optional<memory::memory_id> Preselected(const std::vector<memory::memory_id>& candidates)
{
    const auto names = CandidateNamesInListOrder(candidates);
    if (names.empty()) return std::nullopt;
    return CandidateForLine(candidates, names.front());
}

}  // namespace

void SetChipChooser(ChipChooser* chooser) { g_chooser.store(chooser); }

std::optional<memory::memory_id> ChooseDetectedChip(const std::vector<memory::memory_id>& candidates)
{
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) return candidates.front();
    if (ChipChooser* chooser = g_chooser.load()) return chooser->choose(candidates);
    return Preselected(candidates);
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
    for (const auto& chip : candidates)
        if (platform::EqualsNoCase(chip.TypeName, line)) chosen = chip;
    return chosen;
}

std::optional<memory::memory_id> RecordingChipChooser::choose(const std::vector<memory::memory_id>& candidates)
{
    std::u16string answer;
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(CandidateNamesInListOrder(candidates));
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    return answer.empty() ? Preselected(candidates) : CandidateForLine(candidates, answer);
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

ScopedChipChooser::ScopedChipChooser(ChipChooser* chooser) : previous_(g_chooser.exchange(chooser)) {}
ScopedChipChooser::~ScopedChipChooser() { g_chooser.store(previous_); }

}  // namespace kova
