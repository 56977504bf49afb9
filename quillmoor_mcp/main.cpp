// quillmoor-mcp: an agent host starts this program as its MCP server over standard input and output. It does
// not speak MCP itself: it presents the agent's token to Vantory Server's agent socket in a one-line hello,
// waits for the one-line answer and, once welcomed, copies bytes unchanged in both directions until one side
// ends. When nobody listens on the default socket it starts the server that was installed beside it and waits
// for the socket to appear; when that server gives way to the copy that already serves this session, it goes to
// that copy's socket, or says where the copy is; when it stops for another reason, it says what the server said.
//
// It is deliberately a world of its own: it links none of the project's libraries, so the socket path, the
// hello and the answer are known here independently of the server's side.

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int protocolVersion = 1;
constexpr std::size_t maxSocketPathBytes = 103;
constexpr std::size_t relayBufferBytes = 262'144;
constexpr auto launchWait = std::chrono::seconds(15);
constexpr auto retryInterval = std::chrono::milliseconds(250);
const char* const serverExecutableName = "vantory-server";
const char* const agentSocketName = "/agent.sock";

[[noreturn]] void fail(const std::string& message) {
    const std::string line = "quillmoor-mcp: " + message + "\n";
    // One write, so that the line reaches standard error whole even when something else writes there too.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    _exit(1);
}

[[noreturn]] void sessionEndedExit() {
    static const char line[] = "quillmoor-mcp: Vantory Server ended the session.\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
    _exit(0);
}

[[noreturn]] void inputEndedExit() { _exit(0); }

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string homeFolder() {
    if (auto home = environment("HOME"); home && !home->empty() && home->front() == '/') return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "";
}

// The server's support folder, worked out by the same rule the server uses: the user's data folder of the
// XDG base-directory rules (an unset, empty or relative $XDG_DATA_HOME means the default, and so does a
// relative $HOME), then "Quillmoor".
std::string defaultSocketPath() {
    std::string dataHome;
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        dataHome = *xdg;
    } else {
        const std::string home = homeFolder();
        dataHome = home.empty() ? ".local/share" : home + "/.local/share";
    }
    return dataHome + "/Quillmoor/agent.sock";
}

// A connected descriptor, or nothing when nobody accepts at `path`. Too long a path ends the program, before
// any socket is made: no attempt could ever succeed, and starting the server would not help.
std::optional<int> connectAgentSocket(const std::string& path) {
    if (path.size() > maxSocketPathBytes) fail("socket path too long: " + path);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

std::optional<std::string> resolvedExecutablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The server installed beside this program: the executable "vantory-server" in the folder of our own
// executable, found after resolving symbolic links, so a link to the bridge elsewhere still finds it.
std::optional<std::string> locateApp() {
    auto executable = resolvedExecutablePath();
    if (!executable) return std::nullopt;
    const auto slash = executable->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string candidate = executable->substr(0, slash + 1) + serverExecutableName;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
    return candidate;
}

void redirectToNull(int target, int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return;
    ::dup2(fd, target);
    ::close(fd);
}

// The server started here, and what it writes on its standard error, which comes to us through a pipe: a server
// that stops before it listens says why there, or names the copy it gave way to.
struct StartedServer {
    static constexpr std::size_t keptBytes = 4096;

    pid_t pid = 0;
    int standardError = -1;
    std::string unfinished;
    std::string lastLine;

    /// Takes in what the server has written so far, without waiting; only the last line is kept.
    void read() {
        char buffer[4096];
        for (ssize_t count; (count = ::read(standardError, buffer, sizeof buffer)) != 0;) {
            if (count < 0) {
                if (errno == EINTR) continue;
                return;
            }
            unfinished.append(buffer, static_cast<std::size_t>(count));
            takeLines();
        }
    }

    /// What the server said last before it stopped: everything it wrote is in the pipe by then.
    std::string lastWords() {
        read();
        if (!unfinished.empty()) lastLine = unfinished.substr(0, keptBytes);
        unfinished.clear();
        ::close(standardError);
        standardError = -1;
        return lastLine;
    }

    void takeLines() {
        for (auto end = unfinished.find('\n'); end != std::string::npos; end = unfinished.find('\n')) {
            std::string line = unfinished.substr(0, end);
            unfinished.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lastLine = line.substr(0, keptBytes);
        }
        if (unfinished.size() > keptBytes) unfinished.erase(0, unfinished.size() - keptBytes);
    }

    /// Once the server listens its words are no longer ours to read, but the pipe must not fill up and stall it
    /// while we live; when we are gone its writes there fail, which it takes in its stride.
    void keepDrained() const {
        const int fd = standardError;
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::thread([fd] {
            char buffer[4096];
            for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;)
                if (count < 0 && errno != EINTR) break;
            ::close(fd);
        }).detach();
    }
};

