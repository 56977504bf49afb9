#include "core/agents/AccessibilityBrowser.hpp"

#include "core/agents/AgentText.hpp"
#include "core/agents/AgentToolError.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quillmoor {

namespace {

const std::vector<std::string> containerRoles = {"AXGroup",      "AXUnknown",  "AXSplitGroup",
                                                 "AXLayoutArea", "AXLayoutItem", "AXScrollArea",
                                                 "AXList",       "AXOutline",  "AXTable"};

bool isContainer(const std::string& role) {
    return std::find(containerRoles.begin(), containerRoles.end(), role) != containerRoles.end();
}

std::optional<std::string> textOf(const AccessibleAttribute& attribute) {
    if (const auto* text = std::get_if<std::string>(&attribute)) {
        if (text->empty()) return std::nullopt;
        return *text;
    }
    if (const auto* flag = std::get_if<bool>(&attribute)) return *flag ? "true" : "false";
    if (const auto* number = std::get_if<double>(&attribute)) {
        if (std::isfinite(*number) && *number == std::trunc(*number) && std::fabs(*number) < 1e15)
            return fmt::format("{:.0f}", *number);
        return fmt::format("{}", *number);
    }
    return std::nullopt;
}

std::string withoutPrefix(const std::string& role) { return role.size() >= 2 ? role.substr(2) : std::string(); }

std::string replacingLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            out += "⏎";
        } else {
            out += c;
        }
    }
    return out;
}

std::string shown(const std::string& text, std::size_t limit) {
    const std::string flat = replacingLineFeeds(text);
    if (AgentText::characterCount(flat) <= limit) return flat;
    return AgentText::prefix(flat, limit) + "…";
}

std::string appName(const RunningApp& app) { return app.name.empty() ? "the app" : app.name; }

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

long long integerPart(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<long long>(std::clamp(std::trunc(value), -9e18, 9e18));
}

AgentToolError accessibilityText(int status, int id) {
    switch (status) {
    case AccessibilityStatus::apiDisabled:
        return AgentToolError::elementFailed("Accessibility permission is off for Vantory Server");
    case AccessibilityStatus::cannotComplete:
        return AgentToolError::elementFailed("the app did not respond in time");
    case AccessibilityStatus::invalidElement:
        return AgentToolError::elementFailed(fmt::format("element {} no longer exists; list the UI again", id));
    default:
        return AgentToolError::elementFailed(fmt::format("accessibility error {} on element {}", status, id));
    }
}

// `request`, asked again while the app leaves it unanswered, up to `unansweredLeft` more times in all; past
// that it fails with the time-out's text.
template <class Request>
auto askedPatiently(const Request& request, int& unansweredLeft) -> decltype(request()) {
    for (;;) {
        try {
            return request();
        } catch (const AccessibilityFailure& failure) {
            if (failure.status() != AccessibilityStatus::cannotComplete) throw;
            if (unansweredLeft-- <= 0) throw accessibilityText(failure.status(), 0);
        }
    }
}

} // namespace

struct AccessibilityBrowser::Budget {
    int listed = 0;
    int visited = 0;
    bool ranOut = false;
    int unansweredLeft = maxUnanswered;
    /// Elements listed in a section of their own, left out where the walk meets them.
    std::vector<AccessibleElement> apart;
};

struct AccessibilityBrowser::Search {
    std::string query;
    std::optional<std::string> role;
    const FrameMap* map = nullptr;
    int visited = 0;
    int unansweredLeft = maxUnanswered;
    std::vector<std::string> matches;

    bool done() const { return int(matches.size()) >= maxMatches || visited >= maxVisited; }
};

AccessibilityBrowser::AccessibilityBrowser(std::shared_ptr<AccessibilityAccess> access,
                                           std::shared_ptr<AppWorkspace> workspace)
    : access_(std::move(access)), workspace_(std::move(workspace)) {}

AccessibilityBrowser::Node AccessibilityBrowser::nodeOf(const std::optional<AccessibleValues>& values) {
    Node node;
    if (!values) return node;
    if (!values->role.empty()) node.role = values->role;
    node.subrole = textOf(values->subrole);
    node.title = textOf(values->title);
    node.label = textOf(values->description);
    node.value = textOf(values->value);
    node.identifier = textOf(values->identifier);
    node.frame = values->frame;
    node.enabled = values->enabled.value_or(true);
    node.focused = values->focused.value_or(false);
    node.children = values->children;
    return node;
}

