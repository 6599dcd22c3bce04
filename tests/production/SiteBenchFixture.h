// The production window on the real engine over an emulated bench of Zells: the
// operator's steps (search, chip, image, Auto Batch, start buttons) as the window
// takes them, with the window's own timers held so that the tests call their
// handlers at the moments they choose (a test on the wall clock lets them run).
#pragma once
#include <QAction>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "LoadFileAnswers.h"
#include "ProductionFixture.h"
#include "ProductionIds.h"
#include "kova/testsupport/TransferHold.h"

namespace kova::test {

// `count` Zells (serials 600100 + i) with a 128 Mbit serial flash on application
// memory 1, but for the empty sockets.
inline std::string SiteBench(int count, const std::set<int>& emptySockets = {}, const std::string& timeScale = "0")
{
    std::string text = "time_scale = " + timeScale + "\n";
    for (int i = 0; i < count; ++i) {
        text += "[programmer]\nmodel = Zell\nserial = " + std::to_string(600100 + i) + "\nfirmware = 7.2.8\n";
        if (!emptySockets.contains(i)) text += "[chip app1]\ntype = W25Q128JV\n";
    }
    return text;
}

class SiteBenchFixture : public ProductionFixture {
protected:
    static constexpr uint32_t kImageSize = 0x10000;
    // Identify, erase, program and verify: a bad chip fails its verify, an empty
    // socket its identification.
    static constexpr uint8_t kBatchSteps = 0x17;

    void SetUp() override
    {
        ProductionFixture::SetUp();
        TestApplication().installEventFilter(&timers_);
    }
    void TearDown() override
    {
        TestApplication().removeEventFilter(&timers_);
        ProductionFixture::TearDown();
    }

    // The window on this bench with the start-up search accepted, the chip chosen,
    // the batch steps set and the image loaded: ready for Auto Batch.
    void prepare(const std::string& bench)
    {
        start(bench);
        ASSERT_NE(view().engine(), nullptr);
        ASSERT_EQ(view().run().siteCount(), std::min(view().engine()->programmerCount(), 8));
        ASSERT_TRUE(view().engine()->applySettings([](Context::CKovaContext& c) {
            c.Batch_ProductionOption = kBatchSteps;
        }));
        chooseChip();
        loadImage();
    }

    // The chip the operator picks for the sites. The one route the tests take to
    // it: the chip type set in the engine and applied to every site, the
    // information boxes refreshed, as a loaded project leaves them.
    void chooseChip()
    {
        setChipType();
        view().UpdateInfoPanels();
    }

    // The image through the window's "Load File" command and its poll.
    void loadImage()
    {
        image_.resize(kImageSize);
        for (size_t i = 0; i < image_.size(); ++i) image_[i] = uint8_t(i * 7 + 3 + (i >> 9));
        loadImageFile(writeFile("image.bin", image_));
        ASSERT_EQ(labelText(1055), QStringLiteral("image.bin"));
    }
    // `path` typed into "Load File" (the format radio follows its extension), then the
    // format radio `checked` checked when given, and the load run to its close.
    // Answers the radio the typed path checked.
    int loadImageFile(const std::u16string& path, int checked = 0)
    {
        int followed = 0;
        onDialog_ = [&](QDialog& dialog) { return AnswerLoadFile(dialog, path, checked, followed); };
        runCommand(production::ID_LOAD_FILE);
        onDialog_ = nullptr;
        return followed;
    }

    // A command as the operator gives it (toolbar, menu or key), run to its end and
    // closed by its poll: called here, or on the wall clock by its own timer.
    void runCommand(int command)
    {
        giveCommand(command);
        if (timers_.hold) {
            finishRun();
            view().OnCommandPollTimer(command);
        } else {
            const auto end = std::chrono::steady_clock::now() + kWaitLimit;
            while (view().commandPollActive(command) && std::chrono::steady_clock::now() < end)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(view().commandPollActive(command));
    }
    void giveCommand(int command)
    {
        frame_->UpdateCommandUi();
        frame_->action(command)->trigger();
    }
    // Turns the event loop until the engine is idle and every report has arrived:
    // the end of the run is posted after busy is cleared, so idle alone is too early.
    void finishRun()
    {
        settle();
        ASSERT_FALSE(view().engineBusy()) << "the run did not end";
        ASSERT_TRUE(view().run().runEnded()) << "the run's end did not arrive";
    }

    // A programmer's start button pressed and released, each seen by a poll tick.
    void pressAndRelease(int programmer)
    {
        this->programmer(size_t(programmer)).pressButton();
        view().OnLogPollTimer();
        this->programmer(size_t(programmer)).releaseButton();
        view().OnLogPollTimer();
    }

    // Bits of one byte that read wrong on every read: the chip fails its verify.
    void spoilChip(int programmer)
    {
        this->programmer(size_t(programmer)).withChip(0, [](emu::MemoryChip* chip) {
            chip->faults().flipOnRead(0x100, 0x10, 0);
        });
    }
    // The record lines of an Auto Batch on eight sites, site s on programmer s - 1,
    // with a spoilt chip and an empty socket.
    static std::vector<std::string> AutoBatchLines(int badChip, int emptySocket)
    {
        std::vector<std::string> lines;
        for (int site = 1; site <= 8; ++site)
            lines.push_back("Site#" + std::to_string(site) +
                            (site == badChip + 1       ? ", FAIL  Verify Fail"
                             : site == emptySocket + 1 ? ", FAIL  Identify Fail"
                                                       : ", PASS"));
        return lines;
    }
    bool holdsImage(int programmer)
    {
        const std::vector<uint8_t> content = this->programmer(size_t(programmer)).chipContent(0);
        return content.size() >= image_.size() && std::equal(image_.begin(), image_.end(), content.begin());
    }
    unsigned led(int programmer) { return this->programmer(size_t(programmer)).leds().state; }
    engine::ProgrammerRow row(int programmer) { return view().engine()->status().rows.at(size_t(programmer)); }
    std::vector<std::string> siteLines()
    {
        std::vector<std::string> lines;
        for (const std::string& line : recordLines())
            if (line.rfind("Site#", 0) == 0) lines.push_back(line);
        return lines;
    }
    // Lets the window's timers run (tests on the wall clock).
    void runTimers() { timers_.hold = false; }

    // Keeps the window's timers from firing while a test turns the event loop; the
    // tests call their handlers instead.
    struct TimerHold : QObject {
        explicit TimerHold(const std::unique_ptr<production::CMainFrame>& frame) : frame_(frame) {}
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (!hold || event->type() != QEvent::Timer || !qobject_cast<QTimer*>(object) || !frame_) return false;
            for (QObject* p = object->parent(); p; p = p->parent())
                if (p == frame_.get()) return true;
            return false;
        }
        const std::unique_ptr<production::CMainFrame>& frame_;
        bool hold = true;
    };
    TimerHold timers_{frame_};
    std::vector<uint8_t> image_;
};

}  // namespace kova::test
