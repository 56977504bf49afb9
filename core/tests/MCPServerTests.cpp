#include "core/agents/AgentToolError.hpp"
#include "core/agents/AgentTools.hpp"
#include "core/agents/MCPServer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "protocol/wire/Base64.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// The toolbox as the server sees it. By default it answers at once on the calling thread; `deferred` keeps
// the answers until the test releases them from another thread, as the real toolbox answers from its queue.
class FakeToolbox final : public AgentToolbox {
public:
    explicit FakeToolbox(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    ScreenSpace space{1356, 848};
    std::optional<std::string> performText;
    std::exception_ptr performError;
    Bytes png{0x89, 'P', 'N', 'G', 0x00, 0xFF};
    std::exception_ptr screenshotError;
    bool deferred = false;

    std::vector<AgentAction> performed;
    std::vector<std::stop_token> stops;
    std::vector<Clock::TimePoint> performedAt;
    std::vector<Clock::TimePoint> screenshotsAt;
    std::vector<std::function<void()>> pending;

    ScreenSpace screenSpace() override { return space; }

    void perform(const AgentAction& action, std::stop_token stop, PerformDone done) override {
        performed.push_back(action);
        stops.push_back(stop);
        performedAt.push_back(clock_->now());
        answer([this, done = std::move(done)] { done(performText, performError); });
    }

    void screenshot(ScreenshotDone done) override {
        screenshotsAt.push_back(clock_->now());
        answer([this, done = std::move(done)] {
            if (screenshotError) return done(std::nullopt, screenshotError);
            done(AgentScreenshot{png, space}, nullptr);
        });
    }

private:
    void answer(std::function<void()> work) {
        if (deferred)
            pending.push_back(std::move(work));
        else
            work();
    }
    std::shared_ptr<ManualClock> clock_;
};

struct ToolCallRecord {
    std::optional<AgentAction> action;
    std::string tool;
    std::optional<std::string> error;
};

// Drives the server through its line interface, as the agent service does.
class Conversation : public ::testing::Test {
protected:
    Conversation() {
        server.setOnToolCall([this](const std::optional<AgentAction>& action, const std::string& tool,
                                    const std::optional<std::string>& error) {
            calls.push_back({action, tool, error});
        });
    }

    // Sends one line; the reply line (without its line feed), or nothing when the server stays silent. The
    // reply must have come by the time `send` returns (the toolbox answers at once).
    std::optional<std::string> send(const std::string& line) {
        auto reply = sendPending(line);
        EXPECT_TRUE(reply->has_value()) << "no answer yet to " << line;
        return reply->value_or(std::nullopt);
    }

    using Slot = std::shared_ptr<std::optional<std::optional<std::string>>>;
    Slot sendPending(const std::string& line) {
        auto slot = std::make_shared<std::optional<std::optional<std::string>>>();
        server.handleLine(bytesOf(line), [slot](std::optional<Bytes> reply) {
            EXPECT_FALSE(slot->has_value()) << "second reply";
            if (!reply) {
                *slot = std::optional<std::string>();
                return;
            }
            std::string text = textOf(*reply);
            EXPECT_EQ(text.back(), '\n');
            EXPECT_EQ(text.find('\n'), text.size() - 1) << "a reply is one line";
            text.pop_back();
            *slot = std::optional<std::string>(text);
        });
        return slot;
    }

    JSONValue sendParsed(const std::string& line) {
        const auto reply = send(line);
        if (!reply) throw std::runtime_error("no reply to " + line);
        return JSONValue::parse(*reply);
    }

    JSONValue callTool(const std::string& tool, const std::string& arguments) {
        return sendParsed(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" + tool +
                          R"(","arguments":)" + arguments + "}}");
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeToolbox> toolbox = std::make_shared<FakeToolbox>(clock);
    MCPServer server{toolbox, "1.2.3", MCPServer::settleDelay, clock};
    std::vector<ToolCallRecord> calls;
};

std::string toolResultLine(int id, const std::string& content, bool isError) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":)" + content +
           R"(,"isError":)" + (isError ? "true" : "false") + "}}";
}

std::string textContent(const std::string& text) { return R"([{"text":")" + text + R"(","type":"text"}])"; }

