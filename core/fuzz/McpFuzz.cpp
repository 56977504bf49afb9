// Feeds arbitrary lines to one MCP server, as an agent could send them after its hello. Every line must get
// at most one reply, every reply must be one line of JSON, and nothing may crash, hang or leak, whatever the
// lines hold. The toolbox answers at once, and fails every other call, so tool calls run to their end.

#include "core/agents/AgentToolError.hpp"
#include "core/agents/JSONValue.hpp"
#include "core/agents/MCPServer.hpp"
#include "platform/runtime/ManualClock.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace quillmoor;

class AnsweringToolbox final : public AgentToolbox {
public:
    ScreenSpace screenSpace() override { return ScreenSpace{1356, 848}; }

    void perform(const AgentAction& action, std::stop_token, PerformDone done) override {
        (void)action.summary(true);
        (void)action.summary(false);
        if (++calls_ % 2 == 0) return done(std::nullopt, std::make_exception_ptr(AgentToolError::locked()));
        done(action.summary(true), nullptr);
    }

    void screenshot(ScreenshotDone done) override {
        if (++calls_ % 3 == 0) return done(std::nullopt, std::make_exception_ptr(AgentToolError::captureFailed("x")));
        done(AgentScreenshot{Bytes{0x89, 'P', 'N', 'G'}, screenSpace()}, nullptr);
    }

private:
    unsigned calls_ = 0;
};

void checkReply(const std::optional<Bytes>& reply) {
    if (!reply) return;
    if (reply->empty() || reply->back() != '\n') std::abort();
    const ByteView body(reply->data(), reply->size() - 1);
    for (std::uint8_t byte : body)
        if (byte == '\n') std::abort();
    const JSONValue parsed = JSONValue::parse(body);
    if (parsed.kind() != JSONValue::Kind::object || parsed["jsonrpc"] != JSONValue("2.0")) std::abort();
}

} // namespace

// A parsed line written back and parsed again is the same value: the writer loses and invents nothing.
void checkRoundTrip(ByteView line) {
    std::optional<JSONValue> value;
    try {
        value = JSONValue::parse(line);
    } catch (const JSONValue::ParseError&) {
        return;
    }
    if (JSONValue::parse(value->text()) != *value) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto clock = std::make_shared<ManualClock>();
    MCPServer server(std::make_shared<AnsweringToolbox>(), "fuzz", MCPServer::settleDelay, clock);
    server.setOnToolCall(
        [](const std::optional<AgentAction>&, const std::string&, const std::optional<std::string>&) {});
    std::size_t start = 0;
    while (start <= size) {
        std::size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        checkRoundTrip(ByteView(data + start, end - start));
        int replies = 0;
        server.handleLine(ByteView(data + start, end - start), [&replies](std::optional<Bytes> reply) {
            ++replies;
            checkReply(reply);
        });
        clock->advance(MCPServer::settleDelay);
        if (replies != 1) std::abort();
        start = end + 1;
    }
    return 0;
}
