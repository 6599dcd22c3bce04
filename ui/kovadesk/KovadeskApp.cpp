#include "KovadeskApp.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "CommandIds.h"
#include "GuiPrompt.h"
#include "KovadeskView.h"
#include "MainFrame.h"
#include "TypeConflictChooser.h"
#include "UserPrompt.h"
#include "kova/platform/Instance.h"
#include "kova/platform/ModuleVersion.h"
#include "EmulatedChips.h"

namespace kova::desk {

namespace {
// The programs this one does not run beside.
constexpr std::string_view kKovadeskSiblings[] = {"kvcmd.exe", "KvProduction.exe"};
}  // namespace

StartCheck CheckStart(bool instanceLockAcquired, const std::function<bool(std::string_view)>& isRunning)
{
    return ui::CheckStart(instanceLockAcquired, kKovadeskSiblings, isRunning);
}

int RunKovadesk(int argc, char** argv)
{
    if (!ui::HaveDisplay("Kovadesk")) return 2;
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Kovadesk"));
    app.setOrganizationName(QStringLiteral("Kovatron Inc."));

    ui::GuiPrompt prompt;
    ScopedUserPrompt promptScope(&prompt);
    // The lock is held until the program ends (released by the system at exit too).
    platform::SingleInstanceLock lock("Kovadesk");
    if (!ui::AcceptStart(lock.acquired(), kKovadeskSiblings, u"Kovadesk")) return 1;

    startup::ResolveEmulatedChipsFromDatabase();
    CMainFrame frame(MakeDeskDialogs());
    TypeConflictChooser chooser(&frame);
    ScopedChipChooser chooserScope(&chooser);
    SetMainWindowTitle(&frame, QString());
    frame.show();
    // The first update after the window shows: connection, placing, size timer.
    QTimer::singleShot(0, frame.view(), [&frame] { frame.view()->OnInitialUpdate(); });
    return app.exec();
}

}  // namespace kova::desk
