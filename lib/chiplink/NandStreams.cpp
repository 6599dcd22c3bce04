// The SPI NAND page streams: read, program, verify and blank check of raw ranges
// (pages with their spare areas), stretch by stretch, packet by packet; and
// chiplink's own TQ_Nand_bulkPipe calls on top of them.
#include <algorithm>
#include <filesystem>

#include "kova/lib/ExportGuard.h"
#include "kova/lib/NandLink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/AtomicFileWriter.h"
#include "kova/platform/Folders.h"
#include "kova/platform/TextCodec.h"

using Context::CKovaContext;

namespace kova::chiplink::nand {

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSinkChunk = 1u << 16;
// Bytes of read-back a verify judges at a time (rounded to whole pages).
constexpr size_t kVerifyPiece = 1u << 18;

template <class T>
T At(const std::vector<T>& list, size_t i, T fallback = T())
{
    return i < list.size() ? T(list[i]) : fallback;
}
bool AtBool(const std::vector<bool>& list, size_t i) { return i < list.size() && list[i]; }

int32_t Percent(uint64_t unit, uint64_t units, uint64_t packet, uint64_t packets)
{
    if (units == 0 || packets == 0) return 100;
    return int32_t(std::min<uint64_t>(100, unit * 100 / units + packet * 100 / (units * packets)));
}

bool ValidIndex(int usbIndex) { return usbIndex >= 0 && usbIndex < Context::kMaxProgrammers; }

uint32_t Place(const Transfer& t, uint32_t start) { return t.place ? t.place(start) : start; }

// "name.ext" -> "name(n).ext"; no dot: "name(n)".
std::u16string NumberedName(const std::u16string& path, unsigned n)
{
    std::u16string mark(1, u'(');
    for (char digit : std::to_string(n)) mark.push_back(char16_t(digit));
    mark.push_back(u')');
    const size_t dot = path.rfind(u'.');
    return dot == std::u16string::npos ? path + mark : path.substr(0, dot) + mark + path.substr(dot);
}

// Why a read file could not be written, to the log and to the user (the driver's
// messages).
void TellFileFailure(int usbIndex, const std::string& reason)
{
    log_level_add_ascii(0, "\t\t%s", reason.c_str());
    if (const TQ_MessageCallback tell = CurrentRegistration(usbIndex).callback) tell(platform::Utf8ToUtf16(reason));
}

// Kept packets, handed on in large pieces: to the read store at a running
// offset, or to the read file.
class ReadSink {
public:
    explicit ReadSink(uint64_t store) : store_(store) {}
    explicit ReadSink(platform::AtomicFileWriter* file) : file_(file) {}
    bool add(const Bytes& packet)
    {
        buffer_.insert(buffer_.end(), packet.begin(), packet.end());
        return buffer_.size() < kSinkChunk || flush();
    }
    bool flush()
    {
        if (buffer_.empty()) return true;
        bool ok;
        if (file_)
            ok = file_->write(buffer_.data(), buffer_.size());
        else
            ok = store_ != 0 && vm_write(store_ + offset_, buffer_.data(), buffer_.size()) == VM_OK;
        offset_ += buffer_.size();
        buffer_.clear();
        return ok;
    }

private:
    uint64_t store_ = 0;
    platform::AtomicFileWriter* file_ = nullptr;
    uint64_t offset_ = 0;
    Bytes buffer_;
};

BadBlocks ListedBadBlocks(const CKovaContext& ctx, int usbIndex)
{
    return BadBlocks(ctx.serialFlash.badBlockList[size_t(usbIndex)], ctx.serialFlash.badBlockCount[size_t(usbIndex)]);
}

}  // namespace

std::vector<Stretch> Stretches(uint32_t start, uint32_t end, uint32_t split, uint32_t unit, UnitSplit units)
{
    std::vector<Stretch> all;
    auto add = [&](uint32_t from, uint32_t to) {
        for (const auto& s : RunUnits(from, to, unit, units)) all.push_back(s);
    };
    if (split && start < split && split < end) {
        add(start, split);
        add(split, end);
    } else {
        add(start, end);
    }
    return all;
}

