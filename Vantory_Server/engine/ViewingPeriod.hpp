#pragma once

#include "Vantory_Server/engine/ViewingParts.hpp"
#include "platform/runtime/Clock.hpp"
#include "protocol/messages/ClientHello.hpp"
#include "protocol/messages/DisplayGeometry.hpp"
#include "protocol/messages/Feature.hpp"
#include "protocol/messages/ServerHello.hpp"
#include "protocol/wire/Uuid.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// The time devices watch this computer, from the first viewer's admission to the last one's teardown: the
/// display they watch (the agents' own, asked for without waiting, the main one, or a virtual one of the shape
/// they ask for), the profile they agree on, and the display kept awake meanwhile, as devices expect of the host.
///
/// Viewers' events arrive on the listener's queue, the agents' display's answers and notices on its own, the
/// teardown's second half on the capture-control queue. `teardownLock` guards the period itself (its teardown,
/// the arrangement being asked for and what waits for its answer); `watchLock` the watched display and the shape
/// the viewers asked for.
class ViewingPeriod : public std::enable_shared_from_this<ViewingPeriod> {
public:
    explicit ViewingPeriod(std::shared_ptr<const ViewingParts> parts);

    /// Hooks the agents' display's notices and the wakefulness's log up to this period; set before the engine
    /// starts.
    void wire();

    /// A viewer is being admitted; `first` when nobody watched before it. With the agents' display there, the
    /// first one's messages are held until it has said which display the viewers watch.
    void viewerArriving(bool first);
    /// The first viewer, `id` named `name`, begins to watch: the agents' display, the main one, or a virtual one
    /// of its shape once it says its shape.
    void beginWatching(const Uuid& id, const std::string& name);
    /// Puts the desktop back once nobody watches; with `wait`, returns once it is back (at most `teardownWait`).
    void lastViewerTeardown(bool wait);
    void keepAwake();
    void endWakefulness();
    /// Sleep let go of the display's wakefulness; it is taken again while viewers watch. False when none do.
    bool wakeAgain();
    /// Whether the viewers watch the agents' display rather than one arranged for them.
    bool watchesAgentDisplay();

    // What viewers say, on the listener's queue.
    /// While the agents' display is being asked, keeps `release` to be called (on the listener's queue) once it
    /// has answered, and returns true; false when nothing is being asked.
    bool holdUntilArranged(std::function<void()> release);
    /// Chooses the best profile every viewer that said hello decodes; `reason` goes into the log line.
    void renegotiateProfile(const std::string& reason);
    /// The answer to a viewer's hello, with the features both sides agreed on.
    ServerHello answer(const ClientHello& hello, const FeatureSet& agreed);
    /// A viewer's device asked for a display of this shape; nothing comes of it with the virtual display off.
    void shapeAsked(const DisplayGeometry& geometry);
    /// A person's input arrived: the display stays awake.
    void inputActivity();

    /// The teardown's wait for the desktop to be put back.
    static constexpr std::chrono::seconds teardownWait{3};
    /// The agents' display waits at most this long for capture to let go of it before it goes.
    static constexpr std::chrono::seconds agentDisplayStopWait{3};

private:
    void askForArrangement(const Uuid& id, const std::string& name);
    void arranged(std::uint64_t question, std::optional<std::uint32_t> agentDisplay, const Uuid& id,
                  const std::string& name);
    void releaseHeld();
    void startWatching(std::optional<std::uint32_t> agentDisplay, const Uuid& id, const std::string& name);
    void finishTeardown();
    /// Under `teardownLock`: ends the teardown, or sets up again for a viewer admitted meanwhile.
    void confirmTeardown();
    void setUpAgainAfterRestore(bool arranging);
    /// Why the viewer is not getting the first profile its hello lists; none when it is.
    std::optional<std::string> profileNote(const ClientHello& hello) const;
    void awaitGeometry(const Uuid& id, const std::string& name);
    void geometryMissing(const Uuid& id, const std::string& name, std::uint64_t receivedBefore);
    /// Capture lets go of the agents' display before it goes, unless that takes longer than it can wait.
    void agentDisplayEnding();
    /// Viewers go back to their own virtual display, or to the main display.
    void agentDisplayEnded();

    const std::shared_ptr<const ViewingParts> parts_;

    std::mutex teardownLock_;
    /// The last-viewer teardown has run since the last viewer arrived.
    bool teardownDone_ = true;
    /// The agents' display has not yet said which display the viewers watch.
    bool arranging_ = false;
    /// Counts the questions, so that an answer to one asked before the last teardown is not taken.
    std::uint64_t arrangementQuestion_ = 0;
    /// Viewers' messages wait for the agents' display's answer; each viewer holds its own.
    bool holding_ = false;
    std::vector<std::function<void()>> releases_;

    std::mutex watchLock_;
    std::optional<std::uint32_t> watchedAgentDisplay_;
    std::optional<DisplayGeometry> askedShape_;
    std::uint64_t shapesAsked_ = 0;
};

} // namespace quillmoor
