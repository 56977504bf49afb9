// Whose place a newcomer takes when the places for connections still authenticating are full.
#include "Vantory_Server/engine/PendingConnection.hpp"
#include "Vantory_Server/engine/UnauthenticatedSessions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace quillmoor {
namespace {

using Crowding = UnauthenticatedSessions::Crowding;

/// Arrival `newcomer` took the place of arrival `displaced`; one that displaced itself was turned away.
struct Displacement {
    std::size_t newcomer;
    std::size_t displaced;
    Crowding crowding;
    bool operator==(const Displacement&) const = default;
};

void PrintTo(const Displacement& d, std::ostream* out) {
    if (d.newcomer == d.displaced) *out << d.newcomer << " turned away";
    else *out << d.newcomer << " displaced " << d.displaced;
    *out << (d.crowding == Crowding::overall ? " (overall)" : " (address)");
}

/// Steps, in order: a letter is an arrival from that address, followed by "*" when it came back (it showed it was
/// let in before); "!n" means arrival n was finished by another path (its deadline or failure) that has not yet
/// let go of its place, "-n" that it let go; "+m" that m minutes passed.
struct AdmissionCase {
    const char* label;
    std::vector<std::string> steps;
    std::vector<Displacement> expected;
};

TEST(UnauthenticatedSessionsTest, ANewcomerTakesTheLongestWaitingPlaceOfTheBusiestAddress) {
    const AdmissionCase cases[] = {
        {"room for every one", {"A", "A", "A", "B", "B"}, {}},
        {"at its address's share, that address's longest waiting", {"A", "A", "A", "A", "A"},
         {{3, 0, Crowding::fromAddress}, {4, 1, Crowding::fromAddress}}},
        {"at the limit, the busiest address rather than the longest waiting", {"A", "B", "C", "C", "D", "E"},
         {{5, 2, Crowding::overall}}},
        {"of addresses as busy, the one waiting longest", {"A", "B", "C", "D", "E", "F", "G"},
         {{5, 0, Crowding::overall}, {6, 1, Crowding::overall}}},
        {"the newcomer's own address among the busiest", {"B", "A", "A", "C", "D", "A"}, {{5, 1, Crowding::overall}}},
        {"one finished meanwhile frees its place by itself", {"A", "A", "A", "!0", "A", "-0", "A"},
         {{4, 1, Crowding::fromAddress}}},
        {"of addresses as busy, the one that opened the most lately", {"A", "-0", "B", "C", "D", "A", "E", "F"},
         {{6, 4, Crowding::overall}}},
        {"an address long quiet is no busier than a new one",
         {"B", "-0", "B", "-1", "B", "-2", "+10", "C", "D", "B", "E", "F", "G"}, {{8, 3, Crowding::overall}}},
        {"a device let in before keeps its place for newcomers", {"A*", "B", "C", "D", "E", "F"},
         {{5, 1, Crowding::overall}}},
        {"at its address's share, the longest waiting that was not let in before", {"A*", "A", "A", "A"},
         {{3, 1, Crowding::fromAddress}}},
        {"one let in before makes way for another", {"A*", "A*", "A*", "A*"}, {{3, 0, Crowding::fromAddress}}},
        {"where only devices let in before could make way, a newcomer is turned away",
         {"A*", "B*", "C*", "D*", "E*", "F", "A*"}, {{5, 5, Crowding::overall}, {6, 0, Crowding::overall}}},
        {"and so at its address's share", {"A*", "A*", "A*", "A"}, {{3, 3, Crowding::fromAddress}}},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.label);
        UnauthenticatedSessions sessions(5, 3);
        std::vector<std::shared_ptr<PendingConnection>> arrivals;
        std::vector<Displacement> seen;
        UnauthenticatedSessions::TimePoint now;
        for (const std::string& step : c.steps) {
            if (step[0] == '+') {
                now += std::chrono::minutes(std::stoi(step.substr(1)));
                continue;
            }
            if (step[0] == '!' || step[0] == '-') {
                auto& earlier = *arrivals.at(std::stoul(step.substr(1)));
                if (step[0] == '!') earlier.claim();
                if (step[0] == '-') sessions.remove(earlier);
                continue;
            }
            const bool cameBack = step.ends_with('*');
            arrivals.push_back(std::make_shared<PendingConnection>(std::weak_ptr<QUICPeer>(), AuthChallenge{}, "",
                                                                   step.substr(0, 1), cameBack));
            const auto admission = sessions.admit(arrivals.back(), now);
            if (admission.turnedAway) {
                seen.push_back({arrivals.size() - 1, arrivals.size() - 1, admission.crowding});
                continue;
            }
            if (!admission.displaced) {
                EXPECT_EQ(admission.crowding, Crowding::none);
                continue;
            }
            EXPECT_TRUE(admission.displaced->isFinished()) << "finished on its behalf, so nothing else finishes it";
            const auto index = std::find(arrivals.begin(), arrivals.end(), admission.displaced) - arrivals.begin();
            seen.push_back({arrivals.size() - 1, std::size_t(index), admission.crowding});
        }
        EXPECT_EQ(seen, c.expected);
    }
}

} // namespace
} // namespace quillmoor
