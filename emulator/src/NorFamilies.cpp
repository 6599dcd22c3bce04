/*
 * Describes families of serial NOR flash, plus an iCE65 configuration target, and builds chips
 * from those descriptions. A part or class name is first turned into a model name, which then
 * selects a factory; names not found here are mostly passed on to the protection families. A NOR
 * factory layers generic values, family defaults and the request's options into a profile, opens
 * the content and constructs the chip. The chip classes start from the instruction set of
 * SerialNorChip, then remove or replace opcodes and override protection or lookup where the family
 * differs. State such as sector locks, unlock progress and interface entry goes back to its
 * starting value in resetVolatileState.
 */
#include "kova/emu/NorFamilies.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>

#include "BenchValues.h"
#include "kova/emu/ContentStore.h"
#include "kova/emu/ProtectionFamilies.h"
#include "NorFamilyModels.h"

namespace kova::emu {

namespace {

using namespace std::chrono_literals;
using A = InstructionChip::Instruction::Address;
using Instruction = InstructionChip::Instruction;
using Frame = InstructionChip::Frame;

// ---------------------------------------------------------------------------
// Profiles

// Datasheet times (a typical time alone gets the usual maximum); a chip erase of
// 0 keeps the generic one (by size).
void Typical(NorProfile& p, BusyTime pageProgram, BusyTime sectorErase, BusyTime blockErase, BusyTime chipErase = {})
{
    p.pageProgram = pageProgram;
    p.sectorErase = sectorErase;
    p.blockErase = blockErase;
    if (chipErase.typical.count()) p.chipErase = chipErase;
}

// BP0..BP3 in bits 2-5 and the quad-enable bit 6, no second register.
void QuadInStatus1(NorProfile& p)
{
    p.quadEnable = NorProfile::QuadEnable::StatusRegister1Bit6;
    p.protectBits = 4;
    p.topBottomBit = false;
}

void Pm25lvProfile(NorProfile& p, const memory::memory_id&)
{
    QuadInStatus1(p);
    Typical(p, 700us, 70'000us, 500'000us);
}


// W25Q (W25Q128JV datasheet times).
void W25qProfile(NorProfile& p, const memory::memory_id& record)
{
    p.sectorProtectBit = true;
    p.complementProtectBit = true;
    p.statusRegister3 = true;
    p.qpi = {.enter = 0x38, .exit = 0xFF, .needsQuadEnable = true};
    // A 24-bit address reaches 0x1000000 bytes (16 MiB), so only larger parts get the register; a
    // part of exactly 16 MiB does not.
    p.extendedAddressRegister = record.ChipSizeInByte > 0x1000000;
}

// W25Q128JW (1.8 V): the W25Q register set; its third status register holds
// HOLD/RST (bit 7), the output drive strength DRV1:DRV0 (bits 6:5) and WPS (bit 2),
// all non-volatile, the drive strength shipped at 11b (25 %).
void W25q128jwProfile(NorProfile& p, const memory::memory_id& record)
{
    W25qProfile(p, record);
    // 0xE4 is 0x80 + 0x60 + 0x04, that is bits 7, 6:5 and 2; a shipped value of 0x60 sets just the
    // two drive strength bits. Both lines must follow W25qProfile, which sets up the rest of the
    // register set.
    p.statusRegister3Writable = 0xE4;
    p.statusRegister3Shipped = 0x60;
}

void At25fsProfile(NorProfile& p, const memory::memory_id&)
{
    SingleRegister(p, 3);
    Typical(p, 1'000us, 50'000us, 500'000us);
}

void At25fProfile(NorProfile& p, const memory::memory_id& record)
{
    // The protection unit set below is a quarter of the chip, so a part of 0x20000 bytes gets
    // 0x8000 and one doubling gives the upper half. The lower bound of 1 keeps the unit from
    // becoming zero on a tiny size.
    SingleRegister(p, 2);
    // BP1:BP0 = 01 the upper quarter, 10 the upper half, 11 all.
    p.protectUnit = std::max<uint64_t>(record.ChipSizeInByte / 4, 1);
    Typical(p, 2'500us, 1'100'000us, 1'100'000us, 2'200'000us);
}

void AtxpProfile(NorProfile& p, const memory::memory_id&)
{
    SingleRegister(p, 2);
    Typical(p, {1'500us, 5'000us}, {50'000us, 200'000us}, {400'000us, 950'000us});
    p.block32Erase = BusyTime(250'000us, 600'000us);
    // A program or erase of a protected sector resets WEL; the EPE bit stays clear
    // (it reports cells that failed, not a refusal).
    p.refusal.clearsWriteEnable = true;
}

void M45peProfile(NorProfile& p, const memory::memory_id&)
{
    SingleRegister(p, 2);
    Typical(p, 800us, 1'000'000us, 1'000'000us);
}

void Mx25l2026Profile(NorProfile& p, const memory::memory_id&)
{
    SingleRegister(p, 2);
    Typical(p, 1'400us, 60'000us, 700'000us, 2'000'000us);
}

void McfProfile(NorProfile& p, const memory::memory_id&)
{
    SingleRegister(p, 2);
    Typical(p, 1'000us, 20'000us, 20'000us, 200'000us);
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

std::optional<NorProfile> NorProfileOf(const ChipBuildRequest& request, void (*defaults)(NorProfile&, const memory::memory_id&),
                                       std::initializer_list<std::string_view> own, BenchError& error)
{
    // Later layers win: the family defaults overwrite the generic values, and the request's
    // options overwrite both.
    NorProfile profile = GenericNorProfile(request.record);
    defaults(profile, request.record);
    for (const auto& option : request.options) {
        // Keys listed in own belong to the calling builder, which has to parse them itself; here
        // they are passed over without a check.
        if (std::find(own.begin(), own.end(), option.key) != own.end()) continue;
        // The first option that cannot be applied ends the build. The empty result tells the
        // caller to stop, with error handed on for the details.
        if (!ApplyNorOption(profile, option, error)) return std::nullopt;
    }
    return profile;
}

void SingleRegister(NorProfile& p, uint8_t protectBits)
{
    p.quadEnable = NorProfile::QuadEnable::None;
    p.multiIoId = false;
    p.protectBits = protectBits;
    p.topBottomBit = false;
}

void MacronixProfile(NorProfile& p, const memory::memory_id& record)
{
    // Sets the quad-enable and protection fields first; the lines below add what is particular to
    // Macronix. Builders for related chips call this function and then override single fields.
    QuadInStatus1(p);
    p.continuousRead = NorProfile::ContinuousRead::Macronix;
    p.qpi = {.enter = 0x35, .exit = 0xF5, .needsQuadEnable = false};
    p.extendedAddressRegister = record.ChipSizeInByte > 0x1000000;
    Typical(p, {1'400us, 5'000us}, {60'000us, 300'000us}, {700'000us, 2'000'000us});
    // A refused program or erase keeps WEL and sets P_FAIL (bit 5) or E_FAIL (bit 6)
    // of the security register (RDSCUR 0x2B).
    p.refusal = {.clearsWriteEnable = false, .errorRegister = 0x2B, .programFailBit = 0x20, .eraseFailBit = 0x40};
}

namespace {

std::unique_ptr<MemoryChip> BuildAtxp(const ChipBuildRequest& request, BenchError& error)
{
    AtxpChip::Settings settings;
    for (const auto& option : request.options) {
        // Maps the key to the setting it controls. A null target means the option is not one of
        // these two, so it is left for NorProfileOf.
        bool* target = option.key == "power_up_protected" ? &settings.powerUpProtected
                     : option.key == "chip_erase"         ? &settings.chipErase
                                                          : nullptr;
        if (!target) continue;
        auto value = bench::ParseBool(option.value);
        if (!value) {
            error = BenchError{option.line, option.key + ": expected yes or no"};
            return nullptr;
        }
        *target = *value;
    }
    // The names given here must match the keys handled in the loop above, or an option would be
    // either applied twice or dropped.
    auto profile = NorProfileOf(request, AtxpProfile, {"power_up_protected", "chip_erase"}, error);
    auto content = profile ? OpenChipContent(request, error) : nullptr;
    if (!content) return nullptr;
    return std::make_unique<AtxpChip>(request.record, std::move(*profile), std::move(content), request.timeScale,
                                      settings);
}

std::unique_ptr<MemoryChip> BuildIce65(const ChipBuildRequest& request, BenchError& error)
{
    // The error points at the first option given, and the check comes before any content is
    // opened.
    if (!request.options.empty()) {
        error = BenchError{request.options.front().line, "an iCE65 target has no settings"};
        return nullptr;
    }
    auto content = OpenChipContent(request, error);
    if (!content) return nullptr;
    return std::make_unique<Ice65Target>(request.record, std::move(content));
}

const std::map<std::string, ChipModelFactory>& FamilyModels()
{
    // Built on the first call and kept for the life of the program, so the reference returned
    // stays valid. Models that need settings of their own name a builder function; the others go
    // through NorFamily with a profile function.
    static const std::map<std::string, ChipModelFactory> models = {
        {"pm25lv", NorFamily<SerialNorChip>(Pm25lvProfile)},
        {"mx25l", NorFamily<MacronixChip>(MacronixProfile)},
        {"w25q", NorFamily<SerialNorChip>(W25qProfile)},
        {"w25q128jw", NorFamily<SerialNorChip>(W25q128jwProfile)},
        {"at25fs", NorFamily<SerialNorChip>(At25fsProfile)},
        {"at25f", NorFamily<At25fChip>(At25fProfile)},
        {"atxp", BuildAtxp},
        {"m45pe", NorFamily<M45peChip>(M45peProfile)},
        {"mx25l2026", NorFamily<Mx25l2026Chip>(Mx25l2026Profile)},
        {"mcf", NorFamily<McfTarget>(McfProfile)},
        {"ice65", BuildIce65},
    };
    return models;
}


}  // namespace

// An instruction of one byte alone (no address, no data) acting when chip select
// is released.
InstructionChip::Instruction Alone(std::function<void()> action)
{
    // A frame that carries extra bytes does nothing at all; it is passed over here rather than
    // refused.
    return InstructionChip::Instruction::Acting([action = std::move(action)](Frame& f) {
        if (f.extraBytes == 0) action();
    });
}

// Gathers the four protection bits, which are not adjacent: bits 4:2 become the low three and bit
// 6 becomes the top one. For sr1 = 0x44 the first part gives 1 and the second 8, so the result is
// 9.
unsigned MicronBlockProtect(uint8_t sr1) { return unsigned(((sr1 >> 2) & 0x07) | ((sr1 >> 3) & 0x08)); }

// Returns the protected bytes as a start and an exclusive end, with {0, 0} for none. The length
// doubles with each step of the code and is capped at the chip size; code 15 means the whole chip.
// With sr1 = 0x0C, a unit of 0x10000 and a size of 0x1000000, the code is 3 and the length
// 0x40000, giving {0xFC0000, 0x1000000}. Setting bit 5 as well (0x2C) moves the range to the
// bottom, {0, 0x40000}.
std::pair<uint64_t, uint64_t> MicronProtectedRange(uint8_t sr1, uint64_t size, uint64_t unit)
{
    const unsigned bp = MicronBlockProtect(sr1);
    if (bp == 0) return {0, 0};
    const uint64_t length = bp >= 15 ? size : std::min<uint64_t>(size, unit << (bp - 1));
    return (sr1 & 0x20) ? std::pair<uint64_t, uint64_t>{0, length} : std::pair<uint64_t, uint64_t>{size - length, size};
}

std::string FamilyModelOfPart(const std::u16string& typeName)
{
    static const std::pair<std::u16string_view, const char*> parts[] = {{u"W25Q128JW", "w25q128jw"}};
    // Matches anywhere in the type name, so prefixes and package suffixes do not matter. The first
    // hit wins, so a name contained in another would have to come after it. An empty result means
    // that no part matched.
    for (const auto& [name, model] : parts)
        if (typeName.find(name) != std::u16string::npos) return model;
    return {};
}

ChipModelFactory FamilyChipModel(const std::string& model)
{
    const auto& models = FamilyModels();
    auto it = models.find(model);
    // A model unknown here is looked up among the protection families, so this table takes
    // precedence for a name present in both.
    return it == models.end() ? ProtectionFamilyChipModel(model) : it->second;
}

std::string FamilyModelOfClass(const std::u16string& chipClass)
{
    static const std::pair<std::u16string_view, const char*> classes[] = {
        {u"pm25lvxxx", "pm25lv"}, {u"pm25wxxx", "pm25lv"}, {u"mx25lxxx_pp32", "mx25l"},
        {u"at25fsxxx", "at25fs"}, {u"at25fxxx", "at25f"},  {u"atxpxxx", "atxp"},
        {u"m45pexx", "m45pe"},    {u"mx25l2026", "mx25l2026"}, {u"mcf", "mcf"},
        {u"ice65", "ice65"},
    };
    std::u16string lower(chipClass);
    // Lowers only the letters A to Z, which keeps the result independent of the locale. The table
    // entries must therefore be written in lower case, as the comparison below is exact.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; });
    for (const auto& [name, model] : classes)
        if (lower == name) return model;
    return ProtectionFamilyModelOfClass(lower);
}

// ---------------------------------------------------------------------------
// Macronix: 4PP (0x38, address and data on four lines) instead of 0x32.

MacronixChip::MacronixChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                           double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    // The base constructor has already filled the instruction table, so these lines edit it; the
    // same holds for the other chip constructors below.
    undefine(0x32);
    define(0x38, programInstruction(0x38));
}

// ---------------------------------------------------------------------------
// AT25F

At25fChip::At25fChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    // Read 0x03 and page program 0x02 only; its own ID, sector and chip erase.
    for (uint8_t opcode : {0x0B, 0x3B, 0xBB, 0x6B, 0xEB, 0x9F, 0x90, 0xAB, 0xB9, 0x66, 0x99, 0x20, 0xD8, 0xC7, 0x60, 0x32})
        undefine(opcode);
    define(0x15, Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
               // The two ID bytes repeat for as long as the host reads. Adding f.dataCount keeps
               // the order across calls: if 3 bytes have gone out, the next one is rdid[1].
               for (size_t k = 0; k < out.size(); ++k) out[k] = this->profile().rdid[(f.dataCount + k) % 2];
           }));
    // Sector and chip erase move to 0x52 and 0x62, because the usual erase opcodes were removed
    // above.
    define(0x52, eraseInstruction(this->profile().sectorSize, this->profile().sectorErase));
    define(0x62, chipEraseInstruction());
}

// ---------------------------------------------------------------------------
// ATXP (AT25DF / AT26DF)

namespace {
constexpr uint64_t kAtxpSector = 0x10000;
// The sector state sits in status bits 3:2, where 01 means some sectors are protected and 11 means
// all of them.
constexpr uint8_t kSwpSome = 0x04, kSwpAll = 0x0C, kWpp = 0x10, kSprl = 0x80;

// Parts whose protection sectors are not all 64 KB: the sizes of the top 64 KB.
struct AtxpSectorMap {
    uint32_t id;
    // Sizes in ascending address order. They should add up to 0x10000, as the entry below does:
    // 0x8000 + 0x2000 + 0x2000 + 0x4000.
    std::vector<uint64_t> top;
};
const AtxpSectorMap kAtxpSectorMaps[] = {
    {0x1F4401, {0x8000, 0x2000, 0x2000, 0x4000}},  // AT25DF041A: 7 x 64 KB, 32, 8, 8, 16 KB
};
}  // namespace

AtxpChip::AtxpChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                   double timeScale, Settings settings)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale), settings_(settings)
{
    const std::vector<uint64_t>* top = nullptr;
    for (const auto& map : kAtxpSectorMaps)
        if (map.id == this->record().UniqueID) top = &map.top;
    // Sectors are uniform up to this address, and the special map, if there is one, fills the last
    // 64 KB. For a mapped part of 0x80000 bytes this is 0x70000: seven uniform sectors, then
    // starts at 0x70000, 0x78000, 0x7A000 and 0x7C000, eleven in all.
    const uint64_t uniformEnd = top && size() >= kAtxpSector ? size() - kAtxpSector : size();
    for (uint64_t start = 0; start < uniformEnd; start += kAtxpSector) sectorStarts_.push_back(start);
    if (top && size() >= kAtxpSector)
        for (uint64_t start = uniformEnd; uint64_t length : *top) {
            sectorStarts_.push_back(start);
            start += length;
        }
    // Runs after the starts are complete, since both lists share one index: sectors_[i] is the
    // lock of the sector that begins at sectorStarts_[i].
    sectors_.assign(sectorStarts_.size(), settings_.powerUpProtected);
    defineProtection();
    if (!settings_.chipErase) {
        undefine(0x60);
        undefine(0xC7);
    }
}

size_t AtxpChip::sectorOf(uint64_t address) const
{
    // Finds the first start beyond the address and steps back one. On the part with eleven
    // sectors, 0x79000 stops at 0x7A000 (index 9) and gives 8. Stepping back cannot go below zero
    // because the first start is 0, and the list must stay sorted for the search to work.
    const auto after = std::upper_bound(sectorStarts_.begin(), sectorStarts_.end(), address % size());
    return size_t(after - sectorStarts_.begin()) - 1;
}

bool AtxpChip::sectorProtected(uint64_t address) const { return sectors_[sectorOf(address)]; }

bool AtxpChip::isProtected(uint64_t address, uint64_t length) const
{
    // Without this return, a zero length at address 0 would make the last address below wrap
    // around.
    if (length == 0) return false;
    for (size_t s = sectorOf(address), last = sectorOf(address + length - 1); s <= last; ++s)
        if (sectors_[s]) return true;
    return false;
}

bool AtxpChip::refusesChipErase() const { return std::find(sectors_.begin(), sectors_.end(), true) != sectors_.end(); }

uint8_t AtxpChip::statusRegister1() const
{
    // The summary in the status register is counted afresh on each read, so it cannot drift from
    // the sector locks.
    const auto protectedCount = size_t(std::count(sectors_.begin(), sectors_.end(), true));
    const uint8_t swp = protectedCount == 0 ? 0 : protectedCount == sectors_.size() ? kSwpAll : kSwpSome;
    // Only the two lowest bits come from the base class; its block protection bits are replaced by
    // the sector summary. With 2 of 11 sectors protected, WP# high and SPRL clear, the upper part
    // reads 0x04 | 0x10 = 0x14.
    return uint8_t((SerialNorChip::statusRegister1() & 0x03) | swp | (writeProtectPin() ? kWpp : 0) |
                   (sprl_ ? kSprl : 0));
}

void AtxpChip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    // The sector protection registers and SPRL are volatile.
    std::fill(sectors_.begin(), sectors_.end(), settings_.powerUpProtected);
    sprl_ = false;
}

void AtxpChip::protectAll(bool on) { std::fill(sectors_.begin(), sectors_.end(), on); }

void AtxpChip::defineProtection()
{
    // Status write: SPRL in bit 7; with SPRL clear before the write, bits 5..2 all
    // set protect every sector and all clear unprotect every sector. SPRL changes
    // only while WP# is high.
    define(0x01, Instruction::TakingByte([this](Frame& f) {
               const uint8_t value = uint8_t(f.scratch);
               // With SPRL set and WP# low the status register itself is locked, so not even SPRL
               // can be cleared until the pin goes high.
               if (!writeEnabled() || f.dataCount == 0 || (sprl_ && !writeProtectPin())) return refuseFrame();
               // The old SPRL is captured before the write starts, so one write can protect the
               // sectors and lock them: 0xBC with SPRL clear protects all, then sets SPRL. Values
               // with only some of bits 5..2 set, such as 0x04, leave the sectors alone.
               startRegisterWrite([this, value, locked = sprl_] {
                   if (!locked && (value & 0x3C) == 0x3C) protectAll(true);
                   if (!locked && (value & 0x3C) == 0) protectAll(false);
                   if (writeProtectPin()) sprl_ = (value & kSprl) != 0;
               });
           }));
    auto sectorCommand = [this](bool protect) {
        return std::move(Instruction::Acting([this, protect](Frame& f) {
                             // SPRL blocks these two commands whatever the level of WP#; the pin
                             // matters only for changing SPRL itself.
                             if (!f.addressComplete() || f.extraBytes || !writeEnabled() || sprl_)
                                 return refuseFrame();
                             // Takes effect at once, with no busy time, and covers the whole
                             // sector that holds the address. Write enable is used up, so each
                             // sector needs its own.
                             sectors_[sectorOf(f.address)] = protect;
                             setWriteEnable(false);
                         }).withAddress(A::ByMode));
    };
    define(0x36, sectorCommand(true));
    define(0x39, sectorCommand(false));
    define(0x3C, std::move(Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
                               std::fill(out.begin(), out.end(), uint8_t(sectorProtected(f.address) ? 0xFF : 0x00));
                           }).withAddress(A::ByMode)));
}

