// Wire records exchanged with the USB transport: the vendor control request and
// the description of the programmer device. Their byte layout is fixed.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct CNTRPIPE_RQ {
    enum : uint8_t {
        REQ_SPI_COMMAND = 0x01,
        REQ_SET_TARGET_FLASH = 0x04,
        REQ_SET_VCC = 0x09,
        REQ_SET_IO_MODE = 0x15,
    };
    enum : uint32_t { DIR_OUT = 0, DIR_IN = 1 };

    uint16_t Code = 0x19;
    uint8_t reserved2[2] = {0, 0};
    uint32_t Direction = DIR_OUT;
    uint8_t Request = 0;
    uint8_t reserved9 = 0;
    uint16_t Value = 0;
    uint16_t Index = 0;
    uint8_t reserved14[2] = {0, 0};
    uint32_t Length = 0;
};
#pragma pack(pop)
static_assert(sizeof(CNTRPIPE_RQ) == 20);

namespace Context {

struct CUSBContext {
#pragma pack(push, 1)
    struct _argUSBInfo {
        uint8_t interfaceGuid[16];
        uint16_t productId;
        uint16_t vendorId;
        uint8_t reserved[4];
    };
#pragma pack(pop)
};
static_assert(sizeof(CUSBContext::_argUSBInfo) == 24);

// The programmer description every program hands to CUSB_InitialUSB: the device
// interface {73BFF151-CB17-4D4D-83D7-46F6876BEDAE}, product 0xDADA, vendor 0x0483.
inline constexpr CUSBContext::_argUSBInfo kProgrammerUsbInfo = {
    {0x51, 0xF1, 0xBF, 0x73, 0x17, 0xCB, 0x4D, 0x4D, 0x83, 0xD7, 0x46, 0xF6, 0x87, 0x6B, 0xED, 0xAE},
    0xDADA,
    0x0483,
    {0, 0, 0, 0},
};

}  // namespace Context
