// boardlink: control of the programmer board (supplies, target memory, I/O mode,
// LEDs, start button, stand-alone projects, firmware). Transfers return true when
// the programmer carried them out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kova/KovaContext.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/Export.h"

KOVA_LIB_EXPORTS_BEGIN

// Reads the programmer's description into ctx->board[usbIndex] (model flags, texts,
// revision, serial number).
void Dev_InitProgBoard(Context::CKovaContext* ctx, int usbIndex);
// Switches the supplies off and the I/O mode to single before the connection closes.
void Dev_ExitProgBoard(int usbIndex);
// True when the firmware speaks this software's command set.
bool Dev_IsNewCommand(int usbIndex);
// STARTUP_MODE: 0 application memory 1, 2 application memory 2, 3 socket (also the
// first and second chip select of a two-chip-select part).
bool Dev_SetTargetFlash(uint16_t target, int usbIndex);
bool Dev_LeaveZellStandalone(bool leave, int usbIndex);
// supply: 9 Vcc, 3 Vpp; code: supply code (0 off).
bool Dev_SetTargetVCCorVPP(unsigned supply, uint16_t code, int usbIndex);
bool Dev_Send4byteFFh(int usbIndex);
bool Dev_SetIOMode(uint16_t mode, int usbIndex);
// state: 0 idle, 1 busy, 2 fail, 3 pass; a and b are the caller's stored values.
bool Dev_SetLEDOnOff(unsigned state, unsigned a, unsigned b, int usbIndex);
bool Dev_SetCS(unsigned level, int usbIndex);
bool Dev_SetIO(unsigned pattern, int usbIndex);
// status[0] = non-zero while the start button is pressed (status pre-sized, 1 byte).
bool Dev_GetButtonStatus(std::vector<uint8_t>& status, int usbIndex);
bool Dev_CheckSDcard(int usbIndex);
// Writes a firmware image into the programmer: exactly these bytes (the caller read
// and checked them).
bool Dev_UpdateFW(Context::CKovaContext& ctx, const std::vector<uint8_t>& image, int usbIndex);
// Stores the first `size` bytes of project as the stand-alone project.
bool Dev_DownloadProject(Context::CKovaContext& ctx, std::vector<uint8_t>& project, unsigned size, int usbIndex);
// The stored project, at most `length` bytes (empty on failure). The vector belongs
// to the library and stays valid until the next call for the same programmer.
std::vector<uint8_t>& Dev_ReadStandaloneProject(unsigned long length, int usbIndex);
// Narrow name of the stored project (library-owned, as above).
std::vector<uint8_t>& Dev_GetProjectName(int usbIndex);
// The stand-alone store's information block (kova::wire::StoreInfo, 24 bytes;
// capacity = uint32 at 8 x uint32 at 12; empty on failure; library-owned).
std::vector<uint8_t>& Dev_GetOnBoardNandInfo(int usbIndex);
bool Dev_BlinkProgBoard(bool on, unsigned a, unsigned b, int usbIndex);
bool Dev_isZellSupportQuadIO(int usbIndex);

KOVA_LIB_EXPORTS_END
