// The agents' display telling the model's engine that the display a device watches is ending: a device watches
// it over real QUIC on loopback, the agents' display is a recording stand-in that offers its display to viewers.
#include "Vantory_Server/model/tests/ModelFixture.hpp"
#include "testing/TestDevice.hpp"
#include "protocol/pairing/PairingCode.hpp"

#include <thread>

namespace quillmoor::testing {
namespace {

constexpr std::uint32_t agentsDisplay = 7;

class WatchedAgentsDisplay final : public AgentDisplayControl {
public:
    void setOnLog(std::function<void(const std::string&)>) override {}
    void prepare(std::function<void()> done) override { done(); }
    void giveBack(const std::string&) override {}
    void viewerWillWatch(std::function<void(std::optional<std::uint32_t>)> answer) override { answer(agentsDisplay); }
    void setWatchedDisplayEnding(std::function<void()> handler) override {
        std::lock_guard guard(lock);
        ending = std::move(handler);
        ++hookings;
    }
    void setWatchedDisplayEnded(std::function<void()> handler) override {
        std::lock_guard guard(lock);
        ended = std::move(handler);
    }
    /// Goes away as the real display does: both notices, from a thread of its own.
    void end() {
        std::function<void()> first, second;
        {
            std::lock_guard guard(lock);
            first = ending;
            second = ended;
        }
        std::thread([first, second] {
            if (first) first();
            if (second) second();
        }).join();
    }

    std::mutex lock;
    std::function<void()> ending, ended;
    int hookings = 0;
};

using HostModelAgentDisplayTest = ModelFixture;

TEST_F(HostModelAgentDisplayTest, TheAgentsDisplayEndingSendsTheWatchingDeviceBackToTheMainDisplay) {
    desktop->displays->add(agentsDisplay, {1920, 0, 1280, 800});
    auto display = std::make_shared<WatchedAgentsDisplay>();
    HostModel::Environment environment = this->environment();
    environment.agents.makeDisplay = [display](bool) { return display; };
    HostModel& model = start(std::move(environment));
    ASSERT_TRUE(model.engine());
    EXPECT_EQ(display->hookings, 1);

    DeviceKeys keys;
    const std::string code = pairedClients->beginPairing(PairingCode::generate());
    auto device = TestDevice::connect(port, keys, SessionPurpose::display,
                                      TestDevice::answering(keys, "Test Phone", SessionPurpose::display,
                                                            PairingCode::formatted(code)));
    ASSERT_TRUE(processUntil([&] { return logHas(model, "capturing display 7: 1280x800 px"); }));

    display->end();
    EXPECT_TRUE(processUntil([&] {
        return logHas(model, "the agents' display is gone; back to the device's own") &&
               logHas(model, "capturing display 1: 1920x1080 px");
    }));

    // A restarted server is the one that hears of the next end; the stopped one is let go of.
    HostConfiguration changed = model.configuration();
    changed.fps = 30;
    model.setConfiguration(changed);
    EXPECT_EQ(display->hookings, 2);
}

} // namespace
} // namespace quillmoor::testing
