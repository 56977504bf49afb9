#include "protocol/streams/DataSink.hpp"

#include "protocol/streams/StreamError.hpp"

namespace quillmoor {

void DataSink::write(ByteView bytes) {
    if (static_cast<std::int64_t>(data_.size() + bytes.size()) > limit_) throw StreamError::tooLarge();
    data_.insert(data_.end(), bytes.begin(), bytes.end());
}

} // namespace quillmoor
