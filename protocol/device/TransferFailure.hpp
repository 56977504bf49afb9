#pragma once

#include "protocol/messages/FileError.hpp"

#include <exception>

namespace quillmoor::TransferFailure {

/// What a failure line says about an error: a `FileError` as it is; a system error by the system's own
/// description of its code (the line already names the item); anything else as `other` with its text.
FileError fileError(std::exception_ptr error);

} // namespace quillmoor::TransferFailure
