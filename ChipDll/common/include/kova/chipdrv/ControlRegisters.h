// Chip instructions that families send as control requests of their own
// (REQ_SPI_COMMAND): a register read (the command, then its answer in the same
// chip-select frame) and an instruction that ends its frame.
#pragma once
#include <cstdint>
#include <vector>

namespace kova::chipdrv {

// opcode, then answer.size() bytes back into answer; false when either request fails.
bool ControlRegisterRead(uint8_t opcode, std::vector<uint8_t>& answer, int usbIndex);
// One instruction (opcode and its bytes) in a frame of its own.
bool ControlInstruction(const std::vector<uint8_t>& bytes, int usbIndex);
// opcode followed by the address in addressBytes bytes, most significant first.
std::vector<uint8_t> AddressedInstruction(uint8_t opcode, uint32_t address, unsigned addressBytes);

}  // namespace kova::chipdrv