// ---------------------------------------------------------------------------
// M45PE

M45peChip::M45peChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    // Status holds WIP and WEL only; the W pin, not the status, protects.
    for (uint8_t opcode : {0x01, 0x20, 0x52, 0xC7, 0x60, 0x32, 0x66, 0x99}) undefine(opcode);
    // Erases a single 256-byte page, with a typical time of its own instead of the profile's
    // sector time.
    define(0xDB, eraseInstruction(256, 10'000us));
    definePageWrite();
}

void M45peChip::definePageWrite()
{
    // Page write: the bytes sent replace those of the page (erase and program in
    // one); the other bytes of the page keep their values.
    constexpr uint32_t page = 256;
    // The page buffer and its marks belong to the chip and outlive a frame: input fills them,
    // complete checks the frame, and the busy work copies them into the array.
    page_.assign(page, 0xFF);
    sent_.assign(page, false);
    Instruction in;
    in.withAddress(A::ByMode);
    in.input = [this](Frame& f, std::span<const uint8_t> data) {
        // Clears the marks at the first data byte; otherwise bytes sent in an earlier frame would
        // be written again.
        if (f.dataCount == 0) std::fill(sent_.begin(), sent_.end(), false);
        for (size_t k = 0; k < data.size(); ++k) {
            // Data past the end of the page wraps to its start: four bytes sent to 0x1FE land at
            // offsets 0xFE, 0xFF, 0x00 and 0x01. If more than 256 bytes arrive, the later ones
            // replace the earlier.
            const size_t at = size_t((f.address + f.dataCount + k) % page);
            page_[at] = data[k];
            sent_[at] = true;
        }
    };
    in.complete = [this](Frame& f) {
        if (!writeEnabled()) return refuseFrame();
        // A frame without data has to stop here, because input never ran for it and the marks
        // still describe an earlier frame.
        if (!f.addressComplete() || f.dataCount == 0) return refuseWrite(false);
        // Rounds down to the page, so 0x1FE gives 0x100 and an end of 0x200. The end is held to
        // the chip size in case the last page is short.
        const uint64_t base = f.address % size() / page * page;
        const uint64_t end = std::min<uint64_t>(base + page, size());
        startBusy(BusyTime(11'000us, 25'000us), Work{[this, base, end] {
                                                        auto cells = array();
                                                        // Only marked bytes are copied, and they replace the
                                                        // old value outright, so bits can go from 0 to 1
                                                        // without a separate erase.
                                                        for (uint64_t a = base; a < end; ++a)
                                                            if (sent_[a - base]) cells[a] = page_[a - base];
                                                        setWriteEnable(false);
                                                    },
                                                    base, end});
    };
    define(0x0A, std::move(in));
}

// ---------------------------------------------------------------------------
// MX25L2026

namespace {
constexpr std::array<uint8_t, 4> kMx25l2026Unlock = {0xC3, 0xA5, 0xC3, 0xA5};
}

Mx25l2026Chip::Mx25l2026Chip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                             double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    auto step = [this](uint8_t opcode) {
        return Alone([this, opcode] {
            // A byte that does not fit drops the progress to zero and is not itself taken as a new
            // first byte: after C3 C3 the whole sequence has to start again.
            unlockStep_ = kMx25l2026Unlock[unlockStep_] == opcode ? unlockStep_ + 1 : 0;
            if (unlockStep_ == kMx25l2026Unlock.size()) {
                locked_ = false;
                // Starting over keeps the index inside the four-byte sequence when another unlock
                // byte follows.
                unlockStep_ = 0;
            }
        });
    };
    define(0xC3, step(0xC3));
    define(0xA5, step(0xA5));
}

