#pragma once

#include "protocol/streams/StreamSource.hpp"

namespace quillmoor {

/// A stream of bytes held in memory (clipboard data).
class DataSource final : public StreamSource {
public:
    explicit DataSource(Bytes data) : data_(std::move(data)) {}

    std::optional<std::uint64_t> length() override { return data_.size(); }
    Bytes read(std::uint64_t at, std::int64_t count) override;

private:
    Bytes data_;
};

} // namespace quillmoor
