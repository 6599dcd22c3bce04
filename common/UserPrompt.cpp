/*
 * Routes message boxes and file dialogs to one process-wide prompt, or gives a default reply when
 * none is installed. RecordingPrompt keeps its requests and queued replies under one mutex, so
 * worker threads can ask while a test reads. Its readers return copies, which later calls don't
 * change.
 */
#include "UserPrompt.h"

#include <atomic>

namespace kova {

namespace {

// The atomic covers the pointer alone: the prompt object must outlive calls already running
// through it.
std::atomic<UserPrompt*> g_prompt{nullptr};

UserPrompt::Answer firstButton(UserPrompt::Buttons buttons)
{
    switch (buttons) {
    case UserPrompt::Buttons::YesNo:
    case UserPrompt::Buttons::YesNoCancel:
        return UserPrompt::Answer::Yes;
    default:
        return UserPrompt::Answer::Ok;
    }
}

}  // namespace

void SetUserPrompt(UserPrompt* prompt) { g_prompt.store(prompt); }

UserPrompt::Answer ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                                  UserPrompt::Buttons buttons, UserPrompt::Icon icon)
{
    // A single load, so the null test and the call use the same pointer even if another thread
    // swaps it.
    if (UserPrompt* prompt = g_prompt.load()) return prompt->ask(text, caption, buttons, icon);
    return firstButton(buttons);
}

std::optional<std::u16string> ShowFileDialog(const UserPrompt::FileRequest& request)
{
    if (UserPrompt* prompt = g_prompt.load()) return prompt->chooseFile(request);
    return std::nullopt;
}

std::optional<std::u16string> RecordingPrompt::chooseFile(const FileRequest& request)
{
    std::lock_guard lock(mutex_);
    fileRequests_.push_back(request);
    // An empty queue and a queued nullopt both come back as a cancel, but the latter uses up its
    // entry.
    if (files_.empty()) return std::nullopt;
    std::optional<std::u16string> path = files_.front();
    files_.pop_front();
    return path;
}

void RecordingPrompt::queueFile(std::optional<std::u16string> path)
{
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(path));
}

std::vector<UserPrompt::FileRequest> RecordingPrompt::fileRequests() const
{
    std::lock_guard lock(mutex_);
    return fileRequests_;
}

UserPrompt::Answer RecordingPrompt::ask(const std::u16string& text, const std::u16string& caption, Buttons buttons,
                                        Icon)
{
    std::lock_guard lock(mutex_);
    shown_.push_back({text, caption, buttons});
    // Queued answers go out in order, whatever buttons the box has.
    if (answers_.empty()) return firstButton(buttons);
    Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void RecordingPrompt::queueAnswer(Answer answer)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<RecordingPrompt::Shown> RecordingPrompt::shown() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<std::u16string> RecordingPrompt::texts() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> out;
    for (const auto& s : shown_) out.push_back(s.text);
    return out;
}

void RecordingPrompt::clear()
{
    std::lock_guard lock(mutex_);
    shown_.clear();
    answers_.clear();
    fileRequests_.clear();
    files_.clear();
}

// Nested scopes must end in reverse order: with A then B installed, B's end restores A, and A's
// end restores what stood before.
ScopedUserPrompt::ScopedUserPrompt(UserPrompt* prompt) : previous_(g_prompt.exchange(prompt)) {}
ScopedUserPrompt::~ScopedUserPrompt() { g_prompt.store(previous_); }

}  // namespace kova
