// devlink: SPI instructions and the bulk set-up packets of the programmers.
// Every transfer returns true when the programmer carried it out.
#pragma once
#include <cstdint>
#include <vector>

#include "kova/AddressRange.h"
#include "kova/KovaContext.h"
#include "kova/lib/DevSharedNames.h"
#include "kova/lib/Export.h"

KOVA_LIB_EXPORTS_BEGIN

// Called right after Dev_InitProgBoard for each opened programmer.
void Dev_InitTQDevice(Context::CKovaContext* ctx, unsigned usbIndex);
void Dev_ExitTQDevice();

// The bytes as one instruction whose chip-select frame stays open: the next
// instruction to the same programmer continues it (Dev_SendOutOnlyInstruction ends it).
bool Dev_SendOutOnlyInstructionWithCS(const std::vector<uint8_t>& bytes, int usbIndex);
// One instruction and its answer: in.size() bytes are clocked in under the same
// chip select.
bool Dev_SendOneOutOneIn(const std::vector<uint8_t>& out, std::vector<uint8_t>& in, int usbIndex);

// Announces a bulk read of range; (end - start) bytes then follow with
// CUSB_BulkPipeRead. modeRead: see the transfer modes in kova/lib/WireProtocol.h.
bool Dev_SendSetupPacketForBulkRead(const address_util::CAddressRange& range, uint8_t modeRead, uint8_t readCom,
                                    uint8_t addrLen, uint8_t dummyLen, int usbIndex);
// Announces a bulk program of range; its bytes then follow with CUSB_BulkPipeWrite or
// CUSB_BulkPipeWriteForProgram.
bool Dev_SendSetupPacketForBulkWrite(const address_util::CAddressRange& range, uint8_t modeWrite, uint8_t writeCom,
                                     unsigned pageSize, unsigned addrWidth, int usbIndex);
// Announces the NAND IC-information block (size bytes, wire::kNandIcInfoSize); the
// block then follows with one CUSB_BulkPipeWrite.
bool Dev_SendSetupPacketForDownloadICInfoNAND(unsigned long size, int usbIndex);

// The DataFlash and NAND page set-up forms; each is defined together with the
// programmer side of its transfer.
bool Dev_SendSetupPacketForAT45DBBulkWrite(const address_util::CAddressRange& range, std::vector<uint8_t>& data,
                                           uint8_t writeMode, uint8_t writeCom, int usbIndex);
// The same for `length` bytes of data (not 0) that the caller sends from where they
// lie, without a copy of them all in one vector.
bool Dev_SendSetupPacketForAT45DBBulkWrite(const address_util::CAddressRange& range, uint64_t length,
                                           uint8_t writeMode, uint8_t writeCom, int usbIndex);
bool Dev_SendSetupPacketForBulkReadNAND(unsigned rowAddress, unsigned packetCount, uint8_t mode, uint16_t pageSize,
                                        uint16_t pagesPerBlock, uint8_t command, uint8_t addrLen, uint8_t dummyLen,
                                        uint8_t columnBytes, int usbIndex);
bool Dev_SendSetupPacketForBulkWriteNAND(unsigned rowAddress, unsigned packetCount, uint8_t mode, uint16_t pageSize,
                                         uint16_t pagesPerBlock, uint8_t command, uint8_t addrLen, uint8_t dummyLen,
                                         uint8_t columnBytes, int usbIndex);

KOVA_LIB_EXPORTS_END
