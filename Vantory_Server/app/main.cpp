// vantory-server: the host program. It lives in the desktop's tray and serves until it is told to quit (from
// its panel, Ctrl+Q, SIGINT or SIGTERM); closing its last window does not end it.

#include "Vantory_Server/app/AppDelegate.hpp"
#include "Vantory_Server/app/QuitSignals.hpp"
#include "Vantory_Server/app/ServerApplication.hpp"
#include "Vantory_Server/app/SessionBusPresence.hpp"

#include "platform/x11/X11Connection.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

// Qt ends the process with an abort, and lines about its plugins, when it cannot reach the display: the display
// is opened first, so that a start without one says why in the program's own words and fails as any start does.
std::optional<std::string> displayProblem() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return "no X display to work on (DISPLAY is not set)";
    try {
        quillmoor::X11Connection::open(name);
    } catch (const std::exception& error) {
        return std::string(error.what()) + " (DISPLAY=" + name + ")";
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Standard error may be a pipe whose reader goes away (the agents' bridge that started this copy, a pipeline
    // in a terminal): a line written there is lost, and the program goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // Held for the whole run: a later launch on this session bus finds this copy by it.
    const auto bus = quillmoor::SessionBusPresence::join();
    if (quillmoor::AppDelegate::handOffToRunningCopy(bus.get())) return 0;
    if (const auto problem = displayProblem()) {
        std::fprintf(stderr, "vantory-server: cannot start: %s\n", problem->c_str());
        return 1;
    }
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
