#include "kova/emu/ProtectionFamilies.h"

#include <algorithm>
#include <array>
#include <map>

#include "BenchValues.h"
#include "NorFamilyModels.h"
#include "kova/emu/ContentStore.h"
#include "kova/emu/NorFamilies.h"

namespace kova::emu {

namespace {

using namespace std::chrono_literals;
using A = InstructionChip::Instruction::Address;
using Instruction = InstructionChip::Instruction;
using Frame = InstructionChip::Frame;

constexpr uint8_t kWip = 0x01;
constexpr uint8_t kWel = 0x02;
constexpr uint8_t kStatusLock = 0x80;  // SRWD / BPL
constexpr uint64_t k4K = 0x1000, k8K = 0x2000, k32K = 0x8000, k64K = 0x10000;

// Data bytes of an instruction kept in `into` (at most its size).
template <size_t N>
InstructionChip::InputFn Keep(std::array<uint8_t, N>& into)
{
    return [&into](Frame& f, std::span<const uint8_t> data) {
        for (size_t k = 0; k < data.size() && f.dataCount + k < N; ++k) into[size_t(f.dataCount + k)] = data[k];
    };
}

// Register bits that a fault keeps from setting or from clearing.
uint8_t Faulty(const ChipFaults& faults, unsigned reg, uint8_t old, uint8_t written)
{
    return uint8_t((written & ~faults.bitsNeverSet[reg]) | (old & faults.bitsNeverClear[reg]));
}

// One-time programmable bits: once set they stay set.
uint8_t KeepOtp(uint8_t old, uint8_t written, uint8_t otp) { return uint8_t(written | (old & otp)); }

// ---------------------------------------------------------------------------
// Profiles

void Sst25aProfile(NorProfile& p, const memory::memory_id&)
{
    SingleRegister(p, 2);
    p.pageProgram = 20us;  // one byte
    p.sectorErase = 18'000us;
    p.blockErase = 18'000us;
    p.block32Erase = 18'000us;
    p.chipErase = 70'000us;
}

void Sst25bProfile(NorProfile& p, const memory::memory_id& record)
{
    Sst25aProfile(p, record);
    p.protectBits = 4;
    p.pageProgram = 10us;  // one word
    p.chipErase = 35'000us;
}

void Sst25cProfile(NorProfile& p, const memory::memory_id& record)
{
    Sst25bProfile(p, record);
    p.pageProgram = 1'500us;
    p.blockErase = 25'000us;
}

void Sst26Profile(NorProfile& p, const memory::memory_id&)
{
    SingleRegister(p, 2);
    p.pageProgram = 1'500us;
    p.sectorErase = 18'000us;
    p.blockErase = 18'000us;
    p.chipErase = 35'000us;
}

void SpansionProfile(NorProfile& p, const memory::memory_id& record)
{
    // The identification goes on with the sector architecture byte: 01 for parts
    // with 4 KB parameter sectors beside 64 KB ones, 00 for uniform 256 KB sectors.
    if (record.IDNumber == 3 && p.rdid.size() >= 6) {
        p.rdid[3] = 0x4D;
        p.rdid[4] = record.BlockSizeInByte > 0x10000 ? 0x00 : 0x01;
        p.rdid[5] = 0x80;
    }
    p.fourByteAddressing = true;  // the 4-byte opcodes and the bank register on every part
    p.extendedAddressRegister = true;  // the bank bits above a 3-byte address (0x16/0x17 below)
    // A refused program or erase sets P_ERR or E_ERR in status register 1.
    p.refusal.programFailBit = 0x40;
    p.refusal.eraseFailBit = 0x20;
    p.quadEnable = NorProfile::QuadEnable::StatusRegister2Bit1;
    p.protectBits = 3;
    p.topBottomBit = false;  // TBPROT lives in the configuration register
    p.pageProgram = 250us;
    p.sectorErase = 130'000us;
    p.blockErase = 520'000us;
}

void MacronixWpProfile(NorProfile& p, const memory::memory_id& record)
{
    MacronixProfile(p, record);  // TB lives in the configuration register
}

// ---------------------------------------------------------------------------
// Building

bool FlagOption(bool& target, const BenchOption& o, BenchError& error)
{
    auto v = bench::ParseBool(o.value);
    if (!v) {
        error = BenchError{o.line, o.key + ": expected yes or no"};
        return false;
    }
    target = *v;
    return true;
}

// The chip of a request: its profile (NorProfileOf: the family's own options left
// out) and its content; nullptr with the reason in error.
template <class ChipT, class... Extra>
std::unique_ptr<MemoryChip> Build(const ChipBuildRequest& request, NorDefaults defaults,
                                  std::initializer_list<std::string_view> own, BenchError& error, Extra... extra)
{
    auto profile = NorProfileOf(request, defaults, own, error);
    auto content = profile ? OpenChipContent(request, error) : nullptr;
    if (!content) return nullptr;
    return std::make_unique<ChipT>(request.record, std::move(*profile), std::move(content), request.timeScale,
                                   extra...);
}

ChipModelFactory Sst25Model(NorDefaults defaults, Sst25Chip::AutoIncrement aai)
{
    return [defaults, aai](const ChipBuildRequest& request, BenchError& error) {
        return Build<Sst25Chip>(request, defaults, {}, error, aai);
    };
}

std::unique_ptr<MemoryChip> BuildSst26(const ChipBuildRequest& request, BenchError& error)
{
    return Build<Sst26Chip>(request, Sst26Profile, {}, error);
}

std::unique_ptr<MemoryChip> BuildSpansion(const ChipBuildRequest& request, BenchError& error)
{
    SpansionChip::Settings settings;
    settings.dybProtectedAtPowerUp = request.record.TypeName.find(u"Secure") != std::u16string::npos;
    for (const auto& o : request.options)
        if (o.key == "dyb_protected" && !FlagOption(settings.dybProtectedAtPowerUp, o, error)) return nullptr;
    return Build<SpansionChip>(request, SpansionProfile, {"dyb_protected"}, error, settings);
}

// S25FL-P (S25FL128P): SRWD and four BP bits in status register 1, the quad bit
// in the configuration register (WRR 01 sr cr), 3-byte addresses, 64 KB D8 and C7.
void SpansionPProfile(NorProfile& p, const memory::memory_id& record)
{
    SpansionProfile(p, record);
    p.fourByteAddressing = false;
    p.extendedAddressRegister = false;
    p.refusal = {};
    p.protectBits = 4;
    p.pageProgram = {std::chrono::microseconds(1'400), std::chrono::microseconds(3'000)};
    p.blockErase = {std::chrono::microseconds(500'000), std::chrono::microseconds(3'000'000)};
    p.chipErase = {std::chrono::microseconds(128'000'000), std::chrono::microseconds(256'000'000)};
}

std::unique_ptr<MemoryChip> BuildSpansionP(const ChipBuildRequest& request, BenchError& error)
{
    SpansionChip::Settings settings;
    settings.classicP = true;
    settings.dyb = settings.dybProtectedAtPowerUp =
        request.record.TypeName.find(u"Secure") != std::u16string::npos;
    return Build<SpansionChip>(request, SpansionPProfile, {}, error, settings);
}

std::unique_ptr<MemoryChip> BuildS25fs(const ChipBuildRequest& request, BenchError& error)
{
    S25fsChip::Settings settings;
    for (const auto& o : request.options) {
        if (o.key == "dyb_protected" && !FlagOption(settings.dybProtectedAtPowerUp, o, error)) return nullptr;
        if (o.key == "ppb_protected" && !FlagOption(settings.ppbProtected, o, error)) return nullptr;
        if (o.key != "password") continue;
        std::array<uint8_t, 8> bytes{};
        bool ok = o.value.size() == 16;
        for (size_t k = 0; ok && k < 8; ++k) {
            auto v = bench::ParseNumber("0x" + o.value.substr(2 * k, 2));
            ok = v && *v <= 0xFF;
            if (ok) bytes[k] = uint8_t(*v);
        }
        if (!ok) {
            error = BenchError{o.line, "password: 16 hexadecimal digits"};
            return nullptr;
        }
        settings.password = bytes;
    }
    return Build<S25fsChip>(request, SpansionProfile, {"dyb_protected", "ppb_protected", "password"}, error,
                            settings);
}

std::unique_ptr<MemoryChip> BuildMacronixWp(const ChipBuildRequest& request, BenchError& error)
{
    MacronixWpChip::Settings settings;
    // MX25R and MX25V parts have the two-byte configuration register.
    const std::u16string& c = request.record.Class;
    if (c.find(u"MX25R") != std::u16string::npos || c.find(u"MX25V") != std::u16string::npos)
        settings.configBytes = 2;
    for (const auto& o : request.options) {
        if (o.key == "wpsel" && !FlagOption(settings.wpsel, o, error)) return nullptr;
        if (o.key != "config_bytes") continue;
        auto v = bench::ParseNumber(o.value);
        if (!v || (*v != 1 && *v != 2)) {
            error = BenchError{o.line, "config_bytes: 1 or 2"};
            return nullptr;
        }
        settings.configBytes = unsigned(*v);
    }
    return Build<MacronixWpChip>(request, MacronixWpProfile, {"wpsel", "config_bytes"}, error, settings);
}

const std::map<std::string, ChipModelFactory>& Models()
{
    static const std::map<std::string, ChipModelFactory> models = {
        {"sst25a", Sst25Model(Sst25aProfile, Sst25Chip::AutoIncrement::Byte)},
        {"sst25b", Sst25Model(Sst25bProfile, Sst25Chip::AutoIncrement::Word)},
        {"sst25c", Sst25Model(Sst25cProfile, Sst25Chip::AutoIncrement::None)},
        {"sst26", BuildSst26},
        {"s25fl", BuildSpansion},
        {"s25flp", BuildSpansionP},
        {"s25fs", BuildS25fs},
        {"mx25wp", BuildMacronixWp},
    };
    return models;
}

}  // namespace

std::string ProtectionFamilyModelOfClass(const std::u16string& lower)
{
    static const std::pair<std::u16string_view, const char*> classes[] = {
        {u"25xfxxa", "sst25a"},         {u"25xfxxb", "sst25b"},         {u"25xfxx", "sst25b"},
        {u"25xfxxc", "sst25c"},         {u"26vfxxc", "sst26"},          {u"s25flxxxa", "s25fl"},
        {u"s25flxxx", "s25fl"},         {u"s25flxxxs", "s25fl"},        {u"s25flxxxl_large", "s25fl"},
        {u"s25hxxx_large", "s25fl"},    {u"mx25lxxx", "mx25wp"},        {u"mx25lxxx_large", "mx25wp"},
        {u"mx25rxxx", "mx25wp"},        {u"mx25vxxxf", "mx25wp"},       {u"s25flxxx_large", "s25fl"},
        {u"s70flxxx_large", "s70fl"},   {u"s70flxxx", "s70flp"},
        {u"s25fsxxxs_large", "s25fs"},
    };
    for (const auto& [name, model] : classes)
        if (lower == name) return model;
    return {};
}

ChipModelFactory ProtectionFamilyChipModel(const std::string& model)
{
    const auto& models = Models();
    auto it = models.find(model);
    return it == models.end() ? ChipModelFactory() : it->second;
}

// ---------------------------------------------------------------------------
// SST25

Sst25Chip::Sst25Chip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale, AutoIncrement aai)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale), aai_(aai)
{
    const size_t unit = aai_ == AutoIncrement::Word ? 2 : 1;
    aaiData_.assign(unit, 0xFF);
    auto take = [this](Frame& f, std::span<const uint8_t> data) {
        for (size_t k = 0; k < data.size() && f.dataCount + k < aaiData_.size(); ++k)
            aaiData_[size_t(f.dataCount + k)] = data[k];
    };
    // The first instruction needs the latch and starts at its address; each next
    // one continues where the last ended. A frame with another count of bytes than
    // the unit, or a first one into a protected area, is refused (the part's
    // refusal row) and programs nothing.
    aaiFirst_ = Instruction::Taking(take, [this](Frame& f) {
        if (!writeEnabled()) return refuseFrame();
        const uint64_t address = f.address % size() / aaiData_.size() * aaiData_.size();
        if (!f.addressComplete() || f.dataCount != aaiData_.size() || isProtected(address, aaiData_.size()))
            return refuseWrite(false);
        aaiActive_ = true;
        aaiAddress_ = address;
        programNext();
    });
    aaiFirst_.withAddress(A::Three);
    aaiNext_ = Instruction::Taking(take, [this](Frame& f) {
        if (f.dataCount != aaiData_.size()) return refuseWrite(false);
        programNext();
    });

    // Status write: armed by write enable or by EWSR right before it; with BPL set
    // and WP# low the status is read-only.
    define(0x50, Alone([this] { statusArmed_ = true; }));
    define(0x01, Instruction::TakingByte([this](Frame& f) {
               const bool armed = statusWriteArmed_ || writeEnabled();
               statusWriteArmed_ = false;
               if (!armed || f.dataCount == 0) return refuseFrame();
               const uint8_t old = SerialNorChip::statusRegister1();
               if ((old & kStatusLock) && !writeProtectPin()) return refuseFrame();
               const uint8_t value = Faulty(faults(), 0, old, uint8_t(f.scratch));
               startRegisterWrite([this, value] { setStatusRegisters(value, 0); });
           }));
    define(0x04, Alone([this] {
               aaiActive_ = false;
               setWriteEnable(false);
           }));
    // Parts with auto-address-increment programming have no page program: 0x02
    // writes the one byte at its address.
    if (aai_ != AutoIncrement::None) define(0x02, programInstruction(0x02, A::Three, 1));
    if (aai_ == AutoIncrement::Byte) {
        // The A parts erase 32 KB blocks with 0x52 and 0xD8 alike and take 0x60 only.
        define(0xD8, eraseInstruction(k32K, this->profile().blockErase));
        undefine(0xC7);
    }
}

uint8_t Sst25Chip::statusRegister1() const
{
    return uint8_t(SerialNorChip::statusRegister1() | (aaiActive_ ? 0x40 : 0));
}

uint8_t Sst25Chip::autoIncrementOpcode() const
{
    return aai_ == AutoIncrement::Byte ? 0xAF : aai_ == AutoIncrement::Word ? 0xAD : 0;
}

void Sst25Chip::endSequence()
{
    aaiActive_ = false;
    setWriteEnable(false);
}

size_t Sst25Chip::programmableUnits(size_t units) const
{
    const size_t unit = aaiData_.size();
    const uint64_t left = aaiAddress_ < size() ? (size() - aaiAddress_) / unit : 0;
    size_t fit = size_t(std::min<uint64_t>(units, left));
    if (fit && isProtected(aaiAddress_, uint64_t(fit) * unit)) {
        size_t k = 0;
        while (k < fit && !isProtected(aaiAddress_ + uint64_t(k) * unit, unit)) ++k;
        fit = k;
    }
    return fit;
}

size_t Sst25Chip::autoIncrementUnit(uint8_t opcode) const
{
    const bool takes = aaiActive_ && opcode == autoIncrementOpcode() && isPowered() && !settledBusy();
    return takes ? aaiData_.size() : 0;
}

// The run does what its instructions one by one would: the units up to the end of
// the array or the first protected one are programmed, each with its busy time; the
// unit after them is refused and ends the sequence, and so is every later one. The
// sequence ends when the last programmed unit's time does, as it would have then.
size_t Sst25Chip::continueAutoIncrement(uint8_t opcode, std::span<const uint8_t> data)
{
    const size_t unit = aaiData_.size();
    const size_t units = data.size() / unit;
    if (!autoIncrementUnit(opcode) || units == 0) return 0;
    const size_t programmed = programmableUnits(units);
    // A unit whose work never ends holds the firmware there: nothing after it is sent.
    const bool stuck = programmed > 0 && faults().stuckBusy;
    const size_t taken = stuck ? 1 : programmed;
    const bool refused = !stuck && programmed < units;
    if (refused) refuseFrame();
    if (programmed == 0) {
        endSequence();
        return units * unit;
    }
    acceptWrite();
    const uint64_t from = aaiAddress_, to = from + uint64_t(taken) * unit;
    aaiAddress_ = to;
    const auto program = [this, from, refused](std::span<const uint8_t> bytes) {
        uint8_t* cells = array().data() + from;
        for (size_t k = 0; k < bytes.size(); ++k) cells[k] &= bytes[k];
        if (refused) endSequence();
    };
    const auto takenBytes = data.first(taken * unit);
    // Work that waits for its busy time keeps a copy of its bytes; work that takes
    // effect at once (no busy time, nothing stuck) programs straight from them.
    if (timeScale() > 0 || faults().stuckBusy)
        startBusy(
            profile().pageProgram,
            [program, bytes = std::vector<uint8_t>(takenBytes.begin(), takenBytes.end())] { program(bytes); }, from, to,
            taken);
    else
        startBusy(
            profile().pageProgram, [&] { program(takenBytes); }, from, to, taken);
    return stuck ? unit : units * unit;
}

void Sst25Chip::programNext()
{
    const uint64_t from = aaiAddress_, to = from + aaiData_.size();
    // No wrap: past the last unprotected address the part leaves AAI and drops
    // write enable, programming nothing.
    if (to > size() || isProtected(from, aaiData_.size())) {
        endSequence();
        return refuseFrame();
    }
    acceptWrite();
    aaiAddress_ = to;
    // Programmed when the busy time ends (only clearing bits); write enable stays
    // until write disable ends the sequence.
    // The unit (one or two bytes) travels by value: instant work allocates nothing.
    const size_t count = aaiData_.size();
    const std::array<uint8_t, 2> data{aaiData_[0], count > 1 ? aaiData_[1] : uint8_t(0xFF)};
    startBusy(
        profile().pageProgram,
        [this, from, data, count] {
            uint8_t* cells = array().data();
            for (size_t k = 0; k < count && k < data.size(); ++k) cells[from + k] &= data[k];
        },
        from, to);
}

const InstructionChip::Instruction* Sst25Chip::findInstruction(uint8_t opcode, Lanes lanes)
{
    statusWriteArmed_ = statusArmed_ && opcode == 0x01;
    statusArmed_ = false;
    const uint8_t aaiOpcode = autoIncrementOpcode();
    if (aaiActive_) {
        // In AAI only the next AAI instruction, status reads and write disable count.
        if (lanes != wire::kSingle) return nullptr;
        if (opcode == aaiOpcode) return &aaiNext_;
        if (opcode != 0x05 && opcode != 0x04) return nullptr;
        return SerialNorChip::findInstruction(opcode, lanes);
    }
    if (aaiOpcode && opcode == aaiOpcode && lanes == wire::kSingle) return &aaiFirst_;
    return SerialNorChip::findInstruction(opcode, lanes);
}

void Sst25Chip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    aaiActive_ = false;
    statusArmed_ = false;
    statusWriteArmed_ = false;
}

