#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmoor {

/// The name people gave this computer, as the desktop shows it ("Anna’s Laptop"), rather than its host name.
/// Each call asks anew; the bus question may take up to `SystemBus::callTimeout`, so callers on the main
/// thread ask from elsewhere.
class ComputerName {
public:
    /// The hostname service's pretty name over the system bus; none when it does not run or has none.
    static std::optional<std::string> fromHostnameService();
    /// PRETTY_HOSTNAME of a machine-info file (shell-style assignments); none when absent or empty.
    static std::optional<std::string> fromMachineInfo(const std::filesystem::path& file = "/etc/machine-info");
    /// The hostname service's pretty name, else `local`.
    static std::optional<std::string> current(const std::filesystem::path& machineInfo = "/etc/machine-info");
    /// Without asking the bus: the machine-info file's pretty name, else the kernel's host name; none when both
    /// are empty.
    static std::optional<std::string> local(const std::filesystem::path& machineInfo = "/etc/machine-info");
};

} // namespace quillmoor
