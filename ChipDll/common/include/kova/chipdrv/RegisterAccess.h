// Register instructions the quad-enable families send on their own: a register
// write after the chip is idle and write-enabled, and a register read by vendor
// control request.
#pragma once
#include <cstdint>
#include <vector>

#include "kova/chipdrv/ChipFamily.h"

namespace kova::chipdrv {

// Waits for an idle chip and for write enable, then sends the bytes as one
// instruction; false at the first step that fails.
bool WriteRegisterBytes(const std::vector<uint8_t>& bytes, int usbIndex);
// One status write of both registers with the family context's WRSR: WRSR,
// value >> 8 (register 1), value & 0xFF (the second register), as WriteRegisterBytes.
bool WriteStatusPair(const ChipFamily& family, uint16_t value, int usbIndex);
// The one answer byte of `opcode`, by an OUT control request that keeps chip select
// for the IN request that follows; logs "\t\tcSR=0x%x". False when a request fails
// (value is then left as it was).
bool ReadRegisterByRequest(uint8_t opcode, uint8_t& value, int usbIndex);
// The answer of `opcode` (answer.size() bytes) by the same pair of requests
// (Dev_SendOneOutOneIn, which also takes a query of several bytes); false when a
// request fails.
bool ReadAnswerByRequest(uint8_t opcode, std::vector<uint8_t>& answer, int usbIndex);

}  // namespace kova::chipdrv
