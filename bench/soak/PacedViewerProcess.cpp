#include "bench/soak/PacedViewerProcess.hpp"

#include <sstream>
#include <stdexcept>

namespace quillmoor::bench {

namespace {

const std::string pairedWord = "paired ";

} // namespace

PacedViewerProcess::PacedViewerProcess(const std::string& executable, const std::string& port,
                                     const std::string& pairingCode, const std::string& pace, const Turns& turns,
                                     std::chrono::seconds patience)
    : process_({executable, "--paced-viewer", port, pairingCode, pace, std::to_string(turns.originMicros),
                std::to_string(turns.minutes), std::to_string(turns.warmupMinutes), std::to_string(turns.turn),
                std::to_string(turns.devices)}),
      description_(pace) {
    const auto paired = process_.awaitLineContaining(pairedWord, patience);
    if (!paired || !paired->starts_with(pairedWord)) failed("did not pair");
    description_ = paired->substr(pairedWord.size());
}

PictureAgeFigures PacedViewerProcess::minute(int minute, std::chrono::seconds patience) {
    return await("minute " + std::to_string(minute) + " ", patience);
}

PictureAgeFigures PacedViewerProcess::overall(std::chrono::seconds patience) { return await("overall ", patience); }

PictureAgeFigures PacedViewerProcess::await(const std::string& start, std::chrono::seconds patience) {
    const auto line = process_.awaitLineContaining(start, patience);
    if (!line || !line->starts_with(start)) failed("gave no figures for \"" + start + "\"");
    std::istringstream fields(line->substr(start.size()));
    PictureAgeFigures figures;
    fields >> figures.pictures >> figures.keyframes >> figures.p50 >> figures.p95 >> figures.oldest;
    if (!fields) failed("gave figures that do not read: " + *line);
    std::string resumed;
    if (fields >> resumed) {
        PictureAgeFigures::AfterPause after;
        fields >> after.firstAfter >> after.firstAge >> after.keyframeAfter >> after.keyframeAge >>
            after.freshKeyframeAfter >> after.oldestLater;
        if (resumed != "resumed" || !fields) failed("gave figures after a pause that do not read: " + *line);
        figures.afterPause = after;
    }
    return figures;
}

void PacedViewerProcess::failed(const std::string& what) {
    for (const std::string& line : process_.lines())
        if (line.starts_with("failed ")) throw std::runtime_error("the viewer " + description_ + " failed: " + line.substr(7));
    throw std::runtime_error("the viewer " + description_ + " " + what);
}

} // namespace quillmoor::bench
