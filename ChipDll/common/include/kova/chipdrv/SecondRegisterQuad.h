// The quad-enable step of the families whose quad-enable bit is bit 1 (0x02) of the
// second status register. Before a quad transfer it reads both status registers,
// saves the bit (per programmer), writes it set and reads the second register back
// until it shows; afterwards it writes the saved bit back. A register that cannot
// be read fails the step: nothing is written from a value the chip never gave.
// Steps nest (a read inside Chip_beforeRead / Chip_afterRead): only the outermost
// pair touches the chip.
#pragma once
#include <functional>

#include "kova/chipdrv/SerialFlashFamily.h"

namespace kova::chipdrv {

class SecondRegisterQuadEnable : public QuadStep {
public:
    // Writes the two status registers (register 1, the second) as the family does.
    using Writer = std::function<bool(uint8_t sr1, uint8_t sr2, int usbIndex)>;
    // Reads both registers (register 1, the second); false when either read fails.
    using Reader = std::function<bool(uint8_t& sr1, uint8_t& sr2, int usbIndex)>;

    // The families' writes: one status write of both registers (WRSR, SR1, SR2), and
    // the second register alone (WRSR2, SR2).
    static bool WriteBoth(uint8_t sr1, uint8_t sr2, int usbIndex);
    static bool WriteSecond(uint8_t sr1, uint8_t sr2, int usbIndex);
    // The families' read: status register 1 and the command table's RDSR2.
    static bool ReadBoth(uint8_t& sr1, uint8_t& sr2, int usbIndex);

    // readBacks: how often the bit is read back (100 ms apart) before the step fails.
    explicit SecondRegisterQuadEnable(Writer writer = WriteBoth, int readBacks = 11, Reader reader = ReadBoth);
    bool apply(const SerialFlashFamily& family, bool wanted, bool on, int usbIndex) override;

    static constexpr uint8_t kQuadEnable = 0x02;

protected:
    // Right after the bit showed, and right before it is written back.
    virtual bool entered(int) { return true; }
    virtual bool leaving(int) { return true; }
    // The writer for this operation (a family may pick one by its chip).
    virtual const Writer& writer(const SerialFlashFamily&) const { return writer_; }

private:
    Writer writer_;
    int readBacks_;
    Reader reader_;
    struct State {
        uint8_t saved = 0;  // the bit as found
        int depth = 0;      // quad steps switched on and not yet off
    };
    PerProgrammer<State> state_;
};

}  // namespace kova::chipdrv