TEST_F(Conversation, PingEchoesTheIdExactly) {
    for (const std::string id : {"1", "\"a\"", "null", "1.5", "-3", "[1,{\"x\":2}]", "{\"k\":true}"}) {
        EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"),
                  R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
    }
}

TEST_F(Conversation, InitializeNegotiatesTheVersion) {
    struct Case {
        std::string params;
        std::string version;
    };
    std::vector<Case> cases;
    for (std::string_view version : MCPServer::protocolVersions)
        cases.push_back({R"({"protocolVersion":")" + std::string(version) + R"("})", std::string(version)});
    cases.push_back({R"({"protocolVersion":"2024-10-07"})", "2025-11-25"});
    cases.push_back({R"({"protocolVersion":20250618})", "2025-11-25"});
    cases.push_back({R"({"protocolVersion":"2025-06-18 "})", "2025-11-25"});
    cases.push_back({R"({})", "2025-11-25"});
    cases.push_back({R"([])", "2025-11-25"});
    for (const auto& [params, version] : cases) {
        const auto reply = sendParsed(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}");
        EXPECT_EQ((*reply["result"])["protocolVersion"], JSONValue(version)) << params;
    }
    EXPECT_EQ(MCPServer::protocolVersions.size(), 4u);
}

TEST_F(Conversation, InitializeAnswersWithCapabilitiesServerInfoAndInstructions) {
    EXPECT_EQ(
        send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
             R"("capabilities":{},"clientInfo":{"name":"claude-code","version":"2.0"}}})"),
        R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Controls this Mac's )"
        R"(screen, mouse and keyboard. Screenshots are 1356x848; every coordinate is in screenshot pixels. Take a )"
        R"(screenshot before clicking, and again after anything that changes the screen. To press buttons, choose )"
        R"(menu items or fill fields, prefer ui_tree or find_element and then press_element or set_element_value: )"
        R"(they work by element, not by position. Use open_app and focus_app to switch apps rather than clicking )"
        R"(the Dock.","protocolVersion":"2024-11-05","serverInfo":{"name":"quillmoor","version":"1.2.3"}}})");
    EXPECT_EQ(server.clientName(), "claude-code");

    // The screen changed size: the next handshake states the new grid.
    toolbox->space = ScreenSpace{1280, 800};
    const auto reply = sendParsed(R"({"jsonrpc":"2.0","id":2,"method":"initialize"})");
    EXPECT_NE((*reply["result"])["instructions"]->string()->find("Screenshots are 1280x800;"), std::string::npos);
    EXPECT_EQ(server.clientName(), std::nullopt) << "a handshake without a client name clears it";

    send(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"clientInfo":{"name":7}}})");
    EXPECT_EQ(server.clientName(), std::nullopt);
}

