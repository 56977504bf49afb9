// The tray's panel of the real program as a screen reader and the keyboard meet it: on a private display with a
// tray, a click on the icon opens the panel; the accessibility bus lists it among the program's windows with its
// controls, the keyboard starts at its first control, Tab walks them, Space and Return press them and Escape
// closes the panel.

#include "Vantory_Server/app/tests/ProgramFixture.hpp"
#include "core/agents/AgentTokens.hpp"
#include "platform/a11y/AtspiAccessibility.hpp"
#include "testing/bridge/BridgeProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::BridgeProcess;
using testing::patiently;
using testing::said;

/// A control of the panel as a screen reader hears it.
struct Control {
    std::string role;
    std::string name;
    bool focused = false;
    bool operator==(const Control&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Control& control) {
    return out << control.role << " \"" << control.name << "\"" << (control.focused ? " (focused)" : "");
}

/// The shown buttons and switches of the program's window that holds "Quit Vantory Server" (the panel), walking
/// down from the application as a screen reader does; empty while no such window is listed.
std::vector<Control> panelControls(AccessibilityAccess& access, pid_t pid) {
    try {
        const auto application = access.application(pid);
        if (!application) return {};
        for (const AccessibleElement& window : access.windows(*application).value_or(std::vector<AccessibleElement>{})) {
            std::vector<Control> controls;
            std::vector<AccessibleElement> pending{window};
            while (!pending.empty()) {
                const AccessibleElement element = pending.back();
                pending.pop_back();
                const auto values = access.read(element);
                if (!values) continue;
                // A hidden control (the pairing block's, while there is no code) has no frame on the screen.
                const bool shown = values->frame && values->frame->width > 0;
                if (shown && (values->role == "AXButton" || values->role == "AXCheckBox")) {
                    const auto* name = std::get_if<std::string>(&values->title);
                    controls.push_back({values->role, name ? *name : "", values->focused.value_or(false)});
                }
                pending.insert(pending.end(), values->children.rbegin(), values->children.rend());
            }
            const bool isPanel = std::any_of(controls.begin(), controls.end(), [](const Control& control) {
                return control.name == "Quit Vantory Server";
            });
            if (isPanel) return controls;
        }
    } catch (const AccessibilityFailure&) {
    }
    return {};
}

/// The name of the panel's control that has the keyboard's focus; empty when none has.
std::string focusedControl(const std::vector<Control>& controls) {
    const auto focused = std::find_if(controls.begin(), controls.end(), [](const Control& c) { return c.focused; });
    return focused == controls.end() ? "" : focused->name;
}

// libatspi keeps the first session bus it meets for the life of the process: like the end-to-end test, this one
// reads the tree of a program on a bus of its own, so each runs in a process of its own (as ctest runs them).
class TrayPanel : public testing::Program {
protected:
    void SetUp() override {
        Program::SetUp();
        readAccessibilityOfTheProgram();
        startTray();
    }

    void press(const std::string& keys) const { onDisplay("xdotool key " + keys); }

    /// Clicks the tray icon until the panel's controls are listed; they are returned.
    std::vector<Control> openPanel(AccessibilityAccess& access, pid_t pid) const {
        std::vector<Control> controls;
        for (int attempt = 0; attempt < 24 && controls.empty(); ++attempt) {
            const auto icon = iconInTray();
            if (icon) onDisplay("xdotool mousemove --window " + *icon + " 4 4 click 1");
            patiently([&] { return !(controls = panelControls(access, pid)).empty(); }, 5s);
        }
        return controls;
    }

