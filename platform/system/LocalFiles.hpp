#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmoor::LocalFiles {

/// What the file system says about one item, read without following a link at its path.
struct Attributes {
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;
    std::uint64_t size = 0;
    /// Seconds since the Unix epoch, with the nanoseconds the file system keeps.
    double modified = 0;
    /// The permission bits with set-id and sticky bits.
    unsigned permissions = 0;
};

// Every call that takes a `folder` descriptor (of a `LocalFolder`) works on a name directly inside it; the
// others take a path.

/// Throws `std::system_error` (with the errno) when the item cannot be read.
Attributes attributes(const std::string& path);
Attributes attributes(int folder, const std::string& name);
/// The item's attributes, or `exists` false when there is nothing at `path` (a link that points nowhere counts
/// as something); other failures throw `std::system_error`.
Attributes lookUp(const std::string& path);
Attributes lookUp(int folder, const std::string& name);

/// Opens `path` for writing positioned at `offset`, after cutting it to that length; an absent file is made
/// empty. A link at `path` is refused rather than followed. Returns the descriptor; throws `std::system_error`.
int openForWriting(const std::string& path, std::uint64_t offset);
int openForWriting(int folder, const std::string& name, std::uint64_t offset);
/// Sets the modification time (when given; clamped to what a file time holds) and the permission bits (when
/// given) on the file itself, never through a link. Only the read, write and execute bits are taken, less
/// the process's umask: a received file never becomes set-id, sticky or more open than the user allows.
/// Throws `std::system_error` when the file system refuses either.
void setAttributes(const std::string& path, std::optional<double> modified, std::optional<std::int64_t> permissions);
void setAttributes(int folder, const std::string& name, std::optional<double> modified,
                   std::optional<std::int64_t> permissions);

/// Moves `from` to `to` unless something is at `to` already; throws `std::system_error` with EEXIST then.
void moveWithoutReplacing(const std::string& from, const std::string& to);
void moveWithoutReplacing(int folder, const std::string& from, const std::string& to);
/// Moves `from` over whatever file is at `to`, in one step.
void replace(const std::string& from, const std::string& to);
void replace(int folder, const std::string& from, const std::string& to);
/// Deletes the item, a folder with everything in it; throws `std::system_error` (ENOENT when it is not there).
void remove(const std::string& path);

} // namespace quillmoor::LocalFiles
