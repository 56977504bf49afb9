#include "platform/runtime/ProcessRuntime.hpp"

#include <algorithm>
#include <thread>

namespace quillmoor {

ProcessRuntime::ProcessRuntime()
    : clock_(std::make_shared<SystemClock>()), pool_(std::max(2u, std::thread::hardware_concurrency())) {}

ProcessRuntime::~ProcessRuntime() {
    clock_->stop();
    sockets_->stop();
}

ProcessRuntime& ProcessRuntime::instance() {
    static ProcessRuntime runtime;
    return runtime;
}

} // namespace quillmoor
