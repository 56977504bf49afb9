#include "Vantory_Server/engine/PipelineDepthPolicy.hpp"

namespace quillmoor {
namespace {

constexpr std::int64_t sampleFloor = 5;
constexpr double raiseThreshold = 0.05;
constexpr std::int64_t quietFrameCeiling = 29;
constexpr double quietThreshold = 0.01;

} // namespace

std::optional<PipelineDepthPolicy::Change> PipelineDepthPolicy::second(std::int64_t captured, std::int64_t encoded,
                                                                       std::int64_t depth) {
    if (captured <= sampleFloor) return std::nullopt;
    const double missed = double(captured - encoded) / double(captured);
    if (missed > raiseThreshold && depth < raisedDepth) {
        calmSeconds_ = 0;
        return Change{raisedDepth, "dropping " + std::to_string(std::int64_t(missed * 100)) +
                                       "% of frames, raising pipeline depth to 2"};
    }
    if (captured <= quietFrameCeiling && depth >= raisedDepth && missed < quietThreshold) {
        if (++calmSeconds_ < calmSecondsToLower) return std::nullopt;
        calmSeconds_ = 0;
        return Change{1, "screen is quiet, lowering pipeline depth to 1"};
    }
    calmSeconds_ = 0;
    return std::nullopt;
}

} // namespace quillmoor
