// A world for Kovadesk's tests: the programs' window world (ProgramWindowFixture.h),
// recorded chip choices, and the main frame with its view (offscreen).
#pragma once
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <memory>
#include <thread>

#include "ChipChooser.h"
#include "CommandIds.h"
#include "ImageFileLoader.h"
#include "KovadeskView.h"
#include "LoadFileAnswers.h"
#include "MainFrame.h"
#include "ProgramWindowFixture.h"
#include "kova/testsupport/WaitUntil.h"

namespace kova::test {

// One Zell with a 128 Mbit serial flash on application memory 1, no busy time.
inline std::string ZellBench(const std::string& firmware = "7.2.8")
{
    return "time_scale = 0\n[programmer]\nmodel = Zell\nfirmware = " + firmware +
           "\n[chip app1]\ntype = W25Q128JV\n";
}

class DeskFixture : public ProgramWindowFixture {
protected:
    void TearDown() override
    {
        frame_.reset();
        ProgramWindowFixture::TearDown();
    }

    // The frame as the program makes it, connected (the first update) but not shown.
    desk::CMainFrame& start(const std::string& bench, std::unique_ptr<desk::DeskDialogs> dialogs = nullptr)
    {
        loadBench(bench);
        frame_ = std::make_unique<desk::CMainFrame>(dialogs ? std::move(dialogs) : desk::MakeDeskDialogs());
        view().ConnectProgrammer(0);
        return *frame_;
    }
    desk::KovadeskView& view() { return *frame_->view(); }
    ui::CMyListCtrl& log() override { return *view().logList(); }

    // Lets the engine finish its job and the queued events arrive; the actions are then
    // enabled as the log poll's next tick leaves them (the run's end may reach the view
    // a moment after the engine reads idle).
    void settle()
    {
        EXPECT_TRUE(WaitUntil([this] {
            QCoreApplication::processEvents();
            return !view().engine() || (!view().engine()->status().busy && !view().detectionRunning());
        })) << "the engine's job or the detection did not end";
        QCoreApplication::processEvents();
        frame_->UpdateCommandStates();
    }
    // Detection after the connection: the detection timer's tick, then its end.
    void detect()
    {
        view().OnDetectChipTimer();
        settle();
    }
    // Loads an image through the load command, typing its path into the dialog (the
    // format radio follows its extension) and then checking the format radio
    // `checked`, when given. Answers the radio the typed path checked.
    int loadImage(const std::u16string& path, int checked = 0)
    {
        int followed = 0;
        onDialog_ = [&](QDialog& dialog) { return AnswerLoadFile(dialog, path, checked, followed); };
        view().OnCommand(desk::ID_LOAD_FILE);
        onDialog_ = nullptr;
        settle();
        view().OnCommandTimer(desk::ID_LOAD_FILE);
        return followed;
    }

    RecordingChipChooser chooser_;
    ScopedChipChooser chooserScope_{&chooser_};
    std::unique_ptr<desk::CMainFrame> frame_;
};

}  // namespace kova::test
