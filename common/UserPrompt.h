// Modal message boxes that the engine and the file code show, also from worker
// threads. The GUI installs a prompt that shows the box on its own thread and
// blocks the caller until answered; tests install a RecordingPrompt.
#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kova {

class UserPrompt {
public:
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Answer { Ok, Cancel, Yes, No };

    // An open or save file dialog: the filter in the "Text Files (*.txt)|*.txt|..."
    // form, the default extension without its dot.
    struct FileRequest {
        bool save = false;
        std::u16string caption;
        std::u16string defaultExtension;
        std::u16string initialName;
        std::u16string filter;
        bool overwritePrompt = false;  // save: ask before replacing a file
        bool mustExist = false;        // open: only an existing file
    };

    virtual ~UserPrompt() = default;
    virtual Answer ask(const std::u16string& text, const std::u16string& caption, Buttons buttons, Icon icon) = 0;
    // The chosen path; nothing when cancelled (the default: no dialog can be shown).
    virtual std::optional<std::u16string> chooseFile(const FileRequest& request) { return std::nullopt; }
};

// Installs the prompt used by ShowMessageBox (nullptr: no prompt; boxes are then
// answered with their first button). The caller keeps the prompt alive.
void SetUserPrompt(UserPrompt* prompt);
UserPrompt::Answer ShowMessageBox(const std::u16string& text, const std::u16string& caption = u"Kovatron",
                                  UserPrompt::Buttons buttons = UserPrompt::Buttons::Ok,
                                  UserPrompt::Icon icon = UserPrompt::Icon::None);
// The installed prompt's file dialog; nothing without a prompt.
std::optional<std::u16string> ShowFileDialog(const UserPrompt::FileRequest& request);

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
    // File dialogs are recorded too and answered from their own queue (cancel when empty).
    std::optional<std::u16string> chooseFile(const FileRequest& request) override;
    void queueFile(std::optional<std::u16string> path);
    std::vector<FileRequest> fileRequests() const;
    std::vector<Shown> shown() const;
    std::vector<std::u16string> texts() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::deque<Answer> answers_;
    std::vector<FileRequest> fileRequests_;
    std::deque<std::optional<std::u16string>> files_;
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
