// The narrow interface below usblink: a source of programmer ports. The emulator is
// one; a USB backend can be another without touching anything above usblink.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kova/UsbTypes.h"
#include "kova/lib/Export.h"

KOVA_LIB_EXPORTS_BEGIN

namespace kova::usb {

// One opened programmer. Every call is a whole transfer and returns false when the
// programmer refuses it or is gone. Calls may come from several threads.
class ProgrammerPort {
public:
    virtual ~ProgrammerPort() = default;
    virtual bool controlOut(const CNTRPIPE_RQ& request, std::span<const uint8_t> payload) = 0;
    virtual bool controlIn(const CNTRPIPE_RQ& request, std::span<uint8_t> data) = 0;
    virtual bool bulkOut(std::span<const uint8_t> data) = 0;
    virtual bool bulkIn(std::span<uint8_t> data) = 0;
    virtual bool isConnected() const = 0;
};

// A programmer arriving or leaving; the name is the device-interface name, which
// holds "Vid_0483&Pid_dada" for the programmers of this system.
struct DeviceEvent {
    enum class Kind { Arrival, Removal };
    Kind kind;
    std::string interfaceName;
};
using DeviceEventHandler = std::function<void(const DeviceEvent&)>;

class PortProvider {
public:
    virtual ~PortProvider() = default;
    // Device-interface names of the programmers attached now, in a stable order.
    virtual std::vector<std::string> enumerate() = 0;
    // Opens one of them; nullptr when it is gone. Closing = destroying the port.
    virtual std::unique_ptr<ProgrammerPort> open(const std::string& interfaceName) = 0;
    // The one handler that receives arrivals and removals (usblink installs it);
    // it is never called while the provider holds a lock of its own.
    virtual void setEventHandler(DeviceEventHandler handler) = 0;
};

}  // namespace kova::usb

KOVA_LIB_EXPORTS_END
