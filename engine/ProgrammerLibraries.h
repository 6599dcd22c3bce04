// The programmer libraries the engine calls: USB transport, SPI device layer and
// board control. The main program binds devlink's Dev_SetSPIClock.
#pragma once
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"
