// The test's host side of the pages' programmer calls: straight to the emulated
// programmer through the programmer libraries, refused while the test's context
// says an operation runs (as the program's host refuses), each call counted.
#pragma once
#include "kova/ConfigPage.h"
#include "kova/KovaContext.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/chiplink.h"
#include "kova/lib/devlink.h"

namespace kova::test {

class LinkProgrammer final : public PageProgrammer {
public:
    explicit LinkProgrammer(const Context::CKovaContext& ctx) : ctx_(ctx) {}
    bool sendInstruction(const std::vector<uint8_t>& out, std::vector<uint8_t>& in) override
    {
        if (refused()) return false;
        return in.empty() ? Dev_SendOutOnlyInstruction(out, 0) : Dev_SendOneOutOneIn(out, in, 0);
    }
    bool readStatus(bool nand, uint8_t& status) override
    {
        if (refused()) return false;
        unsigned char value = 0;
        const bool ok = nand ? TQ_Nand_RDSRStatus1(&value, 0) : TQ_ReadSR(&value, 0);
        status = value;
        return ok;
    }
    bool setIoMode(int mode) override { return !refused() && Dev_SetIOMode(uint16_t(mode), 0); }
    bool supportsQuadIo() override { return !refused() && Dev_isZellSupportQuadIO(0); }

    int refusals = 0;

private:
    bool refused()
    {
        if (!ctx_.runtime.isBusy()) return false;
        ++refusals;
        return true;
    }
    const Context::CKovaContext& ctx_;
};

}  // namespace kova::test
