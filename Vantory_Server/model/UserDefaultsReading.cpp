#include "Vantory_Server/model/UserDefaultsReading.hpp"

#include "platform/system/UserDefaults.hpp"

namespace quillmoor::UserDefaultsReading {

namespace {

bool textIsTrue(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n\r\f\v");
    if (i == std::string::npos) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace

std::optional<bool> strictBoolean(const UserDefaults& defaults, std::string_view key) {
    return defaults.boolean(key);
}

bool lenientBoolean(const UserDefaults& defaults, std::string_view key) {
    const auto value = defaults.value(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) return textIsTrue(value->get<std::string>());
    return false;
}

std::optional<std::map<std::string, std::string>> stringDictionary(const UserDefaults& defaults,
                                                                   std::string_view key) {
    const auto value = defaults.value(key);
    if (!value || !value->is_object()) return std::nullopt;
    std::map<std::string, std::string> dictionary;
    for (const auto& [name, entry] : value->items()) {
        if (!entry.is_string()) return std::nullopt;
        dictionary[name] = entry.get<std::string>();
    }
    return dictionary;
}

} // namespace quillmoor::UserDefaultsReading
