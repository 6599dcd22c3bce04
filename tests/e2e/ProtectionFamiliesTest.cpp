// One part of each Macronix write-protect-mode, Spansion and SST library of the
// shipped database through the engine: detected by its ID, protected at the start,
// an image loaded, programmed, verified and read back, and protected again after
// the program as the settings ask.
#include <functional>

#include "EndToEndFixture.h"
#include "kova/emu/ProtectionFamilies.h"

namespace kova::test {
namespace {

// Runs one programming job per table row on an emulated chip that starts out write-protected. A
// row carries two callbacks, one to switch protection on and one to test it, so the same test body
// serves chips that protect through status bits and chips that lock block by block. The callbacks
// cast the chip to its concrete model, so a row must pair its part with helpers that fit that
// model.
struct ProtectionPart {
    const char16_t* typeName;
    uint32_t size;                                      // the part cut to this size
    std::function<void(emu::MemoryChip&)> protect;      // protection on (nothing: the power-up state)
    std::function<bool(emu::MemoryChip&)> isProtected;  // every block protected
};

std::function<void(emu::MemoryChip&)> StatusBits(uint8_t bits)
{
    // The lambda outlives this call, so it holds its own copy of bits. A chip of another model
    // makes the reference cast throw std::bad_cast.
    return [bits](emu::MemoryChip& c) { dynamic_cast<emu::SerialNorChip&>(c).setStatusRegisters(bits, 0); };
}

std::function<bool(emu::MemoryChip&)> StatusShows(uint8_t bits)
{
    return [bits](emu::MemoryChip& c) {
        // The whole mask must be set, not just part of it: with bits 0x3C, a register showing 0x1C
        // gives 0x1C and counts as unprotected.
        return (dynamic_cast<emu::SerialNorChip&>(c).statusRegister1() & bits) == bits;
    };
}

bool AllBlocksLocked(emu::MemoryChip& c)
{
    auto& chip = dynamic_cast<emu::Sst26Chip&>(c);
    // Steps through the chip 0x2000 bytes at a time, which is 64 lock queries for a 0x80000-byte
    // part.
    for (uint64_t a = 0; a < chip.size(); a += 0x2000)
        if (!chip.blockLocked(a)) return false;
    return true;
}

void PrintTo(const ProtectionPart& p, std::ostream* os) { *os << platform::Utf16ToUtf8(p.typeName); }

const ProtectionPart kProtectionParts[] = {
    {u"MX25L6435E", 0x40000, StatusBits(0x3C), StatusShows(0x3C)},
    {u"MX25R2035F", 0x40000, StatusBits(0x3C), StatusShows(0x3C)},
    {u"MX25V2035F", 0x40000, StatusBits(0x3C), StatusShows(0x3C)},
    {u"S25FL128S", 0x40000, StatusBits(0x1C), StatusShows(0x1C)},
    {u"S25FL116K", 0x40000, StatusBits(0x1C), StatusShows(0x1C)},
    {u"S25FL256L", 0x40000, StatusBits(0x1C), StatusShows(0x1C)},
    {u"SST25VF512A", 0x10000, StatusBits(0x0C), StatusShows(0x0C)},
    {u"SST25VF020B", 0x40000, StatusBits(0x1C), StatusShows(0x1C)},
    {u"SST25VF064C", 0x40000, StatusBits(0x3C), StatusShows(0x3C)},
    {u"SST26WF040B", 0x80000, nullptr, AllBlocksLocked},
};

class ProtectedPart : public EndToEndFixture, public ::testing::WithParamInterface<ProtectionPart> {};

TEST_P(ProtectedPart, DetectedProgrammedVerifiedReadBackAndProtectedAgain)
{
    const ProtectionPart& part = GetParam();
    start(part.typeName, part.size);
    emu::MemoryChip& chip = *programmer().chip(3);
    if (part.protect) part.protect(chip);
    // Without protection at the start, the program below would succeed without showing that the
    // engine can lift it.
    ASSERT_TRUE(part.isProtected(chip));

    std::vector<memory::memory_id> found;
    ASSERT_TRUE(engine_->readIds(found));
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& r) { return r.TypeName == part.typeName; }))
        << "detected by its ID";

    auto& c = ctx();
    c.chip.ApplyUnProtectBlock = true;
    c.serialFlash.ApplyUnProtectBlock = true;
    c.serialFlash.is_ProtectAfterOperation = true;
    // The image is as long as the part, so the content and the full read can be compared with it
    // directly, with no fill to account for.
    const auto image = Counting(part.size, 5);
    ASSERT_TRUE(load(image));
    ASSERT_TRUE(run(CProject::PROGRAM_CHIP));
    EXPECT_TRUE(contains(messages(), u"Programming OK."));
    ASSERT_EQ(chipContent(), image);
    EXPECT_TRUE(part.isProtected(chip)) << "protected again after the program";

    ASSERT_TRUE(run(CProject::VERIFY));
    EXPECT_TRUE(contains(messages(), u"Verify OK."));
    ASSERT_TRUE(read(0, 0));
    EXPECT_EQ(engine_->programmer(0).readData, image);
    EXPECT_TRUE(part.isProtected(chip));
}

INSTANTIATE_TEST_SUITE_P(Libraries, ProtectedPart, ::testing::ValuesIn(kProtectionParts),
                         [](const auto& instance) { return platform::Utf16ToUtf8(instance.param.typeName); });

}  // namespace
}  // namespace kova::test
