#pragma once

// Display numbers and ports chosen from the environment, so that runs sharing a machine can keep apart:
// QUILLMOOR_X_DISPLAYS and QUILLMOOR_PORTS each name a number or a range "first-last". Unset, the X server and
// the kernel choose as they always do.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillmoor::testing {

/// The range an environment variable names; none when it is unset or empty. Throws std::runtime_error, naming
/// the variable, when it is set to anything else than "N" or "N-M" with N ≤ M ≤ `largest`.
inline std::optional<std::pair<int, int>> rangeFromEnvironment(const char* name, int largest) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    const std::string text = value;
    const auto dash = text.find('-');
    try {
        std::size_t used = 0;
        const int first = std::stoi(text.substr(0, dash), &used);
        const bool firstWhole = used == text.substr(0, dash).size();
        const int last = dash == std::string::npos ? first : std::stoi(text.substr(dash + 1), &used);
        const bool lastWhole = dash == std::string::npos || used == text.size() - dash - 1;
        if (firstWhole && lastWhole && 0 <= first && first <= last && last <= largest) return std::pair(first, last);
    } catch (const std::logic_error&) {
    }
    throw std::runtime_error(std::string(name) + " must be a number or a range such as 200-209, not \"" + text + "\"");
}

/// The display numbers QUILLMOOR_X_DISPLAYS allows, tried in order; none when the server may pick.
inline std::optional<std::pair<int, int>> displayRange() { return rangeFromEnvironment("QUILLMOOR_X_DISPLAYS", 65535); }

/// Claims `port` for this process's life against the other processes choosing from the same range: the test
/// processes of one run start side by side, and a port free when one looks may be taken before it listens. The
/// claim is a lock on a file of the port's, which the kernel lets go when the process ends.
inline bool claimPortForThisProcess(std::uint16_t port) {
    std::error_code ignored;
    const auto folder = std::filesystem::temp_directory_path(ignored) / "quillmoor-ports";
    std::filesystem::create_directories(folder, ignored);
    const int fd = ::open((folder / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true; // held until the process ends
    ::close(fd);
    return false;
}

/// Whether nothing holds `port` for sockets of `type` at this moment.
inline bool portIsFree(std::uint16_t port, int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

/// A port of QUILLMOOR_PORTS that nothing holds for sockets of `type` (SOCK_DGRAM, SOCK_STREAM) and no other
/// process has chosen, taken in turn through the range so that one run's listeners do not ask for the same one;
/// 0 (the kernel picks) when the variable is unset. Throws std::runtime_error when every port of the range is
/// held.
inline std::uint16_t choosePort(int type) {
    const auto range = rangeFromEnvironment("QUILLMOOR_PORTS", 65535);
    if (!range) return 0;
    static std::mutex lock;
    static int next = 0;
    // Ports this process claimed before: free again, they are its own to use again.
    static std::set<std::uint16_t> claimed;
    std::lock_guard guard(lock);
    const int count = range->second - range->first + 1;
    for (int tried = 0; tried < count; ++tried) {
        const auto port = static_cast<std::uint16_t>(range->first + (next++ % count));
        if (!portIsFree(port, type)) continue;
        if (claimed.count(port) || claimPortForThisProcess(port)) {
            claimed.insert(port);
            return port;
        }
    }
    throw std::runtime_error("no port of QUILLMOOR_PORTS is free");
}

} // namespace quillmoor::testing