// ---------------------------------------------------------------------------
// SST26

Sst26Chip::Sst26Chip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    buildBlocks();
    lockAll();
    for (uint8_t opcode : {0x52, 0x60, 0x32}) undefine(opcode);
    // The block-protection register is volatile: its writes take effect at once.
    // Refused (write enable kept) without the latch, with bytes too many or while
    // the register is locked down.
    auto needsLatch = [this](std::function<void()> action) {
        return Instruction::Acting([this, action = std::move(action)](Frame& f) {
            if (f.extraBytes || !writeEnabled() || lockDown_) return refuseFrame();
            action();
            setWriteEnable(false);
        });
    };
    // Global unlock and lock-down; the register is frozen once locked down.
    define(0x98, needsLatch([this] {
               for (auto& b : blocks_) b.writeLock = b.readLock = false;
           }));
    define(0x8D, needsLatch([this] { lockDown_ = true; }));
    define(0x72, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
               const auto bpr = protectionRegister();
               for (size_t k = 0; k < out.size(); ++k) out[k] = bpr[(f.dataCount + k) % bpr.size()];
           }));
    define(0x42, Instruction::Taking(
                     [this](Frame& f, std::span<const uint8_t> data) {
                         if (f.dataCount == 0) bprInput_.clear();
                         bprInput_.insert(bprInput_.end(), data.begin(), data.end());
                     },
                     [this](Frame& f) {
                         if (!writeEnabled() || lockDown_ || f.dataCount < protectionRegister().size())
                             return refuseFrame();
                         writeProtectionRegister(bprInput_);
                         setWriteEnable(false);
                     }));
    // The status write sets the configuration register, which nothing here models.
    define(0x01, Instruction::Taking([](Frame&, std::span<const uint8_t>) {},
                                     [this](Frame& f) {
                                         if (!writeEnabled() || f.dataCount == 0) return refuseFrame();
                                         startRegisterWrite([] {});
                                     }));
    // Block erase: the block around the address, of whichever size it is.
    define(0xD8, std::move(Instruction::Acting([this](Frame& f) {
                               const auto [start, length] = blockOf(f.address % size());
                               eraseRange(f, start, length, this->profile().blockErase);
                           }).withAddress(A::Three)));
}

