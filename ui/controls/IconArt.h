// The program's own toolbar and log artwork, drawn at start-up: strips of images
// side by side whose bottom-left pixel is the mask colour.
#pragma once
#include <QImage>

namespace kova::ui {

enum class ArtState { Normal, Hot, Disabled };

// 16 toolbar images of 48 x 48 (detect, load, blank, erase, program, verify, auto,
// hex edit, settings, the search and three spare, load project, save project,
// download project).
QImage MainToolbarStrip(ArtState state);
// The production program's 12 toolbar images of 48 x 48 (search, select chip,
// load, blank, erase, program, verify, batch, settings, load project, save and
// download project).
QImage ProductionToolbarStrip(ArtState state);
// The logo button, 360 x 48.
QImage LogoStrip();
// The seven 16 x 16 log icons (warning, plain, error, info, question, completion,
// success) on black, the log icons' mask colour.
QImage LogIconStrip();

}  // namespace kova::ui
