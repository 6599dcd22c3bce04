#include "ProductionApp.h"

#include <QApplication>
#include <QTimer>

#include "GuiPrompt.h"
#include "KvProductionView.h"
#include "ProductionFrame.h"
#include "EmulatedChips.h"
#include "UserPrompt.h"
#include "kova/platform/Instance.h"

namespace kova::production {

namespace {
// The programs this one does not run beside.
constexpr std::string_view kProductionSiblings[] = {"kvcmd.exe", "kovadesk.exe"};
}  // namespace

ui::StartCheck CheckProductionStart(bool instanceLockAcquired,
                                    const std::function<bool(std::string_view)>& isRunning)
{
    return ui::CheckStart(instanceLockAcquired, kProductionSiblings, isRunning);
}

int RunKvProduction(int argc, char** argv)
{
    if (!ui::HaveDisplay("KvProduction")) return 2;
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KvProduction"));
    app.setOrganizationName(QStringLiteral("Kovatron Inc."));

    ui::GuiPrompt prompt;
    ScopedUserPrompt promptScope(&prompt);
    // Held until the program ends (released by the system at any exit too).
    platform::SingleInstanceLock lock("Kovatron");
    if (!ui::AcceptStart(lock.acquired(), kProductionSiblings, u"KvProduction")) return 1;

    startup::ResolveEmulatedChipsFromDatabase();
    CMainFrame frame;
    ui::SetMainWindowTitle(&frame, QString());
    // The last programmer unplugged ends the program (its engine's workers joined).
    QObject::connect(frame.view(), &CKvProductionView::quit, &app, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    frame.show();
    QTimer::singleShot(0, frame.view(), [&frame] { frame.view()->OnInitialUpdate(); });
    const int code = app.exec();
    frame.view()->OnDestroy();
    return code;
}

}  // namespace kova::production
