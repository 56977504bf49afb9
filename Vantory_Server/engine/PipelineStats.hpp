#pragma once

#include "Vantory_Server/engine/StatsSample.hpp"

#include <cstdint>
#include <mutex>

namespace quillmoor {

/// The pipeline's running counters since the last sample, behind one short lock: the frame path only adds,
/// and the once-a-second tick swaps them out in one critical section, so neither waits on the other.
class PipelineStats {
public:
    /// A frame delivered by capture.
    void countCaptured();
    /// A captured frame the encoder refused.
    void countRefused();
    /// A frame capture left untaken while the encoder was busy.
    void countWaited();
    /// A frame out of the encoder, its size and the seconds it took.
    void countEncoded(std::int64_t bytes, bool keyframe, double encodeSeconds);
    /// An encoded frame that reached at least one viewer.
    void countSent();

    /// The figures of the past second; every counter starts again from 0.
    StatsSample takeSample();

private:
    std::mutex lock_;
    std::int64_t captured_ = 0;
    std::int64_t refused_ = 0;
    std::int64_t waited_ = 0;
    std::int64_t encoded_ = 0;
    std::int64_t keyframes_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t sent_ = 0;
    double encodeTotal_ = 0;
    double encodeMax_ = 0;
};

} // namespace quillmoor
