#pragma once

#include "Vantory_Server/agents/AgentDisplayControl.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/TimerHandle.hpp"
#include "platform/screen/DisplayList.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class ArrangementMark;
class DesktopTakeover;
class DisplayConfigurator;
class DisplayHelperSession;
class DisplayWakefulness;
class PowerManager;
class VirtualDisplayDriver;
class WindowAccess;
class WindowRestorer;
struct WindowSnapshot;

/// A virtual display of the agents' own, made just before an agent's first screenshot or action when the
/// setting asks for it and no device is viewing: the physical screens mirror it, so the person at the computer
/// sees what the agents do, and the windows of the main screen are noted so they can be put back. It keeps the
/// computer awake while agents work and gives the display back after five idle minutes, when the last agent
/// leaves, when the helper stops, when the setting is switched off, or at quit.
///
/// Each preparation tries again; one that cannot succeed (no spare output) is refused at once, without starting the
/// helper. Making and giving back run on its own serial queue; making blocks that queue (at most 12 s + 3 s + 0.3 s),
/// so the other agents' preparations wait for the display or the failed attempt. `wantsOwnDisplay`,
/// `viewerActive` and the idle timer are guarded by a lock that is never held across queue work.
class AgentDisplay final : public AgentDisplayControl, public std::enable_shared_from_this<AgentDisplay> {
public:
    using SessionFactory = std::function<std::shared_ptr<DisplayHelperSession>()>;

    /// The platform the display is made on. The host passes its desktop's services; tests their own.
    struct Environment {
        std::shared_ptr<DisplayList> displays;
        std::shared_ptr<DisplayConfigurator> configurator;
        std::shared_ptr<WindowAccess> windows;
        std::shared_ptr<PowerManager> power;
        /// Tells whether the window system can make a display at all; when it cannot, none is planned.
        std::shared_ptr<VirtualDisplayDriver> virtualDisplays;
        /// The five idle minutes run on this clock.
        std::shared_ptr<Clock> clock;
        /// The waits while making and giving back (the helper's answer, the display becoming usable, the settle
        /// pauses) run on this one; `clock` when unset.
        std::shared_ptr<Clock> waitClock;
        /// Makes the helper session for one display; a session on the system clock with the usual intervals
        /// when unset.
        SessionFactory makeSession;
        /// Makes the note of the desktop as the mirror found it, kept where it outlives the host; none is kept
        /// when unset.
        std::function<std::shared_ptr<ArrangementMark>()> makeArrangementMark;
    };

    static constexpr std::int64_t pointWidth = 1280;
    static constexpr std::int64_t pointHeight = 800;
    static constexpr std::int64_t scale = 1;
    static constexpr std::int64_t refreshRate = 60;
    static constexpr double debounceInterval = 0.25;
    static constexpr double minimumRestartInterval = 1;
    static constexpr double handshakeTimeout = 8;
    static constexpr auto idleTime = std::chrono::seconds(300);
    static constexpr auto helperWait = std::chrono::seconds(12);
    static constexpr auto usableWait = std::chrono::seconds(3);
    static constexpr auto usablePoll = std::chrono::milliseconds(50);
    static constexpr auto afterUsable = std::chrono::milliseconds(300);
    static constexpr auto afterMirrorChange = std::chrono::milliseconds(250);
    static constexpr auto beforeWindowsBack = std::chrono::milliseconds(400);
    static constexpr auto wakeTime = std::chrono::seconds(1);

    static std::shared_ptr<AgentDisplay> make(bool wantsOwnDisplay, Environment environment);
    /// What the agent service's environment takes to make its display: one made on `environment`.
    static std::function<std::shared_ptr<AgentDisplayControl>(bool wantsOwnDisplay)> factory(Environment environment);
    ~AgentDisplay() override;
    AgentDisplay(const AgentDisplay&) = delete;
    AgentDisplay& operator=(const AgentDisplay&) = delete;

