// A command's settings in the main program never outlive it, against the emulated
// programmer: a batch writes where the batch settings say however it is started and
// whatever command ran before.
#include <QAction>
#include <algorithm>
#include <functional>

#include "DeskFixture.h"

namespace kova::test {
namespace {

using namespace desk;

std::vector<uint8_t> Counting(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 8));
    return bytes;
}

bool Holds(const std::vector<uint8_t>& content, size_t at, const std::vector<uint8_t>& bytes)
{
    return content.size() >= at + bytes.size() && std::equal(bytes.begin(), bytes.end(), content.begin() + at);
}

class CommandSettings : public DeskFixture {
protected:
    // A toolbar command (its key runs the same action) run to its end.
    void toolbar(int command)
    {
        frame_->action(command)->trigger();
        settle();
        view().OnCommandTimer(command);
    }
    // The programmer's start button pressed and released, each seen by the log poll.
    void startButton()
    {
        programmer().pressButton();
        view().OnLogPollTimer();
        programmer().releaseButton();
        view().OnLogPollTimer();
        settle();
        // The lines the log poll moves one a tick.
        log().AppendLogLines(engine::TakeMessageLines());
    }
};

// The batch page set to a range update from 0x10000, the Program settings to a
// partial program from 0x20000, a boot block below 0x10000 that the batch keeps.
// Every batch writes the image at 0x10000 and keeps the boot block, whichever
// command ran last (none with fresh preferences, a toolbar Program, an Auto and then
// a Program) and however it starts; a Program writes at 0x20000, and a Verify after
// it checks what it wrote there.
TEST_F(CommandSettings, EveryBatchWritesWhereTheBatchSettingsSayHoweverItStarts)
{
    constexpr uint32_t kBatchStart = 0x10000, kProgramStart = 0x20000, kImage = 0x10000;
    start(ZellBench());
    detect();
    const std::vector<uint8_t> image = Counting(kImage, 3);
    const std::vector<uint8_t> boot = Counting(kBatchStart, 0x41);
    loadImage(writeFile("image.bin", image));
    ASSERT_TRUE(view().engine()->applySettings([&](Context::CKovaContext& c) {
        c.Batch_SelectedOption = 3;  // range update
        c.Batch_PartialProgram = true;
        c.Batch_CustomizedAddrFrom = kBatchStart;
        c.Batch_CustomizedDataLength = kImage;
        c.Batch_VerifyAfterCompletion = true;
        c.Batch_IdentifyBeforeOperation = false;
        c.Batch_ReloadFile = false;
        c.Prog_PartialProgram = true;
        c.Prog_CustomizedAddrFrom = kProgramStart;
        c.Prog_CustomizedDataLength = kImage;
    }));
    auto freshChip = [&] {
        programmer().withChip(0, [&](emu::MemoryChip* chip) {
            const std::span<uint8_t> content = chip->content();
            std::fill(content.begin(), content.end(), 0xFF);
            std::copy(boot.begin(), boot.end(), content.begin());
        });
    };
    auto programAndVerify = [&] {
        toolbar(ID_PROGRAM);
        ASSERT_TRUE(view().engine()->status().result);
        ASSERT_TRUE(Holds(programmer().chipContent(0), kProgramStart, image)) << "Program writes at 0x20000";
        toolbar(ID_VERIFY);
        EXPECT_TRUE(view().engine()->status().result) << "Verify checks what Program wrote";
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> batch;
    };
    const std::function<void()> none = [] {};
    const std::function<void()> autoThenProgram = [&] {
        toolbar(ID_AUTO);
        programAndVerify();
    };
    const std::function<void()> viaToolbar = [&] { toolbar(ID_AUTO); };
    const std::function<void()> viaButton = [&] { startButton(); };
    const Case cases[] = {
        {"fresh preferences, start button", none, viaButton},
        {"fresh preferences, toolbar", none, viaToolbar},
        {"after a Program, start button", programAndVerify, viaButton},
        {"after a Program, toolbar", programAndVerify, viaToolbar},
        {"after an Auto and a Program, start button", autoThenProgram, viaButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh preferences name no command.
        ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& ctx) { ctx.runtime.InvokeFrom = 0; }));
        freshChip();
        c.before();
        freshChip();
        log().ResetLog();
        c.batch();
        EXPECT_TRUE(view().engine()->status().result);
        EXPECT_TRUE(anyRowContains(QStringLiteral("Verify OK.")));
        const std::vector<uint8_t> content = programmer().chipContent(0);
        EXPECT_TRUE(Holds(content, 0, boot)) << "the boot block below 0x10000 is kept";
        EXPECT_TRUE(Holds(content, kBatchStart, image)) << "the image lands at 0x10000";
    }
}

}  // namespace
}  // namespace kova::test
