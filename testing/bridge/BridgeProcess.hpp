#pragma once

// Runs the real bridge binary as a child process with a chosen environment and pipes on its three standard
// streams, and offers a listening Unix socket that plays the server's side one connection at a time.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor::testing {

using namespace std::chrono_literals;

/// A private folder under /tmp (short, so socket paths fit), removed with everything in it.
class SocketFolder {
public:
    SocketFolder();
    ~SocketFolder();
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct BridgeResult {
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};

class BridgeProcess {
public:
    /// Starts `executable` with `arguments` and exactly `environment` (nothing inherited).
    BridgeProcess(const std::string& executable, const std::map<std::string, std::string>& environment,
                  const std::vector<std::string>& arguments = {});
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    int pid() const { return pid_; }
    void writeInput(const std::string& bytes);
    void closeInput();
    /// Reads standard output until `count` bytes arrived; fewer when the stream ends or `limit` passes.
    std::string readOutput(std::size_t count, std::chrono::milliseconds limit = 10s);
    /// The next line of standard output without its newline; none when the stream ends or `limit` passes first.
    [[nodiscard]] std::optional<std::string> readOutputLine(std::chrono::milliseconds limit = 10s);
    /// Waits for the exit (killing the process after `limit`) and collects what is left on both streams.
    BridgeResult finish(std::chrono::milliseconds limit = 20s);

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputSoFar_;
};

/// Runs the bridge to its end with standard input held open, so only start-up or the server can end it.
BridgeResult runBridge(const std::string& executable, const std::map<std::string, std::string>& environment);

/// One accepted connection as the server sees it.
class ServerSide {
public:
    explicit ServerSide(int fd) : fd_(fd) {}
    ~ServerSide();
    ServerSide(const ServerSide&) = delete;
    ServerSide& operator=(const ServerSide&) = delete;

    /// The first line, without its newline; nothing when the stream ends first.
    [[nodiscard]] std::optional<std::string> readLine(std::chrono::milliseconds limit = 10s);
    void write(const std::string& bytes);
    /// Reads until `count` bytes arrived or the stream ends.
    std::string read(std::size_t count, std::chrono::milliseconds limit = 10s);
    /// Whether the peer hung up within `limit`.
    [[nodiscard]] bool seesEnd(std::chrono::milliseconds limit = 10s);
    void close();

private:
    int fd_;
    std::string pending_;
};

/// A listening Unix socket at a path of the test's choosing.
class ServerSocket {
public:
    explicit ServerSocket(std::string path);
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    /// The next connection, or nothing within `limit`.
    std::unique_ptr<ServerSide> accept(std::chrono::milliseconds limit = 10s);

private:
    std::string path_;
    int fd_ = -1;
};

/// Serves one connection on its own thread with `script`, so a test can run the bridge to its end meanwhile.
class ScriptedServer {
public:
    /// `script` runs after the hello line has been read.
    ScriptedServer(std::string path, std::function<void(ServerSide&)> script);
    ~ScriptedServer();

    struct Seen {
        bool accepted = false;
        std::optional<std::string> hello;
    };
    /// Waits for the script to end (or for no connection to come) and says what the server saw.
    Seen join();

private:
    ServerSocket socket_;
    std::function<void(ServerSide&)> script_;
    Seen seen_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

std::string readFile(const std::string& path);
void writeExecutable(const std::string& path, const std::string& text);
void copyExecutable(const std::string& from, const std::string& to);

} // namespace quillmoor::testing
