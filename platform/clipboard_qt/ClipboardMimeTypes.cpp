#include "platform/clipboard_qt/ClipboardMimeTypes.hpp"

#include "platform/clipboard/ClipboardTypes.hpp"

#include <array>

namespace quillmoor::ClipboardMimeTypes {

namespace {

// Plain text also goes as bare "text/plain": that is what Qt makes of UTF8_STRING and STRING, the targets most
// X programs copy and paste text with.
constexpr std::array<std::string_view, 2> plainText{"text/plain;charset=utf-8", "text/plain"};
constexpr std::array<std::string_view, 1> rtf{"text/rtf"};
constexpr std::array<std::string_view, 1> html{"text/html"};
constexpr std::array<std::string_view, 1> url{"text/uri-list"};
constexpr std::array<std::string_view, 1> png{"image/png"};
constexpr std::array<std::string_view, 1> jpeg{"image/jpeg"};
constexpr std::array<std::string_view, 1> tiff{"image/tiff"};

} // namespace

std::span<const std::string_view> forType(std::string_view type) {
    if (type == ClipboardTypes::plainText) return plainText;
    if (type == ClipboardTypes::rtf) return rtf;
    if (type == ClipboardTypes::html) return html;
    if (type == ClipboardTypes::url) return url;
    if (type == ClipboardTypes::png) return png;
    if (type == ClipboardTypes::jpeg) return jpeg;
    if (type == ClipboardTypes::tiff) return tiff;
    return {};
}

} // namespace quillmoor::ClipboardMimeTypes
