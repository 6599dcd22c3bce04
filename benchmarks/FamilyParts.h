// The chip-driver families measured beside the plain template in bench_chiplink and
// bench_operations: one real part of the chip database for each transfer path (the
// family's 16 MiB part, or its largest where it has none so large; the smallest where
// every part is larger), the libraries it stands for, and the ratio a row is read by.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "ChipInfoDb.h"
#include "kova/platform/TextCodec.h"

namespace kova::bench {

struct FamilyPart {
    const char16_t* typeName;
    const char* standsFor;  // the libraries whose transfers this part's rows show
    double programTargetMBs = 0;  // bench_operations' program target for the part (0: the plain part's)
};

inline constexpr FamilyPart kFamilyParts[] = {
    {u"MX25L12835F", "mx25lxxx (individual write-protect mode)"},
    {u"MX25R6435F", "mx25rxxx, mx25vxxxf (one code)"},
    {u"S25FL128S", "s25flxxx, s25flxxxk (template path, configuration-register quad)"},
    {u"S25HL256T", "s25hxxx_large (4-byte modes, DYB)"},
    {u"SST26VF064B", "26vfxxc (block-protection register)"},
    {u"SST25VF010A", "25xfxxa (byte auto-increment program)"},
    {u"SST25VF032B", "25xfxxb (word auto-increment program)", 200},
    {u"SST25VF064C", "25xfxxc"},
    {u"W25Q128JV-IQ", "w25pxx (256-byte packets)"},
    {u"W25Q256FV", "w25qxx_large (4-byte mode around transfers)"},
    {u"GD25Q128B", "gt25qxxx, a25lqxxx, ace25qxxx (template path, second-register quad)"},
    {u"P25Q128H", "p25qxx (packets in 16 MiB windows)"},
    {u"M25P128", "m25pxx"},
    {u"IS25LP256D", "nm25lxxx_large (4-byte modes)"},
    {u"AT45DB642D", "at45dbxxxd (1056-byte pages)"},
    {u"AT45DB641E", "at45dbxxxe (264-byte pages)"},
};

// A part of the database; nullopt with a message when it is missing.
inline std::optional<memory::memory_id> DatabaseChip(const std::u16string& typeName)
{
    for (const auto& chip : CChipInfoDb::GetChipList(true, u"Zell"))
        if (chip.TypeName == typeName) return chip;
    std::fprintf(stderr, "bench: %s is not in the chip database\n", platform::Utf16ToUtf8(typeName).c_str());
    return std::nullopt;
}

// "  0.93x plain" after a family's figure; nothing without a plain figure.
inline std::string RatioText(double rate, double plain)
{
    if (plain <= 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "  %5.2fx plain%s", rate / plain, rate < 0.8 * plain ? " (below 0.8)" : "");
    return text;
}

}  // namespace kova::bench
