#include "platform/system/UserDefaults.hpp"

#include "platform/system/AtomicFile.hpp"
#include "platform/system/StoreNotices.hpp"
#include "platform/system/StoredFile.hpp"
#include "platform/system/SupportFolder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

// One lock for every instance: two stores over the same file in one process must not lose each other's
// changes in a read-modify-write.
std::mutex& fileLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {}

fs::path UserDefaults::standardFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path folder = config && *config && fs::path(config).is_absolute() ? fs::path(config)
                                                                          : SupportFolder::home() / ".config";
    return folder / "Quillmoor" / "defaults.json";
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults shared(standardFile());
    return shared;
}

UserDefaults::Settings UserDefaults::readAll() const {
    const auto content = StoredFile::read(file_);
    Settings settings{Value::object(), Settings::State::fine, {}};
    if (content.unreadable) {
        settings = {Value::object(), Settings::State::unreadable, *content.unreadable};
    } else if (content.bytes) {
        try {
            Value all = Value::parse(content.bytes->begin(), content.bytes->end());
            if (all.is_object()) settings.all = std::move(all);
            else settings = {Value::object(), Settings::State::damaged, "it holds no JSON object"};
        } catch (const Value::parse_error& error) {
            settings = {Value::object(), Settings::State::damaged, StoredFile::jsonFault(*content.bytes, error.byte)};
        }
    }
    tell(settings);
    // What this process changed and could not write stands for the file's content, whatever the file holds.
    if (unsaved_) settings.all = *unsaved_;
    return settings;
}

// Once for each new trouble, not on every read: settings are read many times a second. Damaged content is kept
// aside as it is said, so that the one line says where it went and no later change has more to say of it.
void UserDefaults::tell(Settings& settings) const {
    if (settings.state == Settings::State::fine) return told_.reset();
    if (told_ == settings.reason) return;
    told_ = settings.reason;
    StoredFile::Kept kept;
    if (settings.state == Settings::State::damaged) {
        kept = StoredFile::moveAside(file_);
        settings.keptAside = kept.aside.has_value();
    }
    StoreNotices::post(StoredFile::notice("settings", file_, settings.reason, kept));
}

std::optional<std::string> UserDefaults::writeAll(const Value& all) const {
    try {
        SupportFolder::create(file_.parent_path());
    } catch (const fs::filesystem_error& error) {
        return "cannot make " + file_.parent_path().string() + ": " + error.code().message();
    }
    const std::string text = all.dump(-1, ' ', false, Value::error_handler_t::replace);
    if (AtomicFile::write(file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        return std::nullopt;
    return "cannot write " + file_.string() + ": " + std::strerror(errno);
}

std::optional<UserDefaults::Value> UserDefaults::value(std::string_view key) const {
    std::lock_guard guard(fileLock());
    const Value all = readAll().all;
    auto it = all.find(key);
    if (it == all.end() || it->is_null()) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto found = value(key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto found = value(key);
    if (!found || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto found = value(key);
    if (!found) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto v = found->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    auto found = value(key);
    if (!found || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

bool UserDefaults::set(std::string_view key, Value value) {
    return update([&](Value& all) { all[std::string(key)] = std::move(value); });
}

bool UserDefaults::remove(std::string_view key) {
    return update([&](Value& all) { all.erase(std::string(key)); });
}

bool UserDefaults::update(const std::function<void(Value& all)>& edit) {
    std::lock_guard guard(fileLock());
    Settings settings = readAll();
    // Damaged content still in the file could not be moved aside; it is not written over.
    const bool writable = settings.state == Settings::State::fine || settings.keptAside;
    edit(settings.all);
    // A refused write is said through the reason, by whoever made the change, once for the change: a notice here
    // too would say it again, and once more for each key a change writes.
    if (writable)
        unsavedReason_ = writeAll(settings.all);
    else
        unsavedReason_ = "cannot write " + file_.string() + ": " + settings.reason;
    if (unsavedReason_)
        unsaved_ = std::move(settings.all);
    else
        unsaved_.reset();
    return !unsavedReason_;
}

std::optional<std::string> UserDefaults::unsavedReason() const {
    std::lock_guard guard(fileLock());
    return unsavedReason_;
}

} // namespace quillmoor
