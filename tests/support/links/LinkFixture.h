// A bench of emulated programmers opened through usblink, as the programs open it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kova/KovaContext.h"
#include "kova/emu/Emulator.h"
#include "kova/lib/boardlink.h"
#include "kova/lib/devlink.h"
#include "kova/lib/usblink.h"

namespace kova::test {

using Bytes = std::vector<uint8_t>;

// One programmer (Zell) with a 1 MiB serial NOR flash in the socket, no busy time.
inline constexpr const char* kOneZell =
    "time_scale = 0\n[programmer]\nmodel = Zell\n[chip socket]\ntype = W25Q80DV\n";

class LinkTest : public ::testing::Test {
protected:
    // Loads the bench and runs the connection sequence on every programmer.
    void attach(const std::string& bench = kOneZell)
    {
        emu::BenchError error;
        ASSERT_TRUE(emu::Emulator::instance().loadText(bench, &error)) << error.describe();
        ctx = std::make_unique<Context::CKovaContext>();
        CUSB_InitialUSB(*ctx, Context::kProgrammerUsbInfo, false, 0);
        for (int i = 0; i < ctx->deviceCount; ++i) {
            Dev_InitProgBoard(ctx.get(), i);
            Dev_InitTQDevice(ctx.get(), unsigned(i));
        }
    }
    void TearDown() override { CUSB_CloseUSB(); }

    emu::Programmer& programmer(size_t i = 0) { return emu::Emulator::instance().programmer(i); }

    // Vcc on (3.3 V) and the socket selected.
    void powerSocket(int usbIndex = 0)
    {
        ASSERT_TRUE(Dev_SetTargetVCCorVPP(9, 16, usbIndex));
        ASSERT_TRUE(Dev_SetTargetFlash(3, usbIndex));
    }

    // An SPI instruction and its answer, as identification and register reads send them.
    static Bytes Exchange(const Bytes& out, size_t answerBytes, int usbIndex = 0)
    {
        CNTRPIPE_RQ rq;
        rq.Request = CNTRPIPE_RQ::REQ_SPI_COMMAND;
        rq.Value = 1;
        rq.Length = uint32_t(out.size());
        if (!CUSB_OutCtrlRequest(rq, out, usbIndex)) return {};
        CNTRPIPE_RQ in;
        in.Direction = CNTRPIPE_RQ::DIR_IN;
        in.Request = CNTRPIPE_RQ::REQ_SPI_COMMAND;
        in.Value = 1;
        in.Length = uint32_t(answerBytes);
        Bytes answer(answerBytes, 0);
        return CUSB_InCtrlRequest(in, answer, usbIndex) ? answer : Bytes{};
    }

    static void EraseChip(int usbIndex = 0)
    {
        Dev_SendOutOnlyInstruction({0x06}, usbIndex);
        Dev_SendOutOnlyInstruction({0xC7}, usbIndex);
    }

    std::unique_ptr<Context::CKovaContext> ctx;
};

}  // namespace kova::test
