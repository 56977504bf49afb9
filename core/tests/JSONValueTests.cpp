#include "core/agents/JSONValue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quillmoor {
namespace {

std::string lineOf(const JSONValue& value) { return textOf(value.line()); }

TEST(JSONValueTest, WritesNumbersAsIntegersOnlyBelowTheLimit) {
    struct Case {
        double number;
        std::string line;
    };
    for (const auto& [number, line] : {
             Case{3, "3\n"},
             Case{2.5, "2.5\n"},
             Case{-0.0, "0\n"},
             Case{-7, "-7\n"},
             Case{999'999'999'999'999.0, "999999999999999\n"},
             Case{1e15, "1e+15\n"},
             Case{-1e15, "-1e+15\n"},
             Case{0.1, "0.1\n"},
             Case{1e300, "1e+300\n"},
         }) {
        EXPECT_EQ(lineOf(number), line) << number;
    }
}

TEST(JSONValueTest, ALineWithANonFiniteNumberAnywhereIsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const JSONValue& value : {JSONValue(nan), JSONValue(inf), JSONValue::array({1, JSONValue(-inf)}),
                                   JSONValue::object({{"a", JSONValue::object({{"b", nan}})}})})
        EXPECT_EQ(lineOf(value), "null\n");
}

TEST(JSONValueTest, ObjectsAreWrittenWithSortedKeysOnOneLine) {
    const auto value = JSONValue::object({{"b", "x/y"}, {"a", JSONValue::array({true, nullptr, "é"})}, {"B", 1}});
    EXPECT_EQ(lineOf(value), "{\"B\":1,\"a\":[true,null,\"\xC3\xA9\"],\"b\":\"x/y\"}\n");
}

TEST(JSONValueTest, TextThatIsNotUtf8IsReplacedRatherThanThrown) {
    EXPECT_EQ(lineOf(JSONValue(std::string("caf\xE9"))), "\"caf\xEF\xBF\xBD\"\n");
}

