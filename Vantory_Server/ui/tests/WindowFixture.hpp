#pragma once

// The model fixture's real host model behind the windows under test, switched off at launch; tests put it in
// the states they draw through `HostModelTestAccess`, and what the windows call runs for real.

#include "Vantory_Server/model/tests/HostModelTestAccess.hpp"
#include "Vantory_Server/model/tests/ModelFixture.hpp"
#include "Vantory_Server/ui/ViewClock.hpp"
#include "Vantory_Server/ui/tests/NamedChild.hpp"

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

using testing::child;
using testing::children;

} // namespace quillmoor::test
