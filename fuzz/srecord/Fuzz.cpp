// Any bytes through the S-record reader: it must refuse or read, never fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "SRecordReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool read = kova::image::ParseSRecords(text, 0xFF, image, &error);
    // A refused file leaves the image alone; a read one stays inside the window.
    if (read ? image.size() > kova::image::kSRecordWindow : !image.empty() || error.empty()) std::abort();
    return 0;
}
