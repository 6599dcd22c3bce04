// Feeds arbitrary bytes to the chip database reader as the content of the database
// file (little-endian 16-bit units, ending at the first zero unit) and runs the model
// filter and the sorts over whatever it reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ChipInfoDb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    auto chips = kova::ParseChipInfoDb(text);
    if (!chips)
        return 0;
    for (const auto& chip : *chips)
        for (const char16_t* model : {u"Varn", u"ZellPlus", u"Zell", u"Quor", u""})
            for (bool nor : {true, false})
                (void)kova::IsServedByModel(chip, nor, model);
    kova::SortChipsByTypeName(*chips);
    kova::SortChipsByManufacturer(*chips);
    return 0;
}
