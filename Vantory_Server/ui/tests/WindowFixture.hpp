#pragma once

// The model fixture's real host model behind the windows under test, switched off at launch; tests put it in
// the states they draw through `HostModelTestAccess`, and what the windows call runs for real.

#include "Vantory_Server/model/tests/HostModelTestAccess.hpp"
#include "Vantory_Server/model/tests/ModelFixture.hpp"
#include "Vantory_Server/ui/ViewClock.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace quillmoor::test {

class WindowFixture : public testing::ModelFixture {
protected:
    using Access = HostModelTestAccess;

    /// The date the windows' timelines read.
    static inline const Date pinned{800'000'000};
    static Date ago(double seconds) { return Date{pinned.secondsSinceReference - seconds}; }
    static Date later(double seconds) { return Date{pinned.secondsSinceReference + seconds}; }
    static ViewClock pinnedClock() { return [] { return pinned; }; }

    WindowFixture() { defaults.set("serverEnabled", false); }

    /// A device paired in the real store under `name`; `lastSeen` when it has come back since.
    PairedClient pair(const std::string& name, std::optional<Date> lastSeen = std::nullopt);
    /// A session of `client` with `purpose` connected since `since`.
    static ViewerSnapshot viewerOf(const PairedClient& client, SessionPurpose purpose, Date since,
                                   std::optional<std::string> platform);
};

/// The child of `parent` named `name`; a test failure when there is none.
template <typename T>
T* child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

/// Every descendant of `parent` named `name`, in creation order. The kit's widgets carry no meta-object of
/// their own, so a search by type alone would return every widget.
template <typename T>
std::vector<T*> children(const QObject& parent, const char* name) {
    std::vector<T*> found;
    for (QWidget* widget : parent.findChildren<QWidget*>(QString::fromLatin1(name)))
        if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
    return found;
}

} // namespace quillmoor::test
