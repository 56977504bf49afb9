#include "protocol/pairing/FileStore.hpp"

#include "platform/system/AtomicFile.hpp"
#include "platform/system/SupportFolder.hpp"

#include <unistd.h>

namespace quillmoor::StoreFile {

namespace fs = std::filesystem;

fs::path defaultDirectory() { return SupportFolder::path(); }

std::optional<Json> read(const fs::path& file) {
    auto bytes = AtomicFile::read(file);
    if (!bytes) return std::nullopt;
    Json value = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool write(const fs::path& directory, const fs::path& file, const Json& value) {
    try {
        SupportFolder::create(directory);
    } catch (const fs::filesystem_error&) {
        // The write below then fails on its own if the folder is truly missing.
    }
    return AtomicFile::write(file, JsonCodec::encode(value), 0600);
}

void remove(const fs::path& file) { ::unlink(file.c_str()); }

} // namespace quillmoor::StoreFile
