#pragma once

// An in-memory accessibility tree and app list for the browser's and toolbox's rules: elements are named by
// their identity, read back exactly as set up, and record what was done to them.

#include "platform/a11y/AccessibilityAccess.hpp"
#include "platform/screen/AppWorkspace.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing {

class FakeAccessibility final : public AccessibilityAccess {
public:
    struct Element {
        AccessibleValues values;
        std::vector<std::string> children;
        std::vector<std::string> actions{"AXPress"};
        bool settable = false;
        /// A status every request about this element fails with; 0 for none.
        int failure = 0;
    };

    /// Adds an element (its children named by identity) and returns its handle.
    AccessibleElement add(const std::string& identity, Element element) {
        std::lock_guard guard(lock);
        elements[identity] = std::move(element);
        return handle(identity);
    }
    static AccessibleElement handle(const std::string& identity) { return {nullptr, identity}; }

    std::optional<AccessibleElement> application(std::int64_t pid) override {
        std::lock_guard guard(lock);
        const auto found = apps.find(pid);
        if (found == apps.end()) return std::nullopt;
        return handle(found->second);
    }
    std::optional<AccessibleValues> read(const AccessibleElement& element) override {
        std::lock_guard guard(lock);
        ++reads;
        const auto found = elements.find(element.identity);
        if (found == elements.end() || found->second.failure) return std::nullopt;
        AccessibleValues values = found->second.values;
        for (const auto& child : found->second.children) values.children.push_back(handle(child));
        return values;
    }
    std::optional<std::vector<AccessibleElement>> windows(const AccessibleElement& application) override {
        std::lock_guard guard(lock);
        const auto found = elements.find(application.identity);
        if (found == elements.end()) return std::nullopt;
        std::vector<AccessibleElement> out;
        for (const auto& child : found->second.children) out.push_back(handle(child));
        return out;
    }
    std::vector<AccessibleElement> menuBars(const AccessibleElement& window) override {
        std::lock_guard guard(lock);
        std::vector<AccessibleElement> out;
        const auto found = menuBarsOfWindow.find(window.identity);
        if (found == menuBarsOfWindow.end()) return out;
        for (const auto& bar : found->second) out.push_back(handle(bar));
        return out;
    }
    std::vector<std::string> actionNames(const AccessibleElement& element) override {
        return existing(element).actions;
    }
    void performAction(const AccessibleElement& element, const std::string& name) override {
        existing(element);
        std::lock_guard guard(lock);
        performed.push_back(element.identity + " " + name);
    }
    bool isValueSettable(const AccessibleElement& element) override { return existing(element).settable; }
    void setFocused(const AccessibleElement& element) override {
        std::lock_guard guard(lock);
        performed.push_back(element.identity + " focus");
    }
    void setValue(const AccessibleElement& element, const std::string& value) override {
        existing(element);
        std::lock_guard guard(lock);
        performed.push_back(element.identity + " = " + value);
    }

    std::mutex lock;
    std::map<std::string, Element> elements;
    std::map<std::int64_t, std::string> apps;
    /// The menu bars `menuBars` reports for each window, by identity.
    std::map<std::string, std::vector<std::string>> menuBarsOfWindow;
    std::vector<std::string> performed;
    int reads = 0;

private:
    Element existing(const AccessibleElement& element) {
        std::lock_guard guard(lock);
        const auto found = elements.find(element.identity);
        if (found == elements.end()) throw AccessibilityFailure(AccessibilityStatus::invalidElement);
        if (found->second.failure) throw AccessibilityFailure(found->second.failure);
        return found->second;
    }
};

class FakeWorkspace final : public AppWorkspace {
public:
    std::vector<RunningApp> runningApps() override {
        std::lock_guard guard(lock);
        return running;
    }
    bool activate(const RunningApp& app, std::optional<std::uint32_t> windowID) override {
        std::lock_guard guard(lock);
        activated.push_back(app.name + (windowID ? " " + std::to_string(*windowID) : ""));
        return true;
    }
    std::vector<InstalledApp> installedApps() override { return installed; }
    std::vector<std::string> applicationFolders() override { return {"/usr/share/applications"}; }
    std::int64_t launch(const InstalledApp& app) override {
        std::lock_guard guard(lock);
        launched.push_back(app.id);
        if (launchFailure) throw std::runtime_error(*launchFailure);
        RunningApp started{4242, app.name, app.id, ActivationPolicy::regular, false, false, {{77, app.name}}};
        running.push_back(started);
        return 4242;
    }
    bool isScreenLocked() override { return locked; }

    std::mutex lock;
    std::vector<RunningApp> running;
    std::vector<InstalledApp> installed;
    std::vector<std::string> activated;
    std::vector<std::string> launched;
    std::optional<std::string> launchFailure;
    bool locked = false;
};

} // namespace quillmoor::testing
