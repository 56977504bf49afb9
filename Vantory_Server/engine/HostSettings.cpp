#include "Vantory_Server/engine/HostSettings.hpp"

namespace quillmoor {
namespace {

std::string key(std::string_view field) { return "host." + std::string(field); }

std::uint16_t portFrom(std::optional<std::int64_t> stored) {
    if (stored && *stored >= 1 && *stored <= 65535) return static_cast<std::uint16_t>(*stored);
    return HostConfiguration::defaultPort;
}

// Capture divides by the frame rate, and the bitrate controller's range must not be inverted: values the
// pipeline cannot run with are treated like any other unusable value.
std::int64_t atLeast(std::optional<std::int64_t> stored, std::int64_t minimum, std::int64_t fallback) {
    return stored && *stored >= minimum ? *stored : fallback;
}

Chroma chromaFrom(const std::optional<std::string>& stored) {
    return stored == rawValue(Chroma::yuv420) ? Chroma::yuv420 : Chroma::yuv422_10;
}

ColorSpace colorSpaceFrom(const std::optional<std::string>& stored) {
    return stored == rawValue(ColorSpace::displayP3) ? ColorSpace::displayP3 : ColorSpace::sRGB;
}

arrangement::DisplayMode displayModeFrom(const std::optional<std::string>& stored) {
    if (!stored) return arrangement::DisplayMode::mirror;
    return arrangement::displayModeFromRaw(*stored).value_or(arrangement::DisplayMode::mirror);
}

} // namespace

std::optional<std::int64_t> readHostInt(std::string_view field, const UserDefaults& defaults) {
    return defaults.integer(key(field));
}

std::optional<std::string> readHostString(std::string_view field, const UserDefaults& defaults) {
    return defaults.string(key(field));
}

std::optional<bool> readHostBool(std::string_view field, const UserDefaults& defaults) {
    return defaults.boolean(key(field));
}

HostConfiguration loadHostConfiguration(const UserDefaults& defaults) {
    const auto port = readHostInt("port", defaults);
    const auto fps = readHostInt("fps", defaults);
    const auto bitrate = readHostInt("bitrate", defaults);
    const auto maxFrameQP = readHostInt("maxFrameQP", defaults);
    const auto codecCeiling = readHostString("codecCeiling", defaults);
    const auto chromaCeiling = readHostString("chromaCeiling", defaults);
    const auto colorSpace = readHostString("colorSpace", defaults);
    const auto useVirtualDisplay = readHostBool("useVirtualDisplay", defaults);
    const auto displayMode = readHostString("displayMode", defaults);

    HostConfiguration configuration;
    configuration.port = portFrom(port);
    configuration.fps = atLeast(fps, 1, HostConfiguration::defaultFps);
    configuration.bitrate = atLeast(bitrate, HostConfiguration::minimumBitrate, HostConfiguration::defaultBitrate);
    configuration.maxFrameQP = maxFrameQP.value_or(configuration.maxFrameQP);
    configuration.codecCeiling = codecCeiling ? videoCodecFromRaw(*codecCeiling) : std::nullopt;
    configuration.chromaCeiling = chromaFrom(chromaCeiling);
    configuration.colorSpace = colorSpaceFrom(colorSpace);
    configuration.useVirtualDisplay = useVirtualDisplay.value_or(configuration.useVirtualDisplay);
    configuration.displayMode = displayModeFrom(displayMode);
    configuration.restoreWindows = readHostBool("restoreWindows", defaults).value_or(configuration.restoreWindows);
    configuration.compositeCursor = readHostBool("compositeCursor", defaults).value_or(configuration.compositeCursor);
    configuration.inputEnabled = readHostBool("inputEnabled", defaults).value_or(configuration.inputEnabled);
    configuration.shareClipboardAndFiles =
        readHostBool("shareClipboardAndFiles", defaults).value_or(configuration.shareClipboardAndFiles);
    configuration.allowTerminal = readHostBool("allowTerminal", defaults).value_or(configuration.allowTerminal);
    configuration.allowDisplaySleep =
        readHostBool("allowDisplaySleep", defaults).value_or(configuration.allowDisplaySleep);
    configuration.logInput = readHostBool("logInput", defaults).value_or(configuration.logInput);
    return configuration;
}

void saveHostConfiguration(const HostConfiguration& configuration, UserDefaults& defaults) {
    const HostConfiguration& c = configuration;
    defaults.update([&](UserDefaults::Value& all) {
        all[key("port")] = c.port;
        all.erase(key("advertiseName"));
        all[key("fps")] = c.fps;
        all[key("bitrate")] = c.bitrate;
        all[key("maxFrameQP")] = c.maxFrameQP;
        all[key("codecCeiling")] = std::string(c.codecCeiling ? rawValue(*c.codecCeiling) : "auto");
        all[key("chromaCeiling")] = std::string(rawValue(c.chromaCeiling));
        all[key("colorSpace")] = std::string(rawValue(c.colorSpace));
        all[key("useVirtualDisplay")] = c.useVirtualDisplay;
        all[key("displayMode")] = std::string(rawValue(c.displayMode));
        all[key("restoreWindows")] = c.restoreWindows;
        all[key("compositeCursor")] = c.compositeCursor;
        all[key("inputEnabled")] = c.inputEnabled;
        all[key("shareClipboardAndFiles")] = c.shareClipboardAndFiles;
        all[key("allowTerminal")] = c.allowTerminal;
        all[key("allowDisplaySleep")] = c.allowDisplaySleep;
        all[key("logInput")] = c.logInput;
    });
}

} // namespace quillmoor
