// The plain serial-flash driver: the export bodies that most serial-flash
// families share, with the command library (chiplink) doing the chip work. A
// family gives its class name, its command bytes, its export shape (guards and
// protect brackets), its protect step and its quad-enable step, and overrides the
// chip steps it does differently.
#pragma once
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "kova/chipdrv/ChipFamily.h"

namespace kova::chipdrv {

class SerialFlashFamily;

// The block-protection step of a family: bProtect true protects, false unprotects.
class ProtectStep {
public:
    virtual ~ProtectStep() = default;
    // exportContext: the context the export was called with.
    virtual bool apply(const SerialFlashFamily& family, CKovaContext* exportContext, bool protect,
                       int usbIndex) = 0;
};

// The quad-enable step around quad transfers: `wanted` is the context's quad flag
// for the transfer; on sets the chip's quad-enable bit, off restores it.
class QuadStep {
public:
    virtual ~QuadStep() = default;
    virtual bool apply(const SerialFlashFamily& family, bool wanted, bool on, int usbIndex) = 0;
};

// How an erase or program export brackets its chip step with the protect step.
enum class Protection : uint8_t {
    None,            // the chip step alone
    UnprotectFirst,  // unprotect, the chip step
    Bracketed,       // unprotect, the chip step, protect again as is_ProtectAfterOperation asks
};

struct ExportShape {
    Guard guard;
    Protection protection = Protection::None;
};

// The guards and protect brackets of the exports; the defaults are the template's.
struct TemplateShape {
    Guard beforeRead = kNoGuard;
    Guard rangeRead = kConnection;
    Guard rangeVerify = kObject;
    Guard rangeBlankCheck = kObject;
    ExportShape chipErase{kObjectAndConnection, Protection::Bracketed};
    ExportShape rangeProgram{kObjectAndConnection, Protection::Bracketed};
    ExportShape batchErase{kNoGuard, Protection::None};
    // Chip_RangeRead switches quad on around the read as the read quad flag asks
    // (the engine's reads come without Chip_beforeRead).
    bool quadAroundRead = false;
    // A bracketed erase or program that fails still protects again as asked.
    bool protectAgainAfterFailure = false;
};

// One byte of the command table that a family writes when it is bound.
struct CommandByte {
    uint8_t CSerialFlashCmdTable::*field;
    uint8_t value;
};
using CommandBytes = std::vector<CommandByte>;
// The template's bytes (RDSR 05, WRSR 01, chip erase C7, modeWrite 1, modeRead 2,
// block erase D8) followed by the family's own (a later byte wins).
CommandBytes TemplateBytes(std::initializer_list<CommandByte> own = {});

// What a family of the plain template declares.
struct FamilyTraits {
    const char* className;
    CommandBytes commands = TemplateBytes();
    TemplateShape shape = {};
};

class SerialFlashFamily : public ChipFamily {
public:
    explicit SerialFlashFamily(FamilyTraits traits, std::unique_ptr<ProtectStep> protect = nullptr,
                               std::unique_ptr<QuadStep> quad = nullptr);

    // The export bodies; the export table forwards to them.
    virtual bool startOfOperation(int usbIndex);
    virtual bool endOfOperation();
    virtual bool beforeRead(CKovaContext* ctx, int usbIndex);
    virtual bool afterRead(CKovaContext* ctx, int usbIndex);
    virtual bool rangeRead(CKovaContext* ctx, const CAddressRange* range, int usbIndex);
    virtual bool rangeVerify(CKovaContext* ctx, const CAddressRange* range, const CAddressRange* verifyRange,
                             int usbIndex);
    virtual bool rangeBlankCheck(CKovaContext* ctx, const CAddressRange* range, int usbIndex);
    virtual bool chipErase(CKovaContext* ctx, int usbIndex);
    virtual bool rangeProgram(CKovaContext* ctx, const CAddressRange* range, int usbIndex);
    virtual bool batchErase(CKovaContext* ctx, const std::vector<uint32_t>* sectorStarts, int usbIndex);
    virtual bool readSR(uint8_t* value, int usbIndex);
    virtual bool readSR2(uint8_t* value, int usbIndex);
    virtual bool writeSR(uint8_t value, int usbIndex);
    // Register 1 in the high byte, the second register in the low byte.
    virtual bool writeSR2(uint16_t value, int usbIndex);

    // The family's protect step (true when it has none).
    bool protectBlock(int usbIndex, CKovaContext* ctx, bool protect) const;

protected:
    // The chip steps of the erase and program exports.
    virtual bool eraseChip(CKovaContext* ctx, int usbIndex);
    virtual bool programRange(CKovaContext* ctx, const CAddressRange& range, int usbIndex);
    // Writes the declared command bytes; a family whose bytes depend on the chip
    // record adds to it.
    void writeCommandBytes(CSerialFlashCmdTable& table, const memory_id& chip, int usbIndex) const override;

    // step bracketed with the protect step as `protection` says; false at the first
    // step that fails.
    bool runProtected(Protection protection, CKovaContext* ctx, int usbIndex, const std::function<bool()>& step) const;
    // transfer bracketed with the quad-enable step (none: the transfer alone). The
    // quad bit is restored whatever the transfer's result.
    bool runWithQuad(bool wanted, int usbIndex, const std::function<bool()>& transfer) const;

    const TemplateShape& shape() const { return shape_; }
    // The family's quad-enable step alone (true when it has none).
    bool quadStep(bool wanted, bool on, int usbIndex) const;

private:
    CommandBytes commands_;
    TemplateShape shape_;
    std::unique_ptr<ProtectStep> protect_;
    std::unique_ptr<QuadStep> quad_;
};

}  // namespace kova::chipdrv
