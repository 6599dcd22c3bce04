/*
 * Emulates a SPI NAND flash chip whose data passes through a page cache, one for each die. The
 * host loads the cache and then has programExecute merge it into the array, or has pageRead fill
 * it and then reads it out; blockErase works on the array directly. These three act on the
 * selected die, take a row number and report through the feature registers, where the lock,
 * configuration and status bits live. GenericNandProfile derives the geometry from a device
 * record, and BuildSpiNand adjusts it with the bench settings before the chip is made, since the
 * constructor copies the power-up values.
 */
#include "kova/emu/SpiNandChip.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "BenchValues.h"
#include "NorFamilyModels.h"
#include "kova/emu/ChipModels.h"
#include "kova/emu/ContentStore.h"
#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

namespace {

using A = InstructionChip::Instruction::Address;

constexpr uint8_t kDieSelectCommand = 0xC2;
// Block-lock register: BP3..BP0 (bits 6 to 3), TB (bit 2), BRWD (bit 7).
constexpr uint8_t kLockBpShift = 3;
constexpr uint8_t kLockTb = 0x04;
constexpr uint8_t kLockBrwd = 0x80;
// Leaves out bit 0, so it reads back as 0 whatever is written.
constexpr uint8_t kLockWritable = 0xFE;

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// Returns false for callers that report a bool; BuildSpiNand drops that with the comma operator
// and returns nullptr in the same statement.
bool Fail(BenchError& error, int line, std::string message)
{
    error = BenchError{line, std::move(message)};
    return false;
}

// "3, 9, 120": block numbers.
std::optional<std::vector<uint32_t>> ParseBlocks(const std::string& text)
{
    std::vector<uint32_t> blocks;
    size_t at = 0;
    // The last item has no comma, so find() is capped at the text's length and the next start lies
    // beyond it, which ends the loop. Empty items are skipped: "3,,9" gives 3 and 9, and an empty
    // text gives an empty list rather than an error.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = bench::Trim(std::string_view(text).substr(at, comma - at));
        if (!item.empty()) {
            auto n = bench::ParseNumber(item);
            if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
            blocks.push_back(uint32_t(*n));
        }
        at = comma + 1;
    }
    return blocks;
}

// Bench settings of a SPI NAND chip: bad_blocks (factory marks written when the
// chip is built), failing_blocks (grown bad blocks), locked (yes: all blocks locked
// at power-on, as the parts are; no: none), ecc_bits, continuous_read (yes: the
// MT29F4G/8G parts power up reading continuously, as their continuous-read ordering
// codes do; only parts with continuous-read bits take it).
std::unique_ptr<MemoryChip> BuildSpiNand(const ChipBuildRequest& request, BenchError& error)
{
    NandProfile profile = GenericNandProfile(request.record);
    std::vector<uint32_t> marked, failing;
    for (const auto& o : request.options) {
        if (o.key == "bad_blocks" || o.key == "failing_blocks") {
            // A setting given twice replaces the earlier list; it does not add to it.
            auto blocks = ParseBlocks(o.value);
            if (!blocks) return Fail(error, o.line, o.key + ": block numbers separated by commas"), nullptr;
            (o.key == "bad_blocks" ? marked : failing) = *blocks;
        } else if (o.key == "locked") {
            auto v = bench::ParseBool(o.value);
            if (!v) return Fail(error, o.line, "locked: expected yes or no"), nullptr;
            // 0x7C is all four BP bits (0x78) plus TB (0x04). BP is then 15, which isLocked treats
            // as every block of the die.
            profile.lockAtPowerUp = *v ? 0x7C : 0x00;
        } else if (o.key == "continuous_read") {
            auto v = bench::ParseBool(o.value);
            if (!v) return Fail(error, o.line, "continuous_read: expected yes or no"), nullptr;
            if (!profile.continuousReadBits)
                return Fail(error, o.line, "continuous_read: the part has no continuous-read bits"), nullptr;
            profile.configAtPowerUp = uint8_t(*v ? profile.configAtPowerUp | profile.continuousReadBits
                                                 : profile.configAtPowerUp & ~profile.continuousReadBits);
        } else if (o.key == "ecc_bits") {
            auto v = bench::ParseNumber(o.value);
            if (!v || *v > 64) return Fail(error, o.line, "ecc_bits: 0 to 64"), nullptr;
            profile.eccBits = uint32_t(*v);
        } else {
            return Fail(error, o.line, "unknown setting '" + o.key + "' for a SPI NAND chip"), nullptr;
        }
    }
    auto content = OpenChipContent(request, error);
    if (!content) return nullptr;
    // The profile must be final here: the constructor copies the lock and configuration values
    // into each die. The bad-block marks follow, because they are written into the content the
    // chip now owns.
    auto chip = std::make_unique<SpiNandChip>(request.record, std::move(profile), std::move(content), request.timeScale);
    for (uint32_t block : marked) chip->markFactoryBad(block);
    for (uint32_t block : failing) chip->failBlock(block);
    return chip;
}