const InstructionChip::Instruction* Mx25l2026Chip::findInstruction(uint8_t opcode, Lanes lanes)
{
    // The sequence counts only when nothing else comes between its bytes.
    if (opcode != 0xC3 && opcode != 0xA5) unlockStep_ = 0;
    return SerialNorChip::findInstruction(opcode, lanes);
}

void Mx25l2026Chip::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    // The chip starts locked and locks again on each reset, so the sequence has to be repeated
    // before programming or erasing.
    locked_ = true;
    unlockStep_ = 0;
}

bool Mx25l2026Chip::isProtected(uint64_t address, uint64_t length) const
{
    // While locked, every range counts as protected; the status register bits decide only after
    // the unlock.
    return locked_ || SerialNorChip::isProtected(address, length);
}

bool Mx25l2026Chip::refusesChipErase() const { return locked_ || SerialNorChip::refusesChipErase(); }

// ---------------------------------------------------------------------------
// MCF behind its VuRodu interface

namespace {
constexpr unsigned kVuRoduPinsFirst = 0x608, kVuRoduPinsThen = 0x609;
}

McfTarget::McfTarget(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                     double timeScale)
    : SerialNorChip(std::move(record), std::move(profile), std::move(content), timeScale)
{
    // The status write sets the interface's clock divider.
    define(0x01, Instruction::TakingByte([this](Frame& f) {
               if (!writeEnabled() || f.dataCount == 0) return refuseFrame();
               // This replaces the base class's status write, so the value goes into the divider
               // and not into protection bits. It takes effect at once, without busy time.
               divider_ = uint8_t(f.scratch);
               setWriteEnable(false);
           }));
}