bool StreamRead(const Transfer& t, uint8_t mode, uint8_t command, int imgCnt)
{
    CKovaContext& ctx = t.ctx;
    const Geometry g = Geometry::Of(t.chip);
    ctx.chip.setProgress(0, t.usbIndex);
    if (!g.valid() || !ValidIndex(t.usbIndex) || imgCnt < 0) return false;
    const uint32_t start = At(ctx.runtime.nand_range_download_start, size_t(imgCnt));
    const uint32_t end = At(ctx.runtime.nand_range_download_end, size_t(imgCnt));
    const uint32_t unit = RunUnitSize(g.realBlock);
    log_level_add_ascii(0, "realBlockSizeInByte=0x%x,RunUnitSize=0x%x", g.realBlock, unit);

    // The read file takes its name only when the whole read arrived: a failed read
    // leaves no partial file behind.
    platform::AtomicFileWriter file;
    std::optional<ReadSink> sink;
    if (ctx.is_EditSaveChipMem) {
        const std::u16string& wanted = ctx.readToFilePath[size_t(t.usbIndex)];
        std::u16string name = wanted;
        // A name that cannot be looked at (a link loop, a folder that cannot be
        // searched) counts as free: its open then tells whether it can be written.
        std::error_code unknown;
        for (unsigned n = 1; !name.empty() && std::filesystem::exists(platform::PathFromText(name), unknown); ++n)
            name = NumberedName(wanted, n);
        auto& used = ctx.readToFileName[size_t(t.usbIndex)];
        // The name must fit the context's field with its end.
        if (name.empty() || name.size() >= used.size()) return false;
        used.fill(0);
        std::copy(name.begin(), name.end(), used.begin());
        std::string error;
        if (!file.open(platform::PathFromText(name), &error)) {
            TellFileFailure(t.usbIndex, error);
            return false;
        }
        sink.emplace(&file);
    } else {
        sink.emplace(ctx.chip.file_read_buff_ptr[size_t(t.usbIndex)]);
    }
    const BadBlocks bad = ctx.file.nand_skipBadBlocks ? ListedBadBlocks(ctx, t.usbIndex) : BadBlocks();
    const auto stretches = Stretches(start, end, t.split, unit, t.units);
    log_level_add_ascii(0, "loop=%d", int(stretches.size()));
    // Units of a range cut into several may carry the main areas only.
    const bool split = stretches.size() > (t.split && start < t.split && t.split < end ? 2u : 1u);
    const bool mainOnly =
        t.mainOnlyUnits && split && !AtBool(ctx.file.nand_SpareAreaUseFile, size_t(imgCnt)) && !ctx.is_EditRead;
    const uint32_t transferBlock = mainOnly ? g.block : g.realBlock;
    Bytes packet(kPacketBytes);
    bool received = true, kept = true;  // every packet came, and went where it belongs
    for (size_t j = 0; j < stretches.size() && received && kept; ++j) {
        const Stretch& st = stretches[j];
        const uint32_t local = Place(t, st.start);
        log_level_add_ascii(0, "loop_j=%d,read_range.start=0x%x,read_range.end=0x%x", int(j), st.start, st.end);
        if (split && t.beforeUnit) t.beforeUnit();
        log_level_add_ascii(0, mainOnly ? "\t\t(!m_context->file.nand_SpareAreaUseFile[imgCnt])"
                                        : "\t\t(m_context->file.nand_SpareAreaUseFile[imgCnt])");
        const uint32_t packets = (mainOnly ? st.length() / g.realBlock * g.block : st.length()) / kPacketBytes;
        AnnounceRead(RowAddress(local, g), packets, mode, uint16_t(mainOnly ? g.page : g.realPage),
                     uint16_t(g.pagesPerBlock), command, t.chip, ctx.bus(t.usbIndex).SerialFlashCmdTable.AddrLen,
                     t.usbIndex);
        const uint32_t firstBlock = st.start / g.realBlock;
        for (uint32_t i = 0; i < packets && received && kept; ++i) {
            ctx.chip.setProgress(Percent(j, stretches.size(), i, packets), t.usbIndex);
            received = CUSB_BulkPipeRead(packet, t.usbIndex);
            kept = !received || bad.contains(firstBlock + i * kPacketBytes / transferBlock) || sink->add(packet);
        }
    }
    kept = sink->flush() && kept;
    bool ok = received && kept;
    // The read file takes its name when the whole read is in it; one that could not
    // be written says why (a read cut short by the chip is simply dropped).
    if (ctx.is_EditSaveChipMem && (ok || !kept)) {
        std::string error;
        if (!file.commit(&error)) {
            TellFileFailure(t.usbIndex, error);
            ok = false;
        }
    }
    ctx.chip.setProgress(100, t.usbIndex);
    return ok;
}

