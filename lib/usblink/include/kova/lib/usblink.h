// usblink: the USB transport to the programmers. The programmer index (usbIndex) is
// the position of a programmer among those opened by the last CUSB_InitialUSB.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kova/KovaContext.h"
#include "kova/UsbTypes.h"
#include "kova/lib/Export.h"
#include "kova/lib/UsbPort.h"

KOVA_LIB_EXPORTS_BEGIN

// Opens every attached programmer that matches the description (product 0xDADA,
// vendor 0x0483); with SingleOrAll set only the one at Index. Fills the context's
// device count and device index list. Success is read from CUSB_IsOpen.
void CUSB_InitialUSB(Context::CKovaContext& ctx, const Context::CUSBContext::_argUSBInfo& info, bool SingleOrAll,
                     int Index);
void CUSB_InitialUSBForProduction(Context::CKovaContext& ctx, const Context::CUSBContext::_argUSBInfo& info,
                                  bool SingleOrAll, int Index);
// True while at least one opened programmer is connected. With bReDetectUSB the
// programmers are opened again first and the context's device list refreshed.
bool CUSB_IsOpen(bool bReDetectUSB);
unsigned CUSB_GetUSBDeviceNum();
// The device-interface name of an opened programmer; empty for an index not open. It
// tells programmers apart that report the same serial number while they stay plugged.
std::string CUSB_GetDeviceName(int usbIndex);
// Kept for the callers; every transfer names its programmer itself.
void CUSB_SetDevIndex(int index);
void CUSB_SetDevIndex1(int index);
bool CUSB_CloseUSB();

bool CUSB_OutCtrlRequest(CNTRPIPE_RQ& rq, const std::vector<uint8_t>& payload, int usbIndex);
// Receives rq.Length bytes into the front of data (pre-sized by the caller).
bool CUSB_InCtrlRequest(CNTRPIPE_RQ& rq, std::vector<uint8_t>& data, int usbIndex);
// Fills the whole pre-sized buffer with the next bytes of the announced bulk read.
bool CUSB_BulkPipeRead(std::vector<uint8_t>& data, int usbIndex);
bool CUSB_BulkPipeWrite(const std::vector<uint8_t>& data, int usbIndex);
// A bulk program chunk tagged with the write mode of its set-up packet.
bool CUSB_BulkPipeWriteForProgram(const std::vector<uint8_t>& data, unsigned char modeWrite, int usbIndex);

namespace kova::usb {

// Arrivals and removals of programmers, delivered on the thread that caused them
// (the emulator's plug and unplug). Handlers may call the CUSB_ functions.
class EventSubscription {
public:
    EventSubscription() = default;
    explicit EventSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~EventSubscription() { reset(); }
    EventSubscription(EventSubscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    EventSubscription& operator=(EventSubscription&& o) noexcept
    {
        if (this != &o) { reset(); cancel_ = std::move(o.cancel_); o.cancel_ = nullptr; }
        return *this;
    }
    void reset() { if (cancel_) { auto c = std::move(cancel_); cancel_ = nullptr; c(); } }

private:
    std::function<void()> cancel_;
};
[[nodiscard]] EventSubscription SubscribeDeviceEvents(DeviceEventHandler handler);

// Replaces the source of programmers (nullptr: the emulator). Closes what is open.
void SetPortProvider(std::shared_ptr<PortProvider> provider);

}  // namespace kova::usb

KOVA_LIB_EXPORTS_END
