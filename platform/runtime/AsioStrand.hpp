#pragma once

// For code that binds Asio objects (sockets, descriptors, timers) to a serial queue. Kept apart from
// SerialQueue.hpp so that only such code pulls in Asio.

#include "platform/runtime/SerialQueue.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace quillmoor {

using AsioStrand = asio::strand<asio::io_context::executor_type>;

struct SerialQueue::Impl {
    std::string label;
    AsioStrand strand;
};

inline AsioStrand asioStrand(const SerialQueue& queue) { return queue.impl()->strand; }

} // namespace quillmoor
