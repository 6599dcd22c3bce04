// Feeds arbitrary bytes to the chip database reader as the content of the database
// file (little-endian 16-bit units, ending at the first zero unit) and runs the model
// filter and the sorts over whatever it reads.
#include <cstddef>
#include <cstdint>

#include "ChipInfoDb.h"
#include "WideXmlText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto chips = kova::ParseChipInfoDb(
        kova::xmltext::WideTextFromBytes({reinterpret_cast<const char*>(data), size}));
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
