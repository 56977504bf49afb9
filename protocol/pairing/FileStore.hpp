#pragma once

#include "protocol/pairing/JsonCoding.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmoor {

/// The untyped file operations under every `FileStore`.
namespace StoreFile {

/// The program's support folder (see `SupportFolder::path`), worked out anew on each call.
std::filesystem::path defaultDirectory();
/// Any JSON document in `file`; nothing when the file is missing, unreadable or not JSON.
std::optional<Json> read(const std::filesystem::path& file);
/// Makes `directory` (0700, with parents) and replaces `file` atomically with the compact JSON (0600).
bool write(const std::filesystem::path& directory, const std::filesystem::path& file, const Json& value);
/// Deletes `file`; a missing file is no failure and nothing is reported.
void remove(const std::filesystem::path& file);

} // namespace StoreFile

/// One value kept in one JSON file, "<name>.json" in `directory`, readable and writable by the owner only.
/// Takes no lock and caches nothing: the owning store serialises its calls and reads anew on every query.
template <class Value>
class FileStore {
public:
    explicit FileStore(std::string name, std::optional<std::filesystem::path> directory = std::nullopt)
        : name_(std::move(name)), directory_(directory ? std::move(*directory) : defaultDirectory()) {}

    static std::filesystem::path defaultDirectory() { return StoreFile::defaultDirectory(); }

    const std::string& name() const { return name_; }
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path fileURL() const { return directory_ / (name_ + ".json"); }

    /// The stored value; nothing for a missing or unreadable file or JSON of another shape.
    std::optional<Value> load() const {
        auto json = StoreFile::read(fileURL());
        if (!json) return std::nullopt;
        try {
            return JsonCoding<Value>::decode(*json);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    /// Whether the file now holds `value`. A crash or failure part-way leaves the earlier file whole.
    bool save(const Value& value) const {
        Json json;
        try {
            json = JsonCoding<Value>::encode(value);
        } catch (const std::exception&) {
            return false;
        }
        return StoreFile::write(directory_, fileURL(), json);
    }

    void clear() const { StoreFile::remove(fileURL()); }

private:
    std::string name_;
    std::filesystem::path directory_;
};

} // namespace quillmoor
