#include "core/files/FileErrors.hpp"

#include <cerrno>
#include <system_error>

namespace quillmoor::FileErrors {

FileError fromErrno(int code, const std::string& fallbackText) {
    switch (code) {
    case EPERM:
    case EACCES:
        return {FileError::Code::permissionDenied,
                "Vantory Server is not allowed to open this. Give it Full Disk Access in System Settings ▸ Privacy & "
                "Security on the Mac."};
    case ENOENT: return {FileError::Code::notFound, "It is no longer there."};
    case EEXIST:
    case ENOTEMPTY: return {FileError::Code::exists, "Something with that name is already there."};
    case ENOSPC:
    case EDQUOT: return {FileError::Code::noSpace, "The Mac's disk is full."};
    case EROFS: return {FileError::Code::readOnly, "That disk is read-only."};
    case ENAMETOOLONG: return {FileError::Code::other, "Its name is too long for the Mac."};
    // Nothing here follows a link on the way into a folder: meeting one is what the system calls a loop.
    case ELOOP: return {FileError::Code::other, "It would go through a link, and links are not followed."};
    default: return {FileError::Code::other, fallbackText};
    }
}

FileError from(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileError& fileError) {
        return fileError;
    } catch (const std::system_error& systemError) {
        if (systemError.code().category() == std::generic_category() ||
            systemError.code().category() == std::system_category())
            return fromErrno(systemError.code().value(), systemError.code().message());
        return {FileError::Code::other, systemError.what()};
    } catch (const std::exception& other) {
        return {FileError::Code::other, other.what()};
    } catch (...) {
        return {FileError::Code::other, "unknown error"};
    }
}

void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace quillmoor::FileErrors
