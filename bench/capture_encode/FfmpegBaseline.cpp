#include "bench/capture_encode/PipelineRun.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor::bench {

namespace {

/// The last complete block of ffmpeg's -progress output.
class ProgressReader {
public:
    explicit ProgressReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~ProgressReader() {
        thread_.join();
        close(fd_);
    }

    std::map<std::string, std::string> latest() {
        std::lock_guard guard(lock_);
        return latest_;
    }

private:
    void run() {
        std::string pending;
        std::map<std::string, std::string> block;
        char buffer[4096];
        for (;;) {
            ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) return;
            pending.append(buffer, std::size_t(got));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                auto equals = line.find('=');
                if (equals == std::string::npos) continue;
                block[line.substr(0, equals)] = line.substr(equals + 1);
                if (line.starts_with("progress=")) {
                    std::lock_guard guard(lock_);
                    latest_ = block;
                }
            }
        }
    }

    int fd_;
    std::mutex lock_;
    std::map<std::string, std::string> latest_;
    std::thread thread_;
};

double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field;) values.push_back(field);
    // After the name: state is field 3, utime 14 and stime 15 of the whole line.
    if (values.size() < 13) return 0;
    return (std::stod(values[11]) + std::stod(values[12])) / double(sysconf(_SC_CLK_TCK));
}

std::int64_t number(const std::map<std::string, std::string>& block, const std::string& key) {
    auto found = block.find(key);
    if (found == block.end()) return 0;
    try {
        return std::stoll(found->second);
    } catch (const std::exception&) {
        return 0;
    }
}

/// Asks ffmpeg to finish, and makes it after five seconds.
void stop(pid_t pid) {
    kill(pid, SIGINT);
    for (int waited = 0; waited < 50; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

Figures runFfmpegBaseline(const RunOptions& options) {
    int progress[2];
    if (pipe2(progress, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Clear of the low numbers, so that putting the write end on the child's fd 3 never lands on itself.
    for (int& fd : progress) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        fd = moved;
    }
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    const double total = options.warmupSeconds + options.seconds + 2;
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "fatal", "-nostdin", "-f", "x11grab",
                                  "-framerate", std::to_string(options.fps), "-video_size", size, "-draw_mouse", "0",
                                  "-i", options.displayName, "-t", std::to_string(total), "-c:v", "libx264",
                                  "-preset", "ultrafast", "-tune", "zerolatency", "-b:v",
                                  std::to_string(options.bitrate), "-progress", "pipe:3", "-stats_period", "0.25",
                                  "-f", "h264", "-y", "/dev/null"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, progress[1], 3);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(progress[1]);
    if (spawned != 0) {
        close(progress[0]);
        throw std::runtime_error("cannot start ffmpeg");
    }
    Figures figures;
    figures.name = "ffmpeg x11grab+x264";
    {
        ProgressReader reader(progress[0]);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.warmupSeconds));
        auto before = reader.latest();
        double cpuBefore = processCpuSeconds(pid);
        auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        auto after = reader.latest();
        figures.cpuSeconds = processCpuSeconds(pid) - cpuBefore;
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        figures.encoded = number(after, "frame") - number(before, "frame");
        figures.captured = figures.encoded;
        figures.refused = number(after, "drop_frames") - number(before, "drop_frames");
        figures.bytes = number(after, "total_size") - number(before, "total_size");
        stop(pid);
    }
    return figures;
}

} // namespace quillmoor::bench
