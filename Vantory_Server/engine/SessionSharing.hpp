#pragma once

#include "core/files/FileService.hpp"
#include "protocol/clipboard/ClipboardBridge.hpp"
#include "protocol/streams/TransferSession.hpp"

#include <memory>

namespace quillmoor {

/// The sharing objects of one session: its byte streams, and the clipboard bridge and file service where
/// they were agreed.
struct SessionSharing {
    std::shared_ptr<TransferSession> streams;
    std::shared_ptr<ClipboardBridge> clipboard;
    std::shared_ptr<FileService> files;
};

} // namespace quillmoor