// The initialiser registers the model during static initialisation; the variable exists just to
// make that call happen.
[[maybe_unused]] const bool g_registered = [] {
    RegisterChipModel("spi-nand", BuildSpiNand);
    return true;
}();

}  // namespace

// Fields that are zero in the record mostly leave the defaults of NandProfile alone. The part
// number then switches on traits the record has no field for, such as stacked dies and the quad
// and continuous-read bits.
NandProfile GenericNandProfile(const memory::memory_id& record)
{
    NandProfile p;
    const unsigned idBytes = record.IDNumber >= 1 && record.IDNumber <= 4 ? record.IDNumber : 2;
    for (unsigned k = idBytes; k-- > 0;) p.id.push_back(uint8_t(record.UniqueID >> (8 * k)));
    // A record whose ID command sends no dummy byte: the ID follows the opcode at once.
    p.idDummyByte = record.IDCmdNumber >= 2;
    std::tie(p.minMillivolts, p.maxMillivolts) = SupplyRangeOfVoltageText(record.Voltage);
    if (record.PageSizeInByte) p.pageSize = record.PageSizeInByte;
    p.spareSize = record.SpareSizeInByte;
    // For example, 131072 bytes per block and 2048 per page give 64 pages. The test also keeps a
    // zero page size out of the division.
    if (record.PageSizeInByte && record.BlockSizeInByte >= record.PageSizeInByte)
        p.pagesPerBlock = record.BlockSizeInByte / record.PageSizeInByte;
    // Counts the spare bytes too, because the chip size is divided by it below: (2048 + 64) * 64 =
    // 135168 bytes, so a chip size of 138412032 gives 1024 blocks on a single die. The die count
    // must be settled before that division.
    const uint64_t rawBlock = uint64_t(p.pageSize + p.spareSize) * p.pagesPerBlock;
    // Stacked parts of two dies behind one chip select.
    if (Contains(record.TypeName, u"MT29F8G")) p.dies = 2;
    if (Contains(record.TypeName, u"W25M02G")) {
        p.dies = 2;
        p.dieSelect = NandProfile::DieSelect::Command;
    }
    // Winbond W25N (and the W25M dies): WP-E gates quad; ...IT parts start in
    // continuous read (BUF clear), the others in buffer read.
    const bool winbond = record.TypeName.starts_with(u"W25N") || record.TypeName.starts_with(u"W25M");
    if (winbond) {
        p.writeProtectEnableBlocksQuad = true;
        const bool continuousAtPowerUp = record.TypeName.ends_with(u"IT");
        p.configAtPowerUp = continuousAtPowerUp ? 0x10 : 0x18;
        p.continuousWhileBufferClear = continuousAtPowerUp;
    }
    // With this set, quadAllowed wants configuration bit 0 on before it takes a quad read or load.
    if (record.TypeName.starts_with(u"GD5F") || record.TypeName.starts_with(u"UC25N")) p.quadEnableBit = 0x01;
    // The larger Micron parts read continuously while CFG bits 0-1 are set.
    if (Contains(record.TypeName, u"MT29F4G") || Contains(record.TypeName, u"MT29F8G")) p.continuousReadBits = 0x03;
    p.blocksPerDie = uint32_t(rawBlock ? record.ChipSizeInByte / rawBlock / p.dies : 0);
    if (record.DefaultErrorBits) p.eccBits = record.DefaultErrorBits;
    if (record.DefaultDataUnitSize) p.eccUnit = record.DefaultDataUnitSize;
    // Without a column in the record, the mark is the first spare byte, right after the main area.
    p.badBlockMarkColumn = record.BBMark ? record.BBMark : p.pageSize;
    if (record.ECCParityGroup == 1 || record.ECCParityGroup == 4) {
        // The offsets are packed one to a byte, lowest first: 0x30201008 with four groups gives
        // 0x08, 0x10, 0x20 and 0x30. They count from the start of the spare area.
        for (uint32_t g = 0; g < record.ECCParityGroup; ++g) p.parityOffsets.push_back((record.ECCProtectStartAddr >> (8 * g)) & 0xFF);
        p.parityLength = record.ECCProtectLength;
    }
    return p;
}

