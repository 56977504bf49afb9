#include "Vantory_Server/app/StandardErrorLog.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace quillmoor {

std::string StandardErrorLog::line(std::chrono::system_clock::time_point when, std::string_view text) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string result(stamp, length);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d ", static_cast<int>(millis < 0 ? millis + 1000 : millis));
    result += fraction;
    for (const char character : text) result += (character == '\n' || character == '\r') ? ' ' : character;
    result += '\n';
    return result;
}

void StandardErrorLog::write(std::string_view text) {
    const std::string output = line(std::chrono::system_clock::now(), text);
    std::size_t done = 0;
    while (done < output.size()) {
        const ssize_t written = ::write(STDERR_FILENO, output.data() + done, output.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

} // namespace quillmoor
