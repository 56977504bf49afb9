#pragma once

#include "platform/screen/AccessibilityAccess.hpp"
#include "platform/screen/AppWorkspace.hpp"
#include "platform/screen/DisplayList.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmoor {

/// Lets agents work with other applications by their user-interface elements: lists and searches an app's
/// accessibility tree as short text lines, hands out small numeric element ids in those lines, and presses
/// elements or sets their values by id. It also finds running apps by name or bundle id, counts their
/// windows and brings them to the front. Failures are thrown as AgentToolError (`noSuchApp`,
/// `elementFailed`). Accessibility requests run on the caller's thread, outside the lock, which guards only
/// the id registry.
class AccessibilityBrowser {
public:
    /// A rectangle in global display coordinates to the caller's coordinates; none when the caller cannot
    /// see it.
    using FrameMap = std::function<std::optional<DisplayRect>(const DisplayRect&)>;

    static constexpr int maxListed = 400;
    static constexpr int maxVisited = 20000;
    static constexpr std::size_t maxLiveIDs = 5000;
    static constexpr int maxMatches = 40;
    static constexpr int maxSearchDepth = 40;
    /// Requests a listing or search asks again when the app did not answer them in time, as an app busy with
    /// what was just asked of it (a menu item's work) does not: some seconds of the half-second time-outs.
    static constexpr int maxUnanswered = 10;

    /// What is read of one element.
    struct Node {
        std::string role = "AXUnknown";
        std::optional<std::string> subrole, title, label, value, identifier;
        std::optional<DisplayRect> frame;
        bool enabled = true;
        bool focused = false;
        std::vector<AccessibleElement> children;
    };

    AccessibilityBrowser(std::shared_ptr<AccessibilityAccess> access, std::shared_ptr<AppWorkspace> workspace);

    /// The running app named `name` (its name or bundle id; none or empty: the frontmost app).
    RunningApp app(const std::optional<std::string>& name);
    int windowCount(const RunningApp& app);
    std::string focus(const RunningApp& app, const std::optional<std::string>& window);
    std::string tree(const RunningApp& app, int maxDepth, bool includeMenuBar, const FrameMap& map);
    std::string find(const std::string& query, const RunningApp& app, const std::optional<std::string>& role,
                     const FrameMap& map);
    /// `action` defaults to "AXPress".
    std::string press(int id, const std::optional<std::string>& action);
    std::string setValue(int id, const std::string& value);

    /// The node of a read, or of a read that failed (none): role AXUnknown and nothing else.
    static Node nodeOf(const std::optional<AccessibleValues>& values);
    /// One element as a listing line, without indentation.
    static std::string render(int id, const Node& node, const FrameMap& map);

private:
    struct Budget;
    struct Search;

    Node readNode(const AccessibleElement& element, int& unansweredLeft);
    /// The app's windows; none when they cannot be read.
    std::optional<std::vector<AccessibleElement>> windowsOf(const RunningApp& app, int& unansweredLeft);
    int idFor(const AccessibleElement& element);
    std::optional<AccessibleElement> elementFor(int id);
    std::optional<AccessibleElement> applicationElement(const RunningApp& app);
    /// A window's menu bars; none when they cannot be read.
    std::vector<AccessibleElement> menuBarsOf(const AccessibleElement& window);
    void walk(const AccessibleElement& element, int depth, int maxDepth, Budget& budget, const FrameMap& map,
              std::vector<std::string>& lines);
    void search(const AccessibleElement& element, int depth, const std::vector<std::string>& path, Search& search);

    std::shared_ptr<AccessibilityAccess> access_;
    std::shared_ptr<AppWorkspace> workspace_;

    std::mutex lock_;
    std::map<int, AccessibleElement> elements_;
    std::unordered_map<std::string, int> ids_;
    std::deque<int> order_;
    int nextID_ = 1;
};

} // namespace quillmoor
