#include "Vantory_Server/engine/PipelineStats.hpp"

#include <algorithm>

namespace quillmoor {

void PipelineStats::countCaptured() {
    std::lock_guard guard(lock_);
    ++captured_;
}

void PipelineStats::countRefused() {
    std::lock_guard guard(lock_);
    ++refused_;
}

void PipelineStats::countWaited() {
    std::lock_guard guard(lock_);
    ++waited_;
}

void PipelineStats::countEncoded(std::int64_t bytes, bool keyframe, double encodeSeconds) {
    std::lock_guard guard(lock_);
    ++encoded_;
    if (keyframe) ++keyframes_;
    bytes_ += bytes;
    encodeTotal_ += encodeSeconds;
    encodeMax_ = std::max(encodeMax_, encodeSeconds);
}

void PipelineStats::countSent() {
    std::lock_guard guard(lock_);
    ++sent_;
}

StatsSample PipelineStats::takeSample() {
    std::lock_guard guard(lock_);
    StatsSample sample;
    sample.captured = captured_;
    sample.refused = refused_;
    sample.waited = waited_;
    sample.encoded = encoded_;
    sample.sent = sent_;
    sample.keyframes = keyframes_;
    sample.megabits = static_cast<double>(bytes_) * 8 / 1'000'000;
    sample.encodeAverageMs = encoded_ >= 1 ? encodeTotal_ / static_cast<double>(encoded_) * 1000 : 0;
    sample.encodeMaxMs = encodeMax_ * 1000;
    captured_ = refused_ = waited_ = encoded_ = keyframes_ = bytes_ = sent_ = 0;
    encodeTotal_ = encodeMax_ = 0;
    return sample;
}

} // namespace quillmoor
