// Bulk program, read, verify and blank check: one set-up packet for the range,
// then its bytes through the bulk pipe in packets of kBulkPacketBytes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>

#include "kova/lib/ExportGuard.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"
#include "kova/lib/vmpool.h"
#include "kova/platform/AtomicFileWriter.h"
#include "kova/platform/Folders.h"

using address_util::CAddressRange;
using Context::CKovaContext;
using kova::chiplink::kBulkPacketBytes;

namespace {

// The end of a range is exclusive, so start == end is a valid empty range. A reversed one is
// refused because the unsigned end - start would wrap to a huge length. The pointers are tested
// first, so callers may dereference them once this returns true.
bool ValidCall(const CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    return ctx && range && range->end >= range->start && usbIndex >= 0 && usbIndex < Context::kMaxProgrammers;
}

// Works in 64 bits, as done * 100 outgrows 32 bits from about 43 MB on. Division rounds down, so
// 100 appears only when done reaches total; a total of 0 counts as complete.
int32_t Percent(uint64_t done, uint64_t total) { return int32_t(total ? done * 100 / total : 100); }

// Compares in pieces against one block of 0xFF bytes: 10000 bytes are checked as 4096, 4096 and
// 1808. An empty span counts as erased.
bool IsErased(std::span<const uint8_t> bytes)
{
    static const std::vector<uint8_t> erased(4096, 0xFF);
    for (size_t at = 0; at < bytes.size(); at += erased.size()) {
        const size_t n = std::min(erased.size(), bytes.size() - at);
        if (std::memcmp(bytes.data() + at, erased.data(), n) != 0) return false;
    }
    return true;
}

struct ReadCommand {
    // Callers fill these by position, and all four have the same type, so a changed order would
    // still compile but send wrong values.
    uint8_t mode, opcode, addressBytes, dummyBytes;
};

// Reads the range packet by packet and hands each to take(bytes, chip address of
// its first byte); false when a transfer fails or take refuses (it may stop early).
template <class Take>
bool ReadRange(CKovaContext& ctx, const CAddressRange& range, const ReadCommand& command, int usbIndex, Take take)
{
    const uint32_t length = range.end - range.start;
    ctx.chip.setProgress(0, usbIndex);
    // An empty range succeeds without a set-up packet and without a call of take; the progress
    // stays at 0.
    if (length == 0) return true;
    // One set-up covers the whole range, so the packet sizes below must add up to exactly its
    // length.
    if (!Dev_SendSetupPacketForBulkRead(range, command.mode, command.opcode, command.addressBytes,
                                        command.dummyBytes, usbIndex))
        return false;
    std::vector<uint8_t> packet;
    for (uint32_t done = 0; done < length;) {
        // The vector's size is the number of bytes to ask for; the last packet shrinks to what is
        // left of the range.
        packet.resize(std::min<uint32_t>(kBulkPacketBytes, length - done));
        if (!CUSB_BulkPipeRead(packet, usbIndex) || !take(std::span<const uint8_t>(packet), range.start + done))
            return false;
        done += uint32_t(packet.size());
        // Moves on only after take accepted the packet, so after a failure the progress still
        // shows the last good one.
        ctx.chip.setProgress(Percent(done, length), usbIndex);
    }
    return true;
}

bool ReadToFile(CKovaContext& ctx, const CAddressRange& range, const ReadCommand& command, int usbIndex)
{
    const std::u16string& name = ctx.readToFilePath[size_t(usbIndex)];
    auto& used = ctx.readToFileName[size_t(usbIndex)];
    // Cleared before anything can fail: a non-empty name afterwards means that this read completed
    // and its file was committed.
    used.fill(0);
    if (name.empty()) return false;
    // A temporary file beside the target replaces it only when the whole read
    // arrived, so a failed read loses nothing.
    kova::platform::AtomicFileWriter file;
    if (!file.open(kova::platform::PathFromText(name), nullptr)) {
        log_level_add_ascii(0, "\t\tchiplink: cannot create the read file (Index=%d)", usbIndex);
        return false;
    }
    // commit is reached only when every packet was read and written, as the && skips it otherwise.
    const bool ok = ReadRange(ctx, range, command, usbIndex,
                              [&](std::span<const uint8_t> bytes, uint32_t) {
                                  return file.write(bytes.data(), bytes.size());
                              }) &&
                    file.commit(nullptr);
    // Copies at most size - 1 characters, so the last element keeps its zero from the fill and the
    // text stays terminated; a longer name is cut.
    if (ok) std::copy_n(name.begin(), std::min(name.size(), used.size() - 1), used.begin());
    return ok;
}

bool ReadToStore(CKovaContext& ctx, const CAddressRange& range, const ReadCommand& command, int usbIndex)
{
    const uint64_t store = ctx.chip.file_read_buff_ptr[size_t(usbIndex)];
    // Zero means there is no store. An empty range may pass, because nothing will be written.
    if (store == 0 && range.end > range.start) return false;
    return ReadRange(ctx, range, command, usbIndex, [&](std::span<const uint8_t> bytes, uint32_t address) {
        // The store begins at the range's start, not at chip address 0: with a start of 0x10000,
        // the packet from 0x14000 goes to offset 0x4000.
        return vm_write(store + (address - range.start), bytes.data(), bytes.size()) == VM_OK;
    });
}

}  // namespace

