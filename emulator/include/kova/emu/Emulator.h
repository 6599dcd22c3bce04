// The emulator: the bench of programmers behind usblink. One per process.
//
//   auto& emu = kova::emu::Emulator::instance();
//   emu.loadText("[programmer]\nmodel = Zell\n[chip socket]\ntype = W25Q128JV\n");
//   ... CUSB_InitialUSB(...), the Dev_ calls ...
//   emu.programmer(0).chipContent(3);   emu.programmer(0).unplug();
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "kova/emu/Bench.h"
#include "kova/emu/Programmer.h"
#include "kova/lib/UsbPort.h"

namespace kova::emu {

class Emulator : public usb::PortProvider {
public:
    static Emulator& instance();

    // Replaces the bench; the programmers of the old one are unplugged first. A chip
    // that cannot be built gives false, the reason in *error and no programmer.
    bool load(const Bench& bench, BenchError* error = nullptr);
    // Parses and loads a bench text; a malformed one gives no programmer.
    bool loadText(std::string_view text, BenchError* error = nullptr);
    // The bench file named by KOVATRON_BENCH, else the user data folder's bench file,
    // else the built-in bench. Happens by itself at the first use of the emulator.
    // When KOVATRON_EMULATOR_CONTROL names a socket, the bench's control channel
    // opens there too (kova/emu/Control.h).
    void loadFromEnvironment();
    // The error of the last load (nullopt when it succeeded).
    std::optional<BenchError> lastError() const;

    size_t programmerCount();
    // A programmer of the bench in force; the reference lasts until the next load.
    Programmer& programmer(size_t index);

    // PortProvider
    std::vector<std::string> enumerate() override;
    std::unique_ptr<usb::ProgrammerPort> open(const std::string& interfaceName) override;
    void setEventHandler(usb::DeviceEventHandler handler) override;

private:
    Emulator() = default;
    void ensureLoaded();
    void publish(const usb::DeviceEvent& event);
    bool install(const Bench& bench, BenchError* error);

    mutable std::mutex mutex_;
    std::once_flag firstLoad_;
    bool loaded_ = false;
    std::vector<std::shared_ptr<Programmer>> programmers_;
    std::optional<BenchError> lastError_;
    usb::DeviceEventHandler handler_;
};

// The emulator as the default port provider of usblink.
std::shared_ptr<usb::PortProvider> DefaultPortProvider();

}  // namespace kova::emu