void Sst26Chip::buildBlocks()
{
    // 8 KB x 4, 32 KB, 64 KB ..., 32 KB, 8 KB x 4; a part too small for that is all 8 KB.
    const uint64_t total = size();
    blocks_.clear();
    if (total < 4 * k64K) {
        for (uint64_t a = 0; a < total; a += k8K) blocks_.push_back({a, k8K, true, false, true});
        return;
    }
    for (uint64_t a = 0; a < k32K; a += k8K) blocks_.push_back({a, k8K, true, false, true});
    blocks_.push_back({k32K, k32K, true, false, false});
    for (uint64_t a = k64K; a < total - k64K; a += k64K) blocks_.push_back({a, k64K, true, false, false});
    blocks_.push_back({total - k64K, k32K, true, false, false});
    for (uint64_t a = total - k32K; a < total; a += k8K) blocks_.push_back({a, k8K, true, false, true});
}

void Sst26Chip::lockAll()
{
    // Power-up: every block write-locked, no block read-locked.
    for (auto& b : blocks_) {
        b.writeLock = true;
        b.readLock = false;
    }
}

size_t Sst26Chip::indexOf(uint64_t address) const
{
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                               [](uint64_t a, const Block& b) { return a < b.start; });
    return size_t(std::distance(blocks_.begin(), it)) - 1;
}

