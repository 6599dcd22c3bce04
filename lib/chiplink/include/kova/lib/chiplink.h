// chiplink: the serial-flash and SPI-NAND command layer the chip drivers call.
// usbIndex is always the last argument; results are true for success. Calls that
// take no context work on the context, chip record and callback of the latest
// TQ_InitTQCommunicationDll, with the command bytes of its SerialFlashCmdTable as
// they stand at the call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kova/AddressRange.h"
#include "kova/ChipRecord.h"
#include "kova/KovaContext.h"
#include "kova/lib/Export.h"

KOVA_LIB_EXPORTS_BEGIN

// The drivers' message callback: one line for the user per call.
using TQ_MessageCallback = void (*)(const std::u16string& line);

// Registers the three for the later calls (the latest registration is in force);
// returns a non-zero value.
intptr_t TQ_InitTQCommunicationDll(Context::CKovaContext* ctx, const memory::memory_id* chip,
                                   TQ_MessageCallback callback);

// The operations below are defined in chiplink together with the drivers that
// first use them.
//
// Serial NOR: every write, erase and register instruction goes after write enable
// (WEL seen) and is waited for within the chip record's Timeout; it counts as done
// when write-in-progress cleared and the chip dropped its write-enable latch (a
// chip that refused the instruction keeps it). Bulk transfers announce the whole
// range with one set-up packet and move it in packets of kBulkPacketBytes; they
// write the context's progressPercent as they go.

// Status registers and write enable.
bool TQ_ReadSR(unsigned char* sr, int usbIndex);
bool TQ_ReadSR2(unsigned char* value, int usbIndex);
bool TQ_WriteSR(unsigned char value, int usbIndex);
bool TQ_WriteSR2(unsigned char value, int usbIndex);
bool TQ_Write2SR(unsigned short value, int usbIndex);  // register 1 << 8 | second register
bool TQ_WREN(int usbIndex);
bool TQ_waitForWEL(int usbIndex);
bool TQ_waitForWIP(int usbIndex);
bool TQ_waitForWEL_MICRON_Octal(int usbIndex);
bool TQ_waitForWEL_MXIC_Octal(int usbIndex);
bool TQ_waitForWIP_MXIC_Octal(int usbIndex);
bool TQ_is_protectbits_set(int usbIndex);
bool TQ_GetEnableQuadCmd(int usbIndex);
bool TQ_SetEnableQuadCmd(bool enable, int usbIndex);

// Erase and transfers.
// Chip erase with the table's chipErase opcode.
bool TQ_ChipErase(int usbIndex);
// Each listed start address erased with the table's blockErase opcode (0: none).
bool TQ_BatchErase(const std::vector<uint32_t>* sectorStarts, int usbIndex);
// Whole sections of sectionSize from the one holding range.start to range.end,
// each erased with eraseOpcode.
bool TQ_RangeErase(unsigned char eraseOpcode, unsigned sectionSize, const address_util::CAddressRange& range,
                   int usbIndex);
// TQ_bulkPipeProgram with the registered context and its modeWrite and WriteCom.
bool TQ_RangeProgram(const address_util::CAddressRange* range, int usbIndex);
// Programs range from the store file_buff_ptr[usbIndex], whose byte 0 belongs to
// range.start, in the chip record's page size.
bool TQ_bulkPipeProgram(Context::CKovaContext* ctx, const address_util::CAddressRange* range,
                        unsigned char modeWrite, unsigned char writeCom, int usbIndex);
// Reads range into the store file_read_buff_ptr[usbIndex] (byte 0 = range.start), or,
// with is_EditSaveChipMem set, into the file readToFilePath[usbIndex], which it
// replaces only when the whole range arrived; the name used goes to readToFileName.
bool TQ_bulkPipeRead(Context::CKovaContext* ctx, const address_util::CAddressRange* range, unsigned char modeRead,
                     unsigned char readCom, unsigned char addrLen, unsigned char dummyLen, int usbIndex);
