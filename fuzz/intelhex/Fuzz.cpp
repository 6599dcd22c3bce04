// Any bytes through the Intel HEX reader: it must refuse or read, never fault.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IntelHexReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image;
    std::string error;
    kova::image::ParseIntelHex(std::string_view(reinterpret_cast<const char*>(data), size), 0xFF, image, &error);
    return 0;
}
