// chipdrv_s25flxxx_large: single-die Spansion S25FL-S parts above 16 MB on the
// large serial-flash frame. A transfer with a 3-byte opcode reaches each 16 MB
// window through the bank register (written, read back and confirmed) and gives
// the programmer offsets inside the window with three address bytes (the bank
// register's EXTADD stays clear); the 4-byte opcodes of the engine's
// dual and quad rows ignore the bank and get absolute addresses. Reads move 64 KB
// per bulk read. "Secure" parts have their dynamic protection bits cleared at the
// start of every operation, in the sector layout that the identification and the
// configuration register's TBPARM bit give. A refused program or erase shows in
// status register 1 (P_ERR, E_ERR) and fails the step.
#include "kova/chipdrv/ControlRegisters.h"
#include "kova/chipdrv/LargeFlashFamily.h"
#include "kova/chipdrv/RegisterAccess.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/logsink.h"
#include "kova/lib/usblink.h"

namespace {

using namespace kova::chipdrv;
using T = CSerialFlashCmdTable;

constexpr WindowRegister kBankRegister{.write = 0x17, .read = 0x16};
constexpr uint8_t kBankRegisterMode = 0x17, kEnter4Byte = 0xB7, kExit4Byte = 0xE9;
constexpr uint8_t kTbparm = 0x04;

class CS25FLxx_Large final : public LargeFlashFamily {
public:
    CS25FLxx_Large()
        : LargeFlashFamily({.className = "CS25FLxx_Large",
                            .commands = TemplateBytes({{&T::RDSR2, 0x07},
                                                       {&T::modeWrite, 0x01},
                                                       {&T::modeRead, 0x01},
                                                       {&T::blockErase, 0xDC},
                                                       {&T::WriteCom, 0x02},
                                                       {&T::ReadCom, 0x03}}),
                            .readUnit = 0x10000,
                            .scaledProgramProgress = true})
    {
    }

    bool startOfOperation(int usbIndex) override
    {
        if (!passes(kObject)) return false;
        log_level_add_ascii(0, "CS25FLxx_Large::StartofOperation(USBIndex=%d)", usbIndex);
        return !typeContains(u"Secure") || unlockDyb(usbIndex);
    }

    bool beforeRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx || !passes(kObjectAndConnection) || !Enable4ByteAddrMode(true, usbIndex)) return false;
        return EnableQuadIO(true, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
    }

    bool afterRead(CKovaContext* ctx, int usbIndex) override
    {
        if (!ctx) return false;
        const bool quad = EnableQuadIO(false, ctx->bus(usbIndex).is_EnReadQuadIO, usbIndex);
        return Enable4ByteAddrMode(false, usbIndex) && quad;
    }

    bool readSR2(uint8_t* value, int usbIndex) override
    {
        if (!value || !passes(kObject)) return false;
        log_level_add_ascii(0, "CS25FLxx_Large::doRDSR2(cSR,Index=%d)", usbIndex);
        const CKovaContext* ctx = binding().context;
        return ctx && CUSB_IsOpen(false) &&
               ReadRegisterByRequest(ctx->bus(usbIndex).SerialFlashCmdTable.RDSR2, *value, usbIndex);
    }

    // The S25FL512S and S25FL256S reach their upper windows through the bank
    // register alone; other parts enter 4-byte mode around an operation.
    bool Enable4ByteAddrMode(bool enable, int usbIndex) override
    {
        log_level_add_ascii(0, "CS25FLxx_Large::Enable4ByteAddrMode(Enable4Byte=%s,Index=%d)", BoolText(enable),
                            usbIndex);
        if (fourByteCommand() == kBankRegisterMode) return true;
        return Dev_SendOutOnlyInstruction({enable ? kEnter4Byte : kExit4Byte}, usbIndex);
    }

protected:
    std::optional<WindowAddressing> enterWindow(Transfer, uint32_t window, const TransferBytes& bytes,
                                                int usbIndex) override
    {
        if (IsFourByteOpcode(bytes.opcode)) return WindowAddressing::Absolute;
        log_level_add_ascii(0, "\t\tuse extended address,EAR=%d", int(window));
        log_level_add_ascii(0, "\t\tEAR=%d", int(window));
        if (!SelectWindowRegister(*this, kBankRegister, uint8_t(window), usbIndex)) return std::nullopt;
        return WindowAddressing::InWindow;
    }

    bool eraseChip(CKovaContext*, int usbIndex) override { return EraseWholeDie(*this, 0xC7, usbIndex); }
    bool waitForErase(int usbIndex) override { return WaitForWriteOrError(*this, usbIndex); }

private:
    uint8_t fourByteCommand() const
    {
        return typeContains(u"S25FL512S") || typeContains(u"S25FL256S") ? kBankRegisterMode : kEnter4Byte;
    }

    // Every sector's dynamic protection bit cleared: the parameter-sector layout
    // when the identification's sector-architecture bit says the part has one,
    // otherwise uniform sectors of the record's sector size.
    bool unlockDyb(int usbIndex)
    {
        log_level_add_ascii(0, "CS25FLxx_Large::doUnlockDYB(cSR=0x%x,Index=%d)", 0, usbIndex);
        const Binding b = binding();
        if (!b.context || !b.chip || !CUSB_IsOpen(false)) return false;
        say(u"Starting unlock sectors DYB...");
        if (!TQ_waitForWIP(usbIndex) || !TQ_waitForWEL(usbIndex)) return false;
        b.context->chip.setProgress(0, usbIndex);
        log_level_add_ascii(0, " CS25FLxx_Large::isUniform64KBSector(Index=%x)", usbIndex);
        std::vector<uint8_t> id(5);
        if (!ControlRegisterRead(0x9F, id, usbIndex)) return false;
        const uint32_t size = b.chip->ChipSizeInByte, sector = b.chip->SectorSizeInByte;
        std::vector<uint32_t> sectors;
        if (id[4] & 0x01) {
            uint8_t configuration = 0;
            if (!DoRDCR(*this, configuration, usbIndex)) return false;
            sectors = ParameterSectorList(size, sector, b.chip->BlockSizeInByte, configuration & kTbparm);
        } else {
            sectors = UniformSectorList(0, size, sector);
        }
        if (sectors.empty() || !UnlockDyb(sectors, usbIndex)) return false;
        say(u"Unlock finshed.");
        b.context->chip.setProgress(100, usbIndex);
        return true;
    }
};

}  // namespace

KOVA_LARGE_EXPORTS(CS25FLxx_Large);
