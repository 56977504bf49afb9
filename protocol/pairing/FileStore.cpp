#include "protocol/pairing/FileStore.hpp"

#include "platform/system/AtomicFile.hpp"
#include "platform/system/StoredFile.hpp"
#include "platform/system/SupportFolder.hpp"

#include <unistd.h>

namespace quillmoor::StoreFile {

namespace fs = std::filesystem;

fs::path defaultDirectory() { return SupportFolder::path(); }

std::optional<Json> read(const fs::path& file, std::optional<Damage>& damage) {
    const auto content = StoredFile::read(file);
    if (content.unreadable) damage = Damage{file, *content.unreadable, std::nullopt, true, {}};
    // A damaged file someone took away needs no keeping any more.
    if (!content.bytes && !content.unreadable && damage && !damage->keptAs) damage.reset();
    if (!content.bytes) return std::nullopt;
    try {
        return Json::parse(content.bytes->begin(), content.bytes->end());
    } catch (const Json::parse_error& error) {
        throw JsonDecodeError(StoredFile::jsonFault(*content.bytes, error.byte));
    }
}

bool keepDamagedAside(std::optional<Damage>& damage) {
    if (!damage || damage->keptAs) return true;
    if (!damage->unreadable) damage->keptAs = StoredFile::keepAside(damage->file, damage->reason);
    if (damage->keptAs) return true;
    StoredFile::refuseToReplace(damage->file, damage->reason);
    return false;
}

void moveDamagedAside(Damage& damage) {
    if (damage.keptAs || damage.unreadable) return;
    StoredFile::Kept kept = StoredFile::moveAside(damage.file);
    damage.keptAs = std::move(kept.aside);
    damage.whyNotMoved = std::move(kept.whyNotMoved);
}

std::string notice(std::string_view subject, const Damage& damage) {
    return StoredFile::notice(subject, damage.file, damage.reason, {damage.keptAs, damage.whyNotMoved});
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
