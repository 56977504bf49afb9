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
    std::size_t read(std::uint64_t at, std::span<std::uint8_t> into) override {
        const std::size_t count = inner_->read(at, into);
        progress_(at + count);
        return count;
    }

private:
    std::shared_ptr<StreamSource> inner_;
    std::function<void(std::uint64_t)> progress_;
};

} // namespace quillmoor
