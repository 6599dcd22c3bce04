// What the two programs' window tests share: one QApplication for the process
// (offscreen in the tests' environment) and a built tree's environment with the
// user data and lock folders below a private root.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

namespace kova::test {

inline QApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

// Points the programs at the build's plug-ins and data, and at root/user and
// root/locks; answers the build's bin folder.
inline std::filesystem::path UseBuiltTree(const std::filesystem::path& root)
{
    const char* bin = std::getenv("KOVATRON_BUILD_BIN");
    const std::filesystem::path folder =
        bin ? std::filesystem::path(bin) : std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / "bin";
    ::setenv("KOVATRON_MODULE_DIR", folder.c_str(), 1);
    ::setenv("KOVATRON_COMMON_DATA", (folder / ".." / "share" / "kovatron").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    ::setenv("KOVATRON_RUNTIME_DIR", (root / "locks").c_str(), 1);
    ::unsetenv("KOVATRON_VMPOOL_DIR");
    return folder;
}

}  // namespace kova::test
