#pragma once

#include "platform/screen/DisplayList.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quillmoor {

/// Status numbers of accessibility requests, numbered as the Mac's accessibility API numbers them, so that the
/// texts agents receive read the same on every system.
namespace AccessibilityStatus {
inline constexpr int failure = -25200;
inline constexpr int invalidElement = -25202;
inline constexpr int cannotComplete = -25204;
inline constexpr int apiDisabled = -25211;
} // namespace AccessibilityStatus

/// An accessibility request that failed, with its status.
class AccessibilityFailure : public std::runtime_error {
public:
    explicit AccessibilityFailure(int status)
        : std::runtime_error("accessibility error " + std::to_string(status)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

/// One user-interface element of another application. Copies denote the same element; two elements reached
/// by different ways are the same when their identities are equal.
struct AccessibleElement {
    /// The platform's object; only the access that made it looks inside.
    std::shared_ptr<void> handle;
    std::string identity;

    bool operator==(const AccessibleElement& other) const { return identity == other.identity; }
};

/// An attribute as the element reports it: nothing, text, a Boolean or a number.
using AccessibleAttribute = std::variant<std::monostate, std::string, bool, double>;

/// What one read of an element gives, roles named as on the Mac ("AXButton") so that agents see one
/// vocabulary on every system. The frame is in global display coordinates.
struct AccessibleValues {
    std::string role;
    AccessibleAttribute subrole, title, description, value, identifier;
    std::optional<DisplayRect> frame;
    std::optional<bool> enabled;
    std::optional<bool> focused;
    std::vector<AccessibleElement> children;
};

/// The accessibility tree of running applications. Requests block the caller for a bounded time (a
/// half-second time-out each); a request that cannot be answered throws AccessibilityFailure with its
/// status. Safe to call from any thread; requests run one at a time.
class AccessibilityAccess {
public:
    virtual ~AccessibilityAccess() = default;
    /// The application element of a process; none when it shows nothing on the accessibility bus.
    virtual std::optional<AccessibleElement> application(std::int64_t pid) = 0;
    /// The eleven attributes in one go; none when the element cannot be read. An application that does not
    /// answer in time fails the read (cannotComplete) rather than leave out what it did not tell.
    virtual std::optional<AccessibleValues> read(const AccessibleElement& element) = 0;
    /// The application's windows; none when they cannot be read. Fails as `read` does when unanswered.
    virtual std::optional<std::vector<AccessibleElement>> windows(const AccessibleElement& application) = 0;
    /// The menu bars inside a window (on this desktop a menu bar belongs to its window), in tree order.
    virtual std::vector<AccessibleElement> menuBars(const AccessibleElement& window) = 0;
    virtual std::vector<std::string> actionNames(const AccessibleElement& element) = 0;
    virtual void performAction(const AccessibleElement& element, const std::string& name) = 0;
    virtual bool isValueSettable(const AccessibleElement& element) = 0;
    virtual void setFocused(const AccessibleElement& element) = 0;
    virtual void setValue(const AccessibleElement& element, const std::string& value) = 0;
};

} // namespace quillmoor