bool StreamProgram(const Transfer& t, const address_util::CAddressRange& range, uint8_t mode, uint8_t command,
                   int imgCnt, std::timed_mutex* lock)
{
    CKovaContext& ctx = t.ctx;
    const Geometry g = Geometry::Of(t.chip);
    ctx.chip.setProgress(0, t.usbIndex);
    if (!g.valid() || !ValidIndex(t.usbIndex) || imgCnt < 0 || range.end < range.start) return false;
    const uint32_t unit = RunUnitSize(g.realBlock);
    log_level_add_ascii(0, "realBlockSizeInByte=0x%x,RunUnitSize=0x%x", g.realBlock, unit);
    const bool withSpare = AtBool(ctx.file.nand_SpareAreaUseFile, size_t(imgCnt));
    const uint64_t image = ctx.chip.file_buff_ptr[size_t(t.usbIndex)];
    auto imageBytes = [&](uint32_t raw) {
        return withSpare ? uint64_t(raw) : uint64_t(raw / g.realBlock) * g.block;
    };
    const auto& table = ctx.bus(t.usbIndex).SerialFlashCmdTable;
    const auto stretches = Stretches(range.start, range.end, t.split, unit, t.units);
    // The run units of the pass a stretch belongs to, for the progress and the lock.
    const bool severalUnits = stretches.size() > (t.split && range.start < t.split && t.split < range.end ? 2u : 1u);
    Bytes packet(kPacketBytes);
    bool ok = true;
    for (size_t j = 0; j < stretches.size(); ++j) {
        const Stretch& st = stretches[j];
        const uint32_t local = Place(t, st.start);
        log_level_add_ascii(0, "prog_range_temp.start=0x%x,prog_range_temp.end=0x%x", local, local + st.length());
        const uint32_t packets = uint32_t(imageBytes(st.length()) / kPacketBytes);
        AnnounceWrite(RowAddress(local, g), packets, mode, uint16_t(withSpare ? g.realPage : g.page),
                      uint16_t(g.pagesPerBlock), command, t.chip, table.AddrLen, table.ReadDummyLen, t.usbIndex);
        const uint64_t offset = imageBytes(st.start - range.start);
        for (uint32_t i = 0; i < packets; ++i) {
            ctx.chip.setProgress(Percent(j, stretches.size(), i, packets), t.usbIndex);
            std::unique_lock<std::timed_mutex> held;
            if (lock && severalUnits) held = std::unique_lock(*lock);
            const uint64_t from = image + offset + uint64_t(i) * kPacketBytes;
            const bool fetched = image && vm_read(packet.data(), from, packet.size()) == VM_OK;
            if (!fetched) {
                // What the image does not hold goes out erased.
                std::fill(packet.begin(), packet.end(), uint8_t(0xFF));
                if (image) vm_read(packet.data(), from, packet.size());
            }
            // Every announced packet goes out; a failed one fails the program.
            if (!CUSB_BulkPipeWrite(packet, t.usbIndex) || !fetched) {
                ctx.chip.setProgress(100, t.usbIndex);
                ok = false;
            }
        }
        if (severalUnits) log_level_add_ascii(0, "\t\tusedMemorySize=0x%x", uint32_t(imageBytes(st.end - range.start)));
    }
    ctx.chip.setProgress(100, t.usbIndex);
    return ok;
}

