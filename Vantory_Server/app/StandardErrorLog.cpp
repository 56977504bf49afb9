#include "Vantory_Server/app/StandardErrorLog.hpp"

#include "Vantory_Server/model/HostModel.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace quillmoor {

namespace {

// One write per line where the stream takes it whole, so that lines of other writers do not cut into it.
void writeOut(const std::string& output) {
    std::size_t done = 0;
    while (done < output.size()) {
        const ssize_t written = ::write(STDERR_FILENO, output.data() + done, output.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

std::chrono::system_clock::time_point systemTime(const Date& date) {
    const auto sinceEpoch = std::chrono::duration<double>(date.unixSeconds());
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch));
}

} // namespace

StandardErrorLog::StandardErrorLog(const HostModel& model) : model_(model) {
    writeNewLines();
    connection_ = QObject::connect(&model, &HostModel::logChanged, [this] { writeNewLines(); });
}

StandardErrorLog::~StandardErrorLog() {
    QObject::disconnect(connection_);
}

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

// The log changes by appends at its end, by dropping its oldest lines and by clearing: what follows the last
// line written is new; when that line is gone (cleared), every line is.
void StandardErrorLog::writeNewLines() {
    const auto& log = model_.log();
    auto next = log.begin();
    if (lastWritten_) {
        const auto last = std::find_if(log.begin(), log.end(), [&](const LogLine& line) { return line.id == *lastWritten_; });
        if (last != log.end()) next = last + 1;
    }
    for (; next != log.end(); ++next) {
        writeOut(line(systemTime(next->date), next->text));
        lastWritten_ = next->id;
    }
}

} // namespace quillmoor
