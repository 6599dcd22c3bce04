#include "OpenNandImageSet.h"

#include <memory>

#include "NandImageDialog.h"

namespace kova::ui {

bool IsNandChip(const memory::memory_id& chip) { return chip.ICType.find(u"SPI_NAND") != std::u16string::npos; }

namespace {

// Runs the dialog over `work`, a copy of the working context: the engine may start
// an operation (the programmer's start button) while the dialog is open, and only
// the final OK hands the copy's description to the load; Cancel, on any page, and a
// load that fails leave the loaded set as it was.
bool RunOnCopy(QWidget* parent, Context::CKovaContext& work, const memory::memory_id& chip, NandPageHooks hooks)
{
    NandImageDialog dialog(work, chip, parent, std::move(hooks));
    return dialog.hooks().runPage(dialog) == QDialog::Accepted;
}

}  // namespace

bool OpenNandImageSet(QWidget* parent, engine::Engine& engine, const memory::memory_id& chip, NandPageHooks hooks)
{
    if (engine.status().busy) return false;
    auto work = std::make_unique<Context::CKovaContext>(engine.contextForHandOver());
    return RunOnCopy(parent, *work, chip, std::move(hooks)) && engine.loadNandImages(*work);
}

bool ChooseNandImages(QWidget* parent, engine::EditorServices& services, NandPageHooks hooks)
{
    if (services.busy()) return false;
    auto work = std::make_unique<Context::CKovaContext>(services.context());
    return RunOnCopy(parent, *work, services.chip(), std::move(hooks)) && services.startLoadNandImages(*work);
}

}  // namespace kova::ui