std::pair<uint64_t, uint64_t> Sst26Chip::blockOf(uint64_t address) const
{
    const Block& b = blocks_[indexOf(address % size())];
    return {b.start, b.size};
}

bool Sst26Chip::blockLocked(uint64_t address) const { return blocks_[indexOf(address % size())].writeLock; }

bool Sst26Chip::isProtected(uint64_t address, uint64_t length) const
{
    if (length == 0) return false;
    for (size_t i = indexOf(address % size()), last = indexOf((address + length - 1) % size()); i <= last; ++i)
        if (blocks_[i].writeLock) return true;
    return false;
}

bool Sst26Chip::refusesChipErase() const
{
    return std::any_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.writeLock; });
}

// The register from its last bit to bit 0, first byte first: the 8 KB blocks'
// read-lock and write-lock pairs (top four, then bottom four, each read lock above
// its write lock), then one write-lock bit per 32 and 64 KB block, the block at
// the top first.
std::vector<uint8_t> Sst26Chip::protectionRegister() const
{
    std::vector<bool> bits;  // most significant first
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (it->hasReadLock && it->start >= size() / 2) {
            bits.push_back(it->readLock);
            bits.push_back(it->writeLock);
        }
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (it->hasReadLock && it->start < size() / 2) {
            bits.push_back(it->readLock);
            bits.push_back(it->writeLock);
        }
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (!it->hasReadLock) bits.push_back(it->writeLock);
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    const size_t pad = bytes.size() * 8 - bits.size();
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) bytes[(pad + i) / 8] |= uint8_t(0x80 >> ((pad + i) % 8));
    return bytes;
}