bool TQ_RangeProgram(const CAddressRange* range, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        CKovaContext* ctx = kova::chiplink::CurrentRegistration().context;
        if (!ctx) return false;
        // Takes the write mode and opcode from the command table as it stands at this call. The
        // range goes on untested, as TQ_bulkPipeProgram checks it.
        const auto& table = ctx->bus(usbIndex).SerialFlashCmdTable;
        return TQ_bulkPipeProgram(ctx, range, table.modeWrite, table.WriteCom, usbIndex);
    });
}

bool TQ_bulkPipeProgram(CKovaContext* ctx, const CAddressRange* range, unsigned char modeWrite,
                        unsigned char writeCom, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        if (!ValidCall(ctx, range, usbIndex)) return false;
        log_level_add_ascii(0,
                            "TQ_bulkPipeProgram(range.start=0x%x,range.end=0x%x,modeWrite=0x%x,WriteCom=0x%x,Index=%d)",
                            range->start, range->end, modeWrite, writeCom, usbIndex);
        const uint32_t length = range->end - range->start;
        const uint64_t image = ctx->chip.file_buff_ptr[size_t(usbIndex)];
        ctx->chip.setProgress(0, usbIndex);
        // Tested before the image, so an empty range succeeds even when no image is loaded.
        if (length == 0) return true;
        if (image == 0) return false;

        const memory::memory_id* chip = kova::chiplink::CurrentRegistration(usbIndex).chip;
        // Falls back to 256 bytes when there is no chip record or its page size is 0.
        const unsigned pageSize = chip && chip->PageSizeInByte ? chip->PageSizeInByte : 256;
        // Only an AddrLen of exactly 4 selects four address bytes; any other value means three,
        // the same rule as ChipSession::addressBytes.
        const unsigned addressBytes = ctx->bus(usbIndex).SerialFlashCmdTable.AddrLen == 4 ? 4 : 3;
        if (!Dev_SendSetupPacketForBulkWrite(*range, modeWrite, writeCom, pageSize, addressBytes, usbIndex))
            return false;
        std::vector<uint8_t> packet;
        for (uint32_t done = 0; done < length;) {
            packet.resize(std::min<uint32_t>(kBulkPacketBytes, length - done));
            // The store holds the range's bytes from its offset 0.
            if (vm_read(packet.data(), image + done, packet.size()) != VM_OK || !CUSB_BulkPipeWrite(packet, usbIndex)) {
                // Names the start of the packet that failed. Earlier packets have already gone out
                // and are not undone.
                log_level_add_ascii(0, "\t\tchiplink: program stopped at 0x%x (Index=%d)", range->start + done,
                                    usbIndex);
                return false;
            }
            done += uint32_t(packet.size());
            ctx->chip.setProgress(Percent(done, length), usbIndex);
        }
        // True means that the pipe accepted every packet; the chip's contents are not read back
        // here, which is the task of TQ_bulkPipeVerify.
        return true;
    });
}

