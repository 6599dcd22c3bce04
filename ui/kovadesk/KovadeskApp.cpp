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

StartCheck CheckStart(bool instanceLockAcquired, const std::function<bool(std::string_view)>& isRunning)
{
    if (!instanceLockAcquired) return StartCheck::AlreadyRunning;
    for (std::string_view sibling : {"kvcmd.exe", "KvProduction.exe"})
        if (isRunning(sibling)) return StartCheck::SiblingRunning;
    return StartCheck::Ok;
}

QString StartRefusalText(StartCheck check)
{
    switch (check) {
    case StartCheck::AlreadyRunning:
        return QStringLiteral("Kovatron application is already running! ");
    case StartCheck::SiblingRunning:
        return QStringLiteral("One instance of Kovatron GUI or Console application is already running! ");
    case StartCheck::Ok:
        break;
    }
    return {};
}

void SetMainWindowTitle(QWidget* window, const QString& suffix)
{
    window->setWindowTitle(QStringLiteral("Kovatron Software ") + suffix +
                           QString::fromStdU16String(KovaVersion::GetVersionText(false)));
}

int RunKovadesk(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!platform || !*platform) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "Kovadesk: no display to open its window on (set DISPLAY or WAYLAND_DISPLAY).\n");
        return 2;
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Kovadesk"));
    app.setOrganizationName(QStringLiteral("Kovatron Inc."));

    ui::GuiPrompt prompt;
    ScopedUserPrompt promptScope(&prompt);
    // The lock is held until the program ends (released by the system at exit too).
    platform::SingleInstanceLock lock("Kovadesk");
    const StartCheck check =
        CheckStart(lock.acquired(), [](std::string_view name) { return platform::IsProcessRunning(name); });
    if (check != StartCheck::Ok) {
        ShowMessageBox(StartRefusalText(check).toStdU16String(), u"Kovadesk", UserPrompt::Buttons::Ok,
                       check == StartCheck::AlreadyRunning ? UserPrompt::Icon::Error : UserPrompt::Icon::None);
        return 1;
    }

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
