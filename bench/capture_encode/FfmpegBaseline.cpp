#include "bench/capture_encode/PipelineRun.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor::bench {

namespace {

/// Reads a pipe to its end on a thread of its own, handing each chunk to `consume`.
class PipeReader {
public:
    using Consume = std::function<void(const char*, std::size_t)>;
    PipeReader(int fd, Consume consume) : fd_(fd), consume_(std::move(consume)), thread_([this] { run(); }) {}
    ~PipeReader() {
        thread_.join();
        close(fd_);
    }

private:
    void run() {
        char buffer[65536];
        for (;;) {
            ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            consume_(buffer, std::size_t(got));
        }
    }

    int fd_;
    Consume consume_;
    std::thread thread_;
};

/// The last complete block of ffmpeg's -progress output.
class Progress {
public:
    void add(const char* data, std::size_t size) {
        pending_.append(data, size);
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            block_[line.substr(0, equals)] = line.substr(equals + 1);
            if (line.starts_with("progress=")) {
                std::lock_guard guard(lock_);
                latest_ = block_;
            }
        }
    }

    std::map<std::string, std::string> latest() {
        std::lock_guard guard(lock_);
        return latest_;
    }

private:
    std::string pending_;
    std::map<std::string, std::string> block_;
    std::mutex lock_;
    std::map<std::string, std::string> latest_;
};

/// The first bytes of the encoded stream (where libx264 writes its settings); the rest is dropped.
class StreamHead {
public:
    void add(const char* data, std::size_t size) {
        std::lock_guard guard(lock_);
        head_.insert(head_.end(), data, data + std::min(size, kept - std::min(kept, head_.size())));
    }
    std::vector<std::uint8_t> bytes() {
        std::lock_guard guard(lock_);
        return head_;
    }

private:
    static constexpr std::size_t kept = 1 << 20;
    std::mutex lock_;
    std::vector<std::uint8_t> head_;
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

/// Whether ffmpeg has ended, with its status in `status`.
bool ended(pid_t pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

/// Asks ffmpeg to finish, and makes it after five seconds.
void stop(pid_t pid) {
    kill(pid, SIGINT);
    int status = 0;
    for (int waited = 0; waited < 50; ++waited) {
        if (ended(pid, status)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

/// A pipe whose ends sit clear of the low numbers, so that putting one on a child's fd 3 or 4 never lands
/// on itself.
std::pair<int, int> highPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw RunFailed(std::string("pipe failed: ") + std::strerror(errno));
    for (int& fd : ends) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        fd = moved;
    }
    return {ends[0], ends[1]};
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

/// Waits for ffmpeg's first encoded frame, which on a busy machine may come seconds after its start (libraries,
/// the X connection, the encoder): the warm-up counts from there. Says why when it never comes.
std::optional<std::string> awaitFirstFrame(Progress& progress, pid_t pid) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (number(progress.latest(), "frame") <= 0) {
        if (int status = 0; ended(pid, status)) return "ffmpeg " + describeExit(status) + " before its first frame";
        if (std::chrono::steady_clock::now() > limit) {
            stop(pid);
            return "ffmpeg encoded no frame within a minute";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

/// The warm-up, then the measured seconds, from ffmpeg's progress reports; stops ffmpeg. Says what went wrong.
std::optional<std::string> measure(const RunOptions& options, pid_t pid, Progress& progress, Figures& figures) {
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmupSeconds));
    auto before = progress.latest();
    double cpuBefore = processCpuSeconds(pid);
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    auto after = progress.latest();
    figures.cpuSeconds = processCpuSeconds(pid) - cpuBefore;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    figures.encoded = number(after, "frame") - number(before, "frame");
    figures.captured = figures.encoded;
    figures.refused = number(after, "drop_frames") - number(before, "drop_frames");
    figures.bytes = number(after, "total_size") - number(before, "total_size");
    if (int status = 0; ended(pid, status)) return "ffmpeg " + describeExit(status) + " before the measurement ended";
    stop(pid);
    if (figures.encoded <= 0) return "ffmpeg encoded no frame while measured";
    return std::nullopt;
}

pid_t spawnFfmpeg(const RunOptions& options, int progressFd, int streamFd) {
    std::vector<std::string> args = ffmpegArguments(options, "pipe:4");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, progressFd, 3);
    posix_spawn_file_actions_adddup2(&actions, streamFd, 4);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw RunFailed(std::string("cannot start ffmpeg: ") + std::strerror(spawned));
    return pid;
}

} // namespace

std::vector<std::string> ffmpegArguments(const RunOptions& options, const std::string& output) {
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    char total[32];
    std::snprintf(total, sizeof total, "%g", options.warmupSeconds + options.seconds + 2);
    // The rate control our encoder sets: the average as the ceiling too, over a buffer of two frames.
    const std::int64_t buffer = options.bitrate * 2 / options.fps;
    return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-framerate",
            std::to_string(options.fps), "-video_size", size, "-draw_mouse", "0", "-i", options.displayName, "-t",
            total, "-vf", "scale=out_color_matrix=bt709:out_range=full,format=nv12",
            // The encoder's frame rate as ours has it (ffmpeg would guess it from the first frames' times), and
            // every grabbed frame encoded once, as ours are: neither doubled nor dropped to keep a constant rate.
            "-r", std::to_string(options.fps), "-fps_mode", "passthrough", "-c:v",
            "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "high", "-coder", "1", "-bf",
            "0", "-g", "600", "-forced-idr", "1", "-b:v", std::to_string(options.bitrate), "-maxrate",
            std::to_string(options.bitrate), "-bufsize", std::to_string(buffer), "-qmax",
            std::to_string(options.maxFrameQP), "-threads", std::to_string(options.encoderThreads), "-color_range",
            "pc", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-progress",
            "pipe:3", "-stats_period", "0.25", "-f", "h264", "-y", output};
}

Figures runFfmpegBaseline(const RunOptions& options) {
    auto [progressRead, progressWrite] = highPipe();
    auto [streamRead, streamWrite] = highPipe();
    pid_t pid = -1;
    try {
        pid = spawnFfmpeg(options, progressWrite, streamWrite);
    } catch (...) {
        for (int fd : {progressRead, progressWrite, streamRead, streamWrite}) close(fd);
        throw;
    }
    close(progressWrite);
    close(streamWrite);
    Figures figures;
    figures.name = "ffmpeg x11grab+x264";
    Progress progress;
    StreamHead head;
    std::optional<std::string> failure;
    {
        PipeReader progressReader(progressRead, [&](const char* data, std::size_t size) { progress.add(data, size); });
        PipeReader streamReader(streamRead, [&](const char* data, std::size_t size) { head.add(data, size); });
        failure = awaitFirstFrame(progress, pid);
        if (!failure) failure = measure(options, pid, progress, figures);
    }
    if (failure) throw RunFailed(*failure);
    const auto bytes = head.bytes();
    figures.encoderOptions = X264Options::find(bytes.data(), bytes.size());
    if (!figures.encoderOptions) throw RunFailed("ffmpeg's stream carries no x264 settings");
    return figures;
}

} // namespace quillmoor::bench
