// A real engine whose end a test can act at: every call goes to the engine inside,
// and the hook runs as the program drops this one, before the engine inside goes
// (and joins its workers). A test lets a held run go on at exactly that moment.
#pragma once
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kova/engine/Engine.h"

namespace kova::test {

// Wraps a live engine behind the same interface, so code that holds an Engine pointer can be given
// this one without noticing. Calls pass straight through with their arguments and results
// unchanged, and the wrapper keeps no state of its own about runs, chips or settings. What it adds
// sits in the destructor and in the order of the two members, which together fix when the hook
// runs relative to the inner engine's end.
class EngineEndHook : public engine::Engine {
public:
    // Takes over sole ownership of the engine. It must not be null, because the forwarding methods
    // dereference it unchecked; the hook may be empty.
    EngineEndHook(std::unique_ptr<engine::Engine> engine, std::function<void()> atEnd)
        : engine_(std::move(engine)), atEnd_(std::move(atEnd))
    {
    }
    ~EngineEndHook() override
    {
        // A destructor body runs before the members are destroyed, so the inner engine is still
        // whole here and the hook may use it. The test matters because calling an empty
        // std::function throws, and an exception leaving this destructor, the hook's own included,
        // ends the process.
        if (atEnd_) atEnd_();
    }

    // A virtual method with a default body in Engine that is not forwarded here would run on this
    // wrapper's base part, not on the inner engine, so new ones need a line too.
    bool startOperation(OPERATION_TYPE type) override { return engine_->startOperation(type); }
    bool startSites(engine::Operation op, const std::vector<engine::Site>& sites) override
    {
        return engine_->startSites(op, sites);
    }
    bool startSite(engine::Operation op, const engine::Site& site) override { return engine_->startSite(op, site); }
    bool setDownloadProject(const std::u16string& path, std::vector<uint8_t> bytes) override
    {
        return engine_->setDownloadProject(path, std::move(bytes));
    }
    bool checkFirmware(const engine::Site& site) override { return engine_->checkFirmware(site); }
    int programmerCount() const override { return engine_->programmerCount(); }
    void resetLeds() override { engine_->resetLeds(); }
    int connectedProgrammers() override { return engine_->connectedProgrammers(); }
    bool chooseChip(const memory::memory_id& chip, int programmer) override
    {
        return engine_->chooseChip(chip, programmer);
    }
    bool startChipChoice(const memory::memory_id& chip, const std::vector<int>& programmers) override
    {
        return engine_->startChipChoice(chip, programmers);
    }
    bool startDetection() override { return engine_->startDetection(); }
    std::vector<memory::memory_id> detectedChips() const override { return engine_->detectedChips(); }
    bool recomputeImageChecksums() override { return engine_->recomputeImageChecksums(); }
    bool loadImage(const std::u16string& path) override { return engine_->loadImage(path); }
    bool loadChosenImage(const Context::CKovaContext& chosen) override { return engine_->loadChosenImage(chosen); }
    bool loadNandImages(const Context::CKovaContext& described) override { return engine_->loadNandImages(described); }
    bool saveProject(const std::u16string& path) override { return engine_->saveProject(path); }
    bool loadProject(const std::u16string& path) override { return engine_->loadProject(path); }
    bool downloadProject(int programmer) override { return engine_->downloadProject(programmer); }
    bool updateFirmware(const std::u16string& file, const std::vector<uint8_t>& checkedHeader) override
    {
        return engine_->updateFirmware(file, checkedHeader);
    }
    engine::RunReadiness runReadiness() override { return engine_->runReadiness(); }
    bool hasStandaloneMemory() override { return engine_->hasStandaloneMemory(); }
    int startButtonState(int programmer) override { return engine_->startButtonState(programmer); }
    bool applySettings(const std::function<void(Context::CKovaContext&)>& change) override
    {
        return engine_->applySettings(change);
    }
    bool setTarget(Context::STARTUP_MODE target, int programmer) override
    {
        return engine_->setTarget(target, programmer);
    }
    void setChipListIsNor(bool nor) override { engine_->setChipListIsNor(nor); }
    bool setRegion(const address_util::CAddressRange& region) override { return engine_->setRegion(region); }
    void resetProgress() override { engine_->resetProgress(); }
    // Hands on the inner engine's own reference, so changes made through it land there and not in
    // a copy.
    Context::CKovaContext& contextForHandOver() override { return engine_->contextForHandOver(); }
    engine::EngineStatus status() const override { return engine_->status(); }
    std::vector<uint8_t> readData(int programmer) const override { return engine_->readData(programmer); }
    engine::EventSubscription subscribe(engine::EngineEventHandler handler) override
    {
        // The handler is registered with the inner engine directly; events do not pass through
        // this object.
        return engine_->subscribe(std::move(handler));
    }
    engine::EditorServices* editorServices() override { return engine_->editorServices(); }

private:
    // Members go in reverse order of declaration: the hook and what it captured are released
    // first, then the engine.
    std::unique_ptr<engine::Engine> engine_;
    std::function<void()> atEnd_;
};

}  // namespace kova::test
