#include "kova/emu/StackedNorChip.h"

#include <algorithm>

#include "NorFamilyModels.h"
#include "kova/emu/ContentStore.h"

namespace kova::emu {

namespace {

constexpr unsigned kDies = 2;

// A W25Q256JV / W25Q512JV die: the generic profile above 16 MiB (4-byte mode,
// BP3..BP0 with TB), CMP beside QE in register 2, a third status register and the
// extended address register; no QPI.
void StackedDieProfile(NorProfile& p, const memory::memory_id&)
{
    p.complementProtectBit = true;
    p.statusRegister3 = true;
    p.extendedAddressRegister = true;
}

std::unique_ptr<MemoryChip> BuildStack(const ChipBuildRequest& request, BenchError& error)
{
    memory::memory_id dieRecord = request.record;
    dieRecord.ChipSizeInByte = request.record.ChipSizeInByte / kDies;
    if (dieRecord.ChipSizeInByte == 0 || request.record.ChipSizeInByte % kDies) {
        error = BenchError{0, "a stacked chip needs a size of two equal dies"};
        return nullptr;
    }
    const ChipBuildRequest dieRequest{dieRecord, request.options, {}, request.timeScale};
    auto profile = NorProfileOf(dieRequest, StackedDieProfile, {}, error);
    auto content = profile ? OpenChipContent(request, error) : nullptr;
    if (!content) return nullptr;
    const uint64_t dieSize = dieRecord.ChipSizeInByte;
    std::vector<std::unique_ptr<SerialNorChip>> dies;
    for (unsigned d = 0; d < kDies; ++d)
        dies.push_back(std::make_unique<SerialNorChip>(dieRecord, *profile,
                                                       ContentStore::view(content->bytes().subspan(d * dieSize, dieSize)),
                                                       request.timeScale));
    return std::make_unique<StackedNorChip>(request.record, std::move(content), std::move(dies));
}

[[maybe_unused]] const bool g_registered = [] {
    RegisterChipModel("w25m-stack", BuildStack);
    RegisterClassModel(u"W25Mxx_Large", "w25m-stack");
    RegisterClassModel(u"W25Pxx_Large_2Die", "w25m-stack");
    return true;
}();

}  // namespace

StackedNorChip::StackedNorChip(memory::memory_id record, std::unique_ptr<ContentStore> content,
                               std::vector<std::unique_ptr<SerialNorChip>> dies)
    : MemoryChip(std::move(record), std::move(content)), dies_(std::move(dies))
{
}

void StackedNorChip::setSupply(uint32_t vccMillivolts)
{
    for (auto& d : dies_) d->setSupply(vccMillivolts);
    const bool powered = dies_.front()->isPowered();
    // Die 0 is the active die after power-up; the selection is lost with the supply.
    if (!powered || !powered_) active_ = 0;
    powered_ = powered;
}

void StackedNorChip::select()
{
    route_ = Route::Undecided;
    selectBytes_.clear();
    frameDie_ = nullptr;
}

void StackedNorChip::routeToDie()
{
    route_ = Route::Die;
    frameDie_ = &active();
    frameDie_->select();
}

void StackedNorChip::write(std::span<const uint8_t> bytes, Lanes lanes)
{
    if (route_ == Route::Undecided) {
        if (bytes.empty()) return;
        // A die in a continuous read takes the frame's first bytes as an address.
        const bool dieSelect = powered_ && bytes[0] == kDieSelect && lanes == wire::kSingle &&
                               !active().inContinuousRead() && !active().inReadModeContinuation();
        if (dieSelect)
            route_ = Route::DieSelect;
        else
            routeToDie();
    }
    if (route_ == Route::DieSelect)
        selectBytes_.insert(selectBytes_.end(), bytes.begin(), bytes.end());
    else
        frameDie_->write(bytes, lanes);
}

void StackedNorChip::read(std::span<uint8_t> bytes, Lanes lanes)
{
    if (route_ == Route::Undecided) routeToDie();
    if (route_ == Route::DieSelect)
        std::fill(bytes.begin(), bytes.end(), uint8_t(0xFF));  // no die drives the lines
    else
        frameDie_->read(bytes, lanes);
}

void StackedNorChip::idleCycles(unsigned cycles, Lanes lanes)
{
    if (route_ == Route::Undecided) routeToDie();
    if (route_ == Route::Die) frameDie_->idleCycles(cycles, lanes);
}

void StackedNorChip::deselect()
{
    if (route_ == Route::Undecided) routeToDie();
    if (route_ == Route::Die) {
        frameDie_->deselect();
        return;
    }
    // C2h and one die number; a die that is not there, or a byte too many or too
    // few, leaves the selection as it was.
    report_ = {};
    if (selectBytes_.size() == 2 && selectBytes_[1] < dies_.size())
        active_ = selectBytes_[1];
    else
        report_.outcome = FrameReport::Outcome::Refused;
}

FrameReport StackedNorChip::lastFrame() const { return frameDie_ ? frameDie_->lastFrame() : report_; }

bool StackedNorChip::settledBusy() const { return dies_[active_]->settledBusy(); }

void StackedNorChip::setWriteProtectPin(bool high)
{
    MemoryChip::setWriteProtectPin(high);
    for (auto& d : dies_) d->setWriteProtectPin(high);
}

void StackedNorChip::setBusyProfile(BusyProfile profile)
{
    MemoryChip::setBusyProfile(profile);
    for (size_t d = 0; d < dies_.size(); ++d) dies_[d]->setBusyProfile({profile.kind, profile.seed + uint32_t(d) * 7919});
}

void StackedNorChip::settle()
{
    for (auto& d : dies_) d->content();  // each die's finished work takes effect
}

}  // namespace kova::emu