    /// Presses `keys`, then waits until the focus is on another control of the panel; returns that control's name.
    std::string moveFocus(AccessibilityAccess& access, pid_t pid, const std::string& keys) const {
        const std::string before = focusedControl(panelControls(access, pid));
        press(keys);
        std::string after;
        patiently([&] { return (after = focusedControl(panelControls(access, pid))) != before; }, 30s);
        return after;
    }
};

TEST_F(TrayPanel, AScreenReaderFindsItsControlsAndTheKeyboardWalksAndPressesThem) {
    writeSettings(R"(, "agentsEnabled": true, "agentsOwnDisplay": false)");
    const auto issued = AgentTokens(folder_ / "data" / "Quillmoor").issue("test agent");
    auto server = launch({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    ASSERT_TRUE(patiently([&] { return iconInTray().has_value(); })) << said(*server);
    ASSERT_TRUE(server->waitForLine("listening on port " + std::to_string(port_) + " over QUIC")) << said(*server);
    auto environment = this->environment();
    environment["QUILLMOOR_AGENT_TOKEN"] = issued.token;
    BridgeProcess bridge(program("quillmoor-mcp"), environment);
    bridge.writeInput(testing::mcpInitialize(1));
    ASSERT_TRUE(bridge.readOutputLine(120s)) << said(*server);
    ASSERT_TRUE(server->waitForLine("agent \"test agent\" connected")) << said(*server);

    auto access = AtspiAccessibility::open();
    EXPECT_TRUE(panelControls(*access, server->pid()).empty()) << "a closed panel is listed";
    std::vector<Control> controls = openPanel(*access, server->pid());
    const std::vector<Control> expected{
        {"AXCheckBox", "Accept connections", true},     {"AXButton", "End session with test agent", false},
        {"AXButton", "Open Vantory Server", false},     {"AXButton", "Settings…", false},
        {"AXButton", "Quit Vantory Server", false},
    };
    ASSERT_EQ(controls, expected) << "the panel opens with the keyboard at its switch";

    // Tab goes round, Shift+Tab back.
    std::vector<std::string> walk;
    for (std::size_t step = 0; step < expected.size(); ++step)
        walk.push_back(moveFocus(*access, server->pid(), "Tab"));
    EXPECT_EQ(walk, (std::vector<std::string>{"End session with test agent", "Open Vantory Server", "Settings…",
                                              "Quit Vantory Server", "Accept connections"}));
    ASSERT_EQ(moveFocus(*access, server->pid(), "shift+Tab"), "Quit Vantory Server");
    ASSERT_EQ(moveFocus(*access, server->pid(), "Tab"), "Accept connections");
    ASSERT_EQ(moveFocus(*access, server->pid(), "Tab"), "End session with test agent");

    // Space on the card's "End" ends the agent's session; the card goes and the panel stays.
    press("space");
    EXPECT_TRUE(server->waitForLine("agent \"test agent\" disconnected")) << said(*server);
    EXPECT_EQ(bridge.finish(120s).exitStatus, 0);
    ASSERT_TRUE(patiently([&] { return panelControls(*access, server->pid()).size() == expected.size() - 1; }))
        << said(*server);

    // Escape closes the panel; opened again it starts at the switch, and Return presses "Settings…".
    press("Escape");
    EXPECT_TRUE(patiently([&] { return panelControls(*access, server->pid()).empty(); }))
        << "Escape leaves the panel open";
    controls = openPanel(*access, server->pid());
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(focusedControl(controls), "Accept connections");
    for (const char* name : {"Open Vantory Server", "Settings…"})
        ASSERT_EQ(moveFocus(*access, server->pid(), "Tab"), name);
    press("Return");
    ASSERT_TRUE(patiently([&] { return focusIsIn("^Connection$"); })) << "Return did not open the settings";
    // The settings open over the panel the person was in, under the tray at the screen's top right, and whole.
    const Geometry settings = geometryOf(shownWindows("--name '^Connection$'").front());
    EXPECT_GT(settings.x + settings.width / 2, displayWidth_ / 2);
    EXPECT_GE(settings.x, 0);
    EXPECT_LE(settings.x + settings.width, displayWidth_);
    EXPECT_LE(settings.y + settings.height, displayHeight_);
    EXPECT_TRUE(panelControls(*access, server->pid()).empty());

    press("ctrl+q");
    EXPECT_EQ(server->waitForExit(), 0) << said(*server);
}

} // namespace
} // namespace quillmoor
