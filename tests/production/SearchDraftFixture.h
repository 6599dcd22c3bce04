// The programmer search on the real window and dialog over a bench of mixed models:
// the bench, the search's answers and the operator's steps the search tests share.
#pragma once
#include <QComboBox>
#include <QRegularExpression>
#include <map>
#include <set>

#include "ProductionTexts.h"
#include "ReportCtrl.h"
#include "SiteArt.h"
#include "SiteBenchFixture.h"

namespace kova::test {

using namespace production;

struct BenchProgrammer {
    const char* model;
    uint32_t serial;
    bool plugged = true;
};

// The programmers, each with a 128 Mbit serial flash on application memory 1.
inline std::string MixedBench(const std::vector<BenchProgrammer>& programmers)
{
    std::string text = "time_scale = 0\n";
    for (const BenchProgrammer& p : programmers)
        text += std::string("[programmer]\nmodel = ") + p.model + "\nserial = " + std::to_string(p.serial) +
                "\nfirmware = 7.2.8\nplugged = " + (p.plugged ? "yes" : "no") + "\n[chip app1]\ntype = W25Q128JV\n";
    return text;
}

using Edit = std::function<void(CDlgSearch&)>;

// A programmer plugged in or unplugged.
struct CableEvent {
    int programmer;  // bench index
    bool plug;
    bool nested = false;  // while the search the last event's re-check opened is open
};

inline void Rescan(CDlgSearch& search, const char* filter)
{
    search.filter()->setCurrentText(QString::fromLatin1(filter));
    search.OnRescan();
}

// The search worked by `edit`, then accepted or dismissed (Cancel, Esc or the close
// button).
inline int Answer(QDialog& dialog, const Edit& edit, bool accept)
{
    auto* search = dynamic_cast<CDlgSearch*>(&dialog);
    if (!search) return int(QDialog::Rejected);
    if (edit) edit(*search);
    accept ? search->accept() : search->reject();
    return dialog.result();
}

class SearchDraftFixture : public SiteBenchFixture {
protected:
    // The search at start filtered to `filter`, scanned, and accepted or dismissed.
    void startWith(const std::string& bench, const char* filter, bool accept = true)
    {
        searchAtStart_ = [filter, accept](QDialog& dialog) {
            return Answer(
                dialog, [filter](CDlgSearch& s) { Rescan(s, filter); }, accept);
        };
        start(bench);
        ASSERT_NE(view().engine(), nullptr);
    }
    // The batch steps, the chip and an image: ready for Auto Batch.
    void ready()
    {
        ASSERT_TRUE(
            view().engine()->applySettings([](Context::CKovaContext& c) { c.Batch_ProductionOption = kBatchSteps; }));
        chooseChip();
        loadImage();
    }
    // The toolbar's Search, answered by `answer`.
    void search(std::function<int(QDialog&)> answer)
    {
        onDialog_ = std::move(answer);
        giveCommand(ID_SEARCH_PROGRAMMERS);
        onDialog_ = nullptr;
    }
    // The sites reversed in the search and accepted.
    void reverseSites()
    {
        search([](QDialog& dialog) {
            return Answer(
                dialog,
                [](CDlgSearch& s) {
                    const int n = s.list()->rowCount();
                    for (int pass = 0; pass + 1 < n; ++pass)
                        for (int r = 0; r + 1 < n - pass; ++r) {
                            s.list()->selectRow(r);
                            s.OnMoveDown();
                        }
                },
                true);
        });
    }
    // A plug or an unplug, the re-check it starts and the chip's binding after it;
    // a search the re-check opens is answered by onDialog_.
    void cableEvent(const std::function<void()>& event)
    {
        event();
        QCoreApplication::processEvents();
        finishChipBinding();
        QCoreApplication::processEvents();
    }
    std::vector<std::string> column(int c)
    {
        std::vector<std::string> texts;
        for (int s = 0; s < view().siteTable()->rowCount(); ++s)
            texts.push_back(view().siteTable()->item(s, c)->text().toStdString());
        return texts;
    }
    std::vector<std::string> rows() { return column(0); }
    std::vector<std::string> listed(CDlgSearch& s)
    {
        std::vector<std::string> texts;
        for (int r = 0; r < s.list()->rowCount(); ++r) texts.push_back(s.list()->item(r, 2)->text().toStdString());
        return texts;
    }
    // The engine's programmer of each site in use, by serial number and model.
    std::vector<std::string> sitesInUse()
    {
        std::vector<std::string> out;
        const std::vector<engine::ProgrammerStatus> programmers = view().engine()->status().programmers;
        for (int s = 0; s < view().run().siteCount(); ++s) {
            const int d = view().run().siteFilter(s);
            if (d < 0 || d >= int(programmers.size())) {
                out.push_back("none");
                continue;
            }
            out.push_back(QString::fromStdU16String(programmers[size_t(d)].programmerType).toStdString() + " " +
                          std::to_string(programmers[size_t(d)].serialNumber));
        }
        return out;
    }
    // Each row names the programmer whose start button runs it (see
    // expectButtonsRunTheirSites). Without `load` the engine's image is used as it
    // stands (with none, each run fails on its row just the same).
    void expectEachRowRunsByItsProgrammersButton(const std::map<std::string, int>& benchIndexOf, bool load = true)
    {
        const std::vector<std::string> names = rows();
        ASSERT_EQ(int(names.size()), view().run().siteCount()) << "a row for each site in use, no other";
        std::vector<int> buttons;
        for (const std::string& name : names) {
            const auto found = benchIndexOf.find(name.substr(name.find(" - ") + 3));
            ASSERT_NE(found, benchIndexOf.end()) << name;
            buttons.push_back(found->second);
        }
        expectButtonsRunTheirSites(buttons, load);
    }
    // The bench index of the programmer serving each site in use (twins apart).
    std::vector<int> owners()
    {
        std::vector<int> out;
        for (int s = 0; s < view().run().siteCount(); ++s) out.push_back(benchIndexOf(view().run().siteFilter(s)));
        return out;
    }
    // The bench index of an engine's programmer: the engine opens the programmers
    // plugged in, in bench order. -1 for none.
    int benchIndexOf(int programmerIndex)
    {
        for (size_t i = 0, d = 0; i < emu::Emulator::instance().programmerCount(); ++i)
            if (programmer(i).isPlugged() && int(d++) == programmerIndex) return int(i);
        return -1;
    }
    // The log window's rows (time stamps cut), after the lines the engine queued.
    std::vector<QString> logRows()
    {
        view().logList()->AppendQueuedLines();
        return ProgramWindowFixture::rows();
    }
    // The sites a run's lines name ("P<n>-"), in the log rows from `from` on.
    std::set<int> sitesNamed(size_t from)
    {
        std::set<int> sites;
        const std::vector<QString> all = logRows();
        static const QRegularExpression prefix(QStringLiteral("^P(\\d+)-"));
        for (size_t i = from; i < all.size(); ++i)
            if (const QRegularExpressionMatch m = prefix.match(all[i]); m.hasMatch())
                sites.insert(m.captured(1).toInt());
        return sites;
    }
    // The site of each owner (bench index), in site order, runs by its owner's start
    // button (see expectButtonsRunTheirSites).
    void expectSitesRunByTheirOwnButtons(const std::vector<int>& expected)
    {
        ASSERT_EQ(owners(), expected);
        ASSERT_EQ(view().siteTable()->rowCount(), int(expected.size())) << "a row for each site in use, no other";
        expectButtonsRunTheirSites(expected, true);
    }
    // The programmers' start buttons (bench indexes), pressed in site order, each run
    // its own site: with every chip spoilt, each press fails the rows and panels up
    // to its site and no other, and the run's lines name its site alone.
    void expectButtonsRunTheirSites(const std::vector<int>& buttons, bool load)
    {
        if (load) loadImage();  // a new engine holds none
        for (int b : buttons) spoilChip(b);
        for (size_t site = 0; site < buttons.size(); ++site) {
            SCOPED_TRACE("site " + std::to_string(site + 1));
            const size_t mark = logRows().size();
            pressAndRelease(buttons[site]);
            finishRun();
            EXPECT_EQ(sitesNamed(mark), std::set<int>{int(site) + 1});
            for (size_t s = 0; s < buttons.size(); ++s) {
                EXPECT_EQ(view().sitePanel(int(s))->pictureState() == SITE_ERROR, s <= site) << s;
                EXPECT_EQ(view().siteTable()->item(int(s), 2)->text() ==
                              QString::fromLatin1(SiteStatusWord(SITE_ERROR)),
                          s <= site)
                    << s;
            }
        }
    }
    // The toolbar's search, accepted as it opens: the filter it opened with and the
    // UIDs it listed.
    std::pair<QString, std::vector<std::string>> searchAsOpened()
    {
        std::pair<QString, std::vector<std::string>> seen;
        search([&](QDialog& dialog) {
            if (auto* s = dynamic_cast<CDlgSearch*>(&dialog)) seen = {s->filter()->currentText(), listed(*s)};
            return Answer(dialog, nullptr, true);
        });
        return seen;
    }
};

}  // namespace kova::test
