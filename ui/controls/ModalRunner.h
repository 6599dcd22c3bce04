// How the program's own dialogs run modally: exec() in the program; a test installs
// a runner that works the dialog (clicks, texts) and answers for it instead.
#pragma once
#include <functional>

class QDialog;

namespace kova::desk {

using ModalRunner = std::function<int(QDialog&)>;

// Runs the dialog through the installed runner, else with exec().
int RunModal(QDialog& dialog);

// Installs a runner for the lifetime of this object and restores the previous one.
class ScopedModalRunner {
public:
    explicit ScopedModalRunner(ModalRunner runner);
    ~ScopedModalRunner();
    ScopedModalRunner(const ScopedModalRunner&) = delete;
    ScopedModalRunner& operator=(const ScopedModalRunner&) = delete;

private:
    ModalRunner previous_;
};

}  // namespace kova::desk
