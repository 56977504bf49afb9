#include "platform/system/UserDefaults.hpp"

#include "platform/system/AtomicFile.hpp"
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

UserDefaults::Value UserDefaults::readAll() const {
    if (unsaved_) return *unsaved_;
    auto bytes = AtomicFile::read(file_);
    if (!bytes) return Value::object();
    Value all = Value::parse(bytes->begin(), bytes->end(), nullptr, false);
    return all.is_object() ? all : Value::object();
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
    const Value all = readAll();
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
    Value all = readAll();
    edit(all);
    unsavedReason_ = writeAll(all);
    if (unsavedReason_)
        unsaved_ = std::move(all);
    else
        unsaved_.reset();
    return !unsavedReason_;
}

std::optional<std::string> UserDefaults::unsavedReason() const {
    std::lock_guard guard(fileLock());
    return unsavedReason_;
}

} // namespace quillmoor