TEST_F(Conversation, MessagesWithoutAnIdAndNonObjectsGetNoReply) {
    for (const std::string line : {
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
             R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
             R"({"method":"tools/call","params":{"name":"click","arguments":{"x":1,"y":2}}})",
             R"({"method":"tools/call","params":{"name":"nope"}})",
             R"({"jsonrpc":"2.0","method":"ping"})",
             R"({"jsonrpc":"2.0"})",
             R"({"method":7})",
             "{}",
             // Batches are not answered: each element would need its own reply, and none is given.
             R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/list"}])",
             R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"screenshot"}}])",
             "[]",
             R"("ping")",
             "42",
             "null",
             "true",
         }) {
        EXPECT_EQ(send(line), std::nullopt) << line;
    }
    EXPECT_TRUE(toolbox->performed.empty());
    EXPECT_TRUE(toolbox->screenshotsAt.empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(Conversation, MalformedRequestsAndUnknownMethodsGetJsonRpcErrors) {
    struct Case {
        std::string line;
        std::string reply;
    };
    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    for (const auto& [line, reply] : std::vector<Case>{
             {R"({"id":7})", R"({"error":{"code":-32600,"message":"Invalid request"},"id":7,"jsonrpc":"2.0"})"},
             {R"({"id":null,"method":["ping"]})",
              R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
             {R"({"jsonrpc":"2.0","id":"r","method":"resources/list"})",
              R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":"r","jsonrpc":"2.0"})"},
             {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})",
              R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":4,"jsonrpc":"2.0"})"},
             {R"({"jsonrpc":"2.0","id":4,"method":""})",
              R"({"error":{"code":-32601,"message":"Method not found: "},"id":4,"jsonrpc":"2.0"})"},
             {"{", parseError},
             {"not json", parseError},
             {R"({"id":1,"method":"ping"} {"id":2})", parseError},
             {"{\"id\":1,\"method\":\"p\xFFing\"}", parseError},
             {R"({"id":1e999,"method":"ping"})", parseError},
             {std::string(100'000, '[') , parseError},
         }) {
        EXPECT_EQ(send(line), reply) << line.substr(0, 80);
    }
}

TEST_F(Conversation, ToolsListGivesTheSixteenDefinitions) {
    const auto reply = sendParsed(R"({"jsonrpc":"2.0","id":"l","method":"tools/list","params":{}})");
    EXPECT_EQ(reply["id"], JSONValue("l"));
    const auto tools = (*reply["result"])["tools"]->array();
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 16u);
    for (std::size_t i = 0; i < tools->size(); ++i) {
        EXPECT_EQ((*tools)[i], AgentTools::definitions()[i]);
        EXPECT_EQ((*tools)[i]["name"]->string(), AgentTools::names()[i]);
    }
}

TEST_F(Conversation, ASuccessfulActionSaysDoneOrTheToolboxText) {
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"click","arguments":{"x":10,"y":20}}})"),
              toolResultLine(9, textContent("done"), false));
    ASSERT_EQ(toolbox->performed.size(), 1u);
    EXPECT_EQ(toolbox->performed[0], AgentAction(AgentAction::Click{10, 20, InputEvent::Button::left, 1, {}}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, toolbox->performed[0]);
    EXPECT_EQ(calls[0].tool, "click");
    EXPECT_EQ(calls[0].error, std::nullopt);

    toolbox->performText = "Finder\nMail";
    EXPECT_EQ(callTool("list_apps", "{}").text(), toolResultLine(9, textContent("Finder\\nMail"), false));
    EXPECT_TRUE(toolbox->screenshotsAt.empty());
}

TEST_F(Conversation, FailuresAreToolResultsMarkedAsErrors) {
    struct Case {
        std::string request;
        std::exception_ptr performError;
        std::string text;
        bool hasAction;
    };
    const std::string call = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":)";
    for (const auto& c : std::vector<Case>{
             {call + R"({"name":"nope"}})", nullptr, "unknown tool \\\"nope\\\"", false},
             {call + R"({"name":"Screenshot"}})", nullptr, "unknown tool \\\"Screenshot\\\"", false},
             {call + R"({"name":7}})", nullptr, "unknown tool \\\"\\\"", false},
             {R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})", nullptr, "unknown tool \\\"\\\"", false},
             {call + R"({"name":"click","arguments":{"y":1}}})", nullptr, "x must be a number", false},
             {call + R"({"name":"click","arguments":"x=1"}})", nullptr, "x must be a number", false},
             {call + R"({"name":"click","arguments":{"x":2000.5,"y":1}}})",
              std::make_exception_ptr(AgentToolError::offScreen(2000.5, 1, ScreenSpace{1356, 848})),
              "(2000.5, 1) is outside the 1356x848 screenshot.", true},
             {call + R"({"name":"type_text","arguments":{"text":"x"}}})",
              std::make_exception_ptr(std::runtime_error("the keyboard is gone")), "the keyboard is gone", true},
             {call + R"({"name":"open_app","arguments":{"app":"Safar"}}})",
              std::make_exception_ptr(AgentToolError::noSuchApp("Safar", {"Finder"})),
              R"(No running app matches \"Safar\". Running: Finder)", true},
         }) {
        SCOPED_TRACE(c.request);
        calls.clear();
        toolbox->performError = c.performError;
        EXPECT_EQ(send(c.request), toolResultLine(9, textContent(c.text), true));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].action.has_value(), c.hasAction);
        EXPECT_TRUE(calls[0].error.has_value());
    }
}

TEST_F(Conversation, TheScreenshotToolAnswersWithAPngImage) {
    EXPECT_EQ(callTool("screenshot", "{}").text(),
              toolResultLine(9, R"([{"data":")" + Base64::encode(toolbox->png) + R"(","mimeType":"image/png","type":"image"}])", false));
    EXPECT_TRUE(toolbox->performed.empty()) << "a screenshot is taken, not performed";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, AgentAction(AgentAction::Screenshot{}));

    toolbox->screenshotError = std::make_exception_ptr(AgentToolError::noScreenRecording());
    EXPECT_EQ(callTool("screenshot", "{}").text(),
              toolResultLine(9, textContent("Vantory Server does not have Screen Recording permission on this Mac."), true));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].action, AgentAction(AgentAction::Screenshot{}));
    EXPECT_EQ(calls[1].error, "Vantory Server does not have Screen Recording permission on this Mac.");
}

