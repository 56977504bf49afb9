// The device's terminal client: its bookkeeping against a recording send function, and a real shell of the
// host's terminal service over QUIC on loopback.

#include "TerminalSessionLink.hpp"

#include "core/terminal/Shell.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/Eventually.hpp"
#include "testing/Recorder.hpp"
#include "testing/TestFolder.hpp"
#include "testing/core/TestShell.hpp"
#include "protocol/device/RemoteTerminal.hpp"
#include "protocol/messages/TerminalOpen.hpp"
#include "protocol/messages/TerminalOpened.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

/// What a terminal sends.
struct Sent {
    std::vector<Message> messages;
    RemoteTerminal::Send send() {
        return [this](Message m) { messages.push_back(std::move(m)); };
    }
    TerminalOpen lastOpen() const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->type == MessageType::terminalOpen) return TerminalOpen::decode(it->payload);
        throw std::runtime_error("no terminalOpen sent");
    }
};

Message opened(const Uuid& shell, std::uint64_t offset, bool restart) {
    return Message(MessageType::terminalOpened, TerminalOpened{shell, offset, restart}.encoded());
}

const Uuid shell = *Uuid::parse("6F1C2E9A-0B6D-4E8B-9C7A-2D3E4F5A6B7C");

TEST(RemoteTerminalTest, AttachOpensThenResumesFromTheReceivedCount) {
    RemoteTerminal terminal;
    Sent sent;
    terminal.attach(sent.send());
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0].flags.rawValue, 0);
    EXPECT_EQ(sent.lastOpen(), (TerminalOpen{std::nullopt, 0, 80, 24}));

    EXPECT_TRUE(terminal.handle(opened(shell, 1000, false)));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(terminal.handle(Message(MessageType::terminalData, Bytes(10, 'x'))));
    terminal.detach();
    EXPECT_FALSE(terminal.isAttached());
    terminal.attach(sent.send());
    EXPECT_EQ(sent.lastOpen(), (TerminalOpen{shell, 1030, 80, 24}));
}

TEST(RemoteTerminalTest, RestartIsToldAfterTheBookkeepingAndMayCallBack) {
    RemoteTerminal terminal;
    Sent sent;
    int restarts = 0;
    terminal.setOnRestart([&] {
        ++restarts;
        terminal.attach(sent.send()); // sees the new shell already, and does not deadlock
    });
    terminal.attach(sent.send());
    terminal.handle(opened(shell, 500, true));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(sent.lastOpen(), (TerminalOpen{shell, 500, 80, 24}));
    terminal.handle(opened(shell, 600, false));
    EXPECT_EQ(restarts, 1);
}

TEST(RemoteTerminalTest, WhatSendsNothing) {
    RemoteTerminal terminal;
    Sent sent;
    terminal.write(bytesOf("lost while detached"));
    terminal.resize(100, 30);
    EXPECT_TRUE(sent.messages.empty());
    terminal.attach(sent.send());
    EXPECT_EQ(sent.lastOpen(), (TerminalOpen{std::nullopt, 0, 100, 30})) << "the size kept while detached";
    terminal.resize(100, 30);
    terminal.write({});
    EXPECT_EQ(sent.messages.size(), 1u);

    terminal.resize(120, 40);
    terminal.write(bytesOf("ls\n"));
    ASSERT_EQ(sent.messages.size(), 3u);
    EXPECT_EQ(sent.messages[1].type, MessageType::terminalResize);
    EXPECT_EQ(TerminalSize::decode(sent.messages[1].payload), (TerminalSize{120, 40}));
    EXPECT_EQ(sent.messages[2].type, MessageType::terminalData);
    EXPECT_EQ(textOf(sent.messages[2].payload), "ls\n");

    EXPECT_FALSE(terminal.handle(Message(MessageType::terminalOpen, TerminalOpen{}.encoded())));
    EXPECT_FALSE(terminal.handle(Message(MessageType::fileResponse)));
    EXPECT_EQ(sent.messages.size(), 3u);
}

TEST(RemoteTerminalTest, CloseAndExitForgetTheShell) {
    RemoteTerminal terminal;
    Sent sent;
    terminal.attach(sent.send());
    terminal.handle(opened(shell, 0, false));
    terminal.handle(Message(MessageType::terminalData, Bytes(5, 'a')));
    terminal.close();
    ASSERT_EQ(sent.messages.back().type, MessageType::terminalClose);
    EXPECT_TRUE(sent.messages.back().payload.empty());
    EXPECT_TRUE(terminal.isAttached());
    const auto count = sent.messages.size();
    terminal.write(bytesOf("for a shell that is gone\n"));
    EXPECT_EQ(sent.messages.size(), count) << "input after close reaches no shell";
    terminal.attach(sent.send());
    EXPECT_EQ(sent.lastOpen(), (TerminalOpen{std::nullopt, 0, 80, 24}));
    terminal.write(bytesOf("x"));
    EXPECT_EQ(sent.messages.back().type, MessageType::terminalData) << "a new attach takes input again";

    std::vector<TerminalExit> exits;
    terminal.setOnExit([&](const TerminalExit& exit) { exits.push_back(exit); });
    terminal.handle(opened(shell, 0, false));
    EXPECT_TRUE(terminal.handle(Message(MessageType::terminalExit, bytesOf("not json"))));
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0], TerminalExit{});
    terminal.attach(sent.send());
    EXPECT_EQ(sent.lastOpen(), (TerminalOpen{std::nullopt, 0, 80, 24}));

    terminal.handle(Message(MessageType::terminalOpened, bytesOf("{\"shellID\": 7}")));
    terminal.detach();
    terminal.attach(sent.send());
    EXPECT_EQ(sent.lastOpen(), (TerminalOpen{std::nullopt, 0, 80, 24})) << "an undecodable answer changes nothing";
}

