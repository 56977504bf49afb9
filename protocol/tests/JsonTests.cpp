#include "protocol/wire/Base64.hpp"
#include "protocol/wire/Json.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(Base64Test, EncodesWithPaddingAndDecodesStrictly) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    for (const auto& [bytes, text] : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                                      Case{"foob", "Zm9vYg=="}, Case{"\xff\xfe", "//4="}}) {
        EXPECT_EQ(Base64::encode(bytesOf(bytes)), text);
        EXPECT_EQ(Base64::decode(text), bytesOf(bytes));
    }
    for (std::string bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zg==Zg==", "=Zg="})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}

TEST(JsonCodecTest, WritesOneLineInDeclarationOrder) {
    Json json = Json::object();
    json["zeta"] = 1;
    json["alpha"] = "a b";
    EXPECT_EQ(JsonCodec::encodeText(json), R"({"zeta":1,"alpha":"a b"})");
}

TEST(JsonCodecTest, InvalidUtf8IsReplacedNotThrown) {
    Json json = Json::object();
    json["name"] = std::string("caf\xe9");
    EXPECT_EQ(JsonCodec::encodeText(json), "{\"name\":\"caf\xef\xbf\xbd\"}");
}

TEST(JsonCodecTest, ParseObjectRefusesOtherValues) {
    for (std::string text : {"", "[]", "3", "{", "{\"a\":1}x", "\"s\""})
        EXPECT_THROW(JsonCodec::parseObject(std::string_view(text)), JsonDecodeError) << text;
}

TEST(JsonCodecTest, IntegersMustBeWholeAndInRange) {
    struct Case {
        const char* text;
        bool u32;
        bool i64;
    };
    for (auto [text, u32, i64] : {
             Case{"0", true, true},
             Case{"4294967295", true, true},
             Case{"4294967296", false, true},
             Case{"-1", false, true},
             Case{"5.0", true, true},
             Case{"5.5", false, false},
             Case{"9223372036854775807", true && false, true},
             Case{"9223372036854775808", false, false},
             Case{"-9223372036854775808", false, true},
             Case{"1e300", false, false},
         }) {
        Json value = Json::parse(text);
        EXPECT_EQ(JsonCodec::integer<std::uint32_t>(value).has_value(), u32) << text;
        EXPECT_EQ(JsonCodec::integer<std::int64_t>(value).has_value(), i64) << text;
    }
    EXPECT_EQ(JsonCodec::integer<std::uint64_t>(Json::parse("18446744073709551615")), UINT64_MAX);
}

TEST(JsonReaderTest, RequiredOptionalAndTypes) {
    Json json = JsonCodec::parseObject(std::string_view(
        R"({"s":"x","n":null,"b":true,"d":12.5,"data":"AQID","i":7,"wrong":"7","extra":{}})"));
    JsonReader reader(json);
    EXPECT_EQ(reader.string("s"), "x");
    EXPECT_FALSE(reader.optionalString("n")) << "null means absent";
    EXPECT_FALSE(reader.optionalString("missing"));
    EXPECT_TRUE(reader.boolean("b"));
    EXPECT_EQ(reader.date("d").secondsSinceReference, 12.5);
    EXPECT_EQ(reader.bytes("data"), (Bytes{1, 2, 3}));
    EXPECT_EQ(reader.integer<std::uint32_t>("i"), 7u);
    EXPECT_THROW(reader.string("missing"), JsonDecodeError);
    EXPECT_THROW(reader.string("n"), JsonDecodeError) << "a required value may not be null";
    EXPECT_THROW(reader.integer<std::int64_t>("wrong"), JsonDecodeError);
    EXPECT_THROW(reader.boolean("s"), JsonDecodeError);
    EXPECT_THROW(reader.bytes("s"), JsonDecodeError);
}

TEST(JsonReaderTest, CaseObjectsCountOnlyRecognisedKeys) {
    struct Case {
        const char* text;
        const char* result; // case name, or the error text
    };
    const char* invalid = "Invalid number of keys found, expected one.";
    for (auto [text, result] : {
             Case{R"({"list":{}})", "list"},
             Case{R"({"other":1,"stat":{"path":"/"}})", "stat"},
             Case{R"({"list":{},"stat":{}})", invalid},
             Case{R"({"other":{}})", invalid},
             Case{R"({})", invalid},
             Case{R"({"list":null})", "Expected to decode an object for key \"list\" but found null instead."},
             Case{R"({"list":true})", "Expected to decode an object for key \"list\" but found a boolean instead."},
         }) {
        Json json = JsonCodec::parseObject(std::string_view(text));
        try {
            auto [name, values] = JsonReader::caseOf(json, {"list", "stat"});
            EXPECT_EQ(name, result) << text;
            EXPECT_TRUE(values.is_object());
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(std::string(error.what()), result) << text;
        }
    }
}

TEST(DateTest, ReferenceDateIs2001) {
    EXPECT_EQ(Date::fromUnixSeconds(978'307'200.0).secondsSinceReference, 0.0);
    EXPECT_EQ(Date{10}.unixSeconds(), 978'307'210.0);
}

} // namespace
} // namespace quillmoor
