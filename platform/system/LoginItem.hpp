#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillmoor {

/// Why the login item could not be changed; the description is the sentence to show.
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The program's entry among those the desktop starts at login: an XDG autostart file "<id>.desktop" in the
/// autostart folder. It counts as enabled while the file exists and is neither hidden nor switched off.
class LoginItem {
public:
    /// `applicationID` names the file; `name` and `program` go into it.
    LoginItem(std::string applicationID, std::string name, std::filesystem::path program,
              std::filesystem::path folder = standardFolder());

    /// "autostart" inside `$XDG_CONFIG_HOME` when that is an absolute path, else inside `~/.config`.
    static std::filesystem::path standardFolder();

    std::filesystem::path file() const;
    bool isEnabled() const;
    /// Writes or removes the file. Throws `LoginItemError` when it cannot; removing a file that is not there
    /// succeeds.
    void setEnabled(bool enabled);

private:
    void write();
    void remove();

    std::string applicationID_;
    std::string name_;
    std::filesystem::path program_;
    std::filesystem::path folder_;
};

} // namespace quillmoor
