// nanddrv_universal: one-die SPI NAND parts of several makers on one set of
// command bytes, told apart by part-number lists. GD5F and UC25N parts lend half
// their spare area to the internal ECC while it is on, so the record's spare and
// chip sizes follow that setting; W25N parts are kept in buffer-read mode and
// need no quad bit. Read, verify and blank check are chiplink's.
#include <array>
#include <string_view>

#include "kova/chipdrv/NandExports.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;

// Matching is by substring and takes each entry literally: the lower-case "xx" in GD5F2GQ5UExxG is
// not a wildcard and must stand in the chip's type name. Parts listed here get the 64 or 128 byte
// spare size in resize.
constexpr std::array<std::u16string_view, 7> kGd5fParts = {
    u"GD5F2GQ5RF", u"GD5F2GQ5UExxG", u"GD5F2GQ5RExxG", u"GD5F2GQ5UF", u"GD5F4GQ6UF", u"GD5F4GQ6RF", u"GD5F1GQ5RE"};
constexpr std::array<std::u16string_view, 3> kUc25nParts = {u"UC25N01GV", u"UC25N02GV", u"UC25N04GV"};
// Membership decides two things at once: startOfOperation sends the buffer-read command for these
// parts, and keepsQuadUntouched answers true for them. Adding a part here changes both.
constexpr std::array<std::u16string_view, 9> kW25nParts = {u"W25N512GWxIT", u"W25N512GWxIG", u"W25N01GWxxIG",
                                                           u"W25N01GVxxIT", u"W25N01GVxxIG", u"W25N01JWxxIG",
                                                           u"W25N01JWxxIT", u"W25N02JWxxIC", u"W25N02JWxxIF"};
constexpr uint8_t kBlankCheckMode = 9;

// True when one of the entries occurs anywhere in the type name, so package or voltage suffixes
// after the part number do no harm. Case matters, and an empty type name matches none of the
// entries.
template <size_t N>
bool Listed(const std::u16string& type, const std::array<std::u16string_view, N>& parts)
{
    for (auto part : parts)
        if (type.find(part) != std::u16string::npos) return true;
    return false;
}

// The CKovaContext argument of the exported operations is left unnamed here; each takes context
// and chip from the binding instead. The steps are joined with && so that the first failure ends
// the operation and later commands are not sent.
class CUniversal final : public NandFamily {
public:
    CUniversal()
        : NandFamily({.className = "CUniversal",
                      .modeWrite = 1,
                      .modeRead = 1,
                      .ic = {.recordIdMask = true, .eraseSetsBbmType = false},
                      .scanStoresFailedList = true,
                      .programFromDieZero = false,
                      .programInTwoPasses = false,
                      .programUnits = kova::chiplink::nand::UnitSplit::ByBoundary})
    {
    }

    bool readsContinuously(const memory_id& chip) const override
    {
        return chip.TypeName.find(u"MT29F4G") != std::u16string::npos ||
               chip.TypeName.find(u"MT29F8G") != std::u16string::npos;
    }
    bool keepsQuadUntouched(const memory_id& chip) const override { return Listed(chip.TypeName, kW25nParts); }

    // Recomputes the record before answering, because the ECC setting can have changed since the
    // chip was bound. A GD5F part gives 64 with internal ECC on and 128 with it off. The result is
    // 0 when the object or its binding is absent.
    int32_t spareAreaSizeInBytes() override
    {
        if (!exists()) return 0;
        log_level_add_ascii(0, "CUniversal::GetSpareAreaSizeInBytes()");
        const Binding b = binding();
        if (!b.context || !b.chip) return 0;
        resize(*b.context, *b.chip, true, false);
        log_level_add_ascii(0, "\t\tm_mid->SpareSizeInByte=0x%x", b.chip->SpareSizeInByte);
        return int32_t(b.chip->SpareSizeInByte);
    }

