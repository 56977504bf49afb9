#pragma once

#include "protocol/messages/FileEntry.hpp"
#include "protocol/messages/FileError.hpp"
#include "protocol/messages/FileLocation.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillmoor {

/// What an answer to a file request says.
struct FileResult {
    struct Locations {
        std::vector<FileLocation> locations;
        bool operator==(const Locations&) const = default;
    };
    /// For `list` and `enumerate`.
    struct Entries {
        std::vector<FileEntry> entries;
        bool operator==(const Entries&) const = default;
    };
    /// One item: what `stat`, `makeFolder`, `move` and `read` concern, or the file a `write` stored.
    struct Entry {
        FileEntry entry;
        bool operator==(const Entry&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    /// A `write` may start sending; the host expects the stream to begin at `offset`.
    struct Ready {
        std::uint64_t offset = 0;
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        FileError error;
        bool operator==(const Failed&) const = default;
    };

    using Value = std::variant<Locations, Entries, Entry, Done, Ready, Failed>;

    Value value;

    /// From any one case, so that `FileResult::Done{}`-style values convert directly.
    template <class Case>
        requires(std::is_constructible_v<Value, Case &&> && !std::is_same_v<std::remove_cvref_t<Case>, FileResult>)
    FileResult(Case&& value) : value(std::forward<Case>(value)) {}

    /// The case name, as it travels.
    std::string_view name() const;

    Json toJson() const;
    /// Throws `JsonDecodeError`.
    static FileResult fromJson(const Json& value);

    bool operator==(const FileResult&) const = default;
};

} // namespace quillmoor
