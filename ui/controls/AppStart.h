// What both programs do around their start: the refusals (a second instance, a
// sibling program running), the main window's title, and the shell commands of
// the Help menu (the user manual beside the program, the calculator).
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class QWidget;

namespace kova::ui {

enum class StartCheck { Ok, AlreadyRunning, SiblingRunning };

// The first refusal: another instance holds the single-instance lock, or one of the
// sibling programs runs (isRunning answers for a program name).
StartCheck CheckStart(bool instanceLockAcquired, std::span<const std::string_view> siblings,
                      const std::function<bool(std::string_view)>& isRunning);
// The box text of a refusal.
QString StartRefusalText(StartCheck check);
// The checks as a program starts: true to go on; otherwise the refusal's box (with
// the caption) has been shown. The caller keeps the lock for the program's life.
bool AcceptStart(bool instanceLockAcquired, std::span<const std::string_view> siblings,
                 const std::u16string& caption);

// "Kovatron Software " + suffix + the program's version text.
void SetMainWindowTitle(QWidget* window, const QString& suffix);

// True when a window can be shown (a display, or a Qt platform named); otherwise
// prints "<program>: no display ..." in one line.
bool HaveDisplay(const char* program);

// Opens a document of the program's folder with the desktop's viewer; false (and
// no message) when it is missing or nothing opens it.
bool OpenProgramDocument(const QString& fileName);

// The calculator's command line: KOVATRON_CALCULATOR, else the "CalculatorCommand"
// value of the program's settings ("Kovatron Inc."), else gnome-calculator.
QStringList CalculatorCommand();
// Starts the calculator detached; false (and no message) when it cannot start.
bool LaunchCalculator();

}  // namespace kova::ui
