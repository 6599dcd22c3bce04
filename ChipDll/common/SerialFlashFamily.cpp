/*
 * Runs erase, program, read, verify and blank check on a serial flash chip by wrapping library
 * transfers in two optional steps, block protection and quad enable. These operations test their
 * context and the guard given by shape_, then go through runProtected, runWithQuad or both as the
 * operation needs. A step that was not supplied counts as successful.
 */
#include "kova/chipdrv/SerialFlashFamily.h"

#include "kova/lib/chiplink.h"

namespace kova::chipdrv {

CommandBytes TemplateBytes(std::initializer_list<CommandByte> own)
{
    using T = CSerialFlashCmdTable;
    CommandBytes bytes{{&T::RDSR, 0x05},    {&T::WRSR, 0x01},     {&T::chipErase, 0xC7},
                       {&T::modeWrite, 1}, {&T::modeRead, 2},    {&T::blockErase, 0xD8}};
    // The family's own entries go last and writeCommandBytes applies the list in order, so they
    // override the defaults: with an own chipErase of 0x60, 0xC7 is stored first and then
    // replaced.
    bytes.insert(bytes.end(), own.begin(), own.end());
    return bytes;
}

SerialFlashFamily::SerialFlashFamily(FamilyTraits traits, std::unique_ptr<ProtectStep> protect,
                                     std::unique_ptr<QuadStep> quad)
    : ChipFamily(traits.className),
      commands_(std::move(traits.commands)),
      shape_(traits.shape),
      protect_(std::move(protect)),
      quad_(std::move(quad))
{
}

void SerialFlashFamily::writeCommandBytes(CSerialFlashCmdTable& table, const memory_id&, int) const
{
    for (const auto& [field, value] : commands_) table.*field = value;
}

bool SerialFlashFamily::protectBlock(int usbIndex, CKovaContext* ctx, bool protect) const
{
    return !protect_ || protect_->apply(*this, ctx, protect, usbIndex);
}

bool SerialFlashFamily::runProtected(Protection protection, CKovaContext* ctx, int usbIndex,
                                     const std::function<bool()>& step) const
{
    // Unless protection is None, the blocks are unprotected first, and a failure there keeps the
    // step from running at all. Only Bracketed goes on to the protect call after the step.
    if (protection != Protection::None && !protectBlock(usbIndex, ctx, false)) return false;
    const bool done = step();
    if (protection != Protection::Bracketed || !(done || shape_.protectAgainAfterFailure)) return done;
    // done is tested last so that the protect step still runs after a failed operation when shape_
    // asks for it, while the failure is reported all the same. If the context flag is false, the
    // step runs as another unprotect.
    return protectBlock(usbIndex, ctx, ctx->serialFlash.is_ProtectAfterOperation) && done;
}

bool SerialFlashFamily::runWithQuad(bool wanted, int usbIndex, const std::function<bool()>& transfer) const
{
    if (!quad_) return transfer();
    // wanted is passed to both calls instead of being tested here: StatusQuadEnable and
    // SecondRegisterQuadEnable answer true without touching the chip when it is false.
    if (!quad_->apply(*this, wanted, true, usbIndex)) return false;
    const bool transferred = transfer();
    // Always back to the chip's own quad setting, then the transfer's answer.
    const bool restored = quad_->apply(*this, wanted, false, usbIndex);
    return transferred && restored;
}

bool SerialFlashFamily::quadStep(bool wanted, bool on, int usbIndex) const
{
    return !quad_ || quad_->apply(*this, wanted, on, usbIndex);
}

bool SerialFlashFamily::startOfOperation(int) { return true; }

bool SerialFlashFamily::endOfOperation() { return true; }

bool SerialFlashFamily::beforeRead(CKovaContext* ctx, int usbIndex)
{
    // Quad mode stays on when this returns, so afterRead has to follow with the same context flag
    // to restore the chip's setting.
    if (!ctx || !passes(shape_.beforeRead)) return false;
    return !quad_ || quad_->apply(*this, ctx->bus(usbIndex).is_EnReadQuadIO, true, usbIndex);
}

bool SerialFlashFamily::afterRead(CKovaContext* ctx, int usbIndex)
{
    if (!ctx) return false;
    return !quad_ || quad_->apply(*this, ctx->bus(usbIndex).is_EnReadQuadIO, false, usbIndex);
}

bool SerialFlashFamily::rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !passes(shape_.rangeRead)) return false;
    const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
    auto read = [&] { return TQ_bulkPipeRead(ctx, range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, usbIndex); };
    // Without quadAroundRead the transfer runs in whatever quad state beforeRead set up.
    return shape_.quadAroundRead ? runWithQuad(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex, read) : read();
}

bool SerialFlashFamily::rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                                    int usbIndex)
{
    if (!ctx || !passes(shape_.rangeVerify)) return false;
    const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
    return runWithQuad(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex, [&] {
        return TQ_bulkPipeVerify(ctx, range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, verifyRange, usbIndex);
    });
}

bool SerialFlashFamily::rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !passes(shape_.rangeBlankCheck)) return false;
    const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
    return runWithQuad(ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex, [&] {
        return TQ_bulkPipeBlankCheck(ctx, range, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, usbIndex);
    });
}

bool SerialFlashFamily::chipErase(CKovaContext* ctx, int usbIndex)
{
    if (!ctx || !passes(shape_.chipErase.guard)) return false;
    return runProtected(shape_.chipErase.protection, ctx, usbIndex, [&] { return eraseChip(ctx, usbIndex); });
}

bool SerialFlashFamily::rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex)
{
    if (!ctx || !range || !passes(shape_.rangeProgram.guard)) return false;
    return runProtected(shape_.rangeProgram.protection, ctx, usbIndex, [&] {
        // The nesting gives the order unprotect, quad on, program, quad off and, for Bracketed,
        // protect. The quad setting is thus written back before the blocks are protected again.
        return runWithQuad(ctx->bus(usbIndex).is_EnWriteQuadIO, usbIndex,
                           [&] { return programRange(ctx, *range, usbIndex); });
    });
}

bool SerialFlashFamily::batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex)
{
    if (!ctx || !passes(shape_.batchErase.guard)) return false;
    return runProtected(shape_.batchErase.protection, ctx, usbIndex,
                        [&] { return TQ_BatchErase(sectorStarts, usbIndex); });
}

bool SerialFlashFamily::eraseChip(CKovaContext*, int usbIndex) { return TQ_ChipErase(usbIndex); }

bool SerialFlashFamily::programRange(CKovaContext*, const CAddressRange& range, int usbIndex)
{
    return TQ_RangeProgram(&range, usbIndex);
}

bool SerialFlashFamily::readSR(uint8_t* value, int usbIndex) { return TQ_ReadSR(value, usbIndex); }
bool SerialFlashFamily::readSR2(uint8_t* value, int usbIndex) { return TQ_ReadSR2(value, usbIndex); }
bool SerialFlashFamily::writeSR(uint8_t value, int usbIndex) { return TQ_WriteSR(value, usbIndex); }
// Takes both registers in one value, with status register 1 in the high byte as
// SecondRegisterQuadEnable::WriteBoth packs it: 0x1C and 0x02 become 0x1C02.
bool SerialFlashFamily::writeSR2(uint16_t value, int usbIndex) { return TQ_Write2SR(value, usbIndex); }

}  // namespace kova::chipdrv
