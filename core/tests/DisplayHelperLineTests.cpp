#include "core/display/DisplayHelperHandshake.hpp"
#include "core/display/DisplayHelperOptions.hpp"
#include "protocol/wire/Json.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(DisplayHelperOptions, TakeTheFirstValidValueAfterEachOptionElseTheDefault) {
    struct Case {
        std::vector<std::string> arguments;
        std::int64_t width, height, scale, refresh;
        std::string name;
        bool verbose, help;
    };
    const Case cases[] = {
        {{}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--point-width", "1280", "--point-height", "800", "--scale", "1", "--refresh", "120"}, 1280, 800, 1, 120,
         "Vantory Display", false, false},
        {{"--refresh", "30", "--scale", "3", "--point-height", "+700", "--point-width", "-5"}, -5, 700, 3, 30,
         "Vantory Display", false, false},
        {{"--scale", "two"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--scale"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--scale", "2.5"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--scale", "+"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--scale", "+-3"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--scale", " 3"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--scale", "99999999999999999999"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--scale", "-9223372036854775808"}, 1180, 820, INT64_MIN, 60, "Vantory Display", false, false},
        {{"--scale", "3", "--scale", "1"}, 1180, 820, 3, 60, "Vantory Display", false, false},
        {{"--scale", "x", "--scale", "1"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--Scale", "3", "stray"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--name", "--verbose"}, 1180, 820, 2, 60, "--verbose", true, false},
        {{"--name"}, 1180, 820, 2, 60, "Vantory Display", false, false},
        {{"--point-width", "800", "--help"}, 800, 820, 2, 60, "Vantory Display", false, true},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& argument : c.arguments) joined += argument + " ";
        SCOPED_TRACE(joined);
        const auto options = DisplayHelperOptions::parse(c.arguments);
        EXPECT_EQ(options.pointWidth, c.width);
        EXPECT_EQ(options.pointHeight, c.height);
        EXPECT_EQ(options.scale, c.scale);
        EXPECT_EQ(options.refresh, c.refresh);
        EXPECT_EQ(options.name, c.name);
        EXPECT_EQ(options.verbose, c.verbose);
        EXPECT_EQ(options.help, c.help);
    }
}

TEST(DisplayHelperOptions, VerboseLineShowsTheFramebufferExactlyEvenWhenItOverflows) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "quillmoor-displayd: 1180x820 @2x -> framebuffer 2360x1640, hiDPI=true\n"},
        {{"--scale", "1", "--point-width", "1280", "--point-height", "800"},
         "quillmoor-displayd: 1280x800 @1x -> framebuffer 1280x800, hiDPI=false\n"},
        {{"--scale", "-2", "--point-width", "9223372036854775807"},
         "quillmoor-displayd: 9223372036854775807x820 @-2x -> framebuffer -18446744073709551614x-1640, hiDPI=false\n"},
    };
    for (const auto& [arguments, line] : cases) EXPECT_EQ(DisplayHelperOptions::parse(arguments).verboseLine(), line);
    EXPECT_EQ(DisplayHelperOptions::usage(),
              "usage: quillmoor-displayd --point-width N --point-height N [--scale N] [--refresh N] [--name S]\n\n"
              "Prints one JSON line when the display is ready, then holds it until killed.\n");
}

TEST(DisplayHelperHandshake, EncodesTheHelpersLinesCompactlyInFieldOrder) {
    DisplayHelperHandshake ready{true, 1234, 2, 1180, 820, std::nullopt};
    EXPECT_EQ(ready.encoded(), R"({"ok":true,"displayID":1234,"grantedScale":2,"pointWidth":1180,"pointHeight":820})");
    EXPECT_EQ(DisplayHelperHandshake::failure("virtual display unavailable on this X server").encoded(),
              R"({"ok":false,"displayID":0,"grantedScale":1,"pointWidth":0,"pointHeight":0,)"
              R"("error":"virtual display unavailable on this X server"})");
    EXPECT_EQ(DisplayHelperHandshake::decode(ready.encoded()), ready);
}

TEST(DisplayHelperHandshake, ReadsKeysInAnyOrderWithEverythingButOkOptional) {
    const std::pair<std::string, std::optional<DisplayHelperHandshake>> cases[] = {
        {R"({"ok":true,"displayID":7})", DisplayHelperHandshake{true, 7}},
        {R"({"pointHeight":5,"ok":false,"error":"no","displayID":null})",
         DisplayHelperHandshake{false, std::nullopt, std::nullopt, std::nullopt, 5, "no"}},
        {R"({"ok":true,"displayID":4294967295,"extra":[1]})", DisplayHelperHandshake{true, 4294967295u}},
        {R"({"displayID":7})", std::nullopt},
        {R"({"ok":"true"})", std::nullopt},
        {R"({"ok":true,"displayID":-1})", std::nullopt},
        {R"({"ok":true,"displayID":4294967296})", std::nullopt},
        {R"({"ok":true,"grantedScale":"2"})", std::nullopt},
        {R"({"ok":true,"error":5})", std::nullopt},
        {R"([true])", std::nullopt},
        {"", std::nullopt},
        {"ready", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        if (expected) {
            EXPECT_EQ(DisplayHelperHandshake::decode(line), *expected);
        } else {
            EXPECT_THROW(DisplayHelperHandshake::decode(line), JsonDecodeError);
        }
    }
}

} // namespace
} // namespace quillmoor