    int32_t chipSizeInBytes() override
    {
        if (!exists()) return 0;
        log_level_add_ascii(0, "CUniversal::GetChipSizeInBytes()");
        const Binding b = binding();
        if (!b.context || !b.chip) return 0;
        // Unlike the spare-size query, this one leaves nand_ECCProtectProtect alone; it still
        // updates both sizes in the bound record.
        resize(*b.context, *b.chip, false, false);
        log_level_add_ascii(0, "\t\tm_mid->ChipSizeInByte=0x%x", b.chip->ChipSizeInByte);
        return int32_t(b.chip->ChipSizeInByte);
    }

    // A part outside the W25N list succeeds here without a command being sent. For a listed part
    // the result is that of the buffer-read command, so a failure there stops the operation that
    // called this.
    bool startOfOperation(int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip)) return false;
        log_level_add_ascii(0, "CUniversal::StartofOperation(Index=%d)", usbIndex);
        return !Listed(chip->TypeName, kW25nParts) || TQ_Nand_BUFSet(usbIndex);
    }

    // Sets up the chip for rangeRead, which does no set-up of its own. Quad transfer comes last,
    // after continuous read is off and the ECC setting is written; afterRead takes it back with
    // the same is_EnReadQuadIO value.
    bool beforeRead(CKovaContext*, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        return bound(ctx, chip) && startOfOperation(usbIndex) && disableContinueRead(usbIndex) &&
               enableInternalECC(ctx->BatchNand_InternalECC, usbIndex) &&
               enableQuadIO(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

    bool afterRead(CKovaContext*, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        return bound(ctx, chip) && enableQuadIO(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

    bool rangeRead(CKovaContext*, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!CUSB_IsOpen(false) || !bound(ctx, chip)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        return TQ_Nand_bulkPipeRead(ctx, t.modeRead, t.ReadCom, imgCnt, usbIndex);
    }

    // Contains its own set-up and quad bracket, so it does not depend on beforeRead and afterRead.
    // The internal ECC setting is not written here.
    bool rangeVerify(CKovaContext*, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip)) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        return startOfOperation(usbIndex) && disableContinueRead(usbIndex) && enableQuadIO(true, quad, usbIndex) &&
               TQ_Nand_bulkPipeVerify(ctx, t.modeRead, t.ReadCom, t.AddrLen, t.ReadDummyLen, imgCnt, usbIndex) &&
               enableQuadIO(false, quad, usbIndex);
    }

    // Quad transfer follows is_EnWriteQuadIO here, not the read setting, and the same value must
    // go to both enableQuadIO calls. Unprotecting comes first, so nothing is programmed when it
    // fails.
    bool rangeProgram(CKovaContext*, CAddressRange* range, int imgCnt, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip) || !range) return false;
        const auto& t = ctx->bus(usbIndex).SerialFlashCmdTable;
        const bool quad = ctx->bus(usbIndex).is_EnWriteQuadIO;
        return protectBlock(ctx->chip.ApplyUnProtectBlock, usbIndex) &&
               enableInternalECC(ctx->BatchNand_InternalECC, usbIndex) && enableQuadIO(true, quad, usbIndex) &&
               bulkPipeProgram(*range, t.modeWrite, t.WriteCom, imgCnt, usbIndex) &&
               enableQuadIO(false, quad, usbIndex);
    }

    bool rangeBlankCheck(CKovaContext*, CAddressRange* range, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip) || !range) return false;
        const bool quad = ctx->bus(usbIndex).is_EnReadQuadIO;
        if (!startOfOperation(usbIndex) || !disableContinueRead(usbIndex) ||
            !enableInternalECC(ctx->BatchNand_InternalECC, usbIndex) || !enableQuadIO(true, quad, usbIndex))
            return false;
        // The result is kept rather than returned at once, so that a chip that is not blank still
        // reaches the call that ends quad transfer.
        const bool blank = TQ_Nand_bulkPipeBlankCheck(ctx, range, kBlankCheckMode,
                                                      ctx->bus(usbIndex).SerialFlashCmdTable.ReadCom, usbIndex);
        // enableQuadIO has to stand on the left: with `blank` first, && would skip it for a chip
        // that is not blank.
        return enableQuadIO(false, quad, usbIndex) && blank;
    }

    bool chipErase(CKovaContext*, int usbIndex) override
    {
        CKovaContext* ctx;
        const memory_id* chip;
        if (!bound(ctx, chip) || !startOfOperation(usbIndex)) return false;
        log_level_add_ascii(0, "CUniversal::ChipErase(USBIndex=%d)", usbIndex);
        // The erase is reached only when protectBlock has succeeded; it receives the user's
        // ApplyUnProtectBlock setting.
        return protectBlock(ctx->chip.ApplyUnProtectBlock, usbIndex) && eraseSelectedDie(usbIndex);
    }

    bool scanBadBlockExport(CKovaContext*, int imgCnt, int usbIndex) override
    {
        log_level_add_ascii(0, "CUniversal::ScanBadBlock(m_c,BBT,imgCnt=%d,USBIndex=%d)", imgCnt, usbIndex);
        return exists() && startOfOperation(usbIndex) && disableContinueRead(usbIndex) && scanBadBlock(usbIndex);
    }