SpiNandChip::SpiNandChip(memory::memory_id record, NandProfile profile, std::unique_ptr<ContentStore> content,
                         double timeScale)
    : InstructionChip(std::move(record), std::move(content), profile.minMillivolts, profile.maxMillivolts, timeScale),
      profile_(std::move(profile))
{
    // These values are divisors later on, so zeros are replaced first; the block count below also
    // depends on them through rawBlockSize(). dies_ must have its size before the reset fills each
    // die.
    if (profile_.pagesPerBlock == 0) profile_.pagesPerBlock = 64;
    if (profile_.dies == 0) profile_.dies = 1;
    if (profile_.eccUnit == 0) profile_.eccUnit = 512;
    if (profile_.id.empty()) profile_.id.push_back(0xFF);
    // A record larger than its content would address bytes that do not exist.
    profile_.blocksPerDie = uint32_t(std::min<uint64_t>(profile_.blocksPerDie, size() / std::max<uint64_t>(rawBlockSize(), 1) / profile_.dies));
    dies_.resize(profile_.dies);
    defineInstructions();
    resetVolatileState();
}

// Pages lie one after another with their spare bytes, and block numbers run on across the dies.
// With 2112-byte raw pages and 64 pages per block, block 1, page 0, column 2048 is at 135168 +
// 2048 = 137216. Nothing is checked here; the callers compare the result with the content size.
uint64_t SpiNandChip::pageAddress(uint32_t block, uint32_t page, uint32_t column) const
{
    return uint64_t(block) * rawBlockSize() + uint64_t(page) * rawPageSize() + column;
}

// A row beyond the die wraps round within it, and the selected die then adds its offset, so the
// host sends the same row numbers for each die. The max() avoids a division by zero when the die
// has no blocks.
uint64_t SpiNandChip::rowAddress(uint32_t row) const
{
    const uint32_t local = row % std::max(pagesPerDie(), 1u);
    return uint64_t(die_) * profile_.blocksPerDie * rawBlockSize() + uint64_t(local) * rawPageSize();
}

// Gives each die a cache of exactly one raw page, a size that pageRead and programExecute rely on.
// The lock and configuration registers go back to their power-up values and die 0 is selected.
void SpiNandChip::resetVolatileState()
{
    for (Die& d : dies_) {
        d = Die{};
        d.cache.assign(rawPageSize(), 0xFF);
        d.lock = profile_.lockAtPowerUp;
        d.config = profile_.configAtPowerUp;
    }
    die_ = 0;
}

