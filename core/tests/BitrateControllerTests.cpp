#include "core/encode/BitrateController.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace quillmoor {
namespace {

using Action = BitrateController::Action;

const BitrateController::Configuration host{1'500'000, 40'000'000, 90, 180, 400, 0.6, 0.08};

NetworkReport report(float average, float peak, std::uint16_t frames = 60) {
    return {5'000'000, frames, average, peak};
}

struct Backlog {
    std::int64_t bytes;
};

/// The encoder starts (again) at this bitrate; the step's action is always `hold`.
struct Restart {
    std::int64_t bitrate;
};

/// One input to the controller and the action it must give.
struct Step {
    std::variant<NetworkReport, Backlog, Restart> input;
    Action action;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int64_t current;
};

const NetworkReport healthy = report(50, 100);
const float nan = std::numeric_limits<float>::quiet_NaN();

Step cutBy(float average, float peak, std::int64_t to, const char* reason) {
    return {report(average, peak), Action::decreased(to, reason)};
}

Action take(BitrateController& controller, const std::variant<NetworkReport, Backlog, Restart>& input) {
    if (const auto* backlog = std::get_if<Backlog>(&input)) return controller.backlogDetected(backlog->bytes);
    if (const auto* restart = std::get_if<Restart>(&input)) {
        controller.restart(restart->bitrate);
        return Action::hold();
    }
    return controller.apply(std::get<NetworkReport>(input));
}

TEST(BitrateController, DecisionsWithTheHostsConfiguration) {
    const Case cases[] = {
        {"a fresh controller holds the maximum", {}, 40'000'000},
        {"congestion cuts by the factor, again and again",
         {cutBy(200, 250, 24'000'000, "latency 200ms"), cutBy(200, 250, 14'400'000, "latency 200ms")},
         14'400'000},
        {"the average is rounded in the reason", {cutBy(180.6f, 190, 24'000'000, "latency 181ms")}, 24'000'000},
        {"a spike cuts even with a fine average", {cutBy(100, 450, 24'000'000, "a 450ms spike")}, 24'000'000},
        {"two healthy reports in a row raise by 8% of the maximum, then every further one",
         {cutBy(200, 250, 24'000'000, "latency 200ms"), {healthy, Action::hold()},
          {healthy, Action::increased(27'200'000)}, {healthy, Action::increased(30'400'000)}},
         30'400'000},
        {"a report between healthy and congested starts the run over",
         {cutBy(200, 250, 24'000'000, "latency 200ms"), {healthy, Action::hold()}, {report(120, 150), Action::hold()},
          {healthy, Action::hold()}, {healthy, Action::increased(27'200'000)}},
         27'200'000},
        {"a report without frames holds and keeps the run",
         {cutBy(200, 250, 24'000'000, "latency 200ms"), {healthy, Action::hold()},
          {report(500, 900, 0), Action::hold()}, {healthy, Action::increased(27'200'000)}},
         27'200'000},
        {"latencies that are not numbers hold and break the run",
         {cutBy(200, 250, 24'000'000, "latency 200ms"), {healthy, Action::hold()}, {report(nan, nan), Action::hold()},
          {healthy, Action::hold()}},
         24'000'000},
        {"the minimum is a floor, and a cut that cannot lower holds",
         {cutBy(200, 0, 24'000'000, "latency 200ms"), cutBy(200, 0, 14'400'000, "latency 200ms"),
          cutBy(200, 0, 8'640'000, "latency 200ms"), cutBy(200, 0, 5'184'000, "latency 200ms"),
          cutBy(200, 0, 3'110'400, "latency 200ms"), cutBy(200, 0, 1'866'240, "latency 200ms"),
          cutBy(200, 0, 1'500'000, "latency 200ms"), {report(200, 0), Action::hold()}},
         1'500'000},
        {"at the maximum healthy reports hold", {{healthy, Action::hold()}, {healthy, Action::hold()}}, 40'000'000},
        {"a raise stops at the maximum",
         {cutBy(100, 450, 24'000'000, "a 450ms spike"), {healthy, Action::hold()},
          {healthy, Action::increased(27'200'000)}, {healthy, Action::increased(30'400'000)},
          {healthy, Action::increased(33'600'000)}, {healthy, Action::increased(36'800'000)},
          {healthy, Action::increased(40'000'000)}, {healthy, Action::hold()}},
         40'000'000},
        {"a local backlog cuts with the kilobytes queued",
         {{Backlog{300'000}, Action::decreased(24'000'000, "292KB queued locally")}}, 24'000'000},
        {"a backlog breaks the healthy run",
         {cutBy(200, 250, 24'000'000, "latency 200ms"), {healthy, Action::hold()},
          {Backlog{1024}, Action::decreased(14'400'000, "1KB queued locally")}, {healthy, Action::hold()},
          {healthy, Action::increased(17'600'000)}},
         17'600'000},
        {"a restart at the maximum after cuts to the floor cuts again from the top",
         {cutBy(200, 0, 24'000'000, "latency 200ms"), cutBy(200, 0, 14'400'000, "latency 200ms"),
          cutBy(200, 0, 8'640'000, "latency 200ms"), cutBy(200, 0, 5'184'000, "latency 200ms"),
          cutBy(200, 0, 3'110'400, "latency 200ms"), cutBy(200, 0, 1'866'240, "latency 200ms"),
          cutBy(200, 0, 1'500'000, "latency 200ms"), {Restart{40'000'000}, Action::hold()},
          {Backlog{300'000}, Action::decreased(24'000'000, "292KB queued locally")}},
         24'000'000},
        {"a restart starts the healthy run over",
         {cutBy(200, 250, 24'000'000, "latency 200ms"), {healthy, Action::hold()},
          {Restart{24'000'000}, Action::hold()}, {healthy, Action::hold()}, {healthy, Action::increased(27'200'000)}},
         27'200'000},
        {"a restart outside the range is held to it",
         {{Restart{90'000'000}, Action::hold()}, {report(200, 250), Action::decreased(24'000'000, "latency 200ms")},
          {Restart{1'000}, Action::hold()}, {report(200, 250), Action::hold()}},
         1'500'000},
    };
    for (const auto& c : cases) {
        BitrateController controller(host);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            const Action action = take(controller, step.input);
            EXPECT_EQ(action, step.action) << c.name << ", step " << i << ": got kind " << int(action.kind) << " to "
                                           << action.to << " \"" << action.reason << "\"";
        }
        EXPECT_EQ(controller.current(), c.current) << c.name;
    }
}

TEST(BitrateController, ActionsAreEqualOnlyWithEqualValues) {
    EXPECT_EQ(Action::decreased(1, "a"), Action::decreased(1, "a"));
    EXPECT_NE(Action::decreased(1, "a"), Action::decreased(1, "b"));
    EXPECT_NE(Action::decreased(1, "a"), Action::decreased(2, "a"));
    EXPECT_NE(Action::increased(1), Action::increased(2));
    EXPECT_NE(Action::increased(0), Action::hold());
}

} // namespace
} // namespace quillmoor
