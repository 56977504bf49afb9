#pragma once

#include "platform/screen/AccessibilityAccess.hpp"

#include <functional>
#include <memory>

namespace quillmoor {

/// AccessibilityAccess over AT-SPI2 on the session bus. AT-SPI roles and actions are named as on the Mac
/// ("push button" reads as AXButton, "click" as AXPress). The application's cached tree is dropped whenever it
/// is looked up, so a listing never shows what has since changed. Requests time out after half a second.
///
/// libatspi is single-threaded and expects its replies and signals to be dispatched by a GLib main loop, so
/// every request runs on one thread of its own that runs a private main context; callers wait for it. That
/// thread runs while an AtspiAccessibility exists and stops when the last one goes.
class AtspiAccessibility final : public AccessibilityAccess {
public:
    /// Never fails: without a session bus every request throws AccessibilityFailure (apiDisabled).
    static std::shared_ptr<AtspiAccessibility> open();
    ~AtspiAccessibility() override;

    std::optional<AccessibleElement> application(std::int64_t pid) override;
    std::optional<AccessibleValues> read(const AccessibleElement& element) override;
    std::optional<std::vector<AccessibleElement>> windows(const AccessibleElement& application) override;
    std::vector<AccessibleElement> menuBars(const AccessibleElement& window) override;
    std::vector<std::string> actionNames(const AccessibleElement& element) override;
    void performAction(const AccessibleElement& element, const std::string& name) override;
    bool isValueSettable(const AccessibleElement& element) override;
    void setFocused(const AccessibleElement& element) override;
    void setValue(const AccessibleElement& element, const std::string& value) override;

private:
    AtspiAccessibility();
    /// Runs `work` on the AT-SPI thread and returns when it is done; its exception passes through.
    void run(const std::function<void()>& work);

    bool available_;
};

} // namespace quillmoor