// Starts the server detached from us: a child that starts a session of its own and forks the server, so the
// server is nobody's child but init's, survives this bridge and holds none of the agent's streams. We wait for
// the intermediate child only, as one waits for a launcher to finish; it tells us the server's pid first.
std::optional<StartedServer> launchDetached(const std::string& program) {
    int report[2];
    int said[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(said, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return std::nullopt;
    }
    const pid_t launcher = ::fork();
    if (launcher < 0) {
        for (int fd : {report[0], report[1], said[0], said[1]}) ::close(fd);
        return std::nullopt;
    }
    if (launcher == 0) {
        ::close(report[0]);
        ::close(said[0]);
        ::setsid();
        const pid_t server = ::fork();
        if (server != 0) {
            [[maybe_unused]] auto written = ::write(report[1], &server, sizeof server);
            _exit(0);
        }
        redirectToNull(STDIN_FILENO, O_RDONLY);
        redirectToNull(STDOUT_FILENO, O_WRONLY);
        ::dup2(said[1], STDERR_FILENO);
        [[maybe_unused]] auto root = ::chdir("/");
        ::signal(SIGPIPE, SIG_DFL);
        // The server is the user's, not this agent's: it must not carry the agent's token into its own
        // children (terminal shells among them).
        ::unsetenv("QUILLMOOR_AGENT_TOKEN");
        ::unsetenv("QUILLMOOR_AGENT_SOCKET");
        char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), arguments);
        _exit(127);
    }
    ::close(report[1]);
    ::close(said[1]);
    int status = 0;
    while (::waitpid(launcher, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t server = 0;
    const bool told = ::read(report[0], &server, sizeof server) == sizeof server && server > 0;
    ::close(report[0]);
    if (!told) {
        ::close(said[0]);
        return std::nullopt;
    }
    ::fcntl(said[0], F_SETFL, ::fcntl(said[0], F_GETFL) | O_NONBLOCK);
    return StartedServer{server, said[0], {}, {}};
}

// ---- a copy of the server that runs already ---------------------------------------------------------------
// Only one copy of the server serves a desktop session: a server started here gives way to the copy on its
// session bus (without a bus, to any copy of the user), names it on its standard error and exits. That copy
// keeps its socket where its own environment put it, which the process list tells.

std::string processFolder(pid_t pid) { return "/proc/" + std::to_string(pid); }

// Whether the process runs: it is there and not a zombie that nobody has reaped yet.
bool processRuns(pid_t pid) {
    std::ifstream stat(processFolder(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the command name, which may itself hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

std::string linkTarget(const std::string& link) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The copy a server that gave way named in its last line, "Vantory Server is already running (process N); …".
std::optional<pid_t> copyNamedIn(const std::string& line) {
    static const std::string gaveWay = "Vantory Server is already running (process ";
    if (line.compare(0, gaveWay.size(), gaveWay) != 0) return std::nullopt;
    const char* digits = line.c_str() + gaveWay.size();
    const char* end = line.c_str() + line.size();
    pid_t pid = 0;
    const auto [stop, error] = std::from_chars(digits, end, pid);
    if (error != std::errc() || stop == end || *stop != ')' || pid <= 0) return std::nullopt;
    return pid;
}

// The listening Unix stream sockets named like the agent socket, by inode, from the kernel's table.
std::vector<std::pair<std::string, std::string>> listeningAgentSockets() {
    constexpr unsigned long acceptingConnections = 0x10000;
    std::vector<std::pair<std::string, std::string>> sockets;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, path;
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode)) continue;
        std::getline(fields >> std::ws, path);
        const bool listening = (std::strtoul(flags.c_str(), nullptr, 16) & acceptingConnections) != 0;
        if (listening && path.size() > std::strlen(agentSocketName) &&
            path.compare(path.size() - std::strlen(agentSocketName), std::string::npos, agentSocketName) == 0)
            sockets.emplace_back(inode, path);
    }
    return sockets;
}

// The agent socket a process listens on; none when it has none or its descriptors cannot be read.
std::optional<std::string> agentSocketOf(pid_t pid) {
    const auto sockets = listeningAgentSockets();
    if (sockets.empty()) return std::nullopt;
    const std::string descriptors = processFolder(pid) + "/fd";
    DIR* folder = ::opendir(descriptors.c_str());
    if (folder == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string target = linkTarget(descriptors + "/" + entry->d_name);
        for (const auto& [inode, path] : sockets)
            if (target == "socket:[" + inode + "]") found = path;
        if (found) break;
    }
    ::closedir(folder);
    return found;
}

std::string gaveWayText(pid_t copy, const std::optional<std::string>& socket, const std::string& path) {
    const std::string running = "Vantory Server is already running as process " + std::to_string(copy);
    if (socket) return running + ", which serves agents at " + *socket + ", but it did not answer there.";
    return running + ", and the copy started here gave way to it; it does not serve agents at " + path +
           ", and its own agent socket could not be found. Quit it, or set QUILLMOOR_AGENT_SOCKET to the socket it " +
           "serves agents at.";
}

std::string stoppedText(const std::string& path, const std::string& said) {
    std::string text = "Vantory Server stopped before it listened for agents (no socket at " + path + ").";
    if (!said.empty()) text += " It said: " + said;
    return text;
}

// A server started here would listen at the default path, never at one the agent's host chose: with an
// override, nobody answering is the whole answer.
int connectOrLaunch(const std::string& path, bool overridden) {
    if (auto fd = connectAgentSocket(path)) return *fd;
    if (overridden) fail("Nobody serves agents at " + path + ", the socket QUILLMOOR_AGENT_SOCKET names.");

    auto app = locateApp();
    if (!app) fail("Vantory Server is not running (no socket at " + path + ").");
    auto started = launchDetached(*app);

    std::optional<pid_t> copy;
    std::optional<std::string> copySocket;
    const auto deadline = std::chrono::steady_clock::now() + launchWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(retryInterval);
        if (auto fd = connectAgentSocket(path)) {
            if (started) started->keepDrained();
            return *fd;
        }
        if (!copy && started) {
            started->read();
            if (!processRuns(started->pid)) {
                const std::string said = started->lastWords();
                copy = copyNamedIn(said);
                if (!copy) fail(stoppedText(path, said));
            }
        }
        if (!copy) continue;
        copySocket = agentSocketOf(*copy);
        if (copySocket && *copySocket != path && copySocket->size() <= maxSocketPathBytes)
            if (auto fd = connectAgentSocket(*copySocket)) return *fd;
    }
    if (copy) fail(gaveWayText(*copy, copySocket, path));
    fail("Vantory Server did not start listening for agents. Is \"Allow agents\" on in its Settings?");
}

