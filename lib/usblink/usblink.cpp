// usblink: programmers opened from a port provider (the emulator unless a test or a
// USB backend sets another).
#include "kova/lib/usblink.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "kova/emu/Emulator.h"
#include "kova/lib/ExportGuard.h"
#include "kova/lib/WireProtocol.h"

namespace {

using kova::usb::DeviceEvent;
using kova::usb::DeviceEventHandler;
using kova::usb::PortProvider;
using kova::usb::ProgrammerPort;

// Keeps a shared list of opened programmers and routes control and bulk transfers to them by
// index. An open request turns its vendor and product ids into a name filter, opens the matching
// ports and replaces the list in one step under a lock; the request is kept so that a re-detection
// can repeat it. A transfer looks up its device, holds a shared reference while it runs and calls
// the port without the list lock. Device events take a separate path, from the provider to
// subscribers guarded by their own mutex.
struct Device {
    std::string name;
    std::unique_ptr<ProgrammerPort> port;
};
using DeviceList = std::vector<std::shared_ptr<Device>>;

// Kept after an open so that reopen() can repeat it. The context is a borrowed pointer, and may be
// null, in which case open() reports no counts or indexes.
struct OpenRequest {
    Context::CKovaContext* context = nullptr;
    Context::CUSBContext::_argUSBInfo info{};
    bool single = false;
    int index = 0;
};

class UsbLink {
public:
    // Opens the programmers that match the request; the previous ones are closed.
    void open(const OpenRequest& request)
    {
        // Enumerating and opening ports happens before the lock is taken, so calls that use the
        // current list are not held up by it. provider() also takes mutex_ itself, which is not
        // recursive.
        auto source = provider();
        DeviceList found;
        const std::string wanted = DeviceFilter(request.info);
        for (const auto& name : source->enumerate()) {
            // The context holds the records of this many programmers; more are not opened.
            if (found.size() == size_t(Context::kMaxProgrammers)) break;
            if (Lower(name).find(wanted) == std::string::npos) continue;
            // A port that cannot be opened is skipped and leaves no gap, so indexes count opened
            // programmers, not enumerated names.
            if (auto port = source->open(name)) found.push_back(std::make_shared<Device>(Device{name, std::move(port)}));
        }
        if (request.single) {
            // The index counts among the opened matches. With three matches, index 1 keeps the
            // second one, which transfers then address as index 0; index 3 or -1 leaves the list
            // empty.
            const bool valid = request.index >= 0 && size_t(request.index) < found.size();
            found = valid ? DeviceList{found[size_t(request.index)]} : DeviceList{};
        }
        std::unique_lock lock(mutex_);
        devices_ = std::move(found);
        request_ = request;
        if (auto* ctx = request.context) {
            ctx->deviceCount = int32_t(devices_.size());
            // Entries past the last device are set to 0, which is also the first device's index,
            // so only deviceCount tells them apart: two devices give 0, 1, 0, 0 and so on.
            for (size_t i = 0; i < ctx->deviceIndex.size(); ++i) ctx->deviceIndex[i] = i < devices_.size() ? int32_t(i) : 0;
        }
    }

    void reopen()
    {
        OpenRequest request;
        {
            // The request is copied and the shared lock dropped first, because open() takes the
            // same mutex exclusively and would deadlock otherwise.
            std::shared_lock lock(mutex_);
            request = request_;
        }
        open(request);
    }

    void close()
    {
        // Declared before the lock, so it is destroyed after the unlock and ports are closed
        // without holding mutex_. A device still in a transfer lives until that transfer drops its
        // reference.
        DeviceList closing;
        std::unique_lock lock(mutex_);
        closing.swap(devices_);
        // The engine closes as it ends, its context with it: a later re-detection
        // must not write into that context.
        request_.context = nullptr;
    }

    bool anyConnected()
    {
        std::shared_lock lock(mutex_);
        return std::any_of(devices_.begin(), devices_.end(), [](auto& d) { return d->port->isConnected(); });
    }

    unsigned count()
    {
        std::shared_lock lock(mutex_);
        return unsigned(devices_.size());
    }

    // The device of an index; the caller keeps it alive through the transfer.
    std::shared_ptr<Device> device(int usbIndex)
    {
        std::shared_lock lock(mutex_);
        if (usbIndex < 0 || size_t(usbIndex) >= devices_.size()) return nullptr;
        return devices_[size_t(usbIndex)];
    }

    void setProvider(std::shared_ptr<PortProvider> p)
    {
        // close() locks mutex_ itself, so it must run before the lock below. Existing subscribers
        // stay registered, and a null provider makes the next provider() call fall back to the
        // default.
        close();
        std::unique_lock lock(mutex_);
        provider_ = std::move(p);
        providerReady_ = false;
    }

    kova::usb::EventSubscription subscribe(DeviceEventHandler handler)
    {
        provider();  // events flow once a provider is in place
        std::lock_guard lock(subscribersMutex_);
        const uint64_t id = nextSubscriber_++;
        subscribers_[id] = std::move(handler);
        // The subscription captures this, which stays valid because Link() never destroys its
        // object.
        return kova::usb::EventSubscription([this, id] {
            std::lock_guard cancelLock(subscribersMutex_);
            subscribers_.erase(id);
        });
    }

private:
    std::shared_ptr<PortProvider> provider()
    {
        std::unique_lock lock(mutex_);
        if (!provider_) provider_ = kova::emu::DefaultPortProvider();
        auto p = provider_;
        // The flag is claimed under the lock, so just one caller installs the handler for a
        // provider. The install itself runs unlocked, so an event arriving during it can reach
        // code that needs mutex_.
        const bool install = !providerReady_;
        providerReady_ = true;
        lock.unlock();
        if (install) p->setEventHandler([this](const DeviceEvent& e) { deliver(e); });
        return p;
    }

