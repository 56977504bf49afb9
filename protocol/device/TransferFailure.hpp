#pragma once

#include "protocol/messages/FileError.hpp"

#include <exception>
#include <stop_token>
#include <string>

namespace quillmoor::TransferFailure {

/// What a failure line says about an error: a `FileError` as it is; a system error by the system's own
/// description of its code (the line already names the item), except a link met on the way, which is never
/// followed; anything else as `other` with its text.
FileError fileError(std::exception_ptr error);
/// The line for a link that planning met: links are never copied.
std::string linkLine(const std::string& name);
/// Throws "Cancelled." (code `cancelled`) once `stop` has been requested.
void checkNotStopped(const std::stop_token& stop);

} // namespace quillmoor::TransferFailure