void McfTarget::setIoPins(unsigned pattern)
{
    // Entry needs the two patterns in direct succession with the power on. Since lastPins_ is
    // updated on each call, a different pattern between them cancels the attempt.
    if (isPowered() && lastPins_ == kVuRoduPinsFirst && pattern == kVuRoduPinsThen) entered_ = true;
    lastPins_ = pattern;
}

const InstructionChip::Instruction* McfTarget::findInstruction(uint8_t opcode, Lanes lanes)
{
    // Until entry no opcode is known, so the target answers no instruction, not even an ID read.
    return entered_ ? SerialNorChip::findInstruction(opcode, lanes) : nullptr;
}

void McfTarget::resetVolatileState()
{
    SerialNorChip::resetVolatileState();
    entered_ = false;
    // Clearing the last pattern makes a new entry start from the first one; the second alone is
    // not enough after a reset.
    lastPins_ = 0;
    divider_ = 0;
}

// ---------------------------------------------------------------------------
// iCE65 slave SPI configuration

Ice65Target::Ice65Target(memory::memory_id record, std::unique_ptr<ContentStore> content)
    : MemoryChip(std::move(record), std::move(content))
{
}

void Ice65Target::setSupply(uint32_t vccMillivolts)
{
    // Both limits are included, so 1140 mV and 3600 mV count as powered.
    const bool powered = vccMillivolts >= 1140 && vccMillivolts <= 3600;
    // Only crossing the limits matters: a change from 3300 to 1800 mV keeps a loaded
    // configuration, while a drop to 0 loses it.
    if (powered == powered_) return;
    powered_ = powered;
    // Power-up starts a configuration; power-down loses it.
    awaiting_ = powered;
    recording_ = false;
    configured_ = false;
}