uint8_t SpiNandChip::feature(uint8_t address, unsigned dieIndex) const
{
    if (dieIndex >= dies_.size()) return 0xFF;
    const Die& d = dies_[dieIndex];
    switch (address) {
    case kFeatureLock: return d.lock;
    case kFeatureConfig: return d.config;
    case kFeatureStatus:
        // The busy state belongs to the chip as a whole, so it is shown only for the selected die;
        // the other bits are kept per die.
        return uint8_t((settledBusy() && dieIndex == die_ ? wire::kNandOip : 0) | (d.wel ? wire::kNandWel : 0) | d.failBits |
                       d.eccStatus);
    case kFeatureDie: return profile_.dies > 1 && die_ == 1 ? kDieBit : 0;
    default: return 0;
    }
}

// Sets a register directly, past the WP# check and the faults that setFeatureByHost applies. In
// the status register only the two fail bits can be set this way.
void SpiNandChip::setFeature(uint8_t address, uint8_t value, unsigned dieIndex)
{
    if (dieIndex >= dies_.size()) return;
    Die& d = dies_[dieIndex];
    if (address == kFeatureLock) d.lock = value & kLockWritable;
    if (address == kFeatureConfig) d.config = value;
    if (address == kFeatureStatus) d.failBits = value & (wire::kNandEraseFail | wire::kNandProgramFail);
}

void SpiNandChip::setFeatureByHost(uint8_t address, uint8_t value)
{
    Die& d = die();
    switch (address) {
    case kFeatureLock:
        // With BRWD set the register follows WP#: a low pin refuses the write.
        if ((d.lock & kLockBrwd) && !writeProtectPin()) return;
        // A bit that never sets is masked out of the new value; one that never clears is carried
        // over if it was already set. Index 0 of the fault masks is the lock register and index 1
        // the configuration register.
        d.lock = uint8_t(value & kLockWritable & ~faults().bitsNeverSet[0]) | (d.lock & faults().bitsNeverClear[0]);
        return;
    case kFeatureConfig:
        d.config = uint8_t(value & ~faults().bitsNeverSet[1]) | (d.config & faults().bitsNeverClear[1]);
        return;
    case kFeatureDie:
        // A part that selects its die by command ignores this write, although the register still
        // reads back the selected die.
        if (profile_.dies > 1 && profile_.dieSelect == NandProfile::DieSelect::Feature) die_ = (value & kDieBit) ? 1 : 0;
        return;
    default:
        return;  // status and unknown registers are read-only
    }
}

// Uses the lock register of the selected die. With 1024 blocks, a lock value of 0x20 gives BP = 4
// and 1024 >> 3 = 128 locked blocks: 896 to 1023 with TB clear, 0 to 127 with TB set.
bool SpiNandChip::isLocked(uint32_t block) const
{
    const uint8_t lock = die().lock;
    const unsigned bp = (lock >> kLockBpShift) & 0x0F;
    if (bp == 0) return false;
    const uint32_t blocks = profile_.blocksPerDie;
    // BP = 7 and above: all blocks; below: the upper (TB: lower) 1/2^(7 - BP) of the die.
    const uint32_t locked = bp >= 7 ? blocks : blocks >> (7 - bp);
    // Blocks are folded into the die, since the locked area is counted from that die's own ends.
    const uint32_t local = block % std::max(blocks, 1u);
    return (lock & kLockTb) ? local < locked : local >= blocks - locked;
}

// Writes the mark into the first two pages, straight into the content and regardless of locks. A
// block number beyond the content is passed over. The mark is ordinary data, so a successful
// blockErase of the block removes it.
void SpiNandChip::markFactoryBad(uint32_t block)
{
    auto memory = content();
    for (uint32_t page = 0; page < 2 && page < profile_.pagesPerBlock; ++page) {
        const uint64_t at = pageAddress(block, page, profile_.badBlockMarkColumn);
        if (at < memory.size()) memory[at] = 0x00;
    }
}

