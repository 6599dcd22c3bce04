/*
 * Models a DataFlash chip whose cells are reached by page and offset, with two page-sized buffers
 * between the bus and the array. The constructor fills a table indexed by opcode;
 * findInstruction() hands its entries to the base class, whose frame handling runs their handlers
 * as bytes arrive or when the chip is deselected. Handlers resolve addresses under the page size
 * in force, and physical() turns page and offset into a place in the content, which is laid out in
 * standard pages throughout. Page programs and erases check the sector protection before touching
 * cells. BuildDataFlashChip() derives a profile from the chip record, applies the bench options
 * and creates the chip.
 */
#include "kova/emu/DataFlashChip.h"

#include <algorithm>
#include <bit>

#include "BenchValues.h"
#include "kova/emu/ContentStore.h"
#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

namespace {

// Sector 0 is split in two: its first eight pages and the rest have separate protection bits and
// are erased separately.
constexpr uint32_t kPagesOfSector0a = 8;
constexpr uint32_t kPagesPerBlock = 8;
constexpr uint8_t kSequenceLead = 0x2A;

// The density field of the status (bits 5-2): 0011 for 1 Mbit, two more per doubling.
uint8_t DensityBits(uint64_t binaryBytes)
{
    // 0x20000 bytes are 1 Mbit. For 524288 bytes mbit is 4, steps is 2, and 3 + 2 * 2 = 7 gives
    // 0x1C after the shift. The lower limit of 1 keeps steps from wrapping below zero for smaller
    // arrays.
    const uint64_t mbit = std::max<uint64_t>(1, binaryBytes / 0x20000);
    const unsigned steps = unsigned(std::bit_width(mbit) - 1);
    return uint8_t(((3 + 2 * steps) & 0xF) << 2);
}

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

}  // namespace

// Distance between page starts in the address space of standard pages: a 264-byte page occupies
// 512 addresses, so the page number begins at bit 9.
uint32_t DataFlashGeometry::stride() const { return std::bit_ceil(standardPageSize); }

DataFlashGeometry DataFlashGeometry::OfRecord(const memory::memory_id& record)
{
    DataFlashGeometry g;
    const uint32_t page = record.PageSizeInByte ? record.PageSizeInByte : 256;
    // A power of two in the record is taken as the binary page size, and the standard page is one
    // 32nd larger: 256 gives 264. Any other size is the standard one, and a binary size of 0 then
    // marks that there is no binary mode.
    if (std::has_single_bit(page)) {
        g.binaryPageSize = page;
        g.standardPageSize = page + page / 32;
    } else {
        g.binaryPageSize = 0;
        g.standardPageSize = page;
    }
    // At least one page, because locate() takes the page number modulo this count.
    g.pages = std::max<uint32_t>(1, record.ChipSizeInByte / page);
    const uint32_t sector = record.BlockSizeInByte ? record.BlockSizeInByte : 256 * page;
    // At least 16 pages, so that sector 0 still has pages left behind its first eight and the
    // subtraction in the sector erase cannot wrap.
    g.pagesPerSector = std::max<uint32_t>(kPagesOfSector0a * 2, sector / page);
    return g;
}

