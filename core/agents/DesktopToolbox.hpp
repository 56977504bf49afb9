#pragma once

#include "core/agents/AgentToolbox.hpp"
#include "core/agents/AgentToolboxHooks.hpp"
#include "core/agents/KeyCombo.hpp"
#include "platform/screen/AppWorkspace.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <memory>
#include <stop_token>

namespace quillmoor {

class AccessibilityAccess;
class AccessibilityBrowser;
class AgentClipboard;
class Clock;
class DisplayList;
class DisplaySnapshotter;
class EventPoster;
class InputInjector;
struct DisplayRect;

/// The agents' hands on this desktop: screenshots of the display the agents work on (their own while it
/// exists, else the main one), pointer, scroll, drag, keys and typing through its own input injector, apps and
/// windows, other apps' accessibility trees through its own accessibility browser, and the clipboard. Every
/// call first passes one gate: a locked session refusing everything, the hooks' preparation, and a person's
/// use of the computer refusing what changes things. Input and accessibility work runs on one queue, one item
/// at a time; everything else on the call's own task.
///
/// For agents the modifier "cmd" means Control on this system, so that "cmd+c" copies as the tools' texts
/// promise; "option" means Alt.
class DesktopToolbox final : public AgentToolbox, public std::enable_shared_from_this<DesktopToolbox> {
public:
    struct Environment {
        std::shared_ptr<DisplayList> displays;
        std::shared_ptr<DisplaySnapshotter> snapshotter;
        std::shared_ptr<EventPoster> poster;
        std::shared_ptr<AccessibilityAccess> accessibility;
        std::shared_ptr<AppWorkspace> workspace;
        std::shared_ptr<AgentClipboard> clipboard;
        /// Every pause of the input work and the wait for a launched app's window; the system clock when null.
        std::shared_ptr<Clock> clock;
    };

    static std::shared_ptr<DesktopToolbox> make(Environment environment, AgentToolboxHooks hooks);
    ~DesktopToolbox() override;

    ScreenSpace screenSpace() override;
    void perform(const AgentAction& action, std::stop_token stop, PerformDone done) override;
    void screenshot(ScreenshotDone done) override;

private:
    struct MainDisplay;
    /// An app being opened: what was launched and who waits for its first window.
    struct Launch {
        InstalledApp app;
        std::int64_t pid = 0;
        bool trusted = false;
        PerformDone done;
    };
    using Work = std::function<std::optional<std::string>()>;

    DesktopToolbox(Environment environment, AgentToolboxHooks hooks);

    void passGate(std::optional<bool> changesThings, std::function<void(std::exception_ptr)> then);
    MainDisplay mainDisplay();
    AgentScreenshot takeScreenshot();
    void carryOut(const AgentAction& action, std::stop_token stop, PerformDone done);
    Work inputWork(const AgentAction& action, const MainDisplay& main, std::stop_token stop);
    Work accessibilityWork(const AgentAction& action, const MainDisplay& main);
    void dragPointer(std::pair<float, float> from, std::pair<float, float> to, std::stop_token stop);
    void pressKeys(const KeyCombo& combo);
    void requireModifierKeys(InputEvent::Modifiers modifiers);
    std::string missingKeyName(InputEvent::Modifiers modifiers, std::uint16_t failedKey);
    void typeText(const std::string& text, std::stop_token stop);
    std::string listApps();
    void openApp(const std::string& name, PerformDone done);
    InstalledApp installedApp(const std::string& name);
    void awaitFirstWindow(std::shared_ptr<Launch> launch, int polls);
    std::optional<RunningApp> launchedWithWindow(const Launch& launch);
    std::string clipboardText();
    std::string setClipboard(const std::string& text);
    /// Blocks the calling thread (the queue, for input work) on the clock, until `stop` is requested at most.
    void sleep(double seconds, std::stop_token stop);
    static void throwIfStopped(const std::stop_token& stop);

    Environment environment_;
    AgentToolboxHooks hooks_;
    std::unique_ptr<InputInjector> injector_;
    std::unique_ptr<AccessibilityBrowser> accessibility_;
    SerialQueue queue_;
};

} // namespace quillmoor
