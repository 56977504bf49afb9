#pragma once

#include "protocol/pairing/JsonCoding.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// The untyped file operations under every `FileStore`.
namespace StoreFile {

/// A store file that exists but did not load.
struct Damage {
    std::filesystem::path file;
    /// Why it did not load: the read or parse error.
    std::string reason;
    /// Where its content is kept once it was moved aside; nothing while it is still in `file`.
    std::optional<std::filesystem::path> keptAs;
    /// It could not be read at all, so it is never written over.
    bool unreadable = false;
    /// Why it could not be moved aside, when a move failed.
    std::string whyNotMoved;
};

/// The program's support folder (see `SupportFolder::path`), worked out anew on each call.
std::filesystem::path defaultDirectory();
/// The JSON document in `file`: nothing for a missing file, or (with `damage` set) for one that cannot be
/// read; throws `JsonDecodeError`, saying why in words, for content that is no JSON.
std::optional<Json> read(const std::filesystem::path& file, std::optional<Damage>& damage);
/// Moves damaged content still in its file aside (see `StoredFile::keepAside`); false, with a line posted,
/// when the file may not be written over: it cannot be read, or it could not be moved.
bool keepDamagedAside(std::optional<Damage>& damage);
/// Moves damaged content still in its file aside without a word, for the owner to say it in its own line.
void moveDamagedAside(Damage& damage);
/// "<subject> could not be read from <file>: <reason>; it was kept as <moved name>", or "it was left in
/// place" where nothing moved.
std::string notice(std::string_view subject, const Damage& damage);
/// Makes `directory` (0700, with parents) and replaces `file` atomically with the compact JSON (0600).
bool write(const std::filesystem::path& directory, const std::filesystem::path& file, const Json& value);
/// Deletes `file`; a missing file is no failure and nothing is reported.
void remove(const std::filesystem::path& file);

} // namespace StoreFile

/// One value kept in one JSON file, "<name>.json" in `directory`, readable and writable by the owner only.
/// Takes no lock and caches nothing: the owning store serialises its calls and reads anew on every query.
/// A file that exists but does not load is never lost: damaged content is moved aside before anything is
/// written in its place, and a file that cannot be read is not written over at all.
template <class Value>
class FileStore {
public:
    explicit FileStore(std::string name, std::optional<std::filesystem::path> directory = std::nullopt)
        : name_(std::move(name)), directory_(directory ? std::move(*directory) : defaultDirectory()) {}

    static std::filesystem::path defaultDirectory() { return StoreFile::defaultDirectory(); }

    const std::string& name() const { return name_; }
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path fileURL() const { return directory_ / (name_ + ".json"); }

    /// The stored value; nothing for a missing or unreadable file or JSON of another shape (see `damage`).
    std::optional<Value> load() const {
        try {
            auto json = StoreFile::read(fileURL(), damage_);
            if (!json) return std::nullopt;
            Value value = JsonCoding<Value>::decode(*json);
            damage_.reset();
            return value;
        } catch (const std::exception& error) {
            damage_ = StoreFile::Damage{fileURL(), error.what(), std::nullopt, false, {}};
            return std::nullopt;
        }
    }

    /// Whether the file now holds `value`. A crash or failure part-way leaves the earlier file whole; damaged
    /// content is moved aside first, and a file that cannot be read is not written over.
    bool save(const Value& value) const {
        Json json;
        try {
            json = JsonCoding<Value>::encode(value);
        } catch (const std::exception&) {
            return false;
        }
        (void)load();
        if (!StoreFile::keepDamagedAside(damage_)) return false;
        return StoreFile::write(directory_, fileURL(), json);
    }

    /// Reads the file and moves damaged content aside now rather than at the next save; nothing when it
    /// loads, else the line that names it for `subject` (see `StoreFile::notice`). Posts nothing itself: the
    /// owner says the line where it says what the store holds.
    std::optional<std::string> keepDamagedAside(std::string_view subject) const {
        (void)load();
        if (!damage_) return std::nullopt;
        if (!damage_->unreadable) StoreFile::moveDamagedAside(*damage_);
        return StoreFile::notice(subject, *damage_);
    }

    /// The file that existed but did not load, as the last load found it; kept until a load reads the
    /// file whole again.
    const std::optional<StoreFile::Damage>& damage() const { return damage_; }

    void clear() const { StoreFile::remove(fileURL()); }

private:
    std::string name_;
    std::filesystem::path directory_;
    mutable std::optional<StoreFile::Damage> damage_;
};

} // namespace quillmoor
