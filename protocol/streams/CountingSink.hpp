#pragma once

#include "protocol/streams/StreamSink.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace quillmoor {

/// Reports the running byte count of a stream (starting at the offset it resumes from) after each write.
class CountingSink final : public StreamSink {
public:
    CountingSink(std::shared_ptr<StreamSink> inner, std::function<void(std::uint64_t)> progress, std::uint64_t total)
        : inner_(std::move(inner)), progress_(std::move(progress)), total_(total) {}

    void write(ByteView bytes) override {
        inner_->write(bytes);
        total_ += bytes.size();
        progress_(total_);
    }

private:
    std::shared_ptr<StreamSink> inner_;
    std::function<void(std::uint64_t)> progress_;
    std::uint64_t total_;
};

} // namespace quillmoor