void Sst26Chip::writeProtectionRegister(std::span<const uint8_t> bytes)
{
    const size_t length = protectionRegister().size();
    std::vector<bool> bits;
    for (size_t i = 0; i < length * 8; ++i) bits.push_back(bytes[i / 8] & (0x80 >> (i % 8)));
    size_t at = bits.size();
    // Walk in the order protectionRegister lays the bits out, from the end.
    std::vector<Block*> order;
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (it->hasReadLock && it->start >= size() / 2) order.push_back(&*it);
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (it->hasReadLock && it->start < size() / 2) order.push_back(&*it);
    const size_t pairs = order.size();
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (!it->hasReadLock) order.push_back(&*it);
    for (size_t i = order.size(); i-- > pairs;) order[i]->writeLock = bits[--at];
    for (size_t i = pairs; i-- > 0;) {
        order[i]->writeLock = bits[--at];
        order[i]->readLock = bits[--at];
    }
}

uint8_t Sst26Chip::statusRegister1() const
{
    // BUSY shows in bits 0 and 7, WPLD in bit 4.
    const bool busy = settledBusy();
    return uint8_t((busy ? 0x81 : 0) | (writeEnabled() ? kWel : 0) | (lockDown_ ? 0x10 : 0));
}

void Sst26Chip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    lockAll();
    lockDown_ = false;
}

// ---------------------------------------------------------------------------
// Spansion

namespace {
constexpr uint8_t kCrTbparm = 0x04, kCrOtp = 0x04 | 0x08 | 0x20;
constexpr uint8_t kExtAdd = 0x80;
constexpr uint64_t kParameterArea = 0x20000;
constexpr unsigned kBankFaultRegister = 3;
constexpr uint8_t kClearStatus = 0x30;
}  // namespace