DataFlashProfile DataFlashProfileOf(const memory::memory_id& record)
{
    DataFlashProfile p;
    p.geometry = DataFlashGeometry::OfRecord(record);
    p.reconfigurable = Contains(record.Class, u"AT45DBxxxE");
    std::tie(p.minMillivolts, p.maxMillivolts) = SupplyRangeOfVoltageText(record.Voltage);
    // Whole-array times grow with the array.
    p.chipErase = std::chrono::microseconds(int64_t(p.geometry.pages) * 6'000);
    return p;
}

// The register starts with 0xFF in every entry, so switching protection on covers each sector it
// has an entry for. Binary pages asked for by the profile are dropped when the geometry has no
// binary size, which keeps pageSize() from becoming 0. The reset at the end is what gives the
// buffers their size.
DataFlashChip::DataFlashChip(memory::memory_id record, DataFlashProfile profile,
                             std::unique_ptr<ContentStore> content, double timeScale)
    : InstructionChip(std::move(record), std::move(content), profile.minMillivolts, profile.maxMillivolts, timeScale),
      profile_(std::move(profile)),
      sectorRegister_(profile_.geometry.sectorCount(), 0xFF),
      binaryPages_(profile_.binaryPages && profile_.geometry.binaryPageSize != 0),
      protectionEnabled_(profile_.protectionEnabled)
{
    defineInstructions();
    resetVolatileState();
}

uint8_t DataFlashChip::status() const
{
    const auto& g = geometry();
    // Density is worked out from binary pages in either mode, so switching the page size leaves
    // these bits alone. Without a binary size, half the stride stands in for it: 264 has stride
    // 512 and counts as 256.
    const uint64_t binaryBytes = uint64_t(g.pages) * (g.binaryPageSize ? g.binaryPageSize : g.stride() / 2);
    return uint8_t((settledBusy() ? 0 : kReady) | (compareDiffers_ ? kCompareDiffers : 0) | DensityBits(binaryBytes) |
                   (protectionEnabled() ? kProtect : 0) | (binaryPages_ ? kBinaryPages : 0));
}

// The addressable bytes of a page right now. It can change while the chip runs, so handlers ask
// for it anew instead of keeping it.
uint32_t DataFlashChip::pageSize() const
{
    return binaryPages_ ? geometry().binaryPageSize : geometry().standardPageSize;
}

DataFlashChip::Location DataFlashChip::locate(uint64_t address) const
{
    // Address bits above the array are not looked at.
    const auto& g = geometry();
    if (binaryPages_) return {uint32_t(address / g.binaryPageSize % g.pages), uint32_t(address % g.binaryPageSize)};
    // With 264-byte pages the shift is 9: address 0xA05 is page 5, offset 5. Offsets between the
    // page's end and the stride wrap into the page, so 300 becomes 36.
    const uint32_t shift = uint32_t(std::countr_zero(g.stride()));
    return {uint32_t((address >> shift) % g.pages), uint32_t(address & (g.stride() - 1)) % g.standardPageSize};
}

// Uses the standard page size in both modes, so a mode switch moves no data. In binary mode the
// tail of each page stays stored but out of reach of addresses.
uint64_t DataFlashChip::physical(uint32_t page, uint32_t offset) const
{
    return uint64_t(page) * geometry().standardPageSize + offset;
}

// Counts the addressable bytes from the located byte to the end of the array, that byte included.
// For 2048 pages of 264 bytes, page 2047 at offset 4 gives 260. The result is never 0, because
// locate() wraps into the array.
uint64_t DataFlashChip::bytesFrom(uint64_t address) const
{
    const Location at = locate(address);
    const uint64_t total = uint64_t(geometry().pages) * pageSize();
    return total - (uint64_t(at.page) * pageSize() + at.offset);
}

// Packs the pages without gaps, leaving out the page tails that binary mode cannot address.
std::vector<uint8_t> DataFlashChip::addressedContent() const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(geometry().pages) * pageSize());
    const auto all = content();
    for (uint32_t page = 0; page < geometry().pages; ++page) {
        const auto from = all.begin() + long(physical(page, 0));
        bytes.insert(bytes.end(), from, from + pageSize());
    }
    return bytes;
}

// The inverse of addressedContent(). Cells beyond a short input keep their values, as do page
// tails in binary mode; input beyond the last page is ignored.
void DataFlashChip::setAddressedContent(const std::vector<uint8_t>& bytes)
{
    const auto all = content();
    for (size_t at = 0; at < bytes.size() && at / pageSize() < geometry().pages; ++at)
        all[physical(uint32_t(at / pageSize()), uint32_t(at % pageSize()))] = bytes[at];
}

bool DataFlashChip::pageProtected(uint32_t page) const
{
    if (!protectionEnabled()) return false;
    const auto& g = geometry();
    const uint32_t sector = page / g.pagesPerSector;
    // A sector without an entry in the register counts as unprotected.
    const uint8_t entry = sector < sectorRegister_.size() ? sectorRegister_[sector] : 0;
    if (sector != 0) return entry == 0xFF;
    // The entry of sector 0 holds two fields: bits 7-6 for the first eight pages, bits 5-4 for the
    // others. 0xC0 protects pages 0-7 and leaves page 8 open. Other sectors are protected by a
    // full 0xFF and by no other value.
    return page < kPagesOfSector0a ? (entry & 0xC0) == 0xC0 : (entry & 0x30) == 0x30;
}

// Also runs when the base class sees the supply enter or leave its range. Buffers get the standard
// page size, the larger of the two, so a page size switch needs no resizing. Page mode and
// protection flag are left as they are.
void DataFlashChip::resetVolatileState()
{
    // The buffers hold no defined data after power-up; the model starts them erased.
    for (auto& buffer : buffers_) buffer.assign(geometry().standardPageSize, 0xFF);
    compareDiffers_ = false;
    sequence_.clear();
}

