// Chip models for the ways chips answer (or do not answer) identification:
//
//   "spi-nor-signature-only"  a serial NOR of the generic model that knows no JEDEC
//                             ID (0x9F, 0xAF): only its electronic signature (REMS
//                             0x90, RES 0xAB). Takes the options of "spi-nor".
//   "spi-nor-wide-boot"       a serial NOR that powers up taking commands on more
//                             lines. Option boot = quad (default) or octal:
//                             quad: only the quad-framed 0xAF ID read, and 0xF5
//                             returning to single I/O;
//                             octal: octal-framed 0x06 and 0x81 (write the volatile
//                             configuration register, three address bytes; 0xFF at
//                             address 0 returns to single I/O). In single I/O the
//                             generic model, with 0x85 reading the register (three
//                             address bytes, eight dummy cycles). Takes the options
//                             of "spi-nor" as well.
//   "spi-nand-id"             the ID side of a SPI NAND: 0x9F answers after one
//                             dummy byte (option dummy = no: at once) with the ID
//                             bytes over and over (option rdid = bytes; default the
//                             record's UniqueID in IDNumber bytes); 0xFF resets.
//
// (A chip that answers only after four 0xFF bytes is "spi-nor" with power_up_xip = yes.)
#pragma once
#include <vector>

#include "kova/emu/SerialNorChip.h"

namespace kova::emu {

class WideBootNorChip : public SerialNorChip {
public:
    enum class Boot { Quad, Octal };
    WideBootNorChip(memory::memory_id record, NorProfile profile, std::unique_ptr<ContentStore> content,
                    double timeScale, Boot boot);
    // True until the chip has been told to leave its power-up mode.
    bool inBootMode() const { return wide_; }

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;
    void resetVolatileState() override;

private:
    Boot boot_;
    bool wide_ = true;
    bool configWriteEnabled_ = false;
    uint8_t config_ = 0;
    uint8_t configInput_ = 0;
    Instruction leaveQuad_, octalWriteEnable_, octalWriteConfig_, readConfig_;
};

class NandIdChip : public InstructionChip {
public:
    NandIdChip(memory::memory_id record, std::vector<uint8_t> id, bool dummyByte, std::unique_ptr<ContentStore> content,
               double timeScale);

protected:
    const Instruction* findInstruction(uint8_t opcode, Lanes lanes) override;

private:
    std::vector<uint8_t> id_;
    Instruction readId_, reset_;
};

}  // namespace kova::emu
