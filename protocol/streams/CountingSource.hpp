#pragma once

#include "protocol/streams/StreamSource.hpp"

#include <functional>
#include <memory>

namespace quillmoor {

/// Reports the position reached after each read of the wrapped source.
class CountingSource final : public StreamSource {
public:
    CountingSource(std::shared_ptr<StreamSource> inner, std::function<void(std::uint64_t)> progress)
        : inner_(std::move(inner)), progress_(std::move(progress)) {}

    std::optional<std::uint64_t> length() override { return inner_->length(); }
    Bytes read(std::uint64_t at, std::int64_t count) override {
        Bytes bytes = inner_->read(at, count);
        progress_(at + bytes.size());
        return bytes;
    }

private:
    std::shared_ptr<StreamSource> inner_;
    std::function<void(std::uint64_t)> progress_;
};

} // namespace quillmoor