// Reads range and compares the part inside verifyRange with the loaded image
// (chip.nand_file_buff_ptr[0]), whose byte 0 belongs to verifyRange.start.
bool TQ_bulkPipeVerify(Context::CKovaContext* ctx, const address_util::CAddressRange* range, unsigned char modeRead,
                       unsigned char readCom, unsigned char addrLen, unsigned char dummyLen,
                       const address_util::CAddressRange* verifyRange, int usbIndex);
// True when range reads all 0xFF; stops at the first packet that does not.
bool TQ_bulkPipeBlankCheck(Context::CKovaContext* ctx, const address_util::CAddressRange* range,
                           unsigned char modeRead, unsigned char readCom, unsigned char addrLen,
                           unsigned char dummyLen, int usbIndex);

// SPI NAND.
bool TQ_Nand_RDSRFeature1(unsigned char* value, int usbIndex);
bool TQ_Nand_WRSRFeature1(unsigned char value, int usbIndex);
bool TQ_Nand_RDSRProtection(unsigned char* value, int usbIndex);
bool TQ_Nand_WRSRProtection(unsigned char value, int usbIndex);
bool TQ_Nand_RDSRStatus1(unsigned char* value, int usbIndex);
bool TQ_Nand_WinbondNormal_RDSR1(unsigned char* value, int usbIndex);
bool TQ_Nand_WinbondNormal_WRSR1(unsigned char value, int usbIndex);
bool TQ_Nand_WinbondNormal_RDSR2(unsigned char* value, int usbIndex);
bool TQ_Nand_WinbondNormal_WRSR2(unsigned char value, int usbIndex);
bool TQ_Nand_waitForWEL(int usbIndex);
bool TQ_Nand_DieSelect(int die, int usbIndex);
bool TQ_Nand_BUFSet(int usbIndex);
// mode 1 after an erase, 0 after a bad-block scan: fills the 1024-byte IC-information store.
bool TQ_Nand_ReadICInfo(Context::CKovaContext* ctx, int mode, int usbIndex);
bool TQ_Nand_ScanBadBlock(Context::CKovaContext* ctx, int imgCnt, int usbIndex);
bool TQ_Nand_bulkPipeRead(Context::CKovaContext* ctx, unsigned char modeRead, unsigned char readCom, int imgCnt,
                          int usbIndex);
bool TQ_Nand_bulkPipeVerify(Context::CKovaContext* ctx, unsigned char modeRead, unsigned char readCom,
                            unsigned char addrLen, unsigned char dummyLen, int imgCnt, int usbIndex);
bool TQ_Nand_bulkPipeBlankCheck(Context::CKovaContext* ctx, const address_util::CAddressRange* range,
                                unsigned char mode, unsigned char readCom, int usbIndex);
// True when the read-back bytes match image imgCnt from imageOffset within the
// chip's error-bit limit.
bool TQ_Nand_CaculateErrorBit(Context::CKovaContext* ctx, const std::vector<uint8_t>* readBack, int imgCnt,
                              uint32_t imageOffset);

namespace kova::chiplink {

// Bytes of one bulk packet of the transfers above (the last one may be shorter).
inline constexpr uint32_t kBulkPacketBytes = 0x10000;

// What the latest TQ_InitTQCommunicationDll registered (null pointers before the first).
struct Registration {
    Context::CKovaContext* context = nullptr;
    const memory::memory_id* chip = nullptr;
    TQ_MessageCallback callback = nullptr;
};
Registration CurrentRegistration();
// The registration programmer usbIndex works with: the latest, with the chip record
// its driver was last bound with for that programmer (RegisterProgrammer). Sites of
// different chips so never take another site's geometry or time-outs.
Registration CurrentRegistration(int usbIndex);
// Chip_getClassName for programmer usbIndex: registers as TQ_InitTQCommunicationDll
// does and keeps the chip record for that programmer. A plain
// TQ_InitTQCommunicationDll forgets every programmer's record.
intptr_t RegisterProgrammer(int usbIndex, Context::CKovaContext* ctx, const memory::memory_id* chip,
                            TQ_MessageCallback callback);

}  // namespace kova::chiplink

KOVA_LIB_EXPORTS_END