// Either of the two pages is enough, and any value other than 0xFF counts as a mark, not just the
// 0x00 that markFactoryBad writes.
bool SpiNandChip::hasBadBlockMark(uint32_t block) const
{
    auto memory = content();
    for (uint32_t page = 0; page < 2 && page < profile_.pagesPerBlock; ++page) {
        const uint64_t at = pageAddress(block, page, profile_.badBlockMarkColumn);
        if (at < memory.size() && memory[at] != 0xFF) return true;
    }
    return false;
}

std::vector<uint8_t> SpiNandChip::parityOf(std::span<const uint8_t> mainArea) const
{
    // A checksum spread over the run, standing in for the part's BCH parity: any
    // change of the main area changes it.
    std::vector<uint8_t> parity(profile_.parityLength, 0xFF);
    uint32_t h = 0x811C9DC5;
    for (size_t i = 0; i < parity.size(); ++i) {
        // Parity byte i mixes in every n-th main byte from i on, where n is the parity length:
        // with 16, byte 0 takes main bytes 0, 16, 32 and so on. h is not restarted between them,
        // so each parity byte also depends on the runs before it.
        for (size_t k = i; k < mainArea.size(); k += std::max<size_t>(parity.size(), 1)) h = (h ^ mainArea[k]) * 0x01000193;
        parity[i] = uint8_t(h >> 8);
    }
    return parity;
}

// Fills the cache and works out the ECC status at once; the busy time afterwards only makes the
// host wait. A page outside the content leaves the cache as it was and does not start a busy
// period.
void SpiNandChip::pageRead(uint32_t row)
{
    Die& d = die();
    const uint64_t base = rowAddress(row);
    auto memory = content();
    if (base + rawPageSize() > memory.size()) return;
    const std::span<const uint8_t> stored(memory.data() + base, rawPageSize());
    std::copy(stored.begin(), stored.end(), d.cache.begin());
    // The flips go into the cache alone. The stored page stays intact and serves below as the
    // reference for counting errors and for the correction.
    faults().applyFlips(base, d.cache);
    d.eccStatus = 0;
    // Kept one higher than the row; outputCache takes the one off again when it works out the
    // pages that follow.
    d.continuousPage = row + 1;
    // Only a page the faults changed has errors to correct.
    if ((d.config & kConfigEcc) && std::memcmp(d.cache.data(), stored.data(), stored.size()) != 0) {
        // Every unit within the correction strength is corrected; one beyond it
        // leaves the page as read and says so.
        bool flipped = false, beyond = false;
        // The units run over the spare area as well: a 2112-byte page with 512-byte units has four
        // full units and a last one of 64 bytes, which the min() below cuts to size.
        for (size_t at = 0; at < d.cache.size(); at += profile_.eccUnit) {
            const size_t n = std::min<size_t>(profile_.eccUnit, d.cache.size() - at);
            if (std::memcmp(d.cache.data() + at, stored.data() + at, n) == 0) continue;
            uint32_t errors = 0;
            // XOR leaves a one for each differing bit: stored 0xFF read as 0xFC counts as 2
            // errors. A unit with exactly eccBits errors is still corrected.
            for (size_t k = at; k < at + n; ++k) errors += unsigned(std::popcount(uint8_t(d.cache[k] ^ stored[k])));
            flipped |= errors > 0;
            beyond |= errors > profile_.eccBits;
        }
        // One unit beyond correction decides for the whole page: the units that could have been
        // corrected keep their flips in the cache too.
        if (beyond) {
            d.eccStatus = wire::kNandEccUncorrectable;
        } else {
            if (flipped) d.eccStatus = wire::kNandEccCorrected;
            std::copy(stored.begin(), stored.end(), d.cache.begin());
        }
    }
    startBusy(profile_.pageRead);
}