// Writes every byte, continuing after partial writes and retrying interrupted ones. False on any other error.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void sendHello(int fd, const std::string& token) {
    // The token goes out exactly as found; bytes that are not UTF-8 are replaced so the line stays valid JSON,
    // and the server then simply does not know the token.
    const nlohmann::json hello = {{"quillmoor", "hello"}, {"version", protocolVersion}, {"token", token}};
    const std::string line = hello.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!writeAll(fd, line.data(), line.size())) fail("could not write to Vantory Server");
}

// One byte at a time, so that whatever the server sends after the answer's newline stays in the socket for the
// relay to pass on.
std::string readAnswer(int fd) {
    std::string answer;
    char byte = 0;
    while (::read(fd, &byte, 1) == 1 && byte != '\n') answer.push_back(byte);
    return answer;
}

void checkAnswer(const std::string& answer) {
    const auto object = nlohmann::json::parse(answer, nullptr, false);
    if (object.is_discarded() || !object.is_object()) fail("Vantory Server closed the connection without answering.");

    const auto state = object.find("quillmoor");
    if (state != object.end() && state->is_string() && state->get<std::string>() == "welcome") return;

    const auto reason = object.find("reason");
    if (reason != object.end() && reason->is_string()) fail(reason->get<std::string>());
    fail("Vantory Server refused the connection.");
}

[[noreturn]] void relay(int from, void (*onEnd)(), int to) {
    std::vector<char> buffer(relayBufferBytes);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) onEnd();
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(count))) onEnd();
    }
}

} // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);

    const auto token = environment("QUILLMOOR_AGENT_TOKEN");
    if (!token || token->empty()) {
        fail("QUILLMOOR_AGENT_TOKEN is not set. Add an agent in Vantory Server ▸ Settings ▸ Agents to get one.");
    }
    const auto socketOverride = environment("QUILLMOOR_AGENT_SOCKET");
    const std::string socketPath = socketOverride ? *socketOverride : defaultSocketPath();

    const int connection = connectOrLaunch(socketPath, socketOverride.has_value());
    sendHello(connection, *token);
    checkAnswer(readAnswer(connection));

    std::thread(relay, STDIN_FILENO, &inputEndedExit, connection).detach();
    std::thread(relay, connection, &sessionEndedExit, STDOUT_FILENO).detach();
    for (;;) ::pause();
}
