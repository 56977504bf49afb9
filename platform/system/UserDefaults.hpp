#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

/// The user's settings: one JSON object in a file of its own, keyed by setting name. Every read takes the
/// file anew and every change rewrites it whole and atomically (mode 0600, folder 0700), so several
/// processes see each other's changes. A missing or damaged file reads as no settings, and one line names the
/// file, says in words what is wrong with it and where it is now: a damaged one is kept aside under another
/// name as it is found, and one that cannot be read is left in place and never written over. The typed readers give nothing for a
/// value of another JSON type, as if the key were absent. A change that cannot be written is kept in memory and
/// read from there for the rest of the process's life (and written with the next change that can be), so a
/// setting is never lost silently: `unsavedReason` says why it is not in the file. Thread-safe.
class UserDefaults {
public:
    using Value = nlohmann::ordered_json;

    explicit UserDefaults(std::filesystem::path file);

    /// "defaults.json" in "Quillmoor" inside `$XDG_CONFIG_HOME` when that is an absolute path, else
    /// inside `~/.config`.
    static std::filesystem::path standardFile();
    /// The process-wide store on `standardFile()`, made on first use.
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return file_; }

    std::optional<Value> value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    /// A whole number within 64 bits.
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;

    /// Sets `key`; false when the file could not be written (the earlier file is then kept).
    bool set(std::string_view key, Value value);
    /// Removes `key`; false when the file could not be written.
    bool remove(std::string_view key);
    /// Applies `edit` to all settings and writes them in one go, so a reader never sees half of a group of
    /// changes; false when the file could not be written.
    bool update(const std::function<void(Value& all)>& edit);

    /// Why the settings changed through this store are not all in the file ("cannot write <file>: Permission
    /// denied"); none when they are.
    std::optional<std::string> unsavedReason() const;

private:
    struct Settings {
        enum class State { fine, damaged, unreadable };
        Value all;
        State state;
        std::string reason;
        /// The damaged content was moved out of the file's place by this read.
        bool keptAside = false;
    };

    Settings readAll() const;
    void tell(Settings& settings) const;
    /// Why `all` could not be written; none once it is in the file.
    std::optional<std::string> writeAll(const Value& all) const;

    std::filesystem::path file_;
    // The trouble last said, guarded by the file lock.
    mutable std::optional<std::string> told_;
    /// The settings as this process changed them while the file could not take them, and why it could not.
    std::optional<Value> unsaved_;
    std::optional<std::string> unsavedReason_;
};

} // namespace quillmoor