SpansionChip::SpansionChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                           double timeScale, Settings settings)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale), settings_(settings)
{
    dyb_.assign(size_t((size() + this->profile().sectorSize - 1) / this->profile().sectorSize),
                settings_.dybProtectedAtPowerUp);
    // Status register 1 and the configuration register in one write.
    define(0x01, Instruction::Taking(Keep(input_), [this](Frame& f) {
               const uint8_t sr1 = SerialNorChip::statusRegister1();
               if (!writeEnabled() || f.dataCount == 0 || ((sr1 & kStatusLock) && !writeProtectPin()))
                   return refuseFrame();
               const uint8_t newSr1 = Faulty(faults(), 0, sr1, input_[0]);
               const uint8_t newCr = f.dataCount >= 2 ? Faulty(faults(), 1, cr_, KeepOtp(cr_, input_[1], kCrOtp)) : cr_;
               startRegisterWrite([this, newSr1, newCr] {
                   cr_ = newCr;
                   setStatusRegisters(newSr1, cr_);
               });
           }));
    define(0x35, Instruction::Answering(
                     [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), cr_); }, true));
    // Status register 2: the program and erase error and suspend bits, all clear here.
    define(0x07, Instruction::Answering(
                     [](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), uint8_t(0)); }, true));
    undefine(0x31);
    // Bank register (no write enable needed): the bank bits go above a 3-byte
    // address; EXTADD selects 4-byte addresses for the 3-byte opcodes.
    undefine(0xC5);
    undefine(0xC8);
    define(0x16, Instruction::Answering([this](Frame&, std::span<uint8_t> out) {
               std::fill(out.begin(), out.end(), bankRegister());
           }));
    define(0x17, Instruction::TakingByte([this](Frame& f) {
               if (!f.dataCount) return refuseFrame();
               const uint8_t bankBits = uint8_t(((size() - 1) >> 24) & 0x03);
               const uint8_t written =
                   Faulty(faults(), kBankFaultRegister, bankRegister(), uint8_t(f.scratch & (kExtAdd | bankBits)));
               fourByte_ = written & kExtAdd;
               setExtendedAddress(uint8_t(written & bankBits));
           }));
    // Clear status: P_ERR and E_ERR, and with them the busy state they hold.
    define(kClearStatus, Alone([this] { acceptWrite(); }));
    define(0xB7, Alone([this] { fourByte_ = true; }));
    define(0xB8, Alone([this] { fourByte_ = false; }));
    undefine(0xE9);
    // Dynamic protection bits: 0xFF unprotected, 0x00 protected.
    define(0xE0, std::move(Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                               std::fill(out.begin(), out.end(), uint8_t(dybProtected(f.address) ? 0x00 : 0xFF));
                           }).withAddress(A::Four)));
    define(0xE1, std::move(Instruction::TakingByte([this](Frame& f) {
                               // Volatile: taken at once.
                               if (!f.addressComplete() || f.dataCount != 1 || !writeEnabled()) return refuseFrame();
                               const auto [start, length] = dybUnit(f.address % size());
                               const uint64_t sector = this->profile().sectorSize;
                               for (uint64_t a = start; a < start + length; a += sector)
                                   dyb_[size_t(a / sector)] = f.scratch == 0x00;
                               setWriteEnable(false);
                           }).withAddress(A::Four)));
    if (!settings_.dyb) {
        undefine(0xE0);
        undefine(0xE1);
    }
    if (settings_.classicP)
        for (uint8_t opcode : {0x16, 0x17, 0xB7, 0xB8, 0x07, 0x30}) undefine(opcode);
}

uint8_t SpansionChip::bankRegister() const { return uint8_t(extendedAddress() | (fourByte_ ? kExtAdd : 0)); }

uint8_t SpansionChip::statusRegister1() const
{
    const uint8_t errors = errorBits();
    return uint8_t(SerialNorChip::statusRegister1() | errors | (errors ? kWip : 0));
}

const InstructionChip::Instruction* SpansionChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    // After a refused program or erase only the status reads and the clear-status
    // instruction are taken.
    if (errorBits() && opcode != 0x05 && opcode != 0x07 && opcode != 0x35 && opcode != kClearStatus) return nullptr;
    return SerialNorChip::findInstruction(opcode, lanes);
}

void SpansionChip::setConfigurationRegister(uint8_t value)
{
    cr_ = value;
    setStatusRegisters(SerialNorChip::statusRegister1() & ~(kWip | kWel), cr_);
}

std::pair<uint64_t, uint64_t> SpansionChip::dybUnit(uint64_t address) const
{
    const uint64_t sector = profile().sectorSize, block = profile().blockSize;
    if (sector >= block || size() <= 2 * kParameterArea) return {address / sector * sector, sector};
    const bool top = cr_ & kCrTbparm;
    const bool parameter = top ? address >= size() - kParameterArea : address < kParameterArea;
    return parameter ? std::pair{address / sector * sector, sector} : std::pair{address / block * block, block};
}

bool SpansionChip::dybProtected(uint64_t address) const { return dyb_[size_t(address % size() / profile().sectorSize)]; }

bool SpansionChip::isProtected(uint64_t address, uint64_t length) const
{
    if (SerialNorChip::isProtected(address, length)) return true;
    const uint64_t sector = profile().sectorSize;
    for (uint64_t a = address / sector * sector; a < address + length; a += sector)
        if (dybProtected(a)) return true;
    return false;
}

bool SpansionChip::refusesChipErase() const
{
    return SerialNorChip::refusesChipErase() || std::find(dyb_.begin(), dyb_.end(), true) != dyb_.end();
}

void SpansionChip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    fourByte_ = false;
    std::fill(dyb_.begin(), dyb_.end(), settings_.dybProtectedAtPowerUp);
}

// ---------------------------------------------------------------------------
// S25FS-S

namespace {
constexpr uint32_t kVolatileRegisters = 0x800000;
constexpr uint64_t kParameterSectors = 0x8000, kFirstSectorEnd = 0x40000;

SpansionChip::Settings S25fsSpansionSettings(const S25fsChip::Settings& s)
{
    SpansionChip::Settings base;
    base.dybProtectedAtPowerUp = s.dybProtectedAtPowerUp;
    return base;
}
}  // namespace

