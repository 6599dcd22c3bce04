// Chip, sector-list and range erases: each erase instruction after write enable,
// waited for within the chip record's Timeout and checked to have been taken.
#include "ChipSession.h"
#include "kova/lib/ExportGuard.h"
#include "kova/lib/logsink.h"

using kova::chiplink::ChipSession;

namespace {

// Erases the units whose start addresses `next` yields, in order; false at the
// first unit that fails. count: the number of units, for the progress.
template <class NextAddress>
bool EraseUnits(const ChipSession& s, uint8_t opcode, uint64_t count, NextAddress next)
{
    if (opcode == 0) return false;  // the family has no such erase
    auto& chip = s.context().chip;
    for (uint64_t done = 0; done < count; ++done) {
        chip.setProgress(int32_t(done * 100 / count), s.usbIndex());
        const uint32_t address = next(done);
        if (!s.writeInstruction(s.addressed(opcode, address))) {
            log_level_add_ascii(0, "\t\tchiplink: erase 0x%x at 0x%x failed (Index=%d)", opcode, address,
                                s.usbIndex());
            return false;
        }
    }
    chip.setProgress(100, s.usbIndex());
    return true;
}

}  // namespace

bool TQ_ChipErase(int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_ChipErase(Index=%d)", usbIndex);
        auto s = ChipSession::Open(usbIndex);
        if (!s) return false;
        s->context().chip.setProgress(0, usbIndex);
        const bool ok = s->writeInstruction({s->commands().chipErase});
        if (ok) s->context().chip.setProgress(100, usbIndex);
        return ok;
    });
}

bool TQ_BatchErase(const std::vector<uint32_t>* sectorStarts, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_BatchErase(Index=%d)", usbIndex);
        auto s = ChipSession::Open(usbIndex);
        if (!s || !sectorStarts) return false;
        const auto& starts = *sectorStarts;
        // SPI NAND erases blocks by row address and reports through its status feature.
        if (s->chip() && s->chip()->ICType.find(u"SPI_NAND") != std::u16string::npos)
            return kova::chiplink::EraseNandBlocks(*s, starts);
        return EraseUnits(*s, s->commands().blockErase, starts.size(), [&](uint64_t k) { return starts[k]; });
    });
}

bool TQ_RangeErase(unsigned char eraseOpcode, unsigned sectionSize, const address_util::CAddressRange& range,
                   int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        log_level_add_ascii(0, "TQ_RangeErase(opcode=0x%x,sectionSize=0x%x,range.start=0x%x,range.end=0x%x,Index=%d)",
                            eraseOpcode, sectionSize, range.start, range.end, usbIndex);
        auto s = ChipSession::Open(usbIndex);
        if (!s || sectionSize == 0 || range.end < range.start) return false;
        if (range.end == range.start) return true;  // its start's section holds none of it
        // Whole sections from the one that holds range.start.
        const uint64_t first = range.start / sectionSize * uint64_t(sectionSize);
        const uint64_t count = (uint64_t(range.end) - first + sectionSize - 1) / sectionSize;
        return EraseUnits(*s, eraseOpcode, count, [&](uint64_t k) { return uint32_t(first + k * sectionSize); });
    });
}
