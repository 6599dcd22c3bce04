// The entry point of the main window's load command and the hex viewer's
// "Open ..." for SPI-NAND chips.
#pragma once
#include "NandPages.h"
#include "kova/ChipRecord.h"
#include "kova/engine/EditorServices.h"
#include "kova/engine/Engine.h"

class QWidget;

namespace kova::ui {

// The chip is an SPI-NAND part (its ICType names "SPI_NAND").
bool IsNandChip(const memory::memory_id& chip);

// Shows "Load File (Image)" for `chip` over a copy of the engine's working context
// and, when the dialog ended with OK, starts loading the image set it describes
// (Engine::loadNandImages): the description becomes the engine's only with the set.
// True when loading started; the caller then follows it as any other operation
// (busy flag, progress, OperationFinished). False when the user cancelled or the
// engine refused (busy); the loaded set is unchanged then.
bool OpenNandImageSet(QWidget* parent, engine::Engine& engine, const memory::memory_id& chip,
                      NandPageHooks hooks = {});

// The hex viewer's "Open ..." for an SPI-NAND chip (HexViewer::Hooks::chooseNandImages):
// the same dialog for the services' chip record over a copy of their context; after
// OK the set it describes starts loading (EditorServices::startLoadNandImages). True
// when loading started.
bool ChooseNandImages(QWidget* parent, engine::EditorServices& services, NandPageHooks hooks = {});

}  // namespace kova::ui
