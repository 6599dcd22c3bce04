// Requests of the wire protocol as the programmer libraries send them.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "kova/lib/WireProtocol.h"

namespace kova::link {

bool ControlOut(uint8_t request, uint16_t value, const std::vector<uint8_t>& payload, int usbIndex);
// Receives exactly data.size() bytes.
bool ControlIn(uint8_t request, uint16_t value, std::vector<uint8_t>& data, int usbIndex);
// SPI bytes within a chip-select frame, framed as SpiFraming says.
bool SendSpi(const std::vector<uint8_t>& bytes, wire::SpiFraming framing, int usbIndex);
bool SendSetup(wire::SetupForm form, const std::vector<uint8_t>& block, int usbIndex);
// Bulk data in packets of at most kBulkChunk bytes.
bool BulkWriteAll(std::span<const uint8_t> data, int usbIndex);
bool BulkReadAll(std::span<uint8_t> data, int usbIndex);
inline constexpr size_t kBulkChunk = 16384;

// The two functions devlink and boardlink both export.
bool SendOutOnlyInstruction(const std::vector<uint8_t>& bytes, int usbIndex);
bool SetSpiClock(uint16_t clockCode, int usbIndex);

}  // namespace kova::link