// A null result makes the base class ignore the rest of the frame.
const InstructionChip::Instruction* DataFlashChip::findInstruction(uint8_t opcode, Lanes lanes)
{
    if (lanes != wire::kSingle || !instructions_[opcode]) return nullptr;
    return &*instructions_[opcode];
}

// The typical time covers the whole operation, not one page. Protection is checked page by page,
// so a chip erase skips protected sectors and still clears the others.
void DataFlashChip::erasePages(uint32_t first, uint32_t count, std::chrono::microseconds typical)
{
    const auto all = content();
    // Cuts off a block or sector that would run past the last page.
    const uint32_t end = std::min(geometry().pages, first + count);
    for (uint32_t page = first; page < end; ++page) {
        if (pageProtected(page)) continue;
        // Clears the full standard page even in binary mode, so the tail is erased too.
        std::fill_n(all.begin() + long(physical(page, 0)), geometry().standardPageSize, uint8_t(0xFF));
    }
    startBusy(typical);
}

// Data must hold at least pageSize() bytes, which the buffers do. A protected page is left alone
// and no busy time starts.
void DataFlashChip::writePage(uint32_t page, const std::vector<uint8_t>& data, bool erase)
{
    if (pageProtected(page)) return;
    const auto cells = content().subspan(physical(page, 0), pageSize());
    // With erase the data replaces the cells. Without it bits can only go from 1 to 0: 0xF0
    // programmed with 0x3C leaves 0x30.
    if (erase)
        std::copy_n(data.begin(), cells.size(), cells.begin());
    else
        for (size_t k = 0; k < cells.size(); ++k) cells[k] &= data[k];
    startBusy(erase ? profile_.pageEraseAndProgram : profile_.pageProgram);
}

void DataFlashChip::defineInstructions()
{
    using A = Instruction::Address;
    // Allowed while busy, so that the host can poll for the end of an operation.
    instructions_[0xD7] = Instruction::Answering(
        [this](Frame&, std::span<uint8_t> out) { std::fill(out.begin(), out.end(), status()); }, true);
    instructions_[0x9F] = Instruction::Answering([this](Frame& f, std::span<uint8_t> out) {
        const uint32_t id = record().UniqueID;
        const uint8_t bytes[] = {uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id), 0x00};
        // dataCount carries the position across separate reads of one frame, so the ID continues
        // where the last read stopped. After the fourth byte the answer is zeros.
        for (size_t k = 0; k < out.size(); ++k) out[k] = f.dataCount + k < 4 ? bytes[f.dataCount + k] : 0x00;
    });
    // Continuous array read: from the addressed byte on through the pages, from
    // the last page back to the first.
    auto arrayRead = [this](Frame& f, std::span<uint8_t> out) {
        const Location at = locate(f.address);
        const uint32_t page = pageSize();
        const uint64_t total = uint64_t(geometry().pages) * page;
        // Position in the packed addressable bytes, as in addressedContent(). With 2048 pages of
        // 264 bytes, the last byte is 540671 and the next one read is 0.
        const uint64_t first = (uint64_t(at.page) * page + at.offset + f.dataCount) % total;
        const auto all = content();
        // Page by page: the rest of the current page, then the next from its start.
        uint64_t linear = first;
        for (size_t done = 0; done < out.size();) {
            const uint32_t offset = uint32_t(linear % page);
            const size_t n = std::min<size_t>(page - offset, out.size() - done);
            std::copy_n(all.begin() + long(physical(uint32_t(linear / page), offset)), n, out.begin() + long(done));
            done += n;
            linear = (linear + n) % total;
        }
        // Flips go into the answer after copying, so the stored cells are not changed.
        faults().applyFlips(first, out);
    };
    instructions_[0x0B] = Instruction::Answering(arrayRead).withAddress(A::Three).withDummy(8);
    instructions_[0x03] = Instruction::Answering(arrayRead).withAddress(A::Three);
    defineBuffers();
    defineErases();
    defineSequences();
}

// The write runs when the chip is deselected. The address selects the page alone; its offset plays
// no part, as the whole buffer page is written.
InstructionChip::Instruction DataFlashChip::pageFromBuffer(int buffer, bool erase)
{
    return Instruction::Acting([this, buffer, erase](Frame& f) {
               writePage(locate(f.address).page, buffers_[size_t(buffer)], erase);
           })
        .withAddress(Instruction::Address::Three);
}