bool StreamVerify(const Transfer& t, uint8_t mode, uint8_t command, int imgCnt)
{
    CKovaContext& ctx = t.ctx;
    const memory::memory_id& chip = t.chip;
    const Geometry g = Geometry::Of(chip);
    if (!g.valid() || !ValidIndex(t.usbIndex) || imgCnt < 0) return false;
    const size_t img = size_t(imgCnt);
    const uint32_t start = At(ctx.runtime.nand_range_download_start, img);
    const uint32_t end = start + At(ctx.runtime.nand_range_download_length, img);
    const uint64_t image = At(ctx.chip.nand_file_buff_ptr, img);
    const bool withSpare = AtBool(ctx.file.nand_SpareAreaUseFile, img);
    const uint32_t transferBlock = withSpare ? g.realBlock : g.block;
    const BadBlocks bad = AtBool(ctx.file.nand_imageOverBadBlocks, img) ? ListedBadBlocks(ctx, t.usbIndex) : BadBlocks();
    // ECC parity runs in the spare area, each cut to the spare area of its page.
    std::vector<std::pair<uint32_t, uint32_t>> parity;
    if (withSpare && ctx.file.nand_ECCProtectProtect && (chip.ECCParityGroup == 1 || chip.ECCParityGroup == 4))
        for (uint32_t k = 0; k < chip.ECCParityGroup; ++k) {
            const uint32_t at = (chip.ECCProtectStartAddr >> (8 * k)) & 0xFF;
            if (at < g.spare) parity.emplace_back(at, std::min(chip.ECCProtectLength, g.spare - at));
        }
    const auto stretches = Stretches(start, end, t.split, RunUnitSize(g.realBlock), t.units);
    // The read-back is judged a piece of whole pages at a time as it arrives, so
    // that the buffers stay small and warm; pages are judged one by one, so the
    // outcome is the stretch's.
    const uint32_t pageBytes = withSpare ? g.realPage : g.page;
    const size_t piece = std::max<size_t>(kVerifyPiece / pageBytes, 1) * pageBytes;
    uint64_t accAddr = 0;
    Bytes packet(kPacketBytes), compare, expected, rest;
    compare.reserve(piece + kPacketBytes);
    // Judges the whole pages of `compare` (all of it when `last`) against the image
    // from accAddr; the bytes of a page still arriving stay for the next piece.
    auto judge = [&](bool last) {
        const size_t bytes = last ? compare.size() : compare.size() / pageBytes * pageBytes;
        rest.assign(compare.begin() + long(bytes), compare.end());
        compare.resize(bytes);
        bool ok = true;
        if (!ctx.BatchNand_InternalECC) {
            ok = TQ_Nand_CaculateErrorBit(&ctx, &compare, imgCnt, uint32_t(accAddr));
        } else {
            expected.resize(compare.size());
            if (!image || vm_read(expected.data(), image + accAddr, expected.size()) != VM_OK) {
                std::fill(expected.begin(), expected.end(), uint8_t(0xFF));
                if (image) vm_read(expected.data(), image + accAddr, expected.size());
            }
            if (!parity.empty())
                for (size_t q = 0; q < compare.size() / g.realPage; ++q)
                    for (const auto& [at, length] : parity) {
                        const size_t from = q * g.realPage + g.page + at;
                        std::fill_n(compare.begin() + long(from), length, uint8_t(0xFF));
                        std::fill_n(expected.begin() + long(from), length, uint8_t(0xFF));
                    }
            // Byte for byte: as fast as a pass over memory, and no two images that
            // differ can pass as one.
            ok = compare == expected;
        }
        accAddr += compare.size();
        compare.swap(rest);
        return ok;
    };
    for (size_t j = 0; j < stretches.size(); ++j) {
        const Stretch& st = stretches[j];
        const uint32_t local = Place(t, st.start);
        log_level_add_ascii(0, "loop_j=%d,read_range_temp.start=0x%x,read_range_temp.end=0x%x", int(j), local,
                            local + st.length());
        const uint32_t packets = (withSpare ? st.length() : st.length() / g.realBlock * g.block) / kPacketBytes;
        AnnounceRead(RowAddress(local, g), packets, mode, uint16_t(withSpare ? g.realPage : g.page),
                     uint16_t(g.pagesPerBlock), command, chip, ctx.bus(t.usbIndex).SerialFlashCmdTable.AddrLen,
                     t.usbIndex);
        compare.clear();
        const uint32_t firstBlock = st.start / g.realBlock;
        uint64_t kept = 0;
        // A stretch is read whole before a mismatch fails it.
        bool same = true;
        for (uint32_t i = 0; i < packets; ++i) {
            ctx.chip.setProgress(Percent(j, stretches.size(), i, packets), t.usbIndex);
            if (!CUSB_BulkPipeRead(packet, t.usbIndex)) return false;
            if (bad.contains(firstBlock + i * kPacketBytes / transferBlock)) continue;
            compare.insert(compare.end(), packet.begin(), packet.end());
            kept += packet.size();
            if (compare.size() >= piece && same) same = judge(false);
            if (!same) compare.clear();
        }
        if (kept == 0) {
            log_level_add_ascii(0, "CompareBuf.size()==0");
            return false;
        }
        log_level_add_ascii(0, "m_context->BatchNand_InternalECC=%s", ctx.BatchNand_InternalECC ? "true" : "false");
        if (!same || (!compare.empty() && !judge(true))) return false;
    }
    ctx.chip.setProgress(100, t.usbIndex);
    return true;
}

