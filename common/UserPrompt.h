// Modal message boxes that the engine and the file code show, also from worker
// threads. The GUI installs a prompt that shows the box on its own thread and
// blocks the caller until answered; tests install a RecordingPrompt.
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kova {

class UserPrompt {
public:
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~UserPrompt() = default;
    virtual Answer ask(const std::u16string& text, const std::u16string& caption, Buttons buttons, Icon icon) = 0;
};

// Installs the prompt used by ShowMessageBox (nullptr: no prompt; boxes are then
// answered with their first button). The caller keeps the prompt alive.
void SetUserPrompt(UserPrompt* prompt);
UserPrompt::Answer ShowMessageBox(const std::u16string& text, const std::u16string& caption = u"Kovatron",
                                  UserPrompt::Buttons buttons = UserPrompt::Buttons::Ok,
                                  UserPrompt::Icon icon = UserPrompt::Icon::None);

// A prompt for tests: records every box and answers from a queue (first button
// when the queue is empty).
class RecordingPrompt : public UserPrompt {
public:
    struct Shown {
        std::u16string text;
        std::u16string caption;
        Buttons buttons;
    };
    Answer ask(const std::u16string& text, const std::u16string& caption, Buttons buttons, Icon icon) override;
    void queueAnswer(Answer answer);
    std::vector<Shown> shown() const;
    std::vector<std::u16string> texts() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::deque<Answer> answers_;
};

// Installs a prompt for the lifetime of this object and restores the previous one.
class ScopedUserPrompt {
public:
    explicit ScopedUserPrompt(UserPrompt* prompt);
    ~ScopedUserPrompt();
    ScopedUserPrompt(const ScopedUserPrompt&) = delete;
    ScopedUserPrompt& operator=(const ScopedUserPrompt&) = delete;

private:
    UserPrompt* previous_;
};

}  // namespace kova