void DataFlashChip::defineBuffers()
{
    using A = Instruction::Address;
    for (int b = 0; b < 2; ++b) {
        // The handlers below keep this reference, so the buffers must stay where they are; the
        // reset refills them in place.
        auto& buffer = buffers_[size_t(b)];
        auto readBuffer = [this, &buffer](Frame& f, std::span<uint8_t> out) {
            for (size_t k = 0; k < out.size(); ++k) out[k] = buffer[(bufferOffset(f.address) + f.dataCount + k) % pageSize()];
        };
        auto writeBuffer = [this, &buffer](Frame& f, std::span<const uint8_t> in) {
            // From the addressed offset on, wrapping at the end of the page.
            const uint32_t page = pageSize();
            uint32_t at = uint32_t((bufferOffset(f.address) + f.dataCount) % page);
            // With a 264-byte page and offset 260, ten bytes fill 260-263 and then 0-5. Input
            // longer than a page overwrites its own start.
            while (!in.empty()) {
                const size_t n = std::min<size_t>(page - at, in.size());
                std::copy_n(in.begin(), n, buffer.begin() + at);
                in = in.subspan(n);
                at = 0;
            }
        };
        instructions_[b ? 0xD6 : 0xD4] = Instruction::Answering(readBuffer).withAddress(A::Three).withDummy(8);
        instructions_[b ? 0xD3 : 0xD1] = Instruction::Answering(readBuffer).withAddress(A::Three);
        // No completing step: the data stays in the buffer until another instruction programs it.
        instructions_[b ? 0x87 : 0x84] = Instruction::Taking(writeBuffer, nullptr).withAddress(A::Three);
        instructions_[b ? 0x86 : 0x83] = pageFromBuffer(b, true);
        instructions_[b ? 0x89 : 0x88] = pageFromBuffer(b, false);
        // Main memory page program through the buffer: the data goes into the
        // buffer from the address's offset, then the page is erased and written.
        instructions_[b ? 0x85 : 0x82] =
            Instruction::Taking(writeBuffer, [this, &buffer](Frame& f) {
                // Buffer bytes the host did not send in this frame are programmed as well, with
                // whatever they held before.
                writePage(locate(f.address).page, buffer, true);
            }).withAddress(A::Three);
        // Page to buffer. The copy is made at once, and the busy time only keeps the host waiting.
        instructions_[b ? 0x55 : 0x53] = Instruction::Acting([this, &buffer](Frame& f) {
                                             const uint32_t page = locate(f.address).page;
                                             const auto all = content();
                                             for (uint32_t k = 0; k < pageSize(); ++k) buffer[k] = all[physical(page, k)];
                                             startBusy(profile_.bufferTransfer);
                                         }).withAddress(A::Three);
        instructions_[b ? 0x61 : 0x60] = Instruction::Acting([this, &buffer](Frame& f) {
                                             const uint32_t page = locate(f.address).page;
                                             const auto all = content();
                                             // The loop only ever sets the flag, so the result of
                                             // an earlier compare has to be cleared first. The
                                             // status reports it until the next compare or reset.
                                             compareDiffers_ = false;
                                             for (uint32_t k = 0; k < pageSize(); ++k)
                                                 compareDiffers_ |= buffer[k] != all[physical(page, k)];
                                             startBusy(profile_.bufferTransfer);
                                         }).withAddress(A::Three);
    }
}

