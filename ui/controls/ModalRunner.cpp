#include "ModalRunner.h"

#include <QDialog>

namespace kova::desk {

namespace {
ModalRunner& Installed()
{
    static ModalRunner runner;
    return runner;
}
}  // namespace

int RunModal(QDialog& dialog)
{
    // A copy: the runner may install another one while it works the dialog.
    const ModalRunner runner = Installed();
    return runner ? runner(dialog) : dialog.exec();
}

ScopedModalRunner::ScopedModalRunner(ModalRunner runner) : previous_(std::move(Installed()))
{
    Installed() = std::move(runner);
}

ScopedModalRunner::~ScopedModalRunner()
{
    Installed() = std::move(previous_);
}

}  // namespace kova::desk