std::string AccessibilityBrowser::render(int id, const Node& node, const FrameMap& map) {
    std::string line = fmt::format("[{}] {}", id, node.role);
    if (node.subrole && *node.subrole != "AXUnknown") line += "/" + withoutPrefix(*node.subrole);
    if (node.title) line += " " + inQuotes(shown(*node.title, 80));
    if (node.label && (!node.title || *node.label != *node.title)) line += " (" + shown(*node.label, 80) + ")";
    if (node.value) {
        line += " value=" + inQuotes(shown(*node.value, 100));
        const std::size_t length = AgentText::characterCount(*node.value);
        if (length > 100) line += fmt::format(" [{} chars]", length);
    }
    if (node.identifier) line += " id=" + shown(*node.identifier, 40);
    if (node.frame && node.frame->width > 0 && node.frame->height > 0) {
        const auto mapped = map ? map(*node.frame) : std::optional<DisplayRect>(*node.frame);
        if (!mapped) {
            line += " offscreen";
        } else {
            line += fmt::format(" @{},{} {}x{}", integerPart(mapped->x), integerPart(mapped->y),
                                integerPart(mapped->width), integerPart(mapped->height));
        }
    }
    if (!node.enabled) line += " disabled";
    if (node.focused) line += " focused";
    return line;
}

// A read that fails gives an unknown element, except one the app leaves unanswered: a listing or search that
// left out what the app did not tell in time would report it absent.
AccessibilityBrowser::Node AccessibilityBrowser::readNode(const AccessibleElement& element, int& unansweredLeft) {
    try {
        return nodeOf(askedPatiently([&] { return access_->read(element); }, unansweredLeft));
    } catch (const AccessibilityFailure&) {
        return nodeOf(std::nullopt);
    }
}

std::optional<std::vector<AccessibleElement>> AccessibilityBrowser::windowsOf(const RunningApp& app,
                                                                              int& unansweredLeft) {
    const auto element = applicationElement(app);
    if (!element) return std::nullopt;
    try {
        return askedPatiently([&] { return access_->windows(*element); }, unansweredLeft);
    } catch (const AccessibilityFailure&) {
        return std::nullopt;
    }
}

int AccessibilityBrowser::idFor(const AccessibleElement& element) {
    std::lock_guard guard(lock_);
    if (const auto known = ids_.find(element.identity); known != ids_.end()) return known->second;
    const int id = nextID_++;
    elements_.emplace(id, element);
    ids_.emplace(element.identity, id);
    order_.push_back(id);
    if (order_.size() > maxLiveIDs) {
        const int oldest = order_.front();
        order_.pop_front();
        if (const auto gone = elements_.find(oldest); gone != elements_.end()) {
            ids_.erase(gone->second.identity);
            elements_.erase(gone);
        }
    }
    return id;
}

std::optional<AccessibleElement> AccessibilityBrowser::elementFor(int id) {
    std::lock_guard guard(lock_);
    const auto found = elements_.find(id);
    if (found == elements_.end()) return std::nullopt;
    return found->second;
}

std::optional<AccessibleElement> AccessibilityBrowser::applicationElement(const RunningApp& app) {
    try {
        return access_->application(app.pid);
    } catch (const AccessibilityFailure&) {
        return std::nullopt;
    }
}

RunningApp AccessibilityBrowser::app(const std::optional<std::string>& name) {
    std::vector<RunningApp> candidates = workspace_->runningApps();
    std::erase_if(candidates, [](const RunningApp& app) { return app.policy == ActivationPolicy::prohibited; });
    const auto regularNames = [&] {
        std::vector<std::string> names;
        for (const auto& app : candidates) {
            if (app.policy == ActivationPolicy::regular) names.push_back(app.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };

    if (!name || name->empty()) {
        for (const auto& app : candidates) {
            if (app.active) return app;
        }
        throw AgentToolError::noSuchApp("(frontmost)", regularNames());
    }

    // Only a trailing ".app" goes: taking it out inside the text would spoil bundle ids such as "com.apple.mail".
    std::string key = AgentText::lowerCased(*name);
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".app") == 0) key.resize(key.size() - 4);
    for (const auto& app : candidates) {
        if (AgentText::lowerCased(app.name) == key) return app;
    }
    for (const auto& app : candidates) {
        if (app.bundleID && AgentText::lowerCased(*app.bundleID) == key) return app;
    }
    const RunningApp* only = nullptr;
    int containing = 0;
    for (const auto& app : candidates) {
        if (app.policy != ActivationPolicy::regular) continue;
        if (AgentText::lowerCased(app.name).find(key) == std::string::npos) continue;
        only = &app;
        ++containing;
    }
    if (containing == 1) return *only;
    throw AgentToolError::noSuchApp(*name, regularNames());
}

