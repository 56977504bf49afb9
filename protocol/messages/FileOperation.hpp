#pragma once

#include "protocol/wire/Date.hpp"
#include "protocol/wire/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmoor {

/// What a file request asks for. Paths are absolute paths on the host.
struct FileOperation {
    struct Locations {
        bool operator==(const Locations&) const = default;
    };
    struct List {
        std::string path;
        bool operator==(const List&) const = default;
    };
    struct Stat {
        std::string path;
        bool operator==(const Stat&) const = default;
    };
    struct MakeFolder {
        std::string path;
        bool operator==(const MakeFolder&) const = default;
    };
    struct Move {
        std::string from;
        std::string to;
        bool operator==(const Move&) const = default;
    };
    struct Trash {
        std::string path;
        bool operator==(const Trash&) const = default;
    };
    /// Everything below a folder, at every depth.
    struct Enumerate {
        std::string path;
        bool operator==(const Enumerate&) const = default;
    };
    /// Send the file's bytes from `offset` over the stream `streamID`.
    struct Read {
        std::string path;
        std::uint32_t streamID = 0;
        std::uint64_t offset = 0;
        bool operator==(const Read&) const = default;
    };
    /// Receive a file of `size` bytes over the stream `streamID` and store it at `path`.
    struct Write {
        std::string path;
        std::uint32_t streamID = 0;
        std::uint64_t size = 0;
        /// What the stored file should end up with; absent leaves it to the file system.
        std::optional<Date> modified;
        std::optional<std::int64_t> permissions;
        bool replace = false;
        bool resume = false;
        bool operator==(const Write&) const = default;
    };
    /// Absent: stop limiting.
    struct SetSpeedLimit {
        std::optional<std::int64_t> bytesPerSecond;
        bool operator==(const SetSpeedLimit&) const = default;
    };

    using Value = std::variant<Locations, List, Stat, MakeFolder, Move, Trash, Enumerate, Read, Write, SetSpeedLimit>;

    Value value;

    /// From any one case, so that `FileOperation::Stat{path}`-style values convert directly.
    template <class Case>
        requires(std::is_constructible_v<Value, Case &&> && !std::is_same_v<std::remove_cvref_t<Case>, FileOperation>)
    FileOperation(Case&& value) : value(std::forward<Case>(value)) {}

    /// The case name, as it travels.
    std::string_view name() const;

    Json toJson() const;
    /// Throws `JsonDecodeError`.
    static FileOperation fromJson(const Json& value);

    bool operator==(const FileOperation&) const = default;
};

} // namespace quillmoor