S25fsChip::S25fsChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale, Settings settings)
    : SpansionChip(std::move(record), std::move(profile), std::move(content), timeScale,
                   S25fsSpansionSettings(settings)),
      settings_(settings)
{
    ppb_.assign(size_t((size() + k4K - 1) / k4K), settings_.ppbProtected);
    for (uint8_t opcode : {0x16, 0x17, 0xB7, 0xB8}) undefine(opcode);
    define(0x65, std::move(Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                               std::fill(out.begin(), out.end(), registerAt(uint32_t(f.address)));
                           }, true)
                               .withAddress(A::ByMode)
                               .withDummy(8)));
    // A volatile register is written at once, a non-volatile one when the write's
    // busy time ends.
    define(0x71, std::move(Instruction::Taking(Keep(input_), [this](Frame& f) {
                               const uint32_t address = uint32_t(f.address);
                               const bool isVolatile = address >= kVolatileRegisters;
                               const uint32_t index = address - (isVolatile ? kVolatileRegisters : 0);
                               if (!writeEnabled() || !f.addressComplete() || f.dataCount != 1 ||
                                   index >= volatile_.size() || index == 1)
                                   return refuseFrame();
                               const uint8_t value = input_[0];
                               if (isVolatile) {
                                   writeRegister(address, value);
                                   return setWriteEnable(false);
                               }
                               startRegisterWrite([this, address, value] { writeRegister(address, value); });
                           }).withAddress(A::ByMode)));
    // Erases over the hybrid map: 4 KB sectors only at the bottom; a 256 KB erase
    // there takes the 224 KB rest of the first sector.
    auto erase = [this](bool parameter) {
        return Instruction::Acting([this, parameter](Frame& f) {
            const uint64_t a = arrayAddress(f);
            // Outside the parameter sectors a 4 KB erase is taken and does nothing.
            if (parameter && a >= kParameterSectors && writeEnabled() && f.addressComplete() && !f.extraBytes)
                return setWriteEnable(false);
            const auto [base, length] = parameter ? std::pair{a / k4K * k4K, k4K} : sectorOf(a);
            eraseRange(f, base, length, parameter ? this->profile().sectorErase : this->profile().blockErase);
        });
    };
    define(0x20, std::move(erase(true).withAddress(A::ByMode)));
    define(0x21, std::move(erase(true).withAddress(A::Four)));
    define(0xD8, std::move(erase(false).withAddress(A::ByMode)));
    define(0xDC, std::move(erase(false).withAddress(A::Four)));
    // PPB erase: every persistent bit cleared, refused while the PPB lock holds.
    define(0xE4, Alone([this] {
               if (!writeEnabled()) return refuseFrame();
               if (ppbLock_) return refuseWrite(true);
               acceptWrite();
               startRegisterWrite([this] { std::fill(ppb_.begin(), ppb_.end(), false); }, this->profile().sectorErase);
           }));
    // Password unlock: the right eight bytes free the PPB lock, others set P_ERR.
    define(0xE9, Instruction::Taking(Keep(input_), [this](Frame& f) {
               if (!settings_.password || f.dataCount != 8) return refuseFrame();
               if (!std::equal(settings_.password->begin(), settings_.password->end(), input_.begin()))
                   return refuseWrite(false);
               ppbLock_ = false;
           }));
    resetVolatileState();
}

uint8_t S25fsChip::registerAt(uint32_t address) const
{
    const bool isVolatile = address >= kVolatileRegisters;
    const uint32_t index = address - (isVolatile ? kVolatileRegisters : 0);
    if (index >= volatile_.size()) return 0xFF;
    if (index == 0) return isVolatile ? statusRegister1() : nonVolatile_[0];
    if (index == 2) return isVolatile ? configurationRegister() : nonVolatile_[2];
    return isVolatile ? volatile_[index] : nonVolatile_[index];
}

void S25fsChip::writeRegister(uint32_t address, uint8_t value)
{
    const bool isVolatile = address >= kVolatileRegisters;
    const uint32_t index = address - (isVolatile ? kVolatileRegisters : 0);
    if (index >= volatile_.size() || index == 1) return;
    if (index == 0) {
        if (!isVolatile) nonVolatile_[0] = value;
        return setStatusRegisters(Faulty(faults(), 0, SerialNorChip::statusRegister1(), value), configurationRegister());
    }
    if (index == 2) value = Faulty(faults(), 1, configurationRegister(), value);
    if (index == 3) value = Faulty(faults(), 2, volatile_[3], value);
    if (!isVolatile) nonVolatile_[index] = value;
    volatile_[index] = value;
    if (index == 2) setConfigurationRegister(value);
}

std::pair<uint64_t, uint64_t> S25fsChip::sectorOf(uint64_t address) const
{
    if (address < kFirstSectorEnd) return {kParameterSectors, kFirstSectorEnd - kParameterSectors};
    const uint64_t unit = profile().blockSize;
    return {address / unit * unit, unit};
}

bool S25fsChip::ppbProtected(uint64_t address) const { return ppb_[size_t(address % size() / k4K)]; }

bool S25fsChip::isProtected(uint64_t address, uint64_t length) const
{
    if (SpansionChip::isProtected(address, length)) return true;
    for (uint64_t a = address / k4K * k4K; a < address + length; a += k4K)
        if (ppbProtected(a)) return true;
    return false;
}

