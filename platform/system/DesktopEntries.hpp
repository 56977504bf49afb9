#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// One application's desktop entry (a ".desktop" file of type Application).
struct DesktopEntry {
    /// The file name without ".desktop".
    std::string id;
    std::string fileName;
    std::string path;
    std::string name;
    std::string exec;
    std::string startupWMClass;
    bool noDisplay = false;
};

/// The XDG application folders and the entries in them.
namespace DesktopEntries {

/// "$XDG_DATA_HOME/applications" (else "~/.local/share/applications"), then "<dir>/applications" for each
/// folder of $XDG_DATA_DIRS (else /usr/local/share and /usr/share), in that order.
std::vector<std::string> folders();

/// Every application entry of the folders, folder by folder in listing order; an id already seen in an
/// earlier folder hides later ones, and hidden entries are left out. Unreadable folders and files are skipped.
std::vector<DesktopEntry> all();

/// The entry of one file; none when it is not a visible application entry.
std::optional<DesktopEntry> read(const std::string& path);

/// The program and arguments of an Exec line: quoted arguments unquoted, field codes (%f, %U...) dropped,
/// "%%" kept as "%". Empty when the line is malformed.
std::vector<std::string> commandLine(const std::string& exec);

/// Starts the entry's program with no shell between, detached from this process's standard streams, and
/// returns its process id. Throws std::runtime_error with the reason.
std::int64_t launch(const DesktopEntry& entry);

} // namespace DesktopEntries

} // namespace quillmoor
