// quillmoor-displayd: makes one virtual display of the requested shape on the X server named by $DISPLAY,
// reports it in one JSON line on standard output and holds it until its standard input ends or it receives
// the terminate signal; then it lets the display go and exits with status 0. When its parent, the host, has died
// rather than let it go, it first puts back the desktop the host left arranged.

#include "core/display/DisplayHelperHandshake.hpp"
#include "core/display/DisplayHelperOptions.hpp"
#include "core/display/VirtualDisplay.hpp"
#include "platform/base/PlatformError.hpp"
#include "platform/system/ProcessIdentity.hpp"
#include "platform/x11/X11ArrangementRepair.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11VirtualDisplayDriver.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace quillmoor;

constexpr const char* unavailable = "virtual display unavailable on this X server";
constexpr const char* failedToCreate = "failed to create virtual display";

void printLine(const DisplayHelperHandshake& handshake) {
    std::fputs((handshake.encoded() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

/// A host that closes our input on purpose sends the terminate signal right after; one that died closed it on
/// its way out and is gone a moment later.
constexpr auto parentGrace = std::chrono::seconds(2);

enum class HoldEnd { told, parentGone };

/// One thread waits for every way to stop, so they cannot race: the terminate signal (through a signalfd, blocked
/// for normal delivery since the start), the end of standard input (whatever arrives is dropped) and the exit of
/// the parent (through a pidfd; -1 when it could not be opened, which poll passes over).
HoldEnd holdUntilTold(int signals, int parent) {
    pollfd fds[3] = {{signals, POLLIN, 0}, {parent, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t watched = 3;
    int timeout = -1;
    char discard[4096];
    while (true) {
        const int ready = poll(fds, watched, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return HoldEnd::told;
        }
        if (ready == 0 || fds[0].revents != 0) return HoldEnd::told;
        if (fds[1].revents != 0) return HoldEnd::parentGone;
        if (fds[2].revents != 0) {
            const ssize_t got = read(STDIN_FILENO, discard, sizeof discard);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                watched = 2;
                timeout = int(std::chrono::milliseconds(parentGrace).count());
            }
        }
    }
}

/// The helper stops itself (SIGSTOP) when its repair reaches the step QUILLMOOR_DISPLAYD_STOP_AT names, so that a
/// test can kill it there, as the end of a session or the out-of-memory killer may.
std::function<void(X11ArrangementRepair::Step)> stopAtNamedStep() {
    const char* named = std::getenv("QUILLMOOR_DISPLAYD_STOP_AT");
    if (!named) return {};
    return [named = std::string(named)](X11ArrangementRepair::Step step) {
        if (named == X11ArrangementRepair::nameOf(step)) std::raise(SIGSTOP);
    };
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const DisplayHelperOptions options = DisplayHelperOptions::parse(arguments);
    if (options.help) {
        std::fputs(DisplayHelperOptions::usage().c_str(), stdout);
        return 0;
    }
    if (options.verbose) std::fputs(options.verboseLine().c_str(), stderr);

    // Blocked before the display exists, so a terminate signal that comes while it is being made is handled
    // once it is held, rather than killing the process and leaving the display behind.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);
    const int signals = signalfd(-1, &terminate, SFD_CLOEXEC);
    // A parent that stopped reading must not kill us while we hold a display.
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t parentID = getppid();
    const int parentExit = int(syscall(SYS_pidfd_open, parentID, 0));
    // Read while the parent runs: its notes name it by its id and its start.
    const ProcessIdentity parent = ProcessIdentity::of(parentID).value_or(ProcessIdentity{parentID, 0});

    std::shared_ptr<X11Connection> connection;
    try {
        connection = X11Connection::open({});
    } catch (const PlatformError&) {
        printLine(DisplayHelperHandshake::failure(unavailable));
        return 1;
    }
    X11VirtualDisplayDriver driver(connection);
    if (!VirtualDisplay::isSupported(driver)) {
        printLine(DisplayHelperHandshake::failure(unavailable));
        return 1;
    }
    const DisplayGeometry geometry{options.pointWidth, options.pointHeight, options.scale, options.refresh};
    auto display = VirtualDisplay::make(driver, *Clock::system(), geometry, options.name);
    if (!display) {
        printLine(DisplayHelperHandshake::failure(failedToCreate));
        return 1;
    }
    const auto bounds = display->bounds().value_or(DisplayRect{});
    DisplayHelperHandshake ready;
    ready.ok = true;
    ready.displayID = display->displayID();
    ready.grantedScale = display->grantedScale();
    ready.pointWidth = std::int64_t(bounds.width);
    ready.pointHeight = std::int64_t(bounds.height);
    printLine(ready);

    if (holdUntilTold(signals, parentExit) == HoldEnd::parentGone)
        X11ArrangementRepair(connection, Clock::system(), stopAtNamedStep()).putBackLeftBy(parent);
    display->invalidate();
    return 0;
}