bool S25fsChip::refusesChipErase() const
{
    return SpansionChip::refusesChipErase() || std::find(ppb_.begin(), ppb_.end(), true) != ppb_.end();
}

void S25fsChip::resetVolatileState()
{
    SpansionChip::resetVolatileState();
    volatile_ = nonVolatile_;
    setConfigurationRegister(nonVolatile_[2]);
    ppbLock_ = settings_.password.has_value();
}

// ---------------------------------------------------------------------------
// Macronix with write-protect modes

namespace {
constexpr uint8_t kMxCrTb = 0x08;
}  // namespace

MacronixWpChip::MacronixWpChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                               double timeScale, Settings settings)
    : MacronixChip(std::move(record), std::move(profile), std::move(content), timeScale),
      settings_(settings),
      wpsel_(settings.wpsel)
{
    locks_.assign(size_t((size() + k4K - 1) / k4K), wpsel_);
    define(0x2B, Instruction::Answering(
                     [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), securityRegister()); },
                     true));
    // The lock bits are volatile: their instructions take effect at once. Each needs
    // write enable and a well-formed frame, or is refused with write enable kept.
    auto needsLatch = [this](std::function<void(Frame&)> action, bool addressed) {
        auto in = Instruction::Acting([this, action = std::move(action)](Frame& f) {
            if (!f.addressComplete() || f.extraBytes || !writeEnabled()) return refuseFrame();
            action(f);
            setWriteEnable(false);
        });
        if (addressed) in.withAddress(A::ByMode);
        return in;
    };
    // WPSEL: individual mode for good, a non-volatile bit written in the status
    // write time; every block locked from then on.
    define(0x68, Instruction::Acting([this](Frame& f) {
               if (f.extraBytes || !writeEnabled()) return refuseFrame();
               startRegisterWrite([this] {
                   if (!wpsel_) std::fill(locks_.begin(), locks_.end(), true);
                   wpsel_ = true;
               });
           }));
    auto setUnit = [this](uint64_t address, bool locked) {
        const uint64_t a = address % size();
        const bool small = a < k64K || a >= size() - std::min(size(), k64K);
        const uint64_t unit = small ? k4K : k64K;
        for (uint64_t b = a / unit * unit; b < a / unit * unit + unit && b < size(); b += k4K)
            locks_[size_t(b / k4K)] = locked;
    };
    define(0x36, needsLatch([this, setUnit](Frame& f) { if (wpsel_) setUnit(f.address, true); }, true));
    define(0x39, needsLatch([this, setUnit](Frame& f) { if (wpsel_) setUnit(f.address, false); }, true));
    define(0x7E, needsLatch([this](Frame&) { if (wpsel_) std::fill(locks_.begin(), locks_.end(), true); }, false));
    define(0x98, needsLatch([this](Frame&) { if (wpsel_) std::fill(locks_.begin(), locks_.end(), false); }, false));
    define(0x3C, std::move(Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                               std::fill(out.begin(), out.end(), uint8_t(blockLocked(f.address) ? 0xFF : 0x00));
                           }).withAddress(A::ByMode)));
    // Configuration register: read 0x15; written after status register 1.
    define(0x15, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
               for (size_t k = 0; k < out.size(); ++k) out[k] = cr_[size_t((f.dataCount + k) % settings_.configBytes)];
           }));
    define(0x01, Instruction::Taking(Keep(input_), [this](Frame& f) {
               const uint8_t sr1 = MacronixChip::statusRegister1();
               if (!writeEnabled() || f.dataCount == 0 || ((sr1 & kStatusLock) && !writeProtectPin()))
                   return refuseFrame();
               const uint8_t newSr1 = Faulty(faults(), 0, sr1, input_[0]);
               auto cr = cr_;
               if (f.dataCount >= 2) cr[0] = Faulty(faults(), 1, cr[0], KeepOtp(cr[0], input_[1], kMxCrTb));
               if (f.dataCount >= 3 && settings_.configBytes == 2) cr[1] = Faulty(faults(), 2, cr[1], input_[2]);
               startRegisterWrite([this, newSr1, cr] {
                   setStatusRegisters(newSr1, 0);
                   cr_ = cr;
               });
           }));
}

size_t MacronixWpChip::lockIndex(uint64_t address) const { return size_t(address % size() / k4K); }

bool MacronixWpChip::blockLocked(uint64_t address) const { return wpsel_ && locks_[lockIndex(address)]; }

size_t MacronixWpChip::lockedCount() const
{
    return wpsel_ ? size_t(std::count(locks_.begin(), locks_.end(), true)) : 0;
}

bool MacronixWpChip::isProtected(uint64_t address, uint64_t length) const
{
    // In individual mode the block-protect bits count for nothing.
    if (!wpsel_) return MacronixChip::isProtected(address, length);
    if (length == 0) return false;
    for (uint64_t a = address / k4K * k4K; a < address + length; a += k4K)
        if (blockLocked(a)) return true;
    return false;
}

bool MacronixWpChip::refusesChipErase() const
{
    if (!wpsel_) return MacronixChip::refusesChipErase();
    return lockedCount() != 0;
}

void MacronixWpChip::resetVolatileState()
{
    MacronixChip::resetVolatileState();
    // The lock bits are volatile: all locked again at power-up in individual mode.
    std::fill(locks_.begin(), locks_.end(), wpsel_);
}

}  // namespace kova::emu
