// The status pictures of the site panels, drawn by the program: a programmer with
// its socket, 96 x 100 pixels, grey without a word (ready), orange with "Busy",
// red with "Error" and green with "OK".
#pragma once
#include <QColor>
#include <QPixmap>

#include "ProductionIds.h"

namespace kova::production {

inline constexpr int kSitePictureWidth = 96;
inline constexpr int kSitePictureHeight = 100;

// The picture of a state (any state but busy, error and OK draws the ready one).
QPixmap SitePicture(int state);
// The site table's status colour and word of a state.
QColor SiteStatusColor(int state);
const char* SiteStatusWord(int state);

}  // namespace kova::production
