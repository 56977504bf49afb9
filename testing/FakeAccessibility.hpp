#pragma once

// An in-memory accessibility tree for the browser's and toolbox's rules: elements are named by their identity,
// read back exactly as set up, and record what was done to them.

#include "platform/screen/AccessibilityAccess.hpp"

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
    AccessibleElement add(const std::string& identity, Element element);
    static AccessibleElement handle(const std::string& identity) { return {nullptr, identity}; }

    std::optional<AccessibleElement> application(std::int64_t pid) override;
    std::optional<AccessibleValues> read(const AccessibleElement& element) override;
    std::optional<std::vector<AccessibleElement>> windows(const AccessibleElement& application) override;
    std::vector<AccessibleElement> menuBars(const AccessibleElement& window) override;
    std::vector<std::string> actionNames(const AccessibleElement& element) override;
    void performAction(const AccessibleElement& element, const std::string& name) override;
    bool isValueSettable(const AccessibleElement& element) override;
    void setFocused(const AccessibleElement& element) override;
    void setValue(const AccessibleElement& element, const std::string& value) override;

    std::mutex lock;
    std::map<std::string, Element> elements;
    std::map<std::int64_t, std::string> apps;
    /// The menu bars `menuBars` reports for each window, by identity.
    std::map<std::string, std::vector<std::string>> menuBarsOfWindow;
    std::vector<std::string> performed;
    int reads = 0;
    /// The next this many reads and window listings go unanswered (cannotComplete), as those to a busy app do.
    int unanswered = 0;

private:
    Element existing(const AccessibleElement& element);
    /// Throws when the request is one of those left unanswered; under the lock.
    void answerOrNot();
};

} // namespace quillmoor::testing
