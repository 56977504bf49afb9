#pragma once

// Real folders and files for tests of stored files: a private temporary folder per test, and small readers of
// what ended up on disk.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::testing {

class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "quillmoor-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    /// Never throws: a file a late writer is still renaming into place would otherwise end the test program.
    ~TempFolder() {
        std::error_code failed;
        for (int attempt = 0; attempt < 3; ++attempt)
            if (std::filesystem::remove_all(path_, failed); !failed) return;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// A writable folder on another file system than the one holding `than`, to make test folders in; nothing
/// when the machine has none.
inline std::optional<std::filesystem::path> otherFileSystemThan(const std::filesystem::path& than) {
    struct stat base {};
    if (::stat(than.c_str(), &base) != 0) return std::nullopt;
    for (const char* candidate : {"/dev/shm", "/run/shm", "/var/tmp", "/tmp"}) {
        struct stat other {};
        if (::stat(candidate, &other) == 0 && S_ISDIR(other.st_mode) && other.st_dev != base.st_dev &&
            ::access(candidate, W_OK) == 0)
            return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

/// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline unsigned fileMode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace quillmoor::testing