/// A device's terminal over the link: the output it shows and the openings it was answered with.
class Device {
public:
    Device() {
        terminal.setOnOutput([this](ByteView bytes) { output_.add(std::string(bytes.begin(), bytes.end())); });
        terminal.setOnExit([this](const TerminalExit&) { exits_.add(true); });
    }
    void receive(const Message& message) {
        terminal.handle(message);
        if (message.type == MessageType::terminalOpened) opened_.add(TerminalOpened::decode(message.payload));
    }
    [[nodiscard]] bool waitForOutput(const std::string& text) {
        return output_.waitUntil(
            [&](const std::vector<std::string>& chunks) { return joined(chunks).find(text) != std::string::npos; },
            60s);
    }
    std::string output() const { return joined(output_.all()); }
    std::vector<TerminalOpened> opened() const { return opened_.all(); }
    [[nodiscard]] bool waitForExit() { return exits_.waitForCount(1, 60s); }
    [[nodiscard]] bool waitForOpenings(std::size_t count) { return opened_.waitForCount(count, 60s); }

    RemoteTerminal terminal;

private:
    static std::string joined(const std::vector<std::string>& chunks) {
        std::string text;
        for (const auto& chunk : chunks) text += chunk;
        return text;
    }

    testing::Recorder<std::string> output_;
    testing::Recorder<TerminalOpened> opened_;
    /// One entry an exit.
    testing::Recorder<bool> exits_;
};

class RemoteTerminalOverQuicTest : public ::testing::Test {
protected:
    void attach() {
        device.terminal.attach(link.connect([this](const Message& m) { device.receive(m); }));
    }
    /// Echo and prompts off, so that the output is only what commands print.
    void quiet() {
        device.terminal.write(bytesOf("stty -echo; PS1=''; PS2=''; echo QUI''ET\n"));
        ASSERT_TRUE(device.waitForOutput("QUIET\r\n"));
    }

    /// The shells end with the test: a hang-up now and the kill after it in virtual time, so that no timer
    /// outlives the test.
    void TearDown() override {
        service->closeAll();
        clock->advance(Shell::killGrace);
    }

    testing::TempFolder folder;
    testing::TestShell testShell;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TerminalService> service = std::make_shared<TerminalService>(
        std::chrono::seconds(600), testShell.path().string(), [](const std::string&) {}, clock);
    // Outlives the link, which stops the messages the shells' last words may still be sending it.
    Device device;
    testing::TerminalSessionLink link{folder.path(), service};
};

TEST_F(RemoteTerminalOverQuicTest, EchoesInputFromARealShell) {
    attach();
    ASSERT_TRUE(device.waitForOpenings(1));
    device.terminal.write(bytesOf("echo hi\n"));
    EXPECT_TRUE(device.waitForOutput("hi\r\n"));
    ASSERT_EQ(device.opened().size(), 1u);
    EXPECT_TRUE(device.opened()[0].restart) << "a new shell";
}

TEST_F(RemoteTerminalOverQuicTest, AReattachReplaysExactlyWhatWasMissed) {
    attach();
    quiet();
    const std::string started = (folder.path() / "started").string();
    const std::string go = (folder.path() / "go").string();
    const std::string done = (folder.path() / "done").string();
    // The shell prints once the test says so: by then the device is away.
    device.terminal.write(bytesOf("touch " + started + "; while [ ! -e " + go + " ]; do sleep 0.02; done; seq 1 3000; echo END; touch " +
                                  done + "\n"));
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(started); }));
    device.terminal.detach();
    link.dropConnection();
    const auto before = device.output();
    std::ofstream(go).put('\n');
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(done); }, 60s));

    attach();
    ASSERT_TRUE(device.waitForOutput("END\r\n"));
    const auto openings = device.opened();
    ASSERT_EQ(openings.size(), 2u);
    EXPECT_EQ(openings[1].shellID, openings[0].shellID);
    EXPECT_FALSE(openings[1].restart);
    EXPECT_EQ(openings[1].offset, openings[0].offset + before.size()) << "the host replays from the device's count";
    std::string expected = "QUIET\r\n";
    for (int i = 1; i <= 3000; ++i) expected += std::to_string(i) + "\r\n";
    expected += "END\r\n";
    EXPECT_EQ(device.output().substr(device.output().find("QUIET\r\n")), expected) << "nothing lost or repeated";
}

TEST_F(RemoteTerminalOverQuicTest, CloseEndsTheShellAndTheNextAttachGetsANewOne) {
    attach();
    quiet();
    device.terminal.close();
    ASSERT_TRUE(device.waitForExit());
    device.terminal.attach(link.connect([this](const Message& m) { device.receive(m); }));
    ASSERT_TRUE(device.waitForOpenings(2));
    EXPECT_NE(device.opened()[1].shellID, device.opened()[0].shellID);
    EXPECT_TRUE(device.opened()[1].restart);
}

} // namespace
} // namespace quillmoor
