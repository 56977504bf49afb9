// A paired device getting in past a crowd: the host engine on a private headless X server, strangers from many
// loopback addresses opening sessions that never answer, each opening another the moment it is pushed out or not
// let in, and a paired device behind a link that adds a round trip, resuming again and again, each time from an
// address of its own (127.0.1.x), as a device that comes back once does. For each crowd and round trip it prints
// how often the device got in and how long from its first packet to the host's verdict, beside how fast the
// crowd came. Not a test.
//
//   quillmoor_admission [--crowds 40x1,40x3] [--round-trips 100,200,300] [--attempts 6] [--shared-address]
//                       [--paired-elsewhere]
//
// A crowd "NxK" is K strangers from each of N addresses (127.0.0.2 on); with --shared-address the device comes
// from one of the crowd's addresses every time, as behind a NAT shared with strangers. The device pairs from
// that address, so the host has let it in there before; with --paired-elsewhere it pairs from another, so it
// comes to the crowd's address for the first time.
#include "bench/BenchFlags.hpp"
#include "bench/BenchMachine.hpp"
#include "bench/capture_encode/Figures.hpp"
#include "bench/pipeline/BenchHost.hpp"
#include "Vantory_Server/engine/HostEngine.hpp"
#include "protocol/pairing/PairingCode.hpp"
#include "testing/DeviceKeys.hpp"
#include "testing/Eventually.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/StrangerCrowd.hpp"
#include "testing/TestFolder.hpp"
#include "testing/TestDevice.hpp"
#include "testing/UdpLinkProxy.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillmoor;
using namespace quillmoor::bench;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Far longer than a verdict takes; a device that hears none by then did not get in.
constexpr auto verdictPatience = 30s;
/// Longer than the crowd takes to spend what each address may open at once.
constexpr auto crowdPatience = 120s;
/// Between a device's attempts, so that the host has seen its last session go.
constexpr auto betweenAttempts = 500ms;
const std::string deviceName = "Admission Bench";

struct Crowd {
    int addresses = 40;
    int each = 1;
};

struct Arguments {
    std::vector<Crowd> crowds{{40, 1}, {40, 3}};
    std::vector<int> roundTripsMilliseconds{100, 200, 300};
    int attempts = 6;
    bool sharedAddress = false;
    bool pairedElsewhere = false;
};

std::vector<std::string> commaSeparated(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
    return parts;
}

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    readFlags(argc, argv, [&](const std::string& flag, const FlagValue& value) {
        if (flag == "--crowds") {
            arguments.crowds.clear();
            for (const std::string& crowd : commaSeparated(value())) {
                const auto times = crowd.find('x');
                if (times == std::string::npos) throw std::invalid_argument("a crowd reads NxK: " + crowd);
                arguments.crowds.push_back({std::stoi(crowd.substr(0, times)), std::stoi(crowd.substr(times + 1))});
            }
        } else if (flag == "--round-trips") {
            arguments.roundTripsMilliseconds.clear();
            for (const std::string& milliseconds : commaSeparated(value()))
                arguments.roundTripsMilliseconds.push_back(std::stoi(milliseconds));
        } else if (flag == "--attempts") {
            arguments.attempts = std::stoi(value());
        } else if (flag == "--shared-address") {
            arguments.sharedAddress = true;
        } else if (flag == "--paired-elsewhere") {
            arguments.pairedElsewhere = true;
        } else {
            return false;
        }
        return true;
    });
    for (const Crowd& crowd : arguments.crowds)
        if (crowd.addresses < 1 || crowd.addresses > 250 || crowd.each < 1)
            throw std::invalid_argument("a crowd has 1 to 250 addresses and at least one stranger at each");
    if (arguments.attempts < 1) throw std::invalid_argument("at least one attempt");
    return arguments;
}

/// What the device met at one round trip.
struct Attempts {
    int admitted = 0;
    int made = 0;
    Samples secondsToGetIn;
    std::vector<std::string> refusals;
};

/// The device resumes through a link with `roundTrip` added, `count` times, each from the address `nextAddress`
/// gives; each attempt ends with the verdict.
Attempts resumeRepeatedly(std::uint16_t port, testing::DeviceKeys& keys, std::chrono::milliseconds roundTrip,
                          int count, const std::function<std::string()>& nextAddress) {
    Attempts attempts;
    for (int attempt = 0; attempt < count; ++attempt) {
        testing::UdpLinkProxy link(port, testing::UdpLinkProxy::Shape::withRoundTrip(roundTrip), nextAddress());
        const auto started = Clock::now();
        auto device = testing::TestDevice::connect(
            link.port(), keys, SessionPurpose::display,
            testing::TestDevice::answering(keys, deviceName, SessionPurpose::display));
        const bool answered = testing::eventually([&] { return device->result() || device->hasEnded(); },
                                                  verdictPatience);
        const auto result = device->result();
        ++attempts.made;
        if (result && result->accepted) {
            ++attempts.admitted;
            attempts.secondsToGetIn.add(std::chrono::duration<double>(Clock::now() - started).count());
        } else {
            attempts.refusals.push_back(result ? result->reason.value_or("refused")
                                               : answered ? "the connection ended" : "no verdict");
        }
        device.reset();
        std::this_thread::sleep_for(betweenAttempts);
    }
    return attempts;
}

