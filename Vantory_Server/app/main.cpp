// vantory-server: the host program. It lives in the desktop's tray and serves until it is told to quit (from
// its panel, Ctrl+Q, SIGINT or SIGTERM); closing its last window does not end it.

#include "Vantory_Server/app/AppDelegate.hpp"
#include "Vantory_Server/app/QuitSignals.hpp"
#include "Vantory_Server/app/ServerApplication.hpp"
#include "Vantory_Server/app/SessionBusPresence.hpp"

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
    // Held for the whole run: a later launch on this session bus finds this copy by it.
    const auto bus = quillmoor::SessionBusPresence::join();
    if (quillmoor::AppDelegate::handOffToRunningCopy(bus.get())) return 0;
    quillmoor::ServerApplication application(argc, argv);

    quillmoor::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    std::unique_ptr<quillmoor::AppDelegate> delegate;
    try {
        delegate = std::make_unique<quillmoor::AppDelegate>();
    } catch (const std::exception& error) {
        // A desktop the program cannot work on (an X server without the extensions it needs, say) is said
        // plainly, and the start counts as failed for whoever started it.
        std::fprintf(stderr, "vantory-server: cannot start: %s\n", error.what());
        return 1;
    }
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate->applicationWillTerminate(); });
    QApplication::exec();
    return 0;
}
