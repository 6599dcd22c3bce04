// Range update of batch options 3, 4 and 5: the chip keeps its content outside
// the download range. A chip that erases single segments is read up to the end
// of the range, and only the segments whose content changes are erased (when
// not blank already) and programmed; any other chip is read whole, erased when
// not blank and programmed whole with the image laid over its old content. Either
// way option 4 keeps its lock range as the chip holds it, and the programmer's
// slot keeps that range's bytes, as read before any erase, for the verify.
#include "ChipClasses.h"
#include "EngineLog.h"
#include "LoadingStores.h"
#include "ProgramNandPlan.h"
#include "Project.h"
#include "RangeUpdatePlan.h"
#include "kova/lib/vmpool.h"

using kova::engine::FreeStore;
namespace engine = kova::engine;

namespace {

constexpr int kOptionRegion = 5;
constexpr uint32_t kProgramUnit = 512;

// The first `n` bytes of the loaded image (0xFF where the store holds none).
std::vector<uint8_t> ImageBytes(const Context::CKovaContext& ctx, uint32_t n)
{
    std::vector<uint8_t> bytes(n, 0xFF);
    const uint64_t image = engine::ImageValue(ctx.chip.nand_file_buff_ptr, 0);
    if (image != 0 && n != 0) engine::ReadOrFill(bytes.data(), image, n);
    return bytes;
}

// A download buffer in the programmer's slot holding `bytes`; false when no
// store can be made.
bool FillDownloadBuffer(uint64_t& slot, std::span<const uint8_t> bytes)
{
    FreeStore(slot);
    slot = bytes.empty() ? 0 : vm_alloc(bytes.size());
    if (slot == 0) return bytes.empty();
    if (vm_write(slot, bytes.data(), bytes.size()) == VM_OK) return true;
    FreeStore(slot);
    return false;
}

// The preferences of the update as the batch sequence leaves them.
engine::UpdateSettings SettingsOf(const Context::CKovaContext& ctx, const address_util::CAddressRange& download,
                                  uint32_t seg, size_t fileBufferBytes)
{
    engine::UpdateSettings s;
    s.download = download;
    s.imageSize = ctx.file.size;
    s.segment = seg;
    s.option = ctx.Batch_SelectedOption;
    s.lockStart = ctx.LockStartFrom;
    s.lockLength = ctx.LockLength;
    const int32_t r = ctx.Batch_RegionOption;
    if (r >= 0 && r < int32_t(ctx.regionLength.size())) s.regionLength = ctx.regionLength[r];
    s.regionErase = s.option == kOptionRegion && ctx.Batch_EnableRegionErase && ctx.Batch_RegionProgram &&
                    ctx.runtime.InvokeFrom == engine::kBatchCommand && s.regionLength > fileBufferBytes &&
                    s.regionLength > s.imageSize;
    return s;
}

}  // namespace

const engine::KeptBytes* CProject::keptBytes(int Index)
{
    const engine::KeptBytes& kept = programmer(Index).kept;
    if (kept.empty()) return nullptr;
    const Context::CKovaContext& ctx = m_context;
    if (kept.keptUnder(ctx.Batch_SelectedOption, ctx.LockStartFrom, ctx.LockLength)) return &kept;
    // Other settings choose no lock range here, or another one: the whole image is
    // compared. The copy stays for the settings it was kept under, since the chip
    // still holds what the batch wrote.
    log_level_add_ascii(0, "\t\tother settings than the kept bytes': the whole image is compared");
    return nullptr;
}

void CProject::forgetKeptBytes()
{
    for (kova::engine::ProgrammerSlot& slot : m_slots) slot.kept = {};
}

bool CProject::RangeUpdate(int Index)
{
    log_level_add_ascii(0, "CProject::RangeUpdate(Index=%d)", Index);
    const memory::memory_id& chip = getChipId(Index);
    // The segment-wise update needs a block erase and whole program units per segment.
    if (m_context.bus(Index).SerialFlashCmdTable.blockErase != 0 && chip.ChipSizeInByte > 0x10000 &&
        engine::IsUsableSegment(chip.EraseUnitInByte)) {
        log_level_add_ascii(0, "CProject::RangeUpdateThruSectorErase(Index=%d)", Index);
        return BlazeUpdate(Index);
    }
    return RangeUpdateThruChipErase(Index);
}