void Ice65Target::configurationReset()
{
    // A reset without power is ignored. With power it asks for a new configuration, while the
    // bytes of the last one stay in the content until they are overwritten.
    if (!powered_) return;
    awaiting_ = true;
    configured_ = false;
}

void Ice65Target::select()
{
    // Only the first selection after power-up or a reset records. Once a load has ended, later
    // frames are ignored until one of those happens again.
    recording_ = powered_ && awaiting_;
    if (recording_) received_ = 0;
}

void Ice65Target::write(std::span<const uint8_t> bytes, Lanes)
{
    if (!recording_) return;
    auto memory = content();
    // The count keeps running past the end of the content while the index wraps: with 4 bytes of
    // content, the fifth byte overwrites index 0 and the count is 5.
    for (uint8_t b : bytes) memory[size_t(received_++ % memory.size())] = b;
}

void Ice65Target::deselect()
{
    if (!recording_) return;
    recording_ = false;
    // Releasing chip select ends the load, so the whole configuration has to arrive in a single
    // selection, though it may be split over several writes.
    awaiting_ = false;
    configured_ = true;
    // Holds the number of bytes received, which can exceed the content size if the data wrapped.
    configurationLength_ = received_;
}

void Ice65Target::read(std::span<uint8_t> bytes, Lanes)
{
    // The configuration interface drives nothing back.
    std::fill(bytes.begin(), bytes.end(), uint8_t(0xFF));
}

}  // namespace kova::emu
