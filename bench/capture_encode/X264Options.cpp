#include "bench/capture_encode/X264Options.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <string_view>

namespace quillmoor::bench {

namespace {

std::map<std::string, std::string> items(const std::string& text) {
    std::map<std::string, std::string> found;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) found[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return found;
}

} // namespace

std::optional<X264Options> X264Options::find(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto banner = bytes.find("x264 - core");
    if (banner == std::string_view::npos) return std::nullopt;
    const std::string_view marker = "options: ";
    const auto options = bytes.find(marker, banner);
    if (options == std::string_view::npos) return std::nullopt;
    const auto start = options + marker.size();
    // The text ends with its NUL inside the SEI.
    const auto end = bytes.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    return X264Options(std::string(bytes.substr(start, end - start)));
}

std::vector<std::string> X264Options::differencesFrom(const X264Options& other) const {
    const auto ours = items(text_), theirs = items(other.text_);
    std::vector<std::string> names;
    for (const auto& [name, value] : ours) names.push_back(name);
    for (const auto& [name, value] : theirs) names.push_back(name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::string> differing;
    for (const auto& name : names) {
        const auto a = ours.find(name), b = theirs.find(name);
        const std::string left = a == ours.end() ? "-" : a->second, right = b == theirs.end() ? "-" : b->second;
        if (left != right) differing.push_back(name + ": " + left + " / " + right);
    }
    return differing;
}

} // namespace quillmoor::bench