bool CProject::BlazeUpdate(int Index)
{
    log_level_add_ascii(0, "CProject::BlazeUpdate(Index=%d)", Index);
    const Context::CKovaContext& ctx = m_context;
    const memory::memory_id& chip = getChipId(Index);
    const uint32_t seg = chip.EraseUnitInByte;
    const engine::UpdateSettings s = SettingsOf(ctx, runRange(Index), seg, m_fileBuffer.size());

    const uint32_t readEnd = engine::UpdateReadEnd(s, chip.ChipSizeInByte);
    if (!threadReadChip(CAddressRange(0, readEnd), Index)) return false;
    const std::vector<uint8_t>& old = programmer(Index).readData;
    if (old.size() != readEnd) return false;
    const std::vector<uint8_t> wanted =
        engine::BuildUpdateContent(s, old, ImageBytes(ctx, engine::ImageBytesForUpdate(s, readEnd)));
    programmer(Index).kept = engine::KeptBytes::Of(s, old);

    engine::CSegmentList differing{seg, {}};
    engine::CollectDifferingSegments(differing, old, wanted);
    if (differing.starts.empty()) {
        ReportMessage(u"Contents identical, update skipped  ...");
        return true;
    }
    const size_t count = differing.starts.size();
    ReportMessage(boost::format("%1% segments(%2%KB each) in total need to be updated.\n") % count % (seg / 1024));
    engine::CSegmentList nonBlank = engine::SelectNonBlankSegments(differing, seg, old);
    ReportMessage(boost::format("Erase %|1$x| non-blank segments by %2%KB ...\n") % nonBlank.starts.size() %
                  (seg / 1024));
    ReportWriteProtectMode(Index);
    // A segment left unerased would be programmed over its old bits: the update stops.
    if (!nonBlank.starts.empty() && !BatchErase(nonBlank.starts, Index)) return false;
    if (kova::ChipClassOf(chip.Class).has(kova::kRefreshVccAfterRangeErase)) RefreshVccValue(Index);

    ReportMessage(boost::format("Update memory only on sector locations(%1% in total) with content difference.") %
                  count);
    ReportMessage(boost::format("Starting from Address %1$#x ....\n") % differing.starts.front());
    Context::CChipContext& chipPart = m_context.chip;
    uint64_t& buffer = chipPart.file_buff_ptr[Index];
    bool programmed = true;
    for (size_t i = 0; i < count && programmed; ++i) {
        chipPart.setProgress(int32_t(i * 100 / count), Index);
        const uint32_t d = differing.starts[i];
        const uint32_t first = d / kProgramUnit * kProgramUnit;
        const uint32_t end = uint32_t(std::min<uint64_t>(
            (uint64_t(d) + seg + kProgramUnit - 1) / kProgramUnit * kProgramUnit, wanted.size()));
        programmed = FillDownloadBuffer(buffer, std::span(wanted).subspan(first, end - first)) &&
                     RangeProgram(CAddressRange(first, end), Index);
    }
    FreeStore(buffer);
    if (!programmed) return false;
    chipPart.setProgress(100, Index);
    return true;
}

bool CProject::RangeUpdateThruChipErase(int Index)
{
    log_level_add_ascii(0, "CProject::RangeUpdateThruChipErase(Index=%d)", Index);
    Context::CChipContext& chipPart = m_context.chip;
    uint64_t& buffer = chipPart.file_buff_ptr[Index];
    FreeStore(buffer);
    const memory::memory_id& chip = getChipId(Index);
    SetIOMode(false, Index);
    if (!threadReadChip(Index)) return false;
    std::vector<uint8_t> content = programmer(Index).readData;
    if (content.size() != chip.ChipSizeInByte) return false;
    if (engine::IsAllFF(content)) {
        ReportMessage(u"Chip blank, Erase skipped");
    } else {
        ReportMessage(u"Chip Not blank, Erase first");
        if (!threadEraseWholeChip(Index)) return false;
        if (kova::ChipClassOf(chip.Class).has(kova::kRefreshVccAfterChipErase)) RefreshVccValue(Index);
    }
    const CAddressRange download = runRange(Index);
    const uint32_t rangeLength = download.end > download.start ? download.end - download.start : 0;
    engine::KeptBytes& kept = programmer(Index).kept;
    kept = engine::KeptBytes::Of(SettingsOf(m_context, download, chip.EraseUnitInByte, m_fileBuffer.size()), content);
    engine::LayImageOverChip(content, download, ImageBytes(m_context, std::min(m_context.file.size, rangeLength)),
                             runFill(), kept.range);
    if (!FillDownloadBuffer(buffer, content)) return false;

    SetIOMode(true, Index);
    ReportMessage(u"Programming ...");
    setProgressSpan(0, 100);
    const bool programmed = RangeProgram(CAddressRange(0, chip.ChipSizeInByte), Index);
    FreeStore(buffer);
    if (!programmed) return false;
    chipPart.setProgress(100, Index);
    return true;
}
