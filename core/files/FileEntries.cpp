#include "core/files/FileEntries.hpp"

#include "core/files/FileErrors.hpp"

#include <sys/stat.h>

#include <cctype>

namespace quillmoor::FileEntries {

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    if (!path.empty() && path.front() == '/') parts.emplace_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) parts.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string lastComponent(std::string_view path) {
    auto parts = components(path);
    return parts.empty() ? std::string() : parts.back();
}

std::string parentFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

FileEntry entry(const std::string& path, const std::vector<std::string>* base) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) FileErrors::throwErrno(path);
    FileEntry entry;
    if (S_ISLNK(st.st_mode)) {
        entry.kind = FileEntry::Kind::symlink;
    } else if (S_ISDIR(st.st_mode)) {
        entry.kind = FileEntry::Kind::folder;
    } else {
        entry.kind = FileEntry::Kind::file;
        entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    entry.name = lastComponent(path);
    entry.path = path;
    if (base) {
        const auto parts = components(path);
        std::string relative;
        for (std::size_t i = base->size(); i < parts.size(); ++i) {
            if (!relative.empty()) relative += '/';
            relative += parts[i];
        }
        entry.relativePath = relative;
    }
    entry.modified = Date::fromUnixSeconds(static_cast<double>(st.st_mtim.tv_sec) +
                                           static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
    entry.isHidden = !entry.name.empty() && entry.name.front() == '.';
    entry.permissions = static_cast<std::int64_t>(st.st_mode & 07777);
    return entry;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool browserLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            // Compare digit runs by value: skip leading zeros, then longer is larger, then digit by digit.
            std::size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == '0') ++ai;
            while (bj < b.size() && b[bj] == '0') ++bj;
            std::size_t ae = ai, be = bj;
            while (ae < a.size() && std::isdigit(static_cast<unsigned char>(a[ae]))) ++ae;
            while (be < b.size() && std::isdigit(static_cast<unsigned char>(b[be]))) ++be;
            if (ae - ai != be - bj) return ae - ai < be - bj;
            const int order = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj));
            if (order != 0) return order < 0;
            i = ae;
            j = be;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb) return la < lb;
        ++i;
        ++j;
    }
    return (a.size() - i) < (b.size() - j);
}

} // namespace quillmoor::FileEntries
