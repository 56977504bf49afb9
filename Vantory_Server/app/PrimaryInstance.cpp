#include "Vantory_Server/app/PrimaryInstance.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillmoor {

namespace {

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces and parentheses.
std::optional<std::vector<std::string>> statFields(const std::filesystem::path& folder) {
    std::ifstream file(folder / "stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The real user id from the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> realUser(const std::filesystem::path& folder) {
    std::ifstream file(folder / "status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream values(line.substr(4));
        unsigned long uid = 0;
        if (values >> uid) return static_cast<uid_t>(uid);
        return std::nullopt;
    }
    return std::nullopt;
}

// A program rebuilt or reinstalled while a copy runs leaves that copy's link pointing at "<path> (deleted)";
// it is still the same program to the person who started it.
std::string programPath(const std::filesystem::path& link) {
    std::error_code error;
    std::string path = std::filesystem::read_symlink(link, error).string();
    if (error) return {};
    static const std::string replaced = " (deleted)";
    if (path.size() > replaced.size() && path.compare(path.size() - replaced.size(), replaced.size(), replaced) == 0)
        path.resize(path.size() - replaced.size());
    return path;
}

std::optional<pid_t> pidNamed(const std::string& name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

bool startedEarlier(const PrimaryInstance::Process& other, const PrimaryInstance::Process& self) {
    if (!other.startTime || !self.startTime) return true;
    if (*other.startTime != *self.startTime) return *other.startTime < *self.startTime;
    return other.pid < self.pid;
}

} // namespace

std::optional<PrimaryInstance::Process> PrimaryInstance::read(const std::filesystem::path& procRoot, pid_t pid) {
    const auto folder = procRoot / std::to_string(pid);
    const auto fields = statFields(folder);
    const auto uid = realUser(folder);
    if (!fields || fields->empty() || !uid) return std::nullopt;
    const std::string& state = fields->front();
    if (state == "Z" || state == "X" || state == "x") return std::nullopt;
    Process process{pid, *uid, programPath(folder / "exe"), std::nullopt};
    // The start time is field 22 of the line, the 20th after the command name.
    constexpr std::size_t startTimeIndex = 19;
    if (fields->size() > startTimeIndex) {
        std::uint64_t ticks = 0;
        const std::string& text = (*fields)[startTimeIndex];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
        if (error == std::errc() && end == text.data() + text.size()) process.startTime = ticks;
    }
    return process;
}

std::optional<pid_t> PrimaryInstance::find(const std::filesystem::path& procRoot, const Process& self,
                                           const Reachable& reachable) {
    if (self.executable.empty()) return std::nullopt;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot, error)) {
        const auto pid = pidNamed(entry.path().filename().string());
        if (!pid || *pid == self.pid) continue;
        // One link read per process rules out nearly all of them before their files are read.
        if (programPath(entry.path() / "exe") != self.executable) continue;
        const auto other = read(procRoot, *pid);
        if (!other || other->uid != self.uid || other->executable != self.executable) continue;
        if (startedEarlier(*other, self) && (!reachable || reachable(other->pid))) return other->pid;
    }
    return std::nullopt;
}

std::optional<pid_t> PrimaryInstance::find(const Reachable& reachable) {
    const std::filesystem::path procRoot = "/proc";
    auto self = read(procRoot, ::getpid());
    if (!self) {
        // Without a readable entry of our own we count as the latest copy, as the rule says.
        self = Process{::getpid(), ::getuid(), programPath(procRoot / "self" / "exe"), std::nullopt};
    }
    return find(procRoot, *self, reachable);
}

} // namespace quillmoor