    /// Activity-log sentences; the agent service forwards them as log events.
    void setOnLog(std::function<void(const std::string&)> onLog) override;
    /// Called just before a display a device watches goes away, on the display's queue; it may block a while.
    void setWatchedDisplayEnding(std::function<void()> handler) override;
    /// Called after that display went away, on the display's queue.
    void setWatchedDisplayEnded(std::function<void()> handler) override;

    /// Restarts the five idle minutes, then on the queue keeps the computer awake and makes the display if it
    /// is wanted, no viewer is active and none exists; calls `done` when that work is over.
    void prepare(std::function<void()> done) override;
    /// Ends the display, if there is one, and releases the wakefulness. Returns when done; never call it on
    /// the display's queue.
    void giveBack(const std::string& reason) override;
    std::optional<std::uint32_t> workingDisplay() override;
    /// The display's size while it exists; else 1280 × 800 while one is wanted, no viewer is active, the
    /// window system can make one and the last attempt to make it did not fail.
    std::optional<DisplaySize> workingDisplaySize() override;

    /// Switching it off also gives the display back.
    void setWantsOwnDisplay(bool wanted) override;
    bool wantsOwnDisplay() const;
    /// A device viewer is about to start: the agents' display id when one exists (the viewer then watches it).
    void viewerWillWatch(std::function<void(std::optional<std::uint32_t>)> answer) override;
    void viewerLeft() override;

    const SerialQueue& queue() const { return queue_; }

private:
    struct Attempt;

    AgentDisplay(bool wantsOwnDisplay, Environment environment);

    void touch();
    void armIdleTimer(Clock::Duration delay);
    void idleTimerFired(std::uint64_t generation);
    void prepareOnQueue();
    /// Whether the window system has an output the helper could use; tells the refusal otherwise.
    bool spareOutputExists();
    void makeDisplay();
    /// A report from the helper after its first: the display it held is gone or replaced.
    void helperChanged(const std::shared_ptr<DisplayHelperSession>& session);
    /// Polls `ready` until it holds or three seconds have passed; returns whether it held.
    bool waitUntil(const std::function<bool()>& ready);
    void waitUntilUsable(std::uint32_t display);
    /// Notes the main physical screen's windows and has every physical display mirror `display`: how many do,
    /// or none when there is no physical display.
    std::optional<std::size_t> mirror(std::uint32_t display);
    void bringWindowsOnto(std::uint32_t display);
    void tearDown(const std::string& reason);
    void log(const std::string& sentence);

    Environment environment_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Clock> waitClock_;
    std::function<void(const std::string&)> onLog_;
    SerialQueue queue_{"com.veltar.quillmoor.agent-display"};
    SerialQueue idleQueue_{"com.veltar.quillmoor.agent-display.idle"};

    mutable std::mutex lock_;
    bool wantsOwnDisplay_;
    // Replaced by each new engine while the queue may be ending a watched display.
    std::function<void()> watchedDisplayEnding_;
    std::function<void()> watchedDisplayEnded_;
    bool viewerActive_ = false;
    TimerHandle idleTimer_;
    std::uint64_t idleGeneration_ = 0;
    Clock::TimePoint lastActivity_{};

    // The queue's own.
    bool watched_ = false;
    std::shared_ptr<DisplayHelperSession> session_;
    std::optional<std::uint32_t> displayID_;
    std::vector<WindowSnapshot> snapshots_;
    DisplayRect physicalBounds_;
    /// The window system's outputs when a display was last refused for want of one.
    std::optional<std::uint64_t> refusedOutputs_;

    // Read by the toolbox from any thread.
    mutable std::mutex displayLock_;
    std::optional<std::uint32_t> publishedDisplay_;
    bool makingFailed_ = false;

    std::shared_ptr<DesktopTakeover> takeover_;
    std::shared_ptr<WindowRestorer> restorer_;
    std::shared_ptr<PowerManager> power_;
    std::unique_ptr<DisplayWakefulness> wakefulness_;
};

} // namespace quillmoor
