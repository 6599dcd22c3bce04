// One SPI frame against an emulated chip, as the programmer's bus makes it: the chip
// selected, the bytes out, `in` bytes back on the same lanes, the chip deselected.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kova/emu/Chip.h"
#include "kova/lib/WireProtocol.h"

namespace kova::test {

inline std::vector<uint8_t> Frame(emu::SpiDevice& chip, const std::vector<uint8_t>& out, size_t in = 0,
                                  wire::Lanes lanes = wire::kSingle)
{
    std::vector<uint8_t> answer(in);
    chip.select();
    chip.write(out, lanes);
    if (in) chip.read(answer, lanes);
    chip.deselect();
    return answer;
}

}  // namespace kova::test
