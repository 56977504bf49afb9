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

/// Throws `std::system_error` (with the errno) when the item cannot be read.
Attributes attributes(const std::string& path);
/// The item's attributes, or `exists` false when there is nothing at `path` (a link that points nowhere counts
/// as something); other failures throw `std::system_error`.
Attributes lookUp(const std::string& path);

/// Opens `path` for writing positioned at `offset`, after cutting it to that length; an absent file is made
/// empty. A link at `path` is refused rather than followed. Returns the descriptor; throws `std::system_error`.
int openForWriting(const std::string& path, std::uint64_t offset);
/// Sets the modification time (when given) and the permission bits masked to 07777 (when given) on the file
/// itself. Throws `std::system_error` when the file system refuses either.
void setAttributes(const std::string& path, std::optional<double> modified, std::optional<std::int64_t> permissions);

/// Moves `from` to `to` unless something is at `to` already; throws `std::system_error` with EEXIST then.
void moveWithoutReplacing(const std::string& from, const std::string& to);
/// Moves `from` over whatever file is at `to`, in one step.
void replace(const std::string& from, const std::string& to);
/// Deletes the item, a folder with everything in it; throws `std::system_error` (ENOENT when it is not there).
void remove(const std::string& path);

} // namespace quillmoor::LocalFiles
