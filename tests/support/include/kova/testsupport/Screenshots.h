// Pictures of windows for review. Every GUI test that saves one goes through
// here, so one variable decides where they go: KOVATRON_SCREENSHOTS names the
// folder; without it the build's screenshots/ folder is used (when the build names
// one); with neither, nothing is saved.
#pragma once
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace kova::test {

inline QString ScreenshotFolder()
{
    QString folder = qEnvironmentVariable("KOVATRON_SCREENSHOTS");
#ifdef KOVA_SCREENSHOT_DEFAULT_DIR
    if (folder.isEmpty()) folder = QStringLiteral(KOVA_SCREENSHOT_DEFAULT_DIR);
#endif
    return folder;
}

// Saves `widget` as <name>.png in the screenshot folder. A widget that is not
// shown yet is shown for the picture and hidden again.
inline void SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = ScreenshotFolder();
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    const bool wasVisible = widget.isVisible();
    if (!wasVisible) widget.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/") + name + QStringLiteral(".png"))) << name.toStdString();
    if (!wasVisible) widget.hide();
}

}  // namespace kova::test