bool StreamBlankCheck(const Transfer& t, const address_util::CAddressRange& range, uint8_t mode, uint8_t command)
{
    CKovaContext& ctx = t.ctx;
    const Geometry g = Geometry::Of(t.chip);
    ctx.chip.setProgress(0, t.usbIndex);
    if (!g.valid() || !ValidIndex(t.usbIndex)) return false;
    const BadBlocks bad = ListedBadBlocks(ctx, t.usbIndex);
    const auto stretches = Stretches(range.start, range.end, t.split, RunUnitSize(g.realBlock), t.units);
    Bytes packet(kPacketBytes);
    for (size_t j = 0; j < stretches.size(); ++j) {
        const Stretch& st = stretches[j];
        const uint32_t local = Place(t, st.start);
        const uint32_t packets = st.length() / kPacketBytes;
        AnnounceRead(RowAddress(local, g), packets, mode, uint16_t(g.realPage), uint16_t(g.pagesPerBlock), command,
                     t.chip, ctx.bus(t.usbIndex).SerialFlashCmdTable.AddrLen, t.usbIndex);
        // A stretch is read whole before it is judged.
        bool blank = true;
        for (uint32_t i = 0; i < packets; ++i) {
            ctx.chip.setProgress(Percent(j, stretches.size(), i, packets), t.usbIndex);
            if (!CUSB_BulkPipeRead(packet, t.usbIndex)) {
                ctx.chip.setProgress(100, t.usbIndex);
                return false;
            }
            if (bad.contains((st.start + i * kPacketBytes) / g.realBlock)) continue;
            blank = blank && std::all_of(packet.begin(), packet.end(), [](uint8_t b) { return b == 0xFF; });
        }
        if (!blank) {
            ctx.chip.setProgress(100, t.usbIndex);
            return false;
        }
    }
    ctx.chip.setProgress(100, t.usbIndex);
    return true;
}

}  // namespace kova::chiplink::nand

namespace {

namespace nand = kova::chiplink::nand;

const memory::memory_id* RegisteredChip(int usbIndex) { return kova::chiplink::CurrentRegistration(usbIndex).chip; }

}  // namespace

bool TQ_Nand_bulkPipeRead(CKovaContext* ctx, unsigned char modeRead, unsigned char readCom, int imgCnt, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_Nand_bulkPipeRead(modeRead=%d,ReadCom=0x%x,imgCnt=%d,Index=%d)", modeRead, readCom,
                            imgCnt, usbIndex);
        const memory::memory_id* chip = RegisteredChip(usbIndex);
        return ctx && chip &&
               nand::StreamRead({*ctx, *chip, usbIndex, 0, {}, {}, false, {}}, modeRead, readCom, imgCnt);
    });
}

bool TQ_Nand_bulkPipeVerify(CKovaContext* ctx, unsigned char modeRead, unsigned char readCom, unsigned char,
                            unsigned char, int imgCnt, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_Nand_bulkPipeVerify(modeRead=%d,ReadCom=0x%x,imgCnt=%d,Index=%d)", modeRead, readCom,
                            imgCnt, usbIndex);
        const memory::memory_id* chip = RegisteredChip(usbIndex);
        return ctx && chip &&
               nand::StreamVerify({*ctx, *chip, usbIndex, 0, {}, {}, false, {}}, modeRead, readCom, imgCnt);
    });
}

bool TQ_Nand_bulkPipeBlankCheck(CKovaContext* ctx, const address_util::CAddressRange* range, unsigned char mode,
                                unsigned char readCom, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_Nand_bulkPipeBlankCheck(mode=%d,ReadCom=0x%x,Index=%d)", mode, readCom, usbIndex);
        const memory::memory_id* chip = RegisteredChip(usbIndex);
        return ctx && chip && range &&
               nand::StreamBlankCheck({*ctx, *chip, usbIndex, 0, {}, {}, false, {}}, *range, mode, readCom);
    });
}
