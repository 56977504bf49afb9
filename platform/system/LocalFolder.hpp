#pragma once

#include <string>

namespace quillmoor {

/// An open folder, and the folders below it reached one name at a time without following a link: what is
/// written below a folder the person chose stays inside it, whatever links lie in it.
class LocalFolder {
public:
    /// Opens the folder at `path`, following links: it is the person's choice. Throws `std::system_error`.
    static LocalFolder open(const std::string& path);

    LocalFolder(LocalFolder&& other) noexcept;
    LocalFolder& operator=(LocalFolder&& other) noexcept;
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;
    ~LocalFolder();

    /// The folder at `relative` (names joined with "/"; empty is this folder again), each of its names reached
    /// without following a link; with `make`, missing folders are made on the way. Throws `std::system_error`:
    /// ELOOP when a link is met, ENOTDIR when something else stands where a folder goes.
    LocalFolder below(const std::string& relative, bool make) const;
    /// For the `LocalFiles` calls that take a folder.
    int descriptor() const { return fd_; }

private:
    explicit LocalFolder(int fd) : fd_(fd) {}
    LocalFolder step(const std::string& name, bool make) const;

    int fd_ = -1;
};

} // namespace quillmoor