// Merges the cache of the selected die into the array. WEL is used up before the checks, so a
// refused program needs a new write enable as well. A locked or failing block, or a page outside
// the content, sets the program-fail bit and still takes the busy time, so the host learns of it
// by polling the status.
void SpiNandChip::programExecute(uint32_t row)
{
    Die& d = die();
    if (!d.wel) return;
    d.wel = false;
    d.failBits &= uint8_t(~wire::kNandProgramFail);
    const uint32_t block = blockOfRow(row);
    const uint64_t base = rowAddress(row);
    auto memory = content();
    if (isLocked(block) || failing_.count(block) || base + rawPageSize() > memory.size()) {
        d.failBits |= wire::kNandProgramFail;
        startBusy(profile_.pageProgram);
        return;
    }
    uint8_t* const cells = memory.data() + base;
    const uint8_t* const data = d.cache.data();
    const size_t size = d.cache.size();
    for (size_t i = 0; i < size; ++i) cells[i] &= data[i];  // programming only clears bits
    if ((d.config & kConfigEcc) && profile_.parityLength) {
        // The part writes its parity runs over the spare bytes the host loaded.
        const auto parity = parityOf(std::span(d.cache).first(profile_.pageSize));
        for (uint32_t offset : profile_.parityOffsets)
            for (uint32_t k = 0; k < profile_.parityLength && profile_.pageSize + offset + k < size; ++k)
                cells[profile_.pageSize + offset + k] &= parity[k];
    }
    startBusy(profile_.pageProgram);
}

// Follows the pattern of programExecute: WEL goes first, then the old erase-fail bit, and a locked
// or failing block takes the busy time and reports failure without changing a cell.
void SpiNandChip::blockErase(uint32_t row)
{
    Die& d = die();
    if (!d.wel) return;
    d.wel = false;
    d.failBits &= uint8_t(~wire::kNandEraseFail);
    const uint32_t block = blockOfRow(row);
    if (isLocked(block) || failing_.count(block)) {
        d.failBits |= wire::kNandEraseFail;
        startBusy(profile_.blockErase);
        return;
    }
    auto memory = content();
    // Any row of the block will do: with 64 pages per block, row 130 is rounded down to 128. Spare
    // bytes are erased along with the main area.
    const uint64_t base = rowAddress(row / profile_.pagesPerBlock * profile_.pagesPerBlock);
    const uint64_t end = std::min<uint64_t>(base + rawBlockSize(), memory.size());
    if (base < end) std::fill(memory.begin() + long(base), memory.begin() + long(end), uint8_t(0xFF));
    startBusy(profile_.blockErase);
}

void SpiNandChip::outputCache(Frame& f, std::span<uint8_t> out)
{
    Die& d = die();
    if (continuousRead()) {
        // Continuous read: from the column on, the main areas of the page read last
        // and of the pages after it, one after another.
        const uint64_t column = profile_.continuousWhileBufferClear ? 0 : f.address % profile_.pageSize;
        const uint64_t position = column + f.dataCount;
        auto memory = content();
        for (size_t k = 0; k < out.size(); ++k) {
            const uint64_t p = position + k;
            const uint32_t page = uint32_t(p / profile_.pageSize);
            // The first page comes from the cache, with corrections made by pageRead, and the
            // later ones straight from the array without their spare bytes. With 2048-byte pages,
            // position 5000 is byte 904 of the second page after the one read. Beyond the content
            // the output is 0xFF.
            const uint64_t at = page == 0 ? ~uint64_t(0) : rowAddress(d.continuousPage - 1 + page) + p % profile_.pageSize;
            out[k] = page == 0 ? d.cache[p] : (at < memory.size() ? memory[at] : 0xFF);
        }
        return;
    }
    // The column's high bits beyond the cache are plane and wrap bits: the column wraps.
    size_t column = size_t((f.address + f.dataCount) % d.cache.size());
    while (!out.empty()) {
        const size_t n = std::min(out.size(), d.cache.size() - column);
        std::memcpy(out.data(), d.cache.data() + column, n);
        out = out.subspan(n);
        column = 0;
    }
}

