#pragma once

#include "core/display/HelperDisplay.hpp"
#include "core/display/HelperError.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

class HelperProcess;
class WindowCarrier;

/// Gives its owner a virtual display of a requested shape by running quillmoor-displayd and reading the one
/// JSON line it prints. Requests are debounced; helper starts are spaced by a minimum interval; too many
/// replacements in a short span pause them; a helper that exits on its own is restarted with a growing delay.
/// Every state change runs on the session's queue; every wait goes through the clock.
class DisplayHelperSession : public std::enable_shared_from_this<DisplayHelperSession> {
public:
    using OnChanged = std::function<void(const std::optional<HelperDisplay>&, const std::optional<HelperError>&)>;

    /// The callbacks and settings an owner sets once, before the first request. Callbacks run on the queue.
    struct Settings {
        /// The display changed or a launch failed. A refused replacement (churn, a shape out of range) calls
        /// nothing: the running helper and its display stay.
        OnChanged onChanged;
        std::function<void(int replacements)> onChurnDetected;
        std::function<void(std::int32_t status)> onHelperCrashed;
        /// When set, windows are carried from a replaced display to the new one, a crashed helper's included.
        std::shared_ptr<WindowCarrier> windowCarrier;
        /// Whether the owner arranges the desktop around each new display and says when it has
        /// (`displayArranged`): the windows are carried only then, to where the arrangement put the display.
        bool carryAfterArrangement = false;
        /// Called before a display is replaced, one whose helper died included.
        std::function<void()> willReplaceDisplay;
        std::function<void(std::size_t seen, std::size_t moved)> onWindowsRestored;
        int maximumReplacements = 3;
        double churnWindow = 10;
        double churnCooldown = 30;
    };

    static std::shared_ptr<DisplayHelperSession> create(double debounceInterval, double minimumRestartInterval,
                                                        double handshakeTimeout,
                                                        std::shared_ptr<Clock> clock = Clock::system());
    /// A session dropped without `shutdown()` still kills its helper: a helper must not outlive its owner.
    ~DisplayHelperSession();

    void configure(Settings settings);

    void request(const DisplayGeometry& geometry);
    /// Waits for the queue: never call it from a callback.
    std::optional<HelperDisplay> current();
    /// Cancels the pending replacement, forgets the geometry and stops the helper, without calling back.
    /// Waits for the queue: never call it from a callback.
    void shutdown();
    void refreshAfterWake();
    /// The owner has arranged the desktop around `displayID`: windows waiting to be carried onto it are moved.
    void displayArranged(std::uint32_t displayID);

    /// "QUILLMOOR_DISPLAYD" when set, else quillmoor-displayd beside this process's executable.
    static std::string defaultHelperPath();

    const SerialQueue& queue() const { return queue_; }

private:
    /// Windows of a replaced display, waiting to be carried onto the display that replaced it.
    struct Carry {
        std::uint32_t display = 0;
        DisplayRect from;
        std::size_t windows = 0;
    };

    DisplayHelperSession(double debounceInterval, double minimumRestartInterval, double handshakeTimeout,
                         std::shared_ptr<Clock> clock);
    void cancelPending();
    void requestOnQueue(const DisplayGeometry& geometry);
    bool checkChurn();
    void replace(const DisplayGeometry& geometry);
    /// Notes the windows on `display` where it stands, to carry them onto the display that replaces it.
    std::optional<Carry> windowsOn(const HelperDisplay& display);
    HelperDisplay launch(const DisplayGeometry& geometry);
    void carryWindows(const Carry& carry);
    void stopHelper();
    void helperExited(std::uint64_t serial, int status);
    void report(const std::optional<HelperDisplay>& display, const std::optional<HelperError>& error);

    SerialQueue queue_{"com.veltar.quillmoor.displayhelper"};
    std::shared_ptr<Clock> clock_;
    const Clock::Duration debounceInterval_;
    const Clock::Duration minimumRestartInterval_;
    const Clock::Duration handshakeTimeout_;
    Settings settings_;

    TimerHandle pending_;
    TimerHandle restartTimer_;
    std::uint64_t pendingGeneration_ = 0;
    std::optional<Clock::TimePoint> lastRestart_; // none: the distant past
    std::unique_ptr<HelperProcess> process_;
    std::uint64_t processSerial_ = 0;
    std::optional<HelperDisplay> display_;
    bool expectingTermination_ = false;
    std::optional<DisplayGeometry> currentGeometry_;
    std::optional<Carry> pendingCarry_;
    /// Whether the display of a helper that died is still to be replaced, and its windows, noted as it died.
    bool crashedDisplay_ = false;
    std::optional<Carry> crashedWindows_;
    int consecutiveCrashes_ = 0;
    std::deque<Clock::TimePoint> recentReplacements_;
    std::optional<Clock::TimePoint> churnPauseUntil_; // none: the distant past
};

} // namespace quillmoor
