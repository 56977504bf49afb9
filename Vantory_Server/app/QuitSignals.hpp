#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace quillmoor {

/// Turns SIGINT and SIGTERM into an orderly quit: a signal handler may do almost nothing, so it only writes a
/// byte into a pipe, and the Qt event loop, watching the pipe, runs the quit there. A signal that arrives
/// before the event loop runs waits in the pipe. One per process, made on the main thread.
class QuitSignals {
public:
    explicit QuitSignals(std::function<void()> quit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    static void handle(int signal);
    void drain();

    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> quit_;
};

} // namespace quillmoor