// Writes host bytes into the cache only. Unlike outputCache it does not wrap: a start column past
// the end makes n zero, and a load that runs over the end is cut there.
void SpiNandChip::loadCache(Frame& f, std::span<const uint8_t> data, bool reset)
{
    Die& d = die();
    // Bytes past the cache are lost.
    const uint64_t column = f.address + f.dataCount;
    const size_t from = size_t(std::min<uint64_t>(column, d.cache.size()));
    const size_t n = std::min(data.size(), d.cache.size() - from);
    // The reset belongs to the first piece of data alone; repeated on a later piece, it would wipe
    // what the same frame had already loaded.
    if (reset && f.dataCount == 0) {
        // The reset to 0xFF, but for the bytes this load writes at once.
        std::fill_n(d.cache.begin(), from, uint8_t(0xFF));
        std::fill(d.cache.begin() + long(from + n), d.cache.end(), uint8_t(0xFF));
    }
    std::memcpy(d.cache.data() + from, data.data(), n);
}

void SpiNandChip::defineInstructions()
{
    auto whenAlone = [](std::function<void()> action) {
        return Instruction::Acting([action](Frame& f) {
            if (f.extraBytes == 0) action();
        });
    };
    // A reset command clears the status of all the dies but keeps their caches, lock and
    // configuration registers and the die selection. It is therefore much less than
    // resetVolatileState does.
    define(0xFF, whenAlone([this] {
               for (Die& d : dies_) {
                   d.failBits = 0;
                   d.eccStatus = 0;
                   d.wel = false;
               }
           }));
    auto readId = Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
        for (size_t k = 0; k < out.size(); ++k) out[k] = profile_.id[(f.dataCount + k) % profile_.id.size()];
    });
    if (profile_.idDummyByte) readId.withDummy(8);
    define(0x9F, std::move(readId));
    define(0x06, whenAlone([this] {
               // Index 2 stands for the status register, after lock and configuration at 0 and 1.
               // With this fault, the command is ignored and later programs and erases find WEL
               // clear.
               if (!faults().setBlocked(2, wire::kNandWel)) die().wel = true;
           }));
    define(0x04, whenAlone([this] { die().wel = false; }));

    // Get and set feature: the register address is the first byte after the opcode.
    Instruction get;
    // Without this the host could not poll the status register for the end of a program, erase or
    // page read.
    get.allowedWhileBusy = true;
    get.input = [](Frame& f, std::span<const uint8_t> data) {
        // The added 0x100 records that an address byte arrived, so register 0x00 can be told from
        // no address at all, which reads as 0xFF.
        if (f.dataCount == 0 && !data.empty()) f.scratch = data[0] | 0x100;
    };
    get.output = [this](Frame& f, std::span<uint8_t> out) {
        // Looked up again for each piece of output, so a host that keeps reading in one frame can
        // see the busy bit fall.
        const uint8_t value = f.scratch ? feature(uint8_t(f.scratch), die_) : 0xFF;
        std::fill(out.begin(), out.end(), value);
    };
    define(0x0F, std::move(get));
    define(0x1F, Instruction::Taking(
                     [](Frame& f, std::span<const uint8_t> data) {
                         // The address ends up in the low byte of scratch and the value in the
                         // next one: A0 then 38 gives 0x38A0. The completion wants exactly two
                         // bytes, so a longer or shorter frame changes nothing.
                         for (size_t k = 0; k < data.size() && f.dataCount + k < 2; ++k)
                             f.scratch |= uint32_t(data[k]) << (8 * (f.dataCount + k));
                     },
                     [this](Frame& f) {
                         if (f.dataCount == 2) setFeatureByHost(uint8_t(f.scratch), uint8_t(f.scratch >> 8));
                     }));
    if (profile_.dies > 1 && profile_.dieSelect == NandProfile::DieSelect::Command)
        define(kDieSelectCommand, Instruction::Taking(
                                      [](Frame& f, std::span<const uint8_t> data) {
                                          if (f.dataCount == 0 && !data.empty()) f.scratch = data[0] | 0x100;
                                      },
                                      [this](Frame& f) {
                                          // The cast removes the 0x100 marker. A die number the
                                          // part does not have leaves the selection as it is.
                                          if (f.dataCount == 1 && uint8_t(f.scratch) < dies_.size()) die_ = uint8_t(f.scratch);
                                      }));

    // Wraps a method that takes a row number. The address must be complete and nothing may follow
    // it; otherwise the frame has no effect, not even on WEL.
    auto rowInstruction = [this](void (SpiNandChip::*action)(uint32_t)) {
        auto in = Instruction::Acting([this, action](Frame& f) {
            if (f.addressComplete() && f.extraBytes == 0) (this->*action)(uint32_t(f.address));
        });
        return std::move(in.withAddress(A::Three));
    };
    define(0x13, rowInstruction(&SpiNandChip::pageRead));
    define(0x10, rowInstruction(&SpiNandChip::programExecute));
    define(0xD8, rowInstruction(&SpiNandChip::blockErase));

    // Reads from the cache: two column bytes and one dummy byte.
    auto cacheRead = [this](Lanes data) {
        auto in = Instruction::Answering([this](Frame& f, std::span<uint8_t> out) { outputCache(f, out); });
        in.withAddress(A::ByMode).withDummy(8).withDataLanes(data);
        return in;
    };
    define(0x03, cacheRead(wire::kSingle));
    define(0x0B, cacheRead(wire::kSingle));
    define(0x3B, cacheRead(wire::kDual));
    define(0x6B, cacheRead(wire::kQuad));

    // Program load resets the cache to 0xFF first; random load keeps it.
    auto load = [this](bool reset, Lanes lanes) {
        // The completion is empty because the bytes are already in the cache. Loading does not
        // look at WEL; that is checked when 0x10 moves the cache into the array.
        auto in = Instruction::Taking([this, reset](Frame& f, std::span<const uint8_t> data) { loadCache(f, data, reset); },
                                      [](Frame&) {});
        in.withAddress(A::ByMode).withDataLanes(lanes);
        return in;
    };
    define(0x02, load(true, wire::kSingle));
    define(0x32, load(true, wire::kQuad));
    // Keeping the cache lets a host change a few bytes of a page it has just read, or fill a page
    // in several loads, before programming it.
    define(0x84, load(false, wire::kSingle));
    define(0x34, load(false, wire::kQuad));
}

// Two independent gates: the WP-E bit in the lock register, on parts that have that rule, and the
// quad-enable bit in the configuration. A quadEnableBit of 0 means there is no such bit to set, so
// the second gate stays open.
bool SpiNandChip::quadAllowed() const
{
    constexpr uint8_t kWriteProtectEnable = 0x02;
    if (profile_.writeProtectEnableBlocksQuad && (die().lock & kWriteProtectEnable)) return false;
    return !profile_.quadEnableBit || (die().config & profile_.quadEnableBit);
}

// Opcodes are taken on one line only. The quad check names its opcodes, so a new instruction that
// uses four lines has to be added to that condition, or it would work with quad turned off.
const InstructionChip::Instruction* SpiNandChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    if (lanes != wire::kSingle) return nullptr;
    // Quad reads and loads are not taken while the part turns quad off.
    if ((opcode == 0x6B || opcode == 0x32 || opcode == 0x34) && !quadAllowed()) return nullptr;
    const auto& entry = instructions_[opcode];
    return entry ? &*entry : nullptr;
}

}  // namespace kova::emu