TEST_F(Conversation, AScreenshotAfterTheActionWaitsForTheScreenToSettle) {
    toolbox->performText = "clicked";
    auto reply = sendPending(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"click",)"
                             R"("arguments":{"x":1,"y":2,"screenshot_after":true}}})");
    EXPECT_FALSE(reply->has_value());
    EXPECT_TRUE(toolbox->screenshotsAt.empty());
    clock->advance(299ms);
    EXPECT_TRUE(toolbox->screenshotsAt.empty());
    EXPECT_TRUE(calls.empty());
    clock->advance(1ms);
    ASSERT_TRUE(reply->has_value());
    ASSERT_EQ(toolbox->screenshotsAt.size(), 1u);
    EXPECT_GE(toolbox->screenshotsAt[0] - toolbox->performedAt[0], MCPServer::settleDelay);
    EXPECT_EQ(**reply, toolResultLine(5, R"([{"text":"clicked","type":"text"},{"data":")" + Base64::encode(toolbox->png) +
                                             R"(","mimeType":"image/png","type":"image"}])", false));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].error, std::nullopt);

    // When that screenshot fails, only the failure is sent.
    toolbox->screenshotError = std::make_exception_ptr(AgentToolError::captureFailed("display gone"));
    reply = sendPending(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"click",)"
                        R"("arguments":{"x":1,"y":2,"screenshot_after":true}}})");
    clock->advance(300ms);
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ(**reply, toolResultLine(6, textContent("The screenshot failed: display gone"), true));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].error, "The screenshot failed: display gone");
    EXPECT_TRUE(calls[1].action.has_value());

    // Tools that do not offer it ignore the flag.
    toolbox->screenshotError = nullptr;
    EXPECT_EQ(callTool("get_clipboard", R"({"screenshot_after":true})").text(),
              toolResultLine(9, textContent("clicked"), false));
}

TEST_F(Conversation, AFailedActionTakesNoScreenshotAfter) {
    toolbox->performError = std::make_exception_ptr(AgentToolError::paused("a person is using this Mac"));
    EXPECT_EQ(callTool("move_pointer", R"({"x":1,"y":2,"screenshot_after":true})").text(),
              toolResultLine(9, textContent("a person is using this Mac"), true));
    EXPECT_EQ(clock->pendingTimers(), 0u);
    EXPECT_TRUE(toolbox->screenshotsAt.empty());
}

TEST_F(Conversation, RepliesMayComeFromTheToolboxThread) {
    toolbox->deferred = true;
    auto reply = sendPending(R"({"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"key","arguments":{"keys":"cmd+c"}}})");
    EXPECT_FALSE(reply->has_value());
    ASSERT_EQ(toolbox->pending.size(), 1u);
    std::thread worker([work = std::move(toolbox->pending[0])] { work(); });
    toolbox->pending.clear();
    worker.join();
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ(**reply, R"({"id":"t","jsonrpc":"2.0","result":{"content":[{"text":"done","type":"text"}],"isError":false}})");
    EXPECT_EQ(calls.size(), 1u);
}

std::string typeTextCall(const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"type_text","arguments":{"text":"abcdefghij"}}})";
}

std::string cancellation(const std::string& requestId) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + requestId +
           R"(,"reason":"timed out"}})";
}

TEST(CancelledRequest, IsReadOnlyFromACancellationNotification) {
    const struct {
        std::string line;
        std::optional<JSONValue> requestId;
    } cases[] = {
        {cancellation("5"), JSONValue(5)},
        {cancellation(R"("req-1")"), JSONValue("req-1")},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", std::nullopt},
        // A request of that name is no notification, and another notification is not one.
        {R"({"jsonrpc":"2.0","id":1,"method":"notifications/cancelled","params":{"requestId":5}})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"requestId":5}})", std::nullopt},
        // The words in a text the agent types.
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"type_text","arguments":{"text":"notifications/cancelled"}}})",
         std::nullopt},
        {R"({"method":"notifications/cancelled","params":{"requestId":5)", std::nullopt},
        {"notifications/cancelled", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MCPServer::cancelledRequest(bytesOf(c.line)), c.requestId) << c.line;
}

