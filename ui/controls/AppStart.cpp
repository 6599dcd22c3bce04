/*
 * Decides whether a program may start and serves a few desktop needs of its main window. The start
 * check is split in three: a pure decision, the text for its result, and a wrapper that feeds in
 * the real process lookup and shows the box. The document and calculator launchers report failure
 * only through their return value, so telling the user is left to the caller.
 */
#include "AppStart.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "UserPrompt.h"
#include "kova/platform/Folders.h"
#include "kova/platform/Instance.h"
#include "kova/platform/ModuleVersion.h"

namespace kova::ui {

StartCheck CheckStart(bool instanceLockAcquired, std::span<const std::string_view> siblings,
                      const std::function<bool(std::string_view)>& isRunning)
{
    // The lock is tested first, so when both refusals apply the second instance is reported and no
    // process lookup is made.
    if (!instanceLockAcquired) return StartCheck::AlreadyRunning;
    for (std::string_view sibling : siblings)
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
    // Reached only for Ok, which gives an empty string.
    return {};
}

bool AcceptStart(bool instanceLockAcquired, std::span<const std::string_view> siblings,
                 const std::u16string& caption)
{
    // The lookup is passed in, so CheckStart itself does not depend on the processes really
    // running.
    const StartCheck check = CheckStart(instanceLockAcquired, siblings,
                                        [](std::string_view name) { return platform::IsProcessRunning(name); });
    if (check == StartCheck::Ok) return true;
    ShowMessageBox(StartRefusalText(check).toStdU16String(), caption, UserPrompt::Buttons::Ok,
                   check == StartCheck::AlreadyRunning ? UserPrompt::Icon::Error : UserPrompt::Icon::None);
    return false;
}

void SetMainWindowTitle(QWidget* window, const QString& suffix)
{
    // No separator is added between the suffix and the version text; any space must come from one
    // of them.
    window->setWindowTitle(QStringLiteral("Kovatron Software ") + suffix +
                           QString::fromStdU16String(KovaVersion::GetVersionText(false)));
}

bool HaveDisplay(const char* program)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An empty QT_QPA_PLATFORM counts as unset.
    if ((platform && *platform) || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return true;
    std::fprintf(stderr, "%s: no display to open its window on (set DISPLAY or WAYLAND_DISPLAY).\n", program);
    return false;
}

bool OpenProgramDocument(const QString& fileName)
{
    const QString path = QString::fromStdString((platform::GetModuleFolder() / fileName.toStdString()).string());
    if (!QFileInfo::exists(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QStringList CalculatorCommand()
{
    QString command = QString::fromLocal8Bit(qgetenv("KOVATRON_CALCULATOR"));
    if (command.isEmpty()) {
        const QSettings settings(QStringLiteral("Kovatron Inc."), QStringLiteral("Kovatron"));
        command = settings.value(QStringLiteral("CalculatorCommand")).toString();
    }
    // A variable holding only blanks skips the settings above and ends here, at the default.
    if (command.trimmed().isEmpty()) command = QStringLiteral("gnome-calculator");
    // Splits at spaces outside double quotes: "/opt/my calc/run" -x, quoted as here, gives two
    // entries.
    return QProcess::splitCommand(command);
}

bool LaunchCalculator()
{
    QStringList command = CalculatorCommand();
    // takeFirst needs a non-empty list.
    if (command.isEmpty()) return false;
    const QString program = command.takeFirst();
    return QProcess::startDetached(program, command);
}

}  // namespace kova::ui
