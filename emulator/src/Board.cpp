#include "Board.h"

#include <algorithm>
#include <cstring>

#include "kova/platform/Poll.h"

namespace kova::emu {

namespace {

using namespace wire;

constexpr uint32_t kMaxFirmwareSize = 16u << 20;
constexpr uint32_t kMaxProgramUnit = 0x10000;
constexpr uint32_t kMaxVccMillivolts = 5000;
constexpr uint32_t kMaxVppMillivolts = 12000;
// How long the firmware waits for a page program before it gives up.
constexpr std::chrono::milliseconds kPageProgramTimeout{2000};
// Status polls start quick and back off, so short programs finish fast and a chip
// stuck busy costs few polls.
constexpr std::chrono::microseconds kFirstStatusPoll{50};
constexpr std::chrono::microseconds kLongestStatusPoll{1000};

// Polls `readStatus` (a status byte with write-in-progress in bit 0) until the bit
// clears, then answers `ready(status)`. A status of all ones is no answer at all (no
// chip, no supply) and fails at once; so does the page-program timeout. Work that a
// poll finds finished, however late the poll came, is where the firmware resumes.
template <class ReadStatus, class Ready>
bool PollWhileBusy(MemoryChip* chip, ReadStatus readStatus, Ready ready,
                   std::chrono::milliseconds timeout = kPageProgramTimeout)
{
    static constexpr uint8_t kNoAnswer = 0xFF, kWip = 0x01;
    bool done = false;
    platform::Backoff backoff(kFirstStatusPoll, kLongestStatusPoll);
    platform::PollWithin(
        timeout,
        [&] {
            const auto end = chip ? chip->busyEnd() : std::nullopt;
            const uint8_t status = readStatus();
            if (status == kNoAnswer) return platform::PollAnswer::Failed;
            if (status & kWip) return platform::PollAnswer::Waiting;
            if (end) chip->resumeAt(*end);
            done = ready(status);
            return platform::PollAnswer::Done;
        },
        [&] { PauseBetweenPolls(chip, backoff, timeout); });
    return done;
}

}  // namespace

void PauseBetweenPolls(MemoryChip* chip, platform::Backoff& backoff, std::chrono::milliseconds budget)
{
    const auto end = chip ? chip->busyEnd() : std::nullopt;
    if (end && *end - platform::Now() < budget) {
        platform::DelayUntil(*end);
        chip->resumeAt(*end);
    } else {
        backoff();
    }
}

namespace {

// Requests that drive the SPI bus or its set-up end an open frame and transfer;
// the I/O pins change within a frame (the VuRodu entry toggles them under chip select).
bool TouchesBus(uint8_t request)
{
    switch (request) {
    case kSetLeds:
    case kBlink:
    case kProgramMode:
    case kSetIoPins:
        return false;
    default:
        return true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SpiBus

void SpiBus::open(int slot, MemoryChip* chip)
{
    if (open_) close();
    chip_ = chip;
    open_ = true;
    // Copied whole from a constant: a blank entry built in place would be read back
    // over its own narrow stores, which stalls every frame.
    static constexpr TraceEntry kBlankFrame = [] {
        TraceEntry e;
        e.kind = TraceEntry::Kind::ChipFrame;
        return e;
    }();
    entry_ = kBlankFrame;
    entry_.request = uint8_t(slot);
    if (chip_) chip_->select();
}

void SpiBus::write(std::span<const uint8_t> bytes, Lanes lanes)
{
    if (entry_.bytesOut == 0) entry_.lanes = lanes;
    entry_.addOut(bytes);
    if (chip_) chip_->write(bytes, lanes);
}

void SpiBus::read(std::span<uint8_t> bytes, Lanes lanes)
{
    if (chip_)
        chip_->read(bytes, lanes);
    else
        std::fill(bytes.begin(), bytes.end(), uint8_t(0xFF));
    entry_.addIn(bytes);
}

void SpiBus::idle(unsigned cycles, Lanes lanes)
{
    if (chip_) chip_->idleCycles(cycles, lanes);
}

size_t SpiBus::autoIncrementRun(uint8_t opcode, std::span<const uint8_t> data, size_t unit)
{
    const size_t taken = chip_ && unit ? chip_->continueAutoIncrement(opcode, data) : 0;
    if (entry_.bytesOut == 0) entry_.lanes = wire::kSingle;
    // Only the head of the bytes is kept: the first instructions' in full.
    const uint64_t before = entry_.bytesOut;
    for (size_t at = 0; at < taken && entry_.headLength < entry_.head.size(); at += unit) {
        entry_.addOut({&opcode, 1});
        entry_.addOut(data.subspan(at, unit));
    }
    entry_.bytesOut = before + uint64_t(taken / (unit ? unit : 1)) * (unit + 1);
    return taken;
}

void SpiBus::close()
{
    if (!open_) return;
    if (chip_) {
        chip_->deselect();
        entry_.report = chip_->lastFrame();
    } else {
        entry_.report.outcome = FrameReport::Outcome::Ignored;  // nobody there
    }
    open_ = false;
    chip_ = nullptr;
    trace_.record(entry_);
}

void SpiBus::frame(int slot, MemoryChip* chip, std::span<const uint8_t> out, std::span<uint8_t> in, Lanes lanes)
{
    open(slot, chip);
    write(out, lanes);
    if (!in.empty()) read(in, lanes);
    close();
}

// ---------------------------------------------------------------------------
// Board

Board::Board(const ProgrammerSpec& spec, Chips chips) : sdCard(spec.sdCard), spec_(spec), chips_(std::move(chips))
{
}

uint64_t Board::storeCapacity() const
{
    const bool onCard = spec_.model == ProgrammerModel::Zell || spec_.model == ProgrammerModel::ZellPlus;
    if (onCard && !sdCard) return 0;
    return uint64_t(spec_.storeBlocks) * spec_.storeBlockSize;
}

void Board::record(const CNTRPIPE_RQ& request, bool in, std::span<const uint8_t> payload, size_t inLength)
{
    TraceEntry e;
    e.kind = request.Request == kSetup && !in ? TraceEntry::Kind::Setup : TraceEntry::Kind::Control;
    e.in = in;
    e.request = e.kind == TraceEntry::Kind::Setup ? uint8_t(request.Value) : request.Request;
    e.value = request.Value;
    e.addOut(payload);
    e.bytesIn = inLength;
    trace.record(e);
}

bool Board::controlOut(const CNTRPIPE_RQ& request, std::span<const uint8_t> payload)
{
    record(request, false, payload, 0);
    if (TouchesBus(request.Request) && request.Request != kSpiCommand) {
        endTransfer();
        closeFrame();
    }
    const uint16_t value = request.Value;
    switch (request.Request) {
    case kSpiCommand:
        return spiCommand(value, payload);
    case kSetVcc:
    case kSetVpp:
        return payload.empty() && setSupply(request.Request, value);
    case kSetTargetFlash:
        if (value != 0 && value != 2 && value != 3) return false;
        target = value;
        return true;
    case kSetIoMode:
        return setIoMode(value);
    case kSetLeds:
    case kBlink: {
        ByteReader r(payload);
        const uint32_t a = r.u32(), b = r.u32();
        if (!r.ok()) return false;
        if (request.Request == kSetLeds)
            leds = LedState{value, a, b};
        else
            blinking = value != 0;
        return true;
    }
    case kSetSpiClock:
        spiClock = value;
        return true;
    case kSetChipSelect:
        if (value > 1) return false;
        if (value == 0) openFrame(target);
        return true;  // released: closed above
    case kSetIoPins:
        ioPins = value;
        if (MemoryChip* c = chip(target)) c->setIoPins(value);
        return true;
    case kStandalone:
        if (spec_.model == ProgrammerModel::Varn) return false;
        standalone = value == 0;
        return true;
    case kSetup:
        return setup(value, payload);
    case kProgramMode:
        return acceptProgramMode(value);
    default:
        return false;
    }
}

bool Board::controlIn(const CNTRPIPE_RQ& request, std::span<uint8_t> data)
{
    record(request, true, {}, data.size());
    std::fill(data.begin(), data.end(), uint8_t(0));
    auto answer = [&](const std::vector<uint8_t>& block) {
        if (data.size() != block.size()) return false;
        std::copy(block.begin(), block.end(), data.begin());
        return true;
    };
    switch (request.Request) {
    case kSpiCommand:
        return spiAnswer(request.Value, data);
    case kGetBoardInfo:
        return answer(boardInfo().encode());
    case kGetButton:
        if (data.size() != 1) return false;
        data[0] = buttonPressed ? 1 : 0;
        return true;
    case kGetCommandSet:
        return spec_.newCommandSet && answer(ByteWriter().u32(kCommandSetMagic).take());
    case kGetStoreInfo: {
        const uint64_t capacity = storeCapacity();
        StoreInfo info{uint32_t(storedProject.size()), capacity ? spec_.storeBlocks : 0,
                       capacity ? spec_.storeBlockSize : 0};
        return answer(info.encode());
    }
    case kGetProjectName: {
        if (data.empty() || data.size() > kProjectNameSize) return false;
        const std::string name = storedProjectName();
        std::copy_n(name.begin(), std::min(name.size(), data.size() - 1), data.begin());
        return true;
    }
    case kGetJobStatus:
        if (data.size() != 1) return false;
        data[0] = jobStatus;
        return true;
    case kNandJob:
        endTransfer();
        closeFrame();
        return nandJob(request.Value, data);
    default:
        return false;
    }
}

void Board::reset()
{
    endTransfer();
    closeFrame();
    if (vcc) setSupply(kSetVcc, 0);
    if (vpp) setSupply(kSetVpp, 0);
    ioMode = kIoSingle;
    spiClock = 2;
    target = 0;
    leds = LedState{};
    blinking = false;
    standalone = false;
    ioPins = 0;
    rejectNextBulk_ = false;
}

// ---------------------------------------------------------------------------
// Chip-select frames of control requests

Lanes Board::controlFrameLanes() const
{
    return DescribeIoMode(ioMode).value_or(IoModeInfo{kSingle, 1}).controlFrames;
}

Lanes Board::ownInstructionLanes() const { return ioMode == kIoQuadCommand ? kQuad : kSingle; }

void Board::frameForIoMode(SpiTransferPlan& plan) const
{
    if (ioMode != kIoQuadCommand) return;
    plan.command = plan.address = plan.data = kQuad;
}

void Board::openFrame(int slot)
{
    awaitingAnswer_ = false;
    if (!bus_.isOpen()) bus_.open(slot, chip(slot));
}

void Board::closeFrame()
{
    awaitingAnswer_ = false;
    bus_.close();
}

bool Board::spiCommand(uint16_t framing, std::span<const uint8_t> payload)
{
    if (framing > kFrameContinues) return false;
    endTransfer();
    if (awaitingAnswer_) closeFrame();  // the answer was never fetched
    openFrame(target);
    if (ioMode == kIoOctalMx66) {
        std::vector<uint8_t> bus(payload.begin(), payload.end());
        DopiBusOrder(bus);
        bus_.write(bus, controlFrameLanes());
    } else {
        bus_.write(payload, controlFrameLanes());
    }
    if (framing == kFrameEnds)
        closeFrame();
    else
        awaitingAnswer_ = framing == kAnswerFollows;
    return true;
}

bool Board::spiAnswer(uint16_t framing, std::span<uint8_t> data)
{
    if (framing != kAnswerFollows || !awaitingAnswer_) {
        closeFrame();
        return false;
    }
    bus_.read(data, controlFrameLanes());
    closeFrame();
    return true;
}

bool Board::setSupply(uint8_t supply, uint16_t code)
{
    const bool isVpp = supply == kSetVpp;
    const uint32_t millivolts = isVpp ? VppMillivolts(code) : SupplyMillivolts(code);
    if (millivolts > (isVpp ? kMaxVppMillivolts : kMaxVccMillivolts)) return false;
    // A long shift switches the supplies without end: the oldest half goes when the
    // history is full (amortised, and the vector's memory stays as it is).
    if (supplyHistory.size() >= 2 * Programmer::kSupplyHistoryKept)
        supplyHistory.erase(supplyHistory.begin(),
                            supplyHistory.end() - std::ptrdiff_t(Programmer::kSupplyHistoryKept) + 1);
    supplyHistory.push_back(SupplyChange{supply, code, millivolts, platform::Now()});
    if (isVpp) {
        vpp = code;
        return true;
    }
    vcc = code;
    for (auto& c : chips_)
        if (c) c->setSupply(millivolts);
    return true;
}

bool Board::setIoMode(uint16_t code)
{
    const auto info = DescribeIoMode(code);
    if (!info) return false;
    const bool wide = info->maxBulkWidth > 1 || info->controlFrames.width > 1;
    if (wide && spec_.model == ProgrammerModel::Varn) return false;
    if (info->maxBulkWidth > 2 && !spec_.quadIo) return false;
    ioMode = code;
    return true;
}

// ---------------------------------------------------------------------------
// Set-up packets and bulk transfers

void Board::endTransfer()
{
    if (std::holds_alternative<NorRead>(transfer_) || std::holds_alternative<ConfigStream>(transfer_)) closeFrame();
    // A windowed read puts the window register back at 0, where 3-byte addresses expect it.
    if (const auto* r = std::get_if<NorRead>(&transfer_); r && r->window > 0) selectWindow(r->slot, 0);
    if (std::holds_alternative<Download>(transfer_)) jobStatus = kJobFailed;
    transfer_ = std::monostate{};
    rejectNextBulk_ = false;
}

bool Board::setup(uint16_t form, std::span<const uint8_t> block)
{
    switch (form) {
    case kNorRead: return startNorRead(block);
    case kNorWrite: return startNorWrite(block);
    case kDataFlashWrite: return startDataFlashWrite(block);
    case kProjectDownload: return startDownload(block, false);
    case kFirmwareDownload: return startDownload(block, true);
    case kProjectUpload: return startUpload(block);
    case kNandIcInfoDownload: return startIcInfoDownload(block);
    case kNandRead: return startNandStream(block, false);
    case kNandWrite: return startNandStream(block, true);
    default: return false;
    }
}

MemoryChip* Board::chipFor(const SpiTransferPlan& plan, int& slot) const
{
    // The second chip select of application memory 1 is application memory 2.
    slot = plan.chipSelect == 0 ? target : (target == 0 ? 2 : -1);
    return chip(slot);
}

bool Board::lanesAllowed(const SpiTransferPlan& plan) const
{
    unsigned widest = DescribeIoMode(ioMode).value_or(IoModeInfo{kSingle, 1}).maxBulkWidth;
    if (target == 3) widest = std::min(widest, 2u);  // the socket has no quad wiring
    return plan.widestLanes() <= widest;
}

void Board::sendCommand(const SpiTransferPlan& plan, uint32_t address)
{
    const std::array<uint8_t, 2> opcode{plan.opcode, plan.opcodeComplement ? uint8_t(~plan.opcode) : plan.opcode};
    bus_.write({opcode.data(), plan.opcodeTwice || plan.opcodeComplement ? 2u : 1u}, plan.command);
    std::array<uint8_t, 4> bytes{};
    for (unsigned k = 0; k < plan.addressBytes; ++k) bytes[k] = uint8_t(address >> (8 * (plan.addressBytes - 1 - k)));
    bus_.write({bytes.data(), plan.addressBytes}, plan.address);
    if (plan.dummyCycles) bus_.idle(plan.dummyCycles, plan.data);
}

bool Board::startNorRead(std::span<const uint8_t> block)
{
    const auto setup = NorReadSetup::decode(block);
    auto plan = setup ? PlanNorRead(*setup) : std::nullopt;
    if (plan) frameForIoMode(*plan);
    int slot = 0;
    MemoryChip* selected = plan ? chipFor(*plan, slot) : nullptr;
    if (!selected || setup->start > setup->end || setup->end - setup->start > selected->bytesFrom(setup->start) ||
        !lanesAllowed(*plan))
        return false;
    if (setup->end == setup->start) return true;
    NorRead r{*plan, uint64_t(setup->end - setup->start), slot, setup->start};
    if (plan->windowRegister) {
        r.window = int(setup->start >> 24);
        if (!selectWindow(slot, uint8_t(r.window))) {
            if (r.window > 0) selectWindow(slot, 0);
            return false;
        }
    }
    bus_.open(slot, selected);
    sendCommand(*plan, setup->start);
    transfer_ = r;
    return true;
}

// A windowed read (see PlanNorRead): each 16 MB window in a frame of its own,
// after the window register was set to it.
bool Board::readNorWindows(NorRead& r, std::span<uint8_t> data)
{
    while (!data.empty()) {
        const uint64_t windowEnd = (uint64_t(r.next) / kWindowBytes + 1) * kWindowBytes;
        if (int(r.next >> 24) != r.window) {
            closeFrame();
            r.window = int(r.next >> 24);
            if (!selectWindow(r.slot, uint8_t(r.window))) return false;
            bus_.open(r.slot, chip(r.slot));
            sendCommand(r.plan, r.next);
        }
        const size_t take = size_t(std::min<uint64_t>(data.size(), windowEnd - r.next));
        bus_.read(data.first(take), r.plan.data);
        data = data.subspan(take);
        r.next += uint32_t(take);
    }
    return true;
}

bool Board::startNorWrite(std::span<const uint8_t> block)
{
    const auto setup = NorWriteSetup::decode(block);
    if (setup && setup->mode == kWriteConfigStream) return startConfigStream(*setup);
    auto plan = setup ? PlanNorWrite(*setup) : std::nullopt;
    if (plan) frameForIoMode(*plan);
    int slot = 0;
    MemoryChip* selected = plan ? chipFor(*plan, slot) : nullptr;
    if (!selected || setup->start > setup->end || setup->end > selected->size() || !lanesAllowed(*plan) ||
        plan->pageSize > kMaxProgramUnit)
        return false;
    if (setup->end == setup->start) return true;
    NorWrite w{*plan, setup->mode, slot, setup->start, setup->end, {}};
    w.page.reserve(plan->pageSize);
    transfer_ = std::move(w);
    return true;
}

bool Board::startConfigStream(const NorWriteSetup& setup)
{
    MemoryChip* c = chip(target);
    if (!c || setup.start > setup.end || setup.end > c->size()) return false;
    if (setup.end == setup.start) return true;
    c->configurationReset();
    bus_.open(target, c);
    transfer_ = ConfigStream{uint64_t(setup.end - setup.start)};
    return true;
}

bool Board::writeConfigStream(ConfigStream& c, std::span<const uint8_t> data)
{
    if (data.size() > c.remaining) return false;
    bus_.write(data, kSingle);
    c.remaining -= data.size();
    if (c.remaining == 0) endTransfer();
    return true;
}

bool Board::startDownload(std::span<const uint8_t> block, bool firmware)
{
    const auto setup = LengthSetup::decode(block);
    if (!setup || setup->length == 0) return false;
    if (setup->length > (firmware ? kMaxFirmwareSize : storeCapacity())) return false;
    jobStatus = kJobNone;
    transfer_ = Download{firmware, setup->length, {}};
    return true;
}

bool Board::startUpload(std::span<const uint8_t> block)
{
    const auto setup = LengthSetup::decode(block);
    if (!setup || setup->length > storedProject.size()) return false;
    if (setup->length) transfer_ = Upload{0, setup->length};
    return true;
}

bool Board::startIcInfoDownload(std::span<const uint8_t> block)
{
    const auto setup = LengthSetup::decode(block);
    if (!setup || setup->length != kNandIcInfoSize) return false;
    transfer_ = IcInfoDownload{};
    return true;
}

// The block comes whole in one packet; any other length, or a block without its
// header, length and CRC, ends the transfer and leaves the block taken before.
bool Board::takeIcInfo(std::span<const uint8_t> data)
{
    transfer_ = std::monostate{};
    if (data.size() != kNandIcInfoSize || !NandIcBlockIsSound(data)) return false;
    nandIcInfo.assign(data.begin(), data.end());
    return true;
}

bool Board::acceptProgramMode(uint16_t mode)
{
    const auto* w = std::get_if<NorWrite>(&transfer_);
    const bool ok = w && w->mode == mode;
    rejectNextBulk_ = !ok;
    return ok;
}

bool Board::bulkIn(std::span<uint8_t> data)
{
    if (auto* r = std::get_if<NorRead>(&transfer_)) {
        if (data.size() > r->remaining) return false;
        if (!r->plan.windowRegister)
            bus_.read(data, r->plan.data);
        else if (!readNorWindows(*r, data)) {
            endTransfer();
            return false;
        }
        r->remaining -= data.size();
        if (r->remaining == 0) endTransfer();
        return true;
    }
    if (auto* n = std::get_if<NandRead>(&transfer_)) return readNand(*n, data);
    if (auto* u = std::get_if<Upload>(&transfer_)) {
        if (data.size() > u->remaining) return false;
        std::memcpy(data.data(), storedProject.data() + u->offset, data.size());
        u->offset += data.size();
        u->remaining -= data.size();
        if (u->remaining == 0) transfer_ = std::monostate{};
        return true;
    }
    return false;
}

bool Board::bulkOut(std::span<const uint8_t> data)
{
    if (rejectNextBulk_) {
        rejectNextBulk_ = false;
        return false;
    }
    if (auto* w = std::get_if<NorWrite>(&transfer_)) return writeNor(*w, data);
    if (auto* c = std::get_if<ConfigStream>(&transfer_)) return writeConfigStream(*c, data);
    if (auto* f = std::get_if<DataFlashWrite>(&transfer_)) return writeDataFlash(*f, data);
    if (std::holds_alternative<IcInfoDownload>(transfer_)) return takeIcInfo(data);
    if (auto* n = std::get_if<NandWrite>(&transfer_)) return writeNand(*n, data);
    if (auto* d = std::get_if<Download>(&transfer_)) {
        if (data.size() > d->length - d->data.size()) return false;
        d->data.insert(d->data.end(), data.begin(), data.end());
        if (d->data.size() < d->length) return true;
        if (d->firmware) {
            receivedFirmware = std::move(d->data);
            jobStatus = spec_.firmwareUpdateSucceeds ? kJobDone : kJobFailed;
        } else {
            storedProject = std::move(d->data);
            jobStatus = kJobDone;
        }
        transfer_ = std::monostate{};
        return true;
    }
    return false;
}

bool Board::writeNor(NorWrite& w, std::span<const uint8_t> data)
{
    if (data.size() > w.end - w.pageStart - w.page.size()) return false;
    bool ok = true;
    while (!data.empty()) {
        // Pages end at program-unit boundaries of the chip address.
        const uint32_t unit = w.plan.pageSize;
        const uint32_t pageEnd = std::min<uint64_t>(uint64_t(w.pageStart) / unit * unit + unit, w.end);
        const size_t take = std::min<size_t>(data.size(), pageEnd - w.pageStart - w.page.size());
        w.page.insert(w.page.end(), data.begin(), data.begin() + long(take));
        data = data.subspan(take);
        if (w.pageStart + w.page.size() == pageEnd) {
            ok = programPage(w) && ok;
            w.pageStart = pageEnd;
            w.page.clear();
        }
    }
    if (w.pageStart == w.end) {
        // The window register back at 0, where 3-byte addresses expect it.
        if (w.window > 0) ok = selectWindow(w.slot, 0) && ok;
        transfer_ = std::monostate{};
    }
    return ok;
}

// The programmer's own one-byte instructions (write enable, register reads): in the
// octal framing of I/O mode 0x88 the opcode goes twice, and a register read waits
// eight dummy cycles before its answer; in the octal DTR framing of I/O mode 0x89
// the opcode is followed by its complement, and a register read by four address
// bytes and four dummy cycles.
void Board::ownInstruction(int slot, uint8_t opcode, std::span<uint8_t> answer)
{
    if (ioMode == kIoOctalMx66) {
        // Built in bus order on the stack: opcode, complement, then for a read the
        // four address bytes and the dummy bytes, all zero.
        std::array<uint8_t, 2 + 4 + kDopiRegisterDummyBytes> dopi{opcode, uint8_t(~opcode)};
        bus_.frame(slot, chip(slot), std::span<const uint8_t>(dopi.data(), answer.empty() ? 2 : dopi.size()), answer,
                   kOctalDtr);
        return;
    }
    if (ioMode != kIoOctalMt35) {
        bus_.frame(slot, chip(slot), {&opcode, 1}, answer, ownInstructionLanes());
        return;
    }
    std::array<uint8_t, 10> octal{opcode, opcode};
    bus_.frame(slot, chip(slot), std::span<const uint8_t>(octal.data(), answer.empty() ? 2 : 10), answer, kOctal);
}

uint8_t Board::readRegister(int slot, uint8_t opcode)
{
    uint8_t value = 0xFF;
    ownInstruction(slot, opcode, {&value, 1});
    return value;
}

uint8_t Board::readStatus(int slot)
{
    static constexpr uint8_t kReadStatus = 0x05;
    return readRegister(slot, kReadStatus);
}

// Flag status (Micron): ready when bit 7 reads set.
bool Board::waitFlagStatusReady(int slot)
{
    static constexpr uint8_t kReadFlagStatus = 0x70, kReady = 0x80;
    platform::Backoff backoff(kFirstStatusPoll, kLongestStatusPoll);
    return platform::PollWithin(
               kPageProgramTimeout,
               [&] {
                   return readRegister(slot, kReadFlagStatus) & kReady ? platform::PollAnswer::Done
                                                                       : platform::PollAnswer::Waiting;
               },
               [&] { PauseBetweenPolls(chip(slot), backoff, kPageProgramTimeout); }) == platform::PollEnd::Done;
}

// The chip's extended address register set to `window` (write enable, 0xC5 window).
bool Board::selectWindow(int slot, uint8_t window)
{
    static constexpr uint8_t kWriteEnable = 0x06, kWriteEar = 0xC5, kWel = 0x02;
    ownInstruction(slot, kWriteEnable, {});
    if (!(readStatus(slot) & kWel)) return false;
    const std::array<uint8_t, 2> write{kWriteEar, window};
    bus_.frame(slot, chip(slot), write, {}, ownInstructionLanes());
    return waitWhileBusy(slot);
}

bool Board::programPage(NorWrite& w)
{
    if (w.plan.opcode == 0xAF || w.plan.opcode == 0xAD) return programAutoIncrement(w);
    // A status of all ones is no answer at all (no chip, no supply): the page fails
    // at once instead of waiting for a chip that is not there.
    static constexpr uint8_t kWriteEnable = 0x06, kNoAnswer = 0xFF, kWel = 0x02;
    MemoryChip* selected = chip(w.slot);
    if (w.plan.windowRegister) {
        const uint8_t window = uint8_t(w.pageStart >> 24);
        if (window != w.window && !selectWindow(w.slot, window)) return false;
        w.window = window;
    }
    ownInstruction(w.slot, kWriteEnable, {});
    const uint8_t enabled = readStatus(w.slot);
    if (enabled == kNoAnswer || !(enabled & kWel)) return false;
    bus_.open(w.slot, selected);
    sendCommand(w.plan, w.pageStart);
    bus_.write(w.page, w.plan.data);
    bus_.close();
    if (w.mode == kWriteTwoDieS70fs) return awaitS70fsPage(w);
    return PollWhileBusy(selected, [&] { return readStatus(w.slot); },
                         [&](uint8_t status) {
                             // A chip that refused the page keeps its write-enable latch.
                             return !(status & kWel) && (!w.plan.flagStatusPoll || waitFlagStatusReady(w.slot));
                         });
}

// The page wait of the two-die S70FS write mode: status register 1 volatile of the
// page's die (read any register at the die's 0x800000, one dummy byte) until
// write-in-progress clears; P_ERR fails the page.
bool Board::awaitS70fsPage(const NorWrite& w)
{
    static constexpr uint8_t kNoAnswer = 0xFF, kProgramError = 0x40;
    const uint8_t die = uint8_t((w.pageStart >> 24) & 0x04);
    const std::array<uint8_t, 6> query{0x65, die, 0x80, 0x00, 0x00, 0x00};
    return PollWhileBusy(
        chip(w.slot),
        [&] {
            uint8_t status = kNoAnswer;
            bus_.frame(w.slot, chip(w.slot), query, {&status, 1}, ownInstructionLanes());
            return status;
        },
        [&](uint8_t status) {
            // As after every page: the status register shows the latch cleared.
            const uint8_t after = readStatus(w.slot);
            return !(status & kProgramError) && after != kNoAnswer && !(after & 0x03);
        });
}

bool Board::waitWhileBusy(int slot, size_t operations)
{
    return PollWhileBusy(
        chip(slot), [&] { return readStatus(slot); }, [](uint8_t) { return true; },
        kPageProgramTimeout * int64_t(std::max<size_t>(operations, 1)));
}

bool Board::programAutoIncrement(NorWrite& w)
{
    // SST auto-address-increment: the address goes with the first instruction only;
    // write disable ends the sequence, after which the latch must read cleared.
    static constexpr uint8_t kWriteEnable = 0x06, kWriteDisable = 0x04, kNoAnswer = 0xFF, kWel = 0x02;
    const size_t unit = w.plan.opcode == 0xAD ? 2 : 1;
    uint32_t start = w.pageStart;
    // Whole units: a word sequence pads a page that starts or ends inside a word.
    std::span<const uint8_t> bytes = w.page;
    std::vector<uint8_t> padded;
    if (unit == 2 && (start % 2 || bytes.size() % 2)) {
        if (start % 2) {
            padded.push_back(0xFF);
            --start;
        }
        padded.insert(padded.end(), w.page.begin(), w.page.end());
        if (padded.size() % 2) padded.push_back(0xFF);
        bytes = padded;
    }
    MemoryChip* slotChip = chip(w.slot);
    bus_.frame(w.slot, slotChip, {&kWriteEnable, 1}, {}, kSingle);
    const uint8_t enabled = readStatus(w.slot);
    if (enabled == kNoAnswer || !(enabled & kWel)) return false;
    bool ok = true;
    for (size_t at = 0; at < bytes.size() && ok;) {
        const std::span<const uint8_t> rest = bytes.subspan(at);
        // Once the sequence runs, the chip may take the instructions that continue it
        // as one run, waited for as a whole.
        if (at > 0 && slotChip && slotChip->autoIncrementUnit(w.plan.opcode) == unit) {
            bus_.open(w.slot, slotChip);
            const size_t taken = bus_.autoIncrementRun(w.plan.opcode, rest, unit);
            bus_.close();
            ok = taken > 0 && waitWhileBusy(w.slot, taken / unit);
            at += taken;
            continue;
        }
        bus_.open(w.slot, slotChip);
        if (at == 0)
            sendCommand(w.plan, start);
        else
            bus_.write({&w.plan.opcode, 1}, kSingle);
        bus_.write(rest.first(unit), kSingle);
        bus_.close();
        ok = waitWhileBusy(w.slot);
        at += unit;
    }
    bus_.frame(w.slot, slotChip, {&kWriteDisable, 1}, {}, kSingle);
    const uint8_t after = readStatus(w.slot);
    return ok && after != kNoAnswer && !(after & kWel);
}

// ---------------------------------------------------------------------------
// Information blocks

BoardInfo Board::boardInfo() const
{
    BoardInfo info;
    info.model = BoardModel(spec_.model);
    info.revision = spec_.revision;
    info.serial = spec_.serial;
    info.flags = uint16_t((sdCard ? kHasSdCard : 0) | (spec_.quadIo ? kSupportsQuadIo : 0) |
                          (storeCapacity() ? kHasProjectStore : 0));
    info.firmware = spec_.firmware;
    info.fpga = spec_.fpga;
    info.hardware = spec_.hardware;
    info.productName = spec_.productName;
    info.programmerName = spec_.name;
    return info;
}

// The project name stored in the project file's string record.
std::string Board::storedProjectName() const
{
    const auto& p = storedProject;
    static constexpr char kMagic[] = "Kovatron Prj";
    if (p.size() < 132 || std::memcmp(p.data(), kMagic, 12) != 0) return {};
    const uint32_t strings = ByteReader(std::span(p).subspan(28, 4)).u32();
    if (uint64_t(strings) + 2 + kProjectNameSize > p.size() || p[strings] != 3) return {};
    return ByteReader(std::span(p).subspan(strings + 2, kProjectNameSize)).text(kProjectNameSize);
}

}  // namespace kova::emu