int AccessibilityBrowser::windowCount(const RunningApp& app) { return int(app.windows.size()); }

std::string AccessibilityBrowser::focus(const RunningApp& app, const std::optional<std::string>& window) {
    if (!window || window->empty()) {
        workspace_->activate(app, std::nullopt);
        return appName(app) + " is frontmost";
    }
    const std::string wanted = AgentText::lowerCased(*window);
    for (const auto& candidate : app.windows) {
        if (AgentText::lowerCased(candidate.title).find(wanted) == std::string::npos) continue;
        workspace_->activate(app, candidate.windowID);
        const std::string title = candidate.title.empty() ? *window : candidate.title;
        return appName(app) + " is frontmost, window " + inQuotes(title) + " raised";
    }
    workspace_->activate(app, std::nullopt);
    std::vector<std::string> titles;
    for (const auto& candidate : app.windows) {
        if (!candidate.title.empty()) titles.push_back(inQuotes(candidate.title));
    }
    throw AgentToolError::elementFailed(appName(app) + " has no window titled like " + inQuotes(*window) +
                                        ". Its windows: " + (titles.empty() ? "none" : joined(titles, ", ")));
}

void AccessibilityBrowser::walk(const AccessibleElement& element, int depth, int maxDepth, Budget& budget,
                                const FrameMap& map, std::vector<std::string>& lines) {
    if (budget.ranOut) return;
    if (std::find(budget.apart.begin(), budget.apart.end(), element) != budget.apart.end()) return;
    if (budget.visited >= maxVisited || budget.listed >= maxListed) {
        budget.ranOut = true;
        return;
    }
    ++budget.visited;
    const Node node = readNode(element, budget.unansweredLeft);
    const bool bare = !node.title && !node.label && !node.value && !node.identifier;
    int childDepth = depth;
    if (!(isContainer(node.role) && bare && !node.children.empty())) {
        ++budget.listed;
        lines.push_back(std::string(std::size_t(2 * depth), ' ') + render(idFor(element), node, map));
        childDepth = depth + 1;
    }
    if (childDepth > maxDepth) return;
    for (const auto& child : node.children) walk(child, childDepth, maxDepth, budget, map, lines);
}

std::vector<AccessibleElement> AccessibilityBrowser::menuBarsOf(const AccessibleElement& window) {
    try {
        return access_->menuBars(window);
    } catch (const AccessibilityFailure&) {
        return {};
    }
}

std::string AccessibilityBrowser::tree(const RunningApp& app, int maxDepth, bool includeMenuBar,
                                       const FrameMap& map) {
    std::vector<std::string> lines;
    lines.push_back("App " + inQuotes(app.name.empty() ? "?" : app.name) + " (" +
                    app.bundleID.value_or("no bundle id") + ")" + (app.active ? ", frontmost" : ""));
    Budget budget;
    const auto windows = windowsOf(app, budget.unansweredLeft);
    if (!windows || windows->empty()) lines.push_back("(no windows)");
    for (const auto& window : windows.value_or(std::vector<AccessibleElement>{})) {
        const auto menuBars = includeMenuBar ? menuBarsOf(window) : std::vector<AccessibleElement>{};
        budget.apart = menuBars;
        walk(window, 0, maxDepth, budget, map, lines);
        budget.apart.clear();
        for (const auto& menuBar : menuBars) {
            lines.push_back("Menu bar:");
            walk(menuBar, 0, maxDepth, budget, map, lines);
        }
    }
    if (budget.ranOut) {
        lines.push_back(fmt::format("… stopped after {} elements. Use find_element, or a smaller max_depth.", maxListed));
    }
    return joined(lines, "\n");
}

