#include "core/terminal/Pty.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Both ends are opened close-on-exec from the start: the server runs many threads, and a process another
// thread forks at the wrong moment must not inherit a terminal (a shell would then never see end of input).
int openMaster() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        const int saved = errno;
        close(master);
        errno = saved;
        return -1;
    }
    return master;
}

int openSlave(int master) {
    // Asking the master for its peer avoids a lookup by name that could meet a different device.
    const int slave = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0 || (errno != EINVAL && errno != ENOTTY)) return slave;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return -1;
    return open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

void closeInheritedDescriptors() {
    if (close_range(3, ~0U, 0) == 0) return;
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) close(static_cast<int>(fd));
}

void resetSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGALRM,
                       SIGUSR1, SIGUSR2}) {
        sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the child of a multi-threaded parent: only async-signal-safe calls from here on.
[[noreturn]] void runChild(int slave, const char* path, char* const argv[], char* const envp[],
                           const char* directory) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    // Moved above the standard streams first, so the dup2 calls below always make fresh, inheritable copies.
    const int terminal = fcntl(slave, F_DUPFD, 3);
    if (terminal < 0) _exit(127);
    for (int stream = 0; stream <= 2; ++stream) {
        if (dup2(terminal, stream) < 0) _exit(127);
    }
    closeInheritedDescriptors();
    resetSignals();
    // The host turns huge pages off for itself only; the user's programs keep the system's choice.
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    if (directory) (void)chdir(directory);
    execve(path, argv, envp);
    _exit(127);
}

} // namespace

extern "C" {

pid_t vq_pty_spawn(const char* path, char* const argv[], char* const envp[], const char* directory,
                   std::uint16_t columns, std::uint16_t rows, int* master) {
    const int masterFD = openMaster();
    if (masterFD < 0) return -1;
    const int slave = openSlave(masterFD);
    if (slave < 0) {
        closeKeepingErrno(masterFD);
        return -1;
    }
    if (vq_pty_resize(slave, columns, rows) != 0) {
        closeKeepingErrno(slave);
        closeKeepingErrno(masterFD);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) runChild(slave, path, argv, envp, directory);
    closeKeepingErrno(slave);
    if (pid < 0) {
        closeKeepingErrno(masterFD);
        return -1;
    }
    const int flags = fcntl(masterFD, F_GETFL);
    fcntl(masterFD, F_SETFL, flags | O_NONBLOCK);
    *master = masterFD;
    return pid;
}

int vq_pty_resize(int fd, std::uint16_t columns, std::uint16_t rows) {
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = columns;
    return ioctl(fd, TIOCSWINSZ, &size);
}
}
