// A world for the production program's tests: the programs' window world
// (ProgramWindowFixture.h) and the production frame with its view (offscreen).
#pragma once
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QTableWidget>
#include <functional>
#include <memory>
#include <thread>

#include "KvProductionView.h"
#include "Label.h"
#include "ProductionFrame.h"
#include "ProductionIds.h"
#include "ProgramWindowFixture.h"
#include "SearchDialog.h"
#include "SitePanel.h"
#include "kova/testsupport/FakeEngine.h"
#include "kova/testsupport/WaitUntil.h"

namespace kova::test {

// `count` Zells, each with a 128 Mbit serial flash on application memory 1; no busy time.
inline std::string ZellsBench(int count, const std::string& firmware = "7.2.8")
{
    std::string text = "time_scale = 0\n";
    for (int i = 0; i < count; ++i)
        text += "[programmer]\nmodel = Zell\nserial = " + std::to_string(600100 + i) + "\nfirmware = " + firmware +
                "\n[chip app1]\ntype = W25Q128JV\n";
    return text;
}

// The lines of a file ending in CR LF, without the ending; a last piece without it too.
inline std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The sites in use as an accepted search leaves them that lists these programmers
// (indexes of the controller's engine) in this order, under the filter in force.
inline void ChooseSites(production::RunController& run, const std::vector<int>& programmers)
{
    production::SearchAnswer answer;
    answer.filter = run.choice().filter();
    const std::vector<production::SearchProgrammer> connected = run.searchProgrammers();
    for (int d : programmers) answer.sites.push_back({connected.at(size_t(d)), d});
    run.acceptSearch(answer);
}

class ProductionFixture : public ProgramWindowFixture {
protected:
    void TearDown() override
    {
        frame_.reset();
        production::RunController::SetEngineMaker(nullptr);
        ProgramWindowFixture::TearDown();
    }

    // The frame on a fake engine serving `count` Zells (serials 600100 + i, firmware
    // 7.2.8) on an empty bench, changed by `adjust` when given; the search at start
    // accepted as scanned. fake_ is the engine of the last connection check.
    FakeEngine& startFake(int count, std::function<void(FakeEngine&)> adjust = {})
    {
        production::RunController::SetEngineMaker([this, count, adjust] {
            auto engine = std::make_unique<FakeEngine>();
            engine->statusValue.connected = true;
            engine->statusValue.firmwareSupported = true;
            engine->statusValue.programmers.assign(size_t(count), {});
            for (int i = 0; i < count; ++i) {
                engine::ProgrammerStatus& p = engine->statusValue.programmers[size_t(i)];
                p.programmerType = u"Zell";
                p.firmwareVersion = u"7.2.8";
                p.firmwareSupported = true;
                p.serialNumber = uint32_t(600100 + i);
                Context::CBoardContext& board = engine->context->board[size_t(i)];
                board.ProgrammerType = u"Zell";
                board.ProgrammerName = u"Zell";
                board.Is_Zell = true;
                board.SerialNumber = p.serialNumber;
                engine::ProgrammerRow row;
                row.programmer = i;
                engine->statusValue.rows.push_back(row);
            }
            if (adjust) adjust(*engine);
            fake_ = engine.get();
            return std::unique_ptr<engine::Engine>(std::move(engine));
        });
        start("time_scale = 0\n");
        return *fake_;
    }
    // The W25Q128JV-IQ set for the sites, as a loaded project does.
    void setChipType()
    {
        view().engine()->applySettings([](Context::CKovaContext& c) {
            c.chip.ChipTypeName = u"W25Q128JV-IQ";
            c.chip.ChipJedecID = 0xEF4018;
        });
        view().ApplyChipTypeToSites();
        finishChipBinding();
        ASSERT_TRUE(view().run().chipTypeSet());
    }
    // The sites' binding of a chosen chip run to its end and closed by its poll.
    void finishChipBinding()
    {
        settle();
        if (view().commandPollActive(production::TIMER_CHIP_BINDING))
            view().OnCommandPollTimer(production::TIMER_CHIP_BINDING);
        QCoreApplication::processEvents();
    }
    std::vector<std::u16string> boxes() { return prompt_.texts(); }
    void chooseSites(const std::vector<int>& programmers) { ChooseSites(view().run(), programmers); }

    // The programmer search as the operator accepts it: every model listed, scanned.
    static int AcceptSearch(QDialog& dialog)
    {
        auto* search = dynamic_cast<production::CDlgSearch*>(&dialog);
        if (!search) return int(QDialog::Rejected);
        search->filter()->setCurrentText(QStringLiteral("All"));
        search->OnRescan();
        search->accept();
        return dialog.result();
    }

    // The frame as the program makes it, after its first update (connection check)
    // and the programmer search it issues: by default every model listed, accepted
    // as scanned.
    production::CMainFrame& start(const std::string& bench)
    {
        loadBench(bench);
        frame_ = std::make_unique<production::CMainFrame>();
        onDialog_ = searchAtStart_;
        view().OnInitialUpdate();
        QCoreApplication::processEvents();
        onDialog_ = nullptr;
        return *frame_;
    }
    production::CKvProductionView& view() { return *frame_->view(); }
    ui::CMyListCtrl& log() override { return *view().logList(); }

    // Lets the engine finish and the queued reports arrive, the run's end among them
    // (posted after busy is cleared).
    void settle()
    {
        const bool settled = WaitUntil([this] {
            QCoreApplication::processEvents();
            return (!view().engine() || !view().engine()->status().busy) && view().run().runEnded();
        });
        QCoreApplication::processEvents();
        ASSERT_TRUE(settled) << "the engine's run did not end";
    }
    QString labelText(int id) { return view().label(id)->text(); }
    // The record file's lines without their time stamps.
    std::vector<std::string> recordLines()
    {
        std::vector<std::string> out;
        for (const std::string& line : CrLfLines(ReadFile(view().run().recordFilePath()))) {
            const size_t tab = line.find('\t');
            out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
        return out;
    }

    std::unique_ptr<production::CMainFrame> frame_;
    FakeEngine* fake_ = nullptr;
    std::function<int(QDialog&)> searchAtStart_ = AcceptSearch;
};

}  // namespace kova::test
