// The frame machinery as a new chip model uses it: an instruction set per framing,
// here a register read in octal DTR framing with the complemented opcode byte.
#include <gtest/gtest.h>

#include "kova/emu/ChipModels.h"
#include "kova/emu/ContentStore.h"
#include "kova/emu/InstructionChip.h"

using namespace kova::emu;
using Bytes = std::vector<uint8_t>;

namespace {

class OctalRegisterChip : public InstructionChip {
public:
    explicit OctalRegisterChip(std::unique_ptr<ContentStore> content)
        : InstructionChip(memory::memory_id{}, std::move(content), 1700, 2000, 0)
    {
        readStatus_ = Instruction::Answering([](Frame&, std::span<uint8_t> out) {
            std::fill(out.begin(), out.end(), uint8_t(0x42));
        });
        readStatus_.complementedOpcode = true;
        readStatus_.withAddress(Instruction::Address::Four, kova::wire::kOctalDtr)
            .withDummy(4)
            .withDataLanes(kova::wire::kOctalDtr);
    }

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override
    {
        return opcode == 0x05 && lanes == kova::wire::kOctalDtr ? &readStatus_ : nullptr;
    }

private:
    Instruction readStatus_;
};

Bytes OctalFrame(SpiDevice& chip, const Bytes& out, size_t in)
{
    Bytes answer(in);
    chip.select();
    chip.write(out, kova::wire::kOctalDtr);
    chip.read(answer, kova::wire::kOctalDtr);
    chip.deselect();
    return answer;
}

TEST(InstructionChipTest, OctalDtrFramingWithComplementedOpcode)
{
    std::string error;
    OctalRegisterChip chip(OpenContentStore(4096, {}, 0xFF, error));
    chip.setSupply(1800);
    // Opcode, its complement, four address bytes, four dummy cycles (one byte on
    // eight DTR lines is half a cycle: eight bytes).
    const Bytes dummy(8, 0);
    Bytes command = {0x05, 0xFA, 0, 0, 0, 0};
    command.insert(command.end(), dummy.begin(), dummy.end());
    EXPECT_EQ(OctalFrame(chip, command, 2), (Bytes{0x42, 0x42}));
    command[1] = 0x05;
    EXPECT_EQ(OctalFrame(chip, command, 2), (Bytes{0xFF, 0xFF})) << "second byte is not the complement";
    chip.setSupply(3300);
    command[1] = 0xFA;
    EXPECT_EQ(OctalFrame(chip, command, 2), (Bytes{0xFF, 0xFF})) << "above its supply range";
}

}  // namespace