bool TQ_bulkPipeRead(CKovaContext* ctx, const CAddressRange* range, unsigned char modeRead, unsigned char readCom,
                     unsigned char addrLen, unsigned char dummyLen, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        if (!ValidCall(ctx, range, usbIndex)) return false;
        log_level_add_ascii(0, "TQ_bulkPipeRead(range.start=0x%x,range.end=0x%x,modeRead=0x%x,ReadCom=0x%x,Index=%d)",
                            range->start, range->end, modeRead, readCom, usbIndex);
        const ReadCommand command{modeRead, readCom, addrLen, dummyLen};
        // The flag selects only the destination; both ways read through ReadRange with the same
        // command.
        return ctx->is_EditSaveChipMem ? ReadToFile(*ctx, *range, command, usbIndex)
                                       : ReadToStore(*ctx, *range, command, usbIndex);
    });
}

bool TQ_bulkPipeVerify(CKovaContext* ctx, const CAddressRange* range, unsigned char modeRead, unsigned char readCom,
                       unsigned char addrLen, unsigned char dummyLen, const CAddressRange* verifyRange,
                       int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        if (!ValidCall(ctx, range, usbIndex)) return false;
        // Without a verifyRange the whole range read is compared.
        const CAddressRange compared = verifyRange ? *verifyRange : *range;
        log_level_add_ascii(
            0,
            "TQ_bulkPipeVerify(range.start=0x%x,range.end=0x%x,verifyRange.start=0x%x,verifyRange.end=0x%x,Index=%d)",
            range->start, range->end, compared.start, compared.end, usbIndex);
        // Bytes of the compared span that are not read could not be found different.
        if (compared.start > compared.end || compared.start < range->start || compared.end > range->end) return false;
        // The loaded image: its byte 0 belongs to the compared span's start.
        const auto& images = ctx->chip.nand_file_buff_ptr;
        // Entry 0 is used whatever the programmer index, while programming takes its image from
        // file_buff_ptr by index.
        const uint64_t image = images.empty() ? 0 : images[0];
        // Unlike programming, this refuses a missing image even when the range is empty.
        if (image == 0) return false;
        // Each packet is compared with the image where the image lies, copying neither.
        return ReadRange(*ctx, *range, {modeRead, readCom, addrLen, dummyLen}, usbIndex,
                         [&](std::span<const uint8_t> bytes, uint32_t address) {
                             // Cuts the packet down to its overlap with the compared span. With a
                             // packet of 0x1000 bytes at 0x1000 and a span of 0x1800 to 0x3000,
                             // from is 0x1800 and to is 0x2000: 0x800 bytes from packet offset
                             // 0x800 are compared with image offset 0. The 64-bit sum cannot wrap
                             // at the top of the address space.
                             const uint64_t from = std::max<uint64_t>(address, compared.start);
                             const uint64_t to = std::min<uint64_t>(uint64_t(address) + bytes.size(), compared.end);
                             // A packet wholly outside the span is accepted unseen, so that the
                             // read goes on to the packets that matter.
                             if (from >= to) return true;
                             return vm_compare(image + (from - compared.start), bytes.data() + (from - address),
                                               to - from, nullptr) == VM_OK;
                         });
    });
}

bool TQ_bulkPipeBlankCheck(CKovaContext* ctx, const CAddressRange* range, unsigned char modeRead,
                           unsigned char readCom, unsigned char addrLen, unsigned char dummyLen, int usbIndex)
{
    return kova::GuardedExport(__func__, [&]() -> bool {
        if (!ValidCall(ctx, range, usbIndex)) return false;
        log_level_add_ascii(0, "TQ_bulkPipeBlankCheck(range.start=0x%x,range.end=0x%x,Index=%d)", range->start,
                            range->end, usbIndex);
        // Stops at the first packet with a byte other than 0xFF, so a used chip is usually found
        // out before the whole range is read.
        return ReadRange(*ctx, *range, {modeRead, readCom, addrLen, dummyLen}, usbIndex,
                         [](std::span<const uint8_t> bytes, uint32_t) { return IsErased(bytes); });
    });
}