// The line writer copies plain runs of text at once; it must write every string exactly as the JSON library's
// own (replacing) writer does.
TEST(JSONValueTest, StringsAreWrittenAsTheJsonLibraryWritesThem) {
    std::vector<std::string> texts{"", "plain", "quote\"back\\slash/", "\x7F", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                   "\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80", "ok\xE2\x82", "\xF4\x90\x80\x80",
                                   "\xE0\x80\x80", "\xF0\x80\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "a\xFF" "b\xC3\xA9"};
    for (int c = 0; c < 0x20; ++c) texts.push_back("x" + std::string(1, static_cast<char>(c)) + "y");
    for (const std::string& text : texts) {
        const nlohmann::json library(text);
        EXPECT_EQ(JSONValue(text).text(), library.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            << text;
        EXPECT_EQ(JSONValue::object({{text, 1}}).text(),
                  nlohmann::json::object({{text, 1}}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

TEST(JSONValueTest, ParseGivesTheCases) {
    EXPECT_EQ(JSONValue::parse("1").kind(), JSONValue::Kind::number);
    EXPECT_EQ(JSONValue::parse("true").kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(JSONValue::parse("false").boolean(), false);
    EXPECT_EQ(JSONValue::parse("null").kind(), JSONValue::Kind::null);
    EXPECT_EQ(JSONValue::parse(R"([1,"s"])"), JSONValue::array({1, "s"}));
    EXPECT_EQ(JSONValue::parse("1.0"), JSONValue(1));
    EXPECT_EQ(JSONValue::parse("2.5e0").number(), 2.5);
    EXPECT_EQ(JSONValue::parse(R"({"a":{"b":[]}})"), JSONValue::object({{"a", JSONValue::object({{"b", JSONValue::array({})}})}}));
}

TEST(JSONValueTest, LargeIntegersBecomeDoubles) {
    // 2^53 + 1 cannot be held exactly in a double.
    EXPECT_EQ(JSONValue::parse("9007199254740993").number(), 9007199254740992.0);
    EXPECT_EQ(lineOf(JSONValue::parse("18446744073709551615")), "1.8446744073709552e+19\n");
    EXPECT_EQ(lineOf(JSONValue::parse("123456789012345")), "123456789012345\n");
}

TEST(JSONValueTest, ParseRefusesWhatIsNotOneDocument) {
    for (std::string text : {"{", "", "[1,]", "{\"a\" 1}", "1 2", "nul", "\"caf\xE9\"", "1e400", "-1e400"})
        EXPECT_THROW(JSONValue::parse(text), JSONValue::ParseError) << text;
}

TEST(JSONValueTest, NestingIsBoundedButBracketsInStringsDoNotCount) {
    const int limit = JSONValue::maxDepth;
    EXPECT_NO_THROW(JSONValue::parse(std::string(limit, '[') + std::string(limit, ']')));
    EXPECT_THROW(JSONValue::parse(std::string(limit + 1, '[') + std::string(limit + 1, ']')), JSONValue::ParseError);
    // A line can be 16 MiB: millions of brackets must fail cleanly, not exhaust the stack.
    EXPECT_THROW(JSONValue::parse(std::string(4'000'000, '[')), JSONValue::ParseError);
    const std::string brackets(limit + 10, '[');
    EXPECT_EQ(JSONValue::parse("[\"" + brackets + "\\\"\"]"), JSONValue::array({brackets + "\""}));
}

TEST(JSONValueTest, ReadersAnswerOnlyForTheirCase) {
    const auto object = JSONValue::object({{"n", 2}, {"s", "t"}});
    EXPECT_EQ(object["n"], JSONValue(2));
    EXPECT_FALSE(object["missing"]);
    EXPECT_FALSE(JSONValue::array({1})["n"]);
    EXPECT_FALSE(JSONValue("s")["n"]);
    EXPECT_FALSE(JSONValue("2").number());
    EXPECT_FALSE(JSONValue(2).string());
    EXPECT_FALSE(JSONValue(true).number());
    EXPECT_FALSE(object.array());
    EXPECT_EQ(object.memberCount(), 2u);
    EXPECT_EQ(JSONValue::array({1, 2}).memberCount(), 0u);
    EXPECT_EQ(JSONValue::array({1, "x"}).array()->at(1).string(), "x");
}

TEST(JSONValueTest, MembersOutliveTheirDocument) {
    std::optional<JSONValue> member;
    {
        const auto document = JSONValue::parse(R"({"params":{"name":"click"}})");
        member = (*document["params"])["name"];
    }
    EXPECT_EQ(member->string(), "click");
}

// Building moves a child's tree only when nothing else holds it; values still in use keep their contents.
TEST(JSONValueTest, BuildingNeverEmptiesAValueThatIsStillHeld) {
    const JSONValue inner = JSONValue::array({1, "two"});
    const auto document = JSONValue::parse(R"({"a":[3],"b":"x"})");
    const JSONValue member = *document["a"];
    const auto outer = JSONValue::object({{"inner", inner}, {"member", member}, {"direct", *document["b"]}});
    const auto moved = JSONValue::array(std::vector<JSONValue>{inner, member, *document["b"]});
    EXPECT_EQ(inner, JSONValue::array({1, "two"}));
    EXPECT_EQ(member, JSONValue::array({3}));
    EXPECT_EQ(document.text(), R"({"a":[3],"b":"x"})");
    EXPECT_EQ(outer.text(), R"({"direct":"x","inner":[1,"two"],"member":[3]})");
    EXPECT_EQ(moved.text(), R"([[1,"two"],[3],"x"])");
}

TEST(JSONValueTest, EqualityComparesNumbersAsDoubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(JSONValue(1), JSONValue(1.0));
    EXPECT_EQ(JSONValue(-0.0), JSONValue(0));
    EXPECT_NE(JSONValue(nan), JSONValue(nan));
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue("1"), JSONValue(1));
    EXPECT_NE(JSONValue::array({1, 2}), JSONValue::array({2, 1}));
    EXPECT_EQ(JSONValue::object({{"a", 1}, {"b", 2}}), JSONValue::object({{"b", 2}, {"a", 1}}));
    EXPECT_NE(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 2}}));
    EXPECT_EQ(JSONValue(), JSONValue::parse("null"));
}

TEST(JSONValueTest, DescriptionNamesTheCase) {
    struct Case {
        JSONValue value;
        std::string description;
    };
    for (const auto& [value, description] : {
             Case{"Hyper", "string(\"Hyper\")"},
             Case{2, "number(2.0)"},
             Case{2.5, "number(2.5)"},
             Case{true, "bool(true)"},
             Case{nullptr, "null"},
             Case{JSONValue::array({1}), "array([1])"},
             Case{JSONValue::object({{"k", "v"}}), "object({\"k\":\"v\"})"},
         }) {
        EXPECT_EQ(value.description(), description);
    }
}

TEST(JSONValueDeathTest, ARepeatedKeyInAnObjectLiteralStopsTheProgram) {
    EXPECT_DEATH(JSONValue::object({{"a", 1}, {"a", 2}}), "\"a\" is given twice");
}

} // namespace
} // namespace quillmoor
