#pragma once

#include "protocol/messages/FileError.hpp"

#include <exception>
#include <string>

namespace quillmoor::FileErrors {

/// The error a device is shown for a failure: a `FileError` unchanged, a system error by its errno, anything
/// else as `other` with its text.
FileError from(std::exception_ptr error);
FileError fromErrno(int code, const std::string& fallbackText);

/// Throws the system error for `errno` as it stands (for the mapping above).
[[noreturn]] void throwErrno(const std::string& what);

} // namespace quillmoor::FileErrors