protected:
    // On binding: the page count from the database's sizes, then the sizes the
    // ECC setting gives.
    void adaptRecord(CKovaContext& ctx, memory_id& chip) override
    {
        // Must run before resize, which changes the spare size and multiplies by PageCount; a
        // count still 0 would give a chip size of 0. Example: 138412032 / (2048 + 64) = 65536
        // pages. Page and spare size must not both be 0 in a record without a page count.
        if (chip.PageCount == 0) chip.PageCount = chip.ChipSizeInByte / (chip.PageSizeInByte + chip.SpareSizeInByte);
        if (ctx.BatchNand_InternalECC) log_level_add_ascii(0, "\t\tm_context->BatchNand_InternalECC==true");
        resize(ctx, chip, true, true);
    }

private:
    // The listed parts' spare size by the ECC setting and the chip size that
    // follows from it; every geometry is computed from the record, so it follows too.
    void resize(CKovaContext& ctx, memory_id& chip, bool setProtect, bool logProtect)
    {
        const bool ecc = ctx.BatchNand_InternalECC;
        const bool gd5f = Listed(chip.TypeName, kGd5fParts);
        if (gd5f || Listed(chip.TypeName, kUc25nParts)) {
            // GD5F parts get 64 bytes with ECC on and 128 with it off, UC25N parts 32 and 64.
            // Other parts skip this block and keep the spare size of their record.
            chip.SpareSizeInByte = gd5f ? (ecc ? 64 : 128) : (ecc ? 32 : 64);
            // The flag is the inverse of the ECC setting: ECC on stores false. For unlisted parts
            // it keeps its former value.
            if (setProtect) ctx.file.nand_ECCProtectProtect = !ecc;
            if (logProtect)
                log_level_add_ascii(0, ecc ? "\t\tm_context->file.nand_ECCProtectProtect = false"
                                           : "\t\tm_context->file.nand_ECCProtectProtect = true");
        }
        // Derived from the page count, not from the former chip size, so repeated calls give the
        // same result. A GD5F part with 65536 pages of 2048 bytes has (64 + 2048) * 65536 =
        // 138412032 bytes with ECC on and 142606336 with it off.
        chip.ChipSizeInByte = (chip.SpareSizeInByte + chip.PageSizeInByte) * chip.PageCount;
    }
};

}  // namespace

// The class lives in an unnamed namespace and cannot be named from another translation unit, so
// these macros have to stand in this one.
KOVA_NAND_COMMON_EXPORTS(CUniversal);
KOVA_NAND_READ_BRACKET_EXPORTS(CUniversal);
KOVA_NAND_SIZE_EXPORTS(CUniversal);
KOVA_NAND_ECC_EXPORT(CUniversal);
