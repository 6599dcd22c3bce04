// Saves a widget's picture for review when KOVATRON_SCREENSHOTS (or the build's
// KOVA_SCREENSHOT_DIR) names a folder.
#pragma once
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace kova::test {

inline void SaveScreenshot(QWidget& widget, const QString& name)
{
    QString folder = qEnvironmentVariable("KOVATRON_SCREENSHOTS");
    if (folder.isEmpty()) folder = qEnvironmentVariable("KOVA_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    widget.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/") + name + QStringLiteral(".png"))) << name.toStdString();
    widget.hide();
}

}  // namespace kova::test