void AccessibilityBrowser::search(const AccessibleElement& element, int depth, const std::vector<std::string>& path,
                                  Search& state) {
    if (state.done() || depth > maxSearchDepth) return;
    ++state.visited;
    const Node node = readNode(element, state.unansweredLeft);
    const auto contains = [&](const std::optional<std::string>& text) {
        return text && AgentText::lowerCased(*text).find(state.query) != std::string::npos;
    };
    const std::optional<std::string> subrole =
        node.subrole ? std::optional<std::string>(withoutPrefix(*node.subrole)) : std::nullopt;
    const bool textMatches = contains(node.title) || contains(node.label) || contains(node.value) ||
                             contains(node.identifier) || contains(subrole);
    const bool roleMatches = !state.role || AgentText::lowerCased(node.role) == *state.role;
    if (textMatches && roleMatches) {
        std::string line = render(idFor(element), node, *state.map);
        if (!path.empty()) {
            const std::size_t from = path.size() >= 2 ? path.size() - 2 : 0;
            line += " in " + joined(std::vector<std::string>(path.begin() + std::ptrdiff_t(from), path.end()), " › ");
        }
        state.matches.push_back(std::move(line));
    }
    std::vector<std::string> childPath = path;
    if (const auto& name = node.title ? node.title : node.label) {
        childPath.push_back(withoutPrefix(node.role) + " " + inQuotes(*name));
    }
    for (const auto& child : node.children) {
        if (state.done()) return;
        search(child, depth + 1, childPath, state);
    }
}

std::string AccessibilityBrowser::find(const std::string& query, const RunningApp& app,
                                       const std::optional<std::string>& role, const FrameMap& map) {
    Search state;
    state.query = AgentText::lowerCased(query);
    if (role) state.role = AgentText::lowerCased(role->rfind("AX", 0) == 0 ? *role : "AX" + *role);
    state.map = &map;

    // Menu bars are inside the windows here, so the windows cover them.
    const auto roots = windowsOf(app, state.unansweredLeft).value_or(std::vector<AccessibleElement>{});
    for (const auto& root : roots) search(root, 0, {}, state);

    const std::size_t count = state.matches.size();
    std::string first = count == std::size_t(maxMatches) ? fmt::format("First {}", maxMatches) : std::to_string(count);
    first += count == 1 ? " match" : " matches";
    first += " for " + inQuotes(query) + " in " + appName(app);
    std::vector<std::string> lines{first};
    lines.insert(lines.end(), state.matches.begin(), state.matches.end());
    return joined(lines, "\n");
}

std::string AccessibilityBrowser::press(int id, const std::optional<std::string>& action) {
    const auto element = elementFor(id);
    if (!element) {
        throw AgentToolError::elementFailed(
            fmt::format("no element {}; list the UI with ui_tree or find_element first", id));
    }
    std::vector<std::string> actions;
    try {
        actions = access_->actionNames(*element);
    } catch (const AccessibilityFailure& failure) {
        if (failure.status() == AccessibilityStatus::invalidElement ||
            failure.status() == AccessibilityStatus::cannotComplete)
            throw accessibilityText(failure.status(), id);
    }
    const std::string name = action.value_or("AXPress");
    if (std::find(actions.begin(), actions.end(), name) == actions.end()) {
        throw AgentToolError::elementFailed(fmt::format("element {} does not support {}. It supports: {}", id, name,
                                                        actions.empty() ? "no actions" : joined(actions, ", ")));
    }
    try {
        access_->performAction(*element, name);
    } catch (const AccessibilityFailure& failure) {
        throw accessibilityText(failure.status(), id);
    }
    return fmt::format("performed {} on element {}", name, id);
}

std::string AccessibilityBrowser::setValue(int id, const std::string& value) {
    const auto element = elementFor(id);
    if (!element) {
        throw AgentToolError::elementFailed(
            fmt::format("no element {}; list the UI with ui_tree or find_element first", id));
    }
    bool settable = false;
    try {
        settable = access_->isValueSettable(*element);
    } catch (const AccessibilityFailure&) {
    }
    if (!settable) {
        throw AgentToolError::elementFailed(
            fmt::format("element {}'s value cannot be set. Click it and use type_text instead.", id));
    }
    try {
        access_->setFocused(*element);
    } catch (const AccessibilityFailure&) {
    }
    try {
        access_->setValue(*element, value);
    } catch (const AccessibilityFailure& failure) {
        throw accessibilityText(failure.status(), id);
    }
    return fmt::format("set element {}'s value", id);
}

} // namespace quillmoor