    void deliver(const DeviceEvent& event)
    {
        std::vector<DeviceEventHandler> handlers;
        {
            std::lock_guard lock(subscribersMutex_);
            // Handlers are copied and called without the mutex, so a handler may subscribe or
            // cancel without deadlocking.
            for (auto& [id, h] : subscribers_) handlers.push_back(h);
        }
        for (auto& h : handlers) h(event);
    }

    static std::string Lower(std::string s)
    {
        // The unsigned char parameter matters: tolower is undefined for negative values other than
        // EOF.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    }

    static std::string DeviceFilter(const Context::CUSBContext::_argUSBInfo& info)
    {
        char filter[32];
        // Ids 0x12AB and 0x34 give "vid_12ab&pid_0034". The hex digits are lower case, which is
        // why open() lowers each name before searching it.
        std::snprintf(filter, sizeof filter, "vid_%04x&pid_%04x", info.vendorId, info.productId);
        return filter;
    }

    std::shared_mutex mutex_;
    std::shared_ptr<PortProvider> provider_;
    bool providerReady_ = false;
    DeviceList devices_;
    OpenRequest request_;
    std::mutex subscribersMutex_;
    std::map<uint64_t, DeviceEventHandler> subscribers_;
    uint64_t nextSubscriber_ = 0;
};

UsbLink& Link()
{
    // Never destroyed: transfers may run on other threads until the process ends.
    static UsbLink* link = new UsbLink();
    return *link;
}

template <class Transfer>
bool WithPort(int usbIndex, Transfer transfer)
{
    // The local reference keeps the port alive even if the list is replaced during the transfer.
    // An index without a device gives false and the transfer is not run.
    auto device = Link().device(usbIndex);
    return device && transfer(*device->port);
}

}  // namespace

void CUSB_InitialUSB(Context::CKovaContext& ctx, const Context::CUSBContext::_argUSBInfo& info, bool SingleOrAll,
                     int Index)
{
    kova::GuardedExport(__func__, [&] { Link().open(OpenRequest{&ctx, info, SingleOrAll, Index}); });
}

void CUSB_InitialUSBForProduction(Context::CKovaContext& ctx, const Context::CUSBContext::_argUSBInfo& info,
                                  bool SingleOrAll, int Index)
{
    CUSB_InitialUSB(ctx, info, SingleOrAll, Index);
}

bool CUSB_IsOpen(bool bReDetectUSB)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // Re-detection comes first, so the answer describes the new list.
        if (bReDetectUSB) Link().reopen();
        return Link().anyConnected();
    });
}

unsigned CUSB_GetUSBDeviceNum()
{
    return kova::GuardedExport(__func__, [&]() -> unsigned { return Link().count(); });
}
std::string CUSB_GetDeviceName(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> std::string {
        auto device = Link().device(usbIndex);
        return device ? device->name : std::string();
    });
}

// Every transfer names its programmer, so there is nothing to select.
void CUSB_SetDevIndex(int) {}
void CUSB_SetDevIndex1(int) {}

bool CUSB_CloseUSB()
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        Link().close();
        return true;
    });
}

bool CUSB_OutCtrlRequest(CNTRPIPE_RQ& rq, const std::vector<uint8_t>& payload, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        if (rq.Code != 0x19 || rq.Direction != CNTRPIPE_RQ::DIR_OUT || rq.Length != payload.size()) return false;
        return WithPort(usbIndex, [&](ProgrammerPort& port) { return port.controlOut(rq, payload); });
    });
}

bool CUSB_InCtrlRequest(CNTRPIPE_RQ& rq, std::vector<uint8_t>& data, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        // The buffer may be larger than the request: with Length 8 and 64 bytes of data, the port
        // gets a view of the first 8.
        if (rq.Code != 0x19 || rq.Direction != CNTRPIPE_RQ::DIR_IN || rq.Length > data.size()) return false;
        return WithPort(usbIndex, [&](ProgrammerPort& port) { return port.controlIn(rq, {data.data(), rq.Length}); });
    });
}

bool CUSB_BulkPipeRead(std::vector<uint8_t>& data, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return !data.empty() && WithPort(usbIndex, [&](ProgrammerPort& port) { return port.bulkIn(data); });
    });
}

bool CUSB_BulkPipeWrite(const std::vector<uint8_t>& data, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        return !data.empty() && WithPort(usbIndex, [&](ProgrammerPort& port) { return port.bulkOut(data); });
    });
}

bool CUSB_BulkPipeWriteForProgram(const std::vector<uint8_t>& data, unsigned char modeWrite, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        CNTRPIPE_RQ rq;
        rq.Request = kova::wire::kProgramMode;
        rq.Value = modeWrite;
        // The mode request must succeed before the data is sent; if it fails, the bulk write is
        // skipped. Both use the same port reference, so they reach the same programmer.
        return !data.empty() &&
               WithPort(usbIndex, [&](ProgrammerPort& port) { return port.controlOut(rq, {}) && port.bulkOut(data); });
    });
}

namespace kova::usb {

EventSubscription SubscribeDeviceEvents(DeviceEventHandler handler) { return Link().subscribe(std::move(handler)); }

void SetPortProvider(std::shared_ptr<PortProvider> provider) { Link().setProvider(std::move(provider)); }

}  // namespace kova::usb
