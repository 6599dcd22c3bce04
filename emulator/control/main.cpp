// KvEmulatorControl: the emulator control window beside a program started for
// trying it by hand (scripts/run-kvproduction starts both). The channel's socket
// path comes from KOVATRON_EMULATOR_CONTROL, as the program's does.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ControlWindow.h"

int main(int argc, char** argv)
{
    const char* socket = std::getenv(kova::emu::control::kSocketVariable);
    if (!socket || !*socket) {
        std::fprintf(stderr, "KvEmulatorControl: %s does not name the control socket.\n",
                     kova::emu::control::kSocketVariable);
        return 2;
    }
    QApplication app(argc, argv);
    kova::emu::control::ControlWindow window(socket);
    window.show();
    return app.exec();
}
