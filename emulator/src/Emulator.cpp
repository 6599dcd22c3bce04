/*
 * Holds the process-wide set of emulated programmers and opens ports onto them. The set is
 * replaced as a whole from a bench, which is read from the environment on first use unless one was
 * loaded before. One mutex guards the programmer list, the event handler and the last error. It is
 * released before programmers or the handler are called, because programmers publish events back
 * through this object.
 */
#include "kova/emu/Emulator.h"

#include <cstdio>
#include <cstdlib>

#include "kova/emu/Control.h"

namespace kova::emu {

namespace {

// A usblink port onto one plug-in of an emulated programmer.
class EmulatorPort : public usb::ProgrammerPort {
public:
    EmulatorPort(std::shared_ptr<Programmer> programmer, uint64_t session)
        : programmer_(std::move(programmer)), session_(session)
    {
    }
    bool controlOut(const CNTRPIPE_RQ& rq, std::span<const uint8_t> payload) override
    {
        return programmer_->controlOut(session_, rq, payload);
    }
    bool controlIn(const CNTRPIPE_RQ& rq, std::span<uint8_t> data) override
    {
        return programmer_->controlIn(session_, rq, data);
    }
    bool bulkOut(std::span<const uint8_t> data) override { return programmer_->bulkOut(session_, data); }
    bool bulkIn(std::span<uint8_t> data) override { return programmer_->bulkIn(session_, data); }
    bool isConnected() const override { return programmer_->isConnected(session_); }

private:
    // Shared ownership keeps the programmer alive for this port after install() has dropped it
    // from the list.
    std::shared_ptr<Programmer> programmer_;
    uint64_t session_;
};

void Report(const std::string& source, const BenchError& error)
{
    std::fprintf(stderr, "Kovatron emulator: %s: %s; no programmer is attached.\n", source.c_str(),
                 error.describe().c_str());
}

}  // namespace

Emulator& Emulator::instance()
{
    // Never destroyed: ports and chips may be used until the process ends.
    static Emulator* emulator = new Emulator();
    return *emulator;
}

// Replaces the programmers: the old ones are detached first, then all new ones are created, and
// only a complete set is listed and plugged in. If the second of three fails, the list stays empty
// and the old set is not restored.
bool Emulator::install(const Bench& bench, BenchError* error)
{
    std::vector<std::shared_ptr<Programmer>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(programmers_);
        // Set before the outcome is known, so even a bench that fails keeps ensureLoaded() from
        // loading another one over it.
        loaded_ = true;
    }
    for (auto& p : old) p->attachQuietly(false);

    std::vector<std::shared_ptr<Programmer>> fresh;
    for (size_t i = 0; i < bench.programmers.size(); ++i) {
        BenchError failure;
        auto p = Programmer::create(bench.programmers[i], i, bench.timeScale, bench.busyProfile,
                                    [this](const usb::DeviceEvent& e) { publish(e); }, failure);
        if (!p) {
            if (error) *error = failure;
            return false;
        }
        fresh.push_back(std::move(p));
    }
    {
        std::lock_guard lock(mutex_);
        programmers_ = fresh;
    }
    for (auto& p : fresh)
        if (p->spec().plugged) p->attachQuietly(true);
    return true;
}

bool Emulator::load(const Bench& bench, BenchError* error)
{
    BenchError failure;
    // install() takes the mutex itself, so it is locked here only afterwards.
    const bool ok = install(bench, &failure);
    std::lock_guard lock(mutex_);
    lastError_ = ok ? std::nullopt : std::optional<BenchError>(failure);
    if (error && !ok) *error = failure;
    return ok;
}

bool Emulator::loadText(std::string_view text, BenchError* error)
{
    BenchError failure;
    auto bench = ParseBench(text, {}, &failure);
    if (bench) return load(*bench, error);
    // Loading an empty bench detaches the previous programmers. It also resets lastError_, so the
    // parse failure has to be stored after it.
    load(Bench{});
    std::lock_guard lock(mutex_);
    lastError_ = failure;
    if (error) *error = failure;
    return false;
}

void Emulator::loadFromEnvironment()
{
    BenchError failure;
    std::string source = "built-in bench";
    std::optional<Bench> bench;
    const char* named = std::getenv("KOVATRON_BENCH");
    std::error_code ec;
    // A bench named in the environment comes first, then the user's file if it exists, then the
    // built-in text. A chosen source that fails is reported, not replaced by the next one.
    if (named && *named) {
        source = std::string("bench file ") + named;
        bench = LoadBenchFile(named, &failure);
    } else if (std::filesystem::exists(UserBenchFile(), ec)) {
        source = "bench file " + UserBenchFile().string();
        bench = LoadBenchFile(UserBenchFile(), &failure);
    } else {
        bench = ParseBench(DefaultBenchText(), {}, &failure);
    }
    if (!bench || !load(*bench, &failure)) {
        load(Bench{});
        {
            std::lock_guard lock(mutex_);
            lastError_ = failure;
        }
        Report(source, failure);
    }
    // A program started for trying it by hand gets its bench's control channel.
    control::StartFromEnvironment(*this);
}

void Emulator::ensureLoaded()
{
    // Callers on other threads wait here until the first load is done. Nothing run by the load may
    // call ensureLoaded() on the same thread, since call_once would then wait for itself.
    std::call_once(firstLoad_, [this] {
        bool loaded;
        {
            std::lock_guard lock(mutex_);
            loaded = loaded_;
        }
        if (!loaded) loadFromEnvironment();
    });
}

std::optional<BenchError> Emulator::lastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

size_t Emulator::programmerCount()
{
    ensureLoaded();
    std::lock_guard lock(mutex_);
    return programmers_.size();
}

// The reference does not keep the programmer alive: after another install() it may dangle. An
// index out of range throws std::out_of_range.
Programmer& Emulator::programmer(size_t index)
{
    ensureLoaded();
    std::lock_guard lock(mutex_);
    return *programmers_.at(index);
}

std::vector<std::string> Emulator::enumerate()
{
    ensureLoaded();
    std::vector<std::shared_ptr<Programmer>> all;
    {
        std::lock_guard lock(mutex_);
        all = programmers_;
    }
    std::vector<std::string> names;
    for (auto& p : all)
        if (p->isPlugged()) names.push_back(p->interfaceName());
    return names;
}

std::unique_ptr<usb::ProgrammerPort> Emulator::open(const std::string& interfaceName)
{
    ensureLoaded();
    std::vector<std::shared_ptr<Programmer>> all;
    {
        std::lock_guard lock(mutex_);
        all = programmers_;
    }
    for (auto& p : all)
        if (p->interfaceName() == interfaceName && p->isPlugged())
            return std::make_unique<EmulatorPort>(p, p->session());
    return nullptr;
}

void Emulator::setEventHandler(usb::DeviceEventHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void Emulator::publish(const usb::DeviceEvent& event)
{
    usb::DeviceEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Calling a copy without the lock lets the handler call back into the emulator. A replaced
        // handler may therefore still be running after setEventHandler() has returned.
        handler = handler_;
    }
    if (handler) handler(event);
}

std::shared_ptr<usb::PortProvider> DefaultPortProvider()
{
    // The deleter does nothing because the instance is never destroyed.
    static std::shared_ptr<usb::PortProvider> provider(&Emulator::instance(), [](usb::PortProvider*) {});
    return provider;
}

}  // namespace kova::emu
