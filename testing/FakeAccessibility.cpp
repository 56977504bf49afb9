#include "testing/FakeAccessibility.hpp"

namespace quillmoor::testing {

AccessibleElement FakeAccessibility::add(const std::string& identity, Element element) {
    std::lock_guard guard(lock);
    elements[identity] = std::move(element);
    return handle(identity);
}

std::optional<AccessibleElement> FakeAccessibility::application(std::int64_t pid) {
    std::lock_guard guard(lock);
    const auto found = apps.find(pid);
    if (found == apps.end()) return std::nullopt;
    return handle(found->second);
}

std::optional<AccessibleValues> FakeAccessibility::read(const AccessibleElement& element) {
    std::lock_guard guard(lock);
    ++reads;
    answerOrNot();
    const auto found = elements.find(element.identity);
    if (found == elements.end() || found->second.failure) return std::nullopt;
    AccessibleValues values = found->second.values;
    for (const auto& child : found->second.children) values.children.push_back(handle(child));
    return values;
}

std::optional<std::vector<AccessibleElement>> FakeAccessibility::windows(const AccessibleElement& application) {
    std::lock_guard guard(lock);
    answerOrNot();
    const auto found = elements.find(application.identity);
    if (found == elements.end()) return std::nullopt;
    std::vector<AccessibleElement> out;
    for (const auto& child : found->second.children) out.push_back(handle(child));
    return out;
}

std::vector<AccessibleElement> FakeAccessibility::menuBars(const AccessibleElement& window) {
    std::lock_guard guard(lock);
    std::vector<AccessibleElement> out;
    const auto found = menuBarsOfWindow.find(window.identity);
    if (found == menuBarsOfWindow.end()) return out;
    for (const auto& bar : found->second) out.push_back(handle(bar));
    return out;
}

std::vector<std::string> FakeAccessibility::actionNames(const AccessibleElement& element) {
    return existing(element).actions;
}

void FakeAccessibility::performAction(const AccessibleElement& element, const std::string& name) {
    existing(element);
    std::lock_guard guard(lock);
    performed.push_back(element.identity + " " + name);
}

bool FakeAccessibility::isValueSettable(const AccessibleElement& element) { return existing(element).settable; }

void FakeAccessibility::setFocused(const AccessibleElement& element) {
    std::lock_guard guard(lock);
    performed.push_back(element.identity + " focus");
}

void FakeAccessibility::setValue(const AccessibleElement& element, const std::string& value) {
    existing(element);
    std::lock_guard guard(lock);
    performed.push_back(element.identity + " = " + value);
}

FakeAccessibility::Element FakeAccessibility::existing(const AccessibleElement& element) {
    std::lock_guard guard(lock);
    const auto found = elements.find(element.identity);
    if (found == elements.end()) throw AccessibilityFailure(AccessibilityStatus::invalidElement);
    if (found->second.failure) throw AccessibilityFailure(found->second.failure);
    return found->second;
}

void FakeAccessibility::answerOrNot() {
    if (unanswered == 0) return;
    --unanswered;
    throw AccessibilityFailure(AccessibilityStatus::cannotComplete);
}

} // namespace quillmoor::testing
