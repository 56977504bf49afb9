#pragma once

#include "protocol/streams/StreamSource.hpp"

namespace quillmoor {

/// A stream of bytes held in memory (clipboard data).
class DataSource final : public StreamSource {
public:
    explicit DataSource(Bytes data) : data_(std::move(data)) {}

    std::optional<std::uint64_t> length() override { return data_.size(); }
    std::size_t read(std::uint64_t at, std::span<std::uint8_t> into) override;

private:
    Bytes data_;
};

} // namespace quillmoor
