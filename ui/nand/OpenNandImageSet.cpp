#include "OpenNandImageSet.h"

#include <memory>

#include "NandImageDialog.h"

namespace kova::ui {

bool IsNandChip(const memory::memory_id& chip) { return chip.ICType.find(u"SPI_NAND") != std::u16string::npos; }

void CopyNandImageDescription(const Context::CKovaContext& from, Context::CKovaContext& to)
{
    const Context::CFileContext& f = from.file;
    Context::CFileContext& t = to.file;
    t.nand_imageNames = f.nand_imageNames;
    t.nand_partitionFile = f.nand_partitionFile;
    t.LastLoadedFileFormat = f.LastLoadedFileFormat;
    t.TruncateToFit = f.TruncateToFit;
    t.nand_startBlock = f.nand_startBlock;
    t.nand_blockCount = f.nand_blockCount;
    t.nand_endBlock = f.nand_endBlock;
    t.nand_SpareAreaUseFile = f.nand_SpareAreaUseFile;
    t.nand_imageCount = f.nand_imageCount;
    t.nand_partitionCount = f.nand_partitionCount;
    t.nand_UsePartitionFile = f.nand_UsePartitionFile;
    t.nand_imageOverBadBlocks = f.nand_imageOverBadBlocks;
    t.nand_partitionA = f.nand_partitionA;
    t.nand_partitionB = f.nand_partitionB;
    t.nand_partitionC = f.nand_partitionC;
    t.nand_guardA = f.nand_guardA;
    t.nand_guardB = f.nand_guardB;
    t.nand_guardC = f.nand_guardC;
    t.nand_guardValue = f.nand_guardValue;
    to.SavedPaths = from.SavedPaths;
}

namespace {

// Runs the dialog over `work`, a copy of the working context: the engine may start
// an operation (the programmer's start button) while the dialog is open, and only
// the final OK hands the copy's description over; Cancel, on any page, leaves the
// loaded set as it was.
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
    if (!RunOnCopy(parent, *work, chip, std::move(hooks))) return false;
    return engine.applySettings([&](Context::CKovaContext& ctx) { CopyNandImageDescription(*work, ctx); }) &&
           engine.loadNandImages();
}

bool ChooseNandImages(QWidget* parent, engine::EditorServices& services, NandPageHooks hooks)
{
    if (services.busy()) return false;
    auto work = std::make_unique<Context::CKovaContext>(services.context());
    if (!RunOnCopy(parent, *work, services.chip(), std::move(hooks)) || services.busy()) return false;
    CopyNandImageDescription(*work, services.context());
    return true;
}

}  // namespace kova::ui
