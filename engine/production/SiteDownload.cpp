// A project into the stand-alone memory of each site's programmer. The project's
// bytes are handed to the engine before the run starts; each site sends them to
// its own programmer, reads them back and compares them. The site messages go
// straight to the log window's queue, the completion through the engine.
#include <algorithm>
#include <array>

#include <boost/format.hpp>

#include "CSPIProj.h"
#include "EngineLog.h"
#include "MessageLineQueue.h"
#include "ProgramSteps.h"
#include "ProgrammerLibraries.h"
#include "Project.h"
#include "SiteBodies.h"
#include "kova/platform/Delay.h"
#include "kova/platform/TextCodec.h"

namespace kova::engine::production {

namespace {

std::u16string Text(const boost::format& text) { return platform::Utf8ToUtf16(text.str()); }

// Folds only A to Z; other characters must match exactly. The size test comes first because
// std::equal is given no end for b.
bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return lower(x) == lower(y);
           });
}

std::u16string ProgrammerTypeOf(const Context::CBoardContext& board)
{
    // The Is_ZellPlus flag outranks the type text, so the model test and the message lines work
    // with the same name.
    return board.Is_ZellPlus ? std::u16string(u"ZellPlus") : board.ProgrammerType;
}

// The dotted firmware version as decimal numbers, missing parts 0.
std::array<uint32_t, 3> VersionOf(const std::u16string& text)
{
    std::array<uint32_t, 3> parts{};
    size_t part = 0;
    for (char16_t c : text) {
        if (c == u'.') {
            if (++part == parts.size()) break;
        } else if (c >= u'0' && c <= u'9') {
            parts[part] = parts[part] * 10 + uint32_t(c - u'0');
        } else {
            // Any other character ends the reading and keeps what was found: 7.1.9b gives 7, 1, 9.
            break;
        }
    }
    return parts;
}

}  // namespace

bool AcceptsProjectDownload(const Context::CBoardContext& board)
{
    const std::u16string type = ProgrammerTypeOf(board);
    return EqualsIgnoringCase(type, u"ZellPlus") || EqualsIgnoringCase(type, u"Quor");
}

bool ReportsStandaloneProjectName(const Context::CBoardContext& board)
{
    const std::array<uint32_t, 3> since = {7, 1, 9};
    // The arrays compare number by number and strictly above: 7.1.9 does not qualify, while 7.1.10
    // and 7.2.0 do.
    return board.Is_Quor || (board.Is_Zell && VersionOf(board.FirmwareVersion) > since);
}

// Refuses a model that takes no stand-alone projects before anything is sent. Otherwise it runs
// the transfer and reports the outcome; the elapsed time, the LEDs and the idle status are set
// after success and failure alike.
bool SiteBodies::download(const SiteContext& site, const std::u16string& path)
{
    const int s = site.site.number;
    const int d = site.programmer();
    log_level_add_ascii(0, "CProject::threadDownloadProjectFile(path=%s,Index=%d)", Narrow(path).c_str(), s);
    const uint64_t start = platform::TickCountMs();
    const Context::CKovaContext& ctx = project_.get_context();
    const Context::CBoardContext& board = ctx.board[size_t(d)];
    const int shown = s + 1;
    if (!AcceptsProjectDownload(board)) {
        PushMessageLines(Text(boost::format("Error: Site %d - This function is only for ZellPlus.") % shown));
        return false;
    }
    const std::string type = Narrow(ProgrammerTypeOf(board));
    const std::string file = Narrow(path);
    PushMessageLines(Text(boost::format("Site %d - Download project to %s...") % shown % type));

    bool ok = false;
    {
        // The enclosing block destroys this object before the Dev_ calls below address the same
        // programmer.
        CSPIProj project(project_.projectFileAccess(), d);
        project.useStoreInfo(site.plan->storeInfo);
        // Each call runs only if the one before it succeeded: 0 from DownloadICInfoBeforeDLPrj
        // stops the download, and a project that was sent still counts as failed when
        // CompareProject gives 0.
        ok = project.DownloadICInfoBeforeDLPrj(path, d) != 0 && project.DownloadProject(path, d) &&
             project.CompareProject(d) != 0;
    }
    platform::DelayMs(3);
    if (ok) {
        PushMessageLines(Text(boost::format("Site %d - %s download OK...") % shown % file));
        if (ReportsStandaloneProjectName(board)) {
            // The name comes as bytes and is copied one for one into a string, since the format
            // takes text.
            const std::vector<uint8_t>& name = Dev_GetProjectName(d);
            PushMessageLines(Text(boost::format("Site %d - Current Standalone Project: %s") % shown %
                                  std::string(name.begin(), name.end())));
        } else {
            PushMessageLines(Text(boost::format("Site %d - Warning: this firmware version doesn't provide Standalone "
                                                "Project Verification function.") %
                                  shown));
        }
    } else {
        PushMessageLines(Text(boost::format("Error: Site %d - %s downloaded FAIL...") % shown % file));
    }
    // Runs after a failed transfer too and for each accepted model, and comes only after the
    // project name has been read.
    Dev_LeaveZellStandalone(true, d);
    const double elapsed = CProject::SecondsSince(start);
    site.slot().elapsedSeconds.store(elapsed);
    project_.ReportUnnamedMessage(boost::format("Operation completed. \n%1% seconds elapsed.") % elapsed);
    ShowLeds(ctx, ok ? kLedPass : kLedFail, d);
    site.report().siteStatus(d, u"Search Device ...", SiteState::Idle);
    return ok;
}

}  // namespace kova::engine::production
