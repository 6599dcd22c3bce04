// An engine for the dialog and panel tests: a working context and a status the
// test sets, a busy flag, and a record of every operation a view asks for (each
// accepted unless `refuse` is set). Include it from a test that links the engine's
// public interface (kova_engine).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kova/engine/Engine.h"
#include "kova/engine/ImageChoice.h"

namespace kova::test {

class FakeEngine : public engine::Engine {
public:
    FakeEngine() { statusValue.programmers.resize(1); }

    // ---- what the test sets
    std::unique_ptr<Context::CKovaContext> context = std::make_unique<Context::CKovaContext>();
    engine::EngineStatus statusValue;
    std::vector<memory::memory_id> detected;
    bool busy = false;
    bool refuse = false;          // every operation call answers false
    bool standaloneMemory = true;
    std::vector<int> buttonStates;  // per programmer (1 released when not listed)

    // ---- what the views asked for, in order ("loadImage <path>", ...)
    std::vector<std::string> calls;
    int nandLoads = 0;  // accepted NAND loads

    memory::memory_id& chip() { return statusValue.programmers.front().chip; }

    bool startOperation(OPERATION_TYPE type) override { return record("startOperation " + std::to_string(type)); }
    bool startSites(engine::Operation op, const std::vector<engine::Site>& sites) override
    {
        std::string call = "startSites " + std::to_string(int(op));
        for (const engine::Site& site : sites)
            call.append(" ").append(std::to_string(site.number)).append(":").append(std::to_string(site.programmer));
        return recordRun(call);
    }
    bool startSite(engine::Operation op, const engine::Site& site) override
    {
        return recordRun("startSite " + std::to_string(int(op)) + " " + std::to_string(site.number) + ":" +
                         std::to_string(site.programmer));
    }
    bool setDownloadProject(const std::u16string& path, std::vector<uint8_t> bytes) override
    {
        return record("setDownloadProject " + Narrow(path) + " " + std::to_string(bytes.size()));
    }
    bool checkFirmware(const engine::Site& site) override
    {
        return record("checkFirmware " + std::to_string(site.programmer));
    }
    int programmerCount() const override { return int(statusValue.programmers.size()); }
    int ledResets = 0;
    void resetLeds() override { ++ledResets; }
    int connectedValue = 1;  // what connectedProgrammers answers
    int connectedProgrammers() override
    {
        calls.push_back("connectedProgrammers");
        return connectedValue;
    }
    bool chooseChip(const memory::memory_id& chip, int programmer) override
    {
        const size_t at = programmer >= 0 && size_t(programmer) < statusValue.programmers.size() ? size_t(programmer) : 0;
        statusValue.programmers[at].chip = chip;
        return record("chooseChip " + std::to_string(programmer));
    }
    bool startChipChoice(const memory::memory_id& chip, const std::vector<int>& programmers) override
    {
        bool all = true;
        for (int programmer : programmers) all = chooseChip(chip, programmer) && all;
        return all;
    }
    bool startDetection() override { return record("startDetection"); }
    std::vector<memory::memory_id> detectedChips() const override { return detected; }
    int recomputes = 0;  // asked for the image's chip-size sums
    bool recomputeImageChecksums() override
    {
        ++recomputes;
        return false;
    }
    bool loadImage(const std::u16string& path) override { return record("loadImage " + Narrow(path)); }
    // A chosen load that starts ends well here: the context takes the choices.
    bool loadChosenImage(const Context::CKovaContext& chosen) override
    {
        const bool accepted = record("loadImage " + Narrow(chosen.file.LastLoadedFile));
        if (accepted) engine::ImageOptions::Of(chosen).applyTo(*context);
        return accepted;
    }
    bool loadNandImages(const Context::CKovaContext& described) override
    {
        const bool accepted = record("loadNandImages");
        if (accepted) engine::CopyNandImageDescription(described, *context);
        nandLoads += accepted ? 1 : 0;
        return accepted;
    }
    bool saveProject(const std::u16string& path) override { return record("saveProject " + Narrow(path)); }
    bool loadProject(const std::u16string& path) override { return record("loadProject " + Narrow(path)); }
    bool downloadProject(int programmer) override { return record("downloadProject " + std::to_string(programmer)); }
    bool updateFirmware(const std::u16string& file, const std::vector<uint8_t>&) override
    {
        return record("updateFirmware " + Narrow(file));
    }
    engine::RunReadiness runReadiness() override
    {
        return refuse ? engine::RunReadiness::NoProgrammer : engine::RunReadiness::Ready;
    }
    bool hasStandaloneMemory() override
    {
        calls.push_back("hasStandaloneMemory");
        return standaloneMemory;
    }
    int startButtonState(int programmer) override
    {
        return programmer >= 0 && size_t(programmer) < buttonStates.size() ? buttonStates[size_t(programmer)] : 1;
    }
    bool applySettings(const std::function<void(Context::CKovaContext&)>& change) override
    {
        if (busy) return false;
        change(*context);
        return true;
    }
    bool setTarget(Context::STARTUP_MODE, int) override { return !busy; }
    void setChipListIsNor(bool nor) override { statusValue.chipListIsNor = nor; }
    bool setRegion(const address_util::CAddressRange&) override { return !busy; }
    void resetProgress() override { statusValue.progressPercent = 0; }
    Context::CKovaContext& contextForHandOver() override { return *context; }
    engine::EngineStatus status() const override
    {
        engine::EngineStatus s = statusValue;
        s.busy = busy;
        return s;
    }
    std::vector<uint8_t> readData(int) const override { return {}; }
    engine::EventSubscription subscribe(engine::EngineEventHandler handler) override
    {
        handler_ = std::move(handler);
        return engine::EventSubscription([this] { handler_ = nullptr; });
    }
    // Hands an event to the subscriber, as an engine thread would (not "emit": Qt
    // takes that word).
    // A run event the test does not number belongs to the run started last, as the
    // real engine's events name their run.
    void sendEvent(engine::EngineEvent event)
    {
        if (event.runId == 0 && event.kind != engine::EngineEvent::Kind::DeviceChanged &&
            event.kind != engine::EngineEvent::Kind::MessageQueued)
            event.runId = statusValue.runId;
        if (handler_) handler_(event);
    }
    engine::EditorServices* editorServices() override { return nullptr; }

private:
    engine::EngineEventHandler handler_;
    static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
    bool record(const std::string& call)
    {
        calls.push_back(call);
        return !refuse && !busy;
    }
    // A run the engine took gets the next run id, as the real engine numbers its runs.
    bool recordRun(const std::string& call)
    {
        const bool started = record(call);
        if (started) ++statusValue.runId;
        return started;
    }
};

}  // namespace kova::test