void DataFlashChip::defineErases()
{
    using A = Instruction::Address;
    instructions_[0x81] = Instruction::Acting([this](Frame& f) {
                              erasePages(locate(f.address).page, 1, profile_.pageErase);
                          }).withAddress(A::Three);
    instructions_[0x50] = Instruction::Acting([this](Frame& f) {
                              // Rounds down to the block's first page: page 13 erases pages 8-15.
                              const uint32_t page = locate(f.address).page / kPagesPerBlock * kPagesPerBlock;
                              erasePages(page, kPagesPerBlock, profile_.blockErase);
                          }).withAddress(A::Three);
    instructions_[0x7C] = Instruction::Acting([this](Frame& f) {
                              const uint32_t page = locate(f.address).page;
                              const uint32_t perSector = geometry().pagesPerSector;
                              // Three cases. With 256 pages per sector, page 5 erases 0-7, page 20
                              // erases 8-255, and page 300 erases 256-511.
                              if (page < kPagesOfSector0a)
                                  erasePages(0, kPagesOfSector0a, profile_.blockErase);
                              else if (page < perSector)
                                  erasePages(kPagesOfSector0a, perSector - kPagesOfSector0a, profile_.sectorErase);
                              else
                                  erasePages(page / perSector * perSector, perSector, profile_.sectorErase);
                          }).withAddress(A::Three);
    // Chip erase: C7 94 80 9A; protected sectors keep their data.
    instructions_[0xC7] = Instruction::Taking(
        [this](Frame& f, std::span<const uint8_t> in) { collect(f, in); },
        [this](Frame&) {
            const bool whole = sequence_ == std::vector<uint8_t>{0x94, 0x80, 0x9A};
            // A following frame without data never reaches collect(), so bytes left here would let
            // it repeat the erase.
            sequence_.clear();
            if (whole) erasePages(0, geometry().pages, profile_.chipErase);
        });
}

void DataFlashChip::defineSequences()
{
    instructions_[0x3D] = Instruction::Taking(
        [this](Frame& f, std::span<const uint8_t> in) { collect(f, in); },
        [this](Frame&) {
            // The bytes are taken out before they run; the clear is needed because a moved-from
            // vector has no specified content.
            const std::vector<uint8_t> bytes = std::move(sequence_);
            sequence_.clear();
            runSequence(bytes);
        });
}

void DataFlashChip::collect(const Frame& f, std::span<const uint8_t> in)
{
    // A dataCount of 0 marks the first piece of a frame. Later pieces are appended, so a sequence
    // may arrive in several transfers.
    if (f.dataCount == 0) sequence_.clear();
    sequence_.insert(sequence_.end(), in.begin(), in.end());
}

void DataFlashChip::runSequence(const std::vector<uint8_t>& bytes)
{
    // The opcode 0x3D is not among the bytes. A sequence that is too short, too long or unknown
    // has no effect.
    if (bytes.size() != 3 || bytes[0] != kSequenceLead) return;
    if (bytes[1] == 0x7F && bytes[2] == 0xA9) {
        protectionEnabled_ = true;
    } else if (bytes[1] == 0x7F && bytes[2] == 0x9A) {
        protectionEnabled_ = false;  // the WP# pin held low keeps it on all the same
    } else if (bytes[1] == 0x80 && bytes[2] == 0xA6 && geometry().binaryPageSize) {
        // Only the interpretation of addresses changes: with 256/264-byte pages, address 0x200 was
        // page 1 and is now page 2.
        binaryPages_ = true;
        startBusy(profile_.configurationWrite);
    } else if (bytes[1] == 0x80 && bytes[2] == 0xA7 && profile_.reconfigurable) {
        // The way back to standard pages is open only to chips marked as reconfigurable.
        binaryPages_ = false;
        startBusy(profile_.configurationWrite);
    }
}

std::unique_ptr<MemoryChip> BuildDataFlashChip(const ChipBuildRequest& request, BenchError& error)
{
    DataFlashProfile profile = DataFlashProfileOf(request.record);
    for (const auto& o : request.options) {
        // Each known key points at the flag it sets, so a later option of the same key overrides
        // an earlier one. A null target means an unknown key, which is reported ahead of a bad
        // value.
        bool* target = o.key == "binary_pages"     ? &profile.binaryPages
                       : o.key == "protected"      ? &profile.protectionEnabled
                       : o.key == "reconfigurable" ? &profile.reconfigurable
                                                   : nullptr;
        const auto value = bench::ParseBool(o.value);
        if (!target || !value) {
            error = BenchError{o.line, target ? o.key + ": expected yes or no"
                                              : "unknown setting '" + o.key + "' for a DataFlash chip"};
            return nullptr;
        }
        *target = *value;
    }
    std::string reason;
    // Sized for standard pages even when binary mode is chosen, to match physical().
    const uint64_t bytes = uint64_t(profile.geometry.pages) * profile.geometry.standardPageSize;
    auto content = ContentStore::open(bytes, request.backingFile, 0xFF, reason);
    if (!content) {
        error = BenchError{0, reason};
        return nullptr;
    }
    return std::make_unique<DataFlashChip>(request.record, std::move(profile), std::move(content), request.timeScale);
}

}  // namespace kova::emu
