#include "testing/StrangerCrowd.hpp"

#include "testing/DeviceKeys.hpp"
#include "testing/TestDevice.hpp"

#include <chrono>
#include <exception>

namespace quillmoor::testing {
namespace {

/// A session not challenged by then was not let in: its first packets were dropped, so it opens another.
constexpr auto notLetIn = std::chrono::milliseconds(500);
/// How often the strangers look at their sessions.
constexpr auto crowdTurn = std::chrono::milliseconds(2);

} // namespace

struct StrangerCrowd::Stranger {
    std::string address;
    DeviceKeys keys;
    std::shared_ptr<TestDevice> session;
    std::chrono::steady_clock::time_point openedAt;
    bool counted = false;
};

StrangerCrowd::StrangerCrowd(std::uint16_t port, const std::vector<std::string>& addresses, int each) : port_(port) {
    for (int round = 0; round < each; ++round)
        for (const std::string& address : addresses) {
            strangers_.push_back(std::make_unique<Stranger>());
            strangers_.back()->address = address;
        }
    thread_ = std::thread([this] { run(); });
}

StrangerCrowd::~StrangerCrowd() {
    leaving_ = true;
    thread_.join();
}

std::vector<std::string> StrangerCrowd::loopbackAddresses(int first, int count) {
    std::vector<std::string> addresses;
    for (int last = first; last < first + count; ++last) addresses.push_back("127.0.0." + std::to_string(last));
    return addresses;
}

void StrangerCrowd::run() {
    while (!leaving_) {
        for (const auto& stranger : strangers_) renew(*stranger);
        std::this_thread::sleep_for(crowdTurn);
    }
    for (const auto& stranger : strangers_) stranger->session.reset();
}

void StrangerCrowd::renew(Stranger& stranger) {
    const auto now = std::chrono::steady_clock::now();
    if (auto& session = stranger.session) {
        const bool challenged = session->sawChallenge();
        if (challenged && !stranger.counted) {
            stranger.counted = true;
            ++challenged_;
        }
        const auto result = session->result();
        if (result) ++refused_;
        const bool notLetInYet = !challenged && now - stranger.openedAt >= notLetIn;
        if (notLetInYet) ++turnedAway_;
        if (!result && !session->hasEnded() && !notLetInYet) return;
    }
    stranger.session.reset();
    try {
        stranger.session = TestDevice::connect(port_, stranger.keys, SessionPurpose::files, TestDevice::silent(), {},
                                               stranger.address);
    } catch (const std::exception&) {
        // Out of sockets or threads for a moment: this stranger tries again on the next turn.
        return;
    }
    stranger.openedAt = now;
    stranger.counted = false;
    ++opened_;
}

} // namespace quillmoor::testing
