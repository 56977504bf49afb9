#pragma once

#include "Vantory_Server/engine/EngineReports.hpp"
#include "Vantory_Server/engine/HostConfiguration.hpp"
#include "core/display/HelperDisplay.hpp"
#include "core/display/HelperError.hpp"
#include "platform/runtime/Clock.hpp"
#include "protocol/messages/DisplayGeometry.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

class Desktop;
class DesktopTakeover;
class DisplayHelperSession;
class WindowCarrier;
class WindowRestorer;

/// The desktop around the viewers' virtual display: the display-helper session that makes it and its reports,
/// extending, taking over or mirroring onto it as the display mode says, and putting everything back, as
/// devices and their owners expect of the host.
///
/// `arrangementLock` is held through a whole arrangement, window moves included, so two capture starts never
/// arrange at once; `helperLock` guards the display the helper reported last.
class DesktopArrangement : public std::enable_shared_from_this<DesktopArrangement> {
public:
    /// What the arrangement asks of the stream when the helper reports.
    struct Hooks {
        /// The helper's display is ready: capture it.
        std::function<void(std::uint32_t display)> showDisplay;
        /// The helper failed: its display may have gone with it.
        std::function<void()> displayMayHaveGone;
    };

    DesktopArrangement(const HostConfiguration& configuration, const std::shared_ptr<Desktop>& desktop,
                       std::shared_ptr<Clock> clock, std::shared_ptr<const EngineReports> reports);

    /// Hooks the helper session's reports up to this arrangement; nothing without a virtual display.
    void wire(Hooks hooks);
    /// Present only with the virtual display on.
    const std::shared_ptr<DisplayHelperSession>& displaySession() const { return displaySession_; }
    /// Asks the helper for a display of that shape.
    void request(const DisplayGeometry& geometry);
    void refreshAfterWake();
    /// The viewers have gone: the helper's display goes too.
    void shutDown();

    /// On the capture-control queue: capture started on `display`; the desktop is arranged around it when it is
    /// the helper's own (a fallback to the main display leaves the desktop alone).
    void captureStarted(std::uint32_t display);
    /// Ends mirroring and lets it settle a moment, so the display it showed is let go of first; nothing unless a
    /// mirror arrangement is in force.
    void stopMirroringEarly();
    /// Undoes the arrangement in force, if any.
    void restore();

private:
    std::shared_ptr<WindowCarrier> windowCarrier() const;
    /// Each arranges the desktop under `arrangementLock` and gives the line to log once it is let go, if any.
    std::optional<std::string> arrange(std::uint32_t display);
    std::optional<std::string> takeOverDesktop(std::uint32_t display);
    std::optional<std::string> mirrorDesktop(std::uint32_t display);
    void helperDisplayChanged(const std::optional<HelperDisplay>& display, const std::optional<HelperError>& error);

    const HostConfiguration configuration_;
    const std::shared_ptr<Desktop> desktop_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<const EngineReports> reports_;
    /// Moves windows for the takeover; its trust is the takeover's condition.
    const std::shared_ptr<WindowRestorer> windowRestorer_;
    const std::shared_ptr<DesktopTakeover> takeover_;
    const std::shared_ptr<DisplayHelperSession> displaySession_;
    Hooks hooks_;
    std::mutex arrangementLock_;
    bool applied_ = false;
    /// Whether a mirror arrangement is in force; written under `arrangementLock`, read without it, so that
    /// ending mirroring early never waits for an arrangement under way (window moves take seconds).
    std::atomic<bool> mirroring_ = false;
    std::mutex helperLock_;
    /// The display the helper reported last; none while it has none.
    std::optional<std::uint32_t> helperDisplay_;
};

} // namespace quillmoor