// The agent gives up on a call while it runs: the call's work is told to stop, nothing is answered for it, and
// the log hears where it stopped. Cancelling another request touches nothing.
TEST_F(Conversation, ACancelledCallStopsAndIsAnsweredWithNothing) {
    toolbox->deferred = true;
    const struct {
        std::exception_ptr outcome;
        std::optional<std::string> logged;
    } cases[] = {
        {std::make_exception_ptr(AgentToolError::typingStopped(2, 10)),
         "the agent cancelled the call, so typing stopped at character 3 of 10; the 2 before it were typed."},
        // It ended before it noticed: done, but the agent has stopped waiting for the answer.
        {nullptr, std::nullopt},
        // It failed on its own meanwhile: the failure is what the log hears.
        {std::make_exception_ptr(AgentToolError::typingFailed("\u2603", 1, 10)),
         "Could not type \"\u2603\" (U+2603), character 2 of 10, so typing stopped there; the 1 before it was typed."},
    };
    for (const auto& c : cases) {
        toolbox->stops.clear();
        calls.clear();
        auto reply = sendPending(typeTextCall("5"));
        ASSERT_EQ(toolbox->stops.size(), 1u);
        server.cancel(JSONValue(4));
        server.cancel(JSONValue("5"));
        EXPECT_FALSE(toolbox->stops[0].stop_requested());
        server.cancel(*MCPServer::cancelledRequest(bytesOf(cancellation("5"))));
        EXPECT_TRUE(toolbox->stops[0].stop_requested());
        EXPECT_FALSE(reply->has_value()) << "answered before the work ended";

        toolbox->performError = c.outcome;
        toolbox->pending[0]();
        toolbox->pending.clear();
        ASSERT_TRUE(reply->has_value());
        EXPECT_EQ(**reply, std::nullopt) << "a cancelled call was answered";
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].error, c.logged);
        // The session goes on.
        EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"), R"({"id":6,"jsonrpc":"2.0","result":{}})");
    }
}

// A cancellation that arrives before its request has begun (it overtook it on the way in) keeps it from
// beginning; the next request runs.
TEST_F(Conversation, ACancellationThatOvertakesItsRequestKeepsItFromBeginning) {
    server.cancel(JSONValue(7));
    EXPECT_EQ(send(typeTextCall("7")), std::nullopt);
    EXPECT_TRUE(toolbox->performed.empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].error, "the agent cancelled the call, so it did not begin.");
    EXPECT_EQ(send(typeTextCall("8")), toolResultLine(8, textContent("done"), false));
    EXPECT_EQ(toolbox->performed.size(), 1u);
}

// Once the agent has gone, its call in progress stops and no call it left waiting begins.
TEST_F(Conversation, WhenTheAgentGoesItsCallStopsAndNoLaterCallBegins) {
    toolbox->deferred = true;
    auto reply = sendPending(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"drag","arguments":{"from_x":1,"from_y":1,"to_x":90,"to_y":90,"screenshot_after":true}}})");
    ASSERT_EQ(toolbox->stops.size(), 1u);
    server.endCalls();
    EXPECT_TRUE(toolbox->stops[0].stop_requested());
    toolbox->performError = std::make_exception_ptr(AgentToolError::stopped(true));
    toolbox->pending[0]();
    toolbox->pending.clear();
    EXPECT_EQ(**reply, std::nullopt);
    EXPECT_TRUE(toolbox->screenshotsAt.empty()) << "the screenshot after was still taken";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].error, "the agent disconnected, so it stopped part-way.");

    toolbox->deferred = false;
    EXPECT_EQ(send(typeTextCall("2")), std::nullopt);
    EXPECT_EQ(toolbox->performed.size(), 1u);
    EXPECT_EQ(calls.back().error, "the agent disconnected, so it did not begin.");
}

TEST_F(Conversation, ParseErrorReplyIsOneFixedLine) {
    EXPECT_EQ(textOf(MCPServer::parseErrorReply().line()),
              "{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");
}

} // namespace
} // namespace quillmoor