/// Pairs from the loopback address `from`.
void pair(std::uint16_t port, HostEngine& engine, testing::DeviceKeys& keys, const std::string& from) {
    const std::string code = PairingCode::formatted(engine.openPairingWindow());
    auto device = testing::TestDevice::connect(
        port, keys, SessionPurpose::files,
        testing::TestDevice::answering(keys, deviceName, SessionPurpose::files, code), {}, from);
    const auto result = device->awaitResult();
    if (!result || !result->accepted) throw std::runtime_error("the device did not pair");
}

/// Waits until the crowd turns the places over and is held to its rate; throws when it does not.
void awaitSteadyCrowd(const testing::StrangerCrowd& crowd, std::uint64_t strangers) {
    const bool steady = testing::eventually(
        [&] { return crowd.refused() >= 64 && crowd.challenged() >= 4 * strangers && crowd.turnedAway() > 0; },
        crowdPatience);
    if (!steady)
        throw std::runtime_error("the crowd did not settle: " + std::to_string(crowd.refused()) + " pushed out");
}

void print(const Attempts& attempts, int roundTrip, double challengedPerSecond, double turnedAwayPerSecond) {
    std::printf("    +%3d ms round trip: got in %d/%d", roundTrip, attempts.admitted, attempts.made);
    if (attempts.admitted > 0)
        std::printf(", in p50 %.3f s, at most %.3f s", *attempts.secondsToGetIn.percentile(0.5),
                    *attempts.secondsToGetIn.percentile(1.0));
    std::printf("; the crowd meanwhile: %.1f sessions challenged and %.1f turned away a second (load average %s)\n",
                challengedPerSecond, turnedAwayPerSecond, loadAverage().c_str());
    for (const std::string& refusal : attempts.refusals) std::printf("        not in: %s\n", refusal.c_str());
    std::fflush(stdout);
}

void measure(const Arguments& arguments, const Crowd& crowd, const std::string& displayName) {
    testing::TempFolder folder;
    HostConfiguration configuration;
    configuration.port = BenchHost::freeUdpPort();
    configuration.useVirtualDisplay = false;
    auto engine = BenchHost::makeEngine(configuration, displayName, folder.path());
    engine->start();
    try {
        testing::DeviceKeys keys;
        pair(configuration.port, *engine, keys, arguments.pairedElsewhere ? "127.0.2.1" : "127.0.0.1");
        const int first = arguments.sharedAddress ? 1 : 2;
        testing::StrangerCrowd strangers(configuration.port,
                                         testing::StrangerCrowd::loopbackAddresses(first, crowd.addresses), crowd.each);
        awaitSteadyCrowd(strangers, std::uint64_t(crowd.addresses * crowd.each));
        std::printf("%d addresses x %d stranger%s%s%s:\n", crowd.addresses, crowd.each, crowd.each > 1 ? "s" : "",
                    arguments.sharedAddress ? ", the device's address among them" : "",
                    arguments.pairedElsewhere ? ", the device paired from elsewhere" : "");
        int attemptsMade = 0;
        const auto nextAddress = [&] {
            return arguments.sharedAddress ? std::string("127.0.0.1")
                                           : "127.0.1." + std::to_string(1 + attemptsMade++ % 250);
        };
        for (const int roundTrip : arguments.roundTripsMilliseconds) {
            const auto started = Clock::now();
            const auto challenged = strangers.challenged();
            const auto turnedAway = strangers.turnedAway();
            const auto attempts = resumeRepeatedly(configuration.port, keys, std::chrono::milliseconds(roundTrip),
                                                   arguments.attempts, nextAddress);
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            print(attempts, roundTrip, double(strangers.challenged() - challenged) / seconds,
                  double(strangers.turnedAway() - turnedAway) / seconds);
        }
    } catch (...) {
        engine->stop();
        throw;
    }
    engine->stop();
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments = parse(argc, argv);
        std::printf("admission past a crowd: %s\n", machineLine().c_str());
        testing::PrivateXServer server(testing::PrivateXServer::Kind::xvfb, 640, 480);
        for (const Crowd& crowd : arguments.crowds) measure(arguments, crowd, server.displayName());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillmoor_admission: %s\n", error.what());
        return 1;
    }
    return 0;
}
