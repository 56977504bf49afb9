#include "core/agents/JSONValue.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillmoor {
namespace {

using nlohmann::json;

// Integral numbers below this magnitude are written without a fraction or exponent.
constexpr double integerLimit = 1e15;

// Holds every number in the form it is written in: an integer when it is integral and small enough, a double
// otherwise. Equality still compares the two forms as doubles.
json numberNode(double value) {
    if (std::isfinite(value) && std::round(value) == value && std::fabs(value) < integerLimit)
        return json(static_cast<std::int64_t>(value));
    return json(value);
}

// The decoder keeps large integers exact; this vocabulary holds every number as a double.
void normaliseNumbers(json& node) {
    switch (node.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
        const double value = node.get<double>();
        if (!std::isfinite(value)) throw JSONValue::ParseError("number is not representable: " + node.dump());
        node = numberNode(value);
        break;
    }
    case json::value_t::array:
    case json::value_t::object:
        for (auto& element : node) normaliseNumbers(element);
        break;
    default: break;
    }
}

// Refuses nesting deeper than the limit before the tree is built: copying, comparing and writing a tree
// recurse once per level, and a line from an agent may hold millions of brackets.
void checkDepth(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JSONValue::maxDepth) throw JSONValue::ParseError("too many nested arrays or objects");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

bool holdsNonFinite(const json& node) {
    if (node.is_number_float()) return !std::isfinite(node.get<double>());
    if (node.is_array() || node.is_object()) {
        for (const auto& element : node)
            if (holdsNonFinite(element)) return true;
    }
    return false;
}

std::string compact(const json& node) { return node.dump(-1, ' ', false, json::error_handler_t::replace); }

const std::shared_ptr<const json>& nullNode() {
    static const std::shared_ptr<const json> node = std::make_shared<json>(nullptr);
    return node;
}

} // namespace

JSONValue::JSONValue() : node_(nullNode()) {}
JSONValue::JSONValue(std::nullptr_t) : JSONValue() {}
JSONValue::JSONValue(bool value) : node_(std::make_shared<json>(value)) {}
JSONValue::JSONValue(double value) : node_(std::make_shared<json>(numberNode(value))) {}
JSONValue::JSONValue(const char* text) : node_(std::make_shared<json>(std::string(text))) {}
JSONValue::JSONValue(std::string_view text) : node_(std::make_shared<json>(std::string(text))) {}
JSONValue::JSONValue(std::string text) : node_(std::make_shared<json>(std::move(text))) {}
JSONValue::JSONValue(std::shared_ptr<const json> node) : node_(std::move(node)) {}

JSONValue JSONValue::adopt(json&& node) { return JSONValue(std::make_shared<json>(std::move(node))); }

// Every node is made mutable and only shared as const, so a node that nobody else holds any more may be moved
// into its new parent instead of copied: building a reply around a screenshot copies it once, not per level.
json JSONValue::take(JSONValue& value) {
    if (value.node_.use_count() == 1) return std::move(const_cast<json&>(*value.node_));
    return *value.node_;
}

JSONValue JSONValue::array(std::vector<JSONValue> elements) {
    json node = json::array();
    node.get_ref<json::array_t&>().reserve(elements.size());
    for (auto& element : elements) node.push_back(take(element));
    return adopt(std::move(node));
}

JSONValue JSONValue::object(std::vector<Member> members) {
    json node = json::object();
    for (auto& [key, value] : members) {
        if (node.contains(key)) {
            std::fprintf(stderr, "JSONValue::object: the key \"%s\" is given twice\n", key.c_str());
            std::abort();
        }
        node[key] = take(value);
    }
    return adopt(std::move(node));
}

JSONValue JSONValue::parse(ByteView data) {
    return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

JSONValue JSONValue::parse(std::string_view text) {
    checkDepth(text);
    json node;
    try {
        node = json::parse(text);
    } catch (const json::exception& error) {
        throw ParseError(error.what());
    }
    normaliseNumbers(node);
    return adopt(std::move(node));
}

JSONValue::Kind JSONValue::kind() const {
    switch (node_->type()) {
    case json::value_t::boolean: return Kind::boolean;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return Kind::number;
    case json::value_t::string: return Kind::string;
    case json::value_t::array: return Kind::array;
    case json::value_t::object: return Kind::object;
    default: return Kind::null;
    }
}

std::optional<bool> JSONValue::boolean() const {
    if (!node_->is_boolean()) return std::nullopt;
    return node_->get<bool>();
}

std::optional<double> JSONValue::number() const {
    if (!node_->is_number()) return std::nullopt;
    return node_->get<double>();
}

std::optional<std::string> JSONValue::string() const {
    if (!node_->is_string()) return std::nullopt;
    return node_->get<std::string>();
}

std::optional<std::vector<JSONValue>> JSONValue::array() const {
    if (!node_->is_array()) return std::nullopt;
    std::vector<JSONValue> elements;
    elements.reserve(node_->size());
    for (const auto& element : *node_) elements.push_back(JSONValue(std::shared_ptr<const json>(node_, &element)));
    return elements;
}

std::optional<JSONValue> JSONValue::operator[](std::string_view key) const {
    if (!node_->is_object()) return std::nullopt;
    const auto found = node_->find(key);
    if (found == node_->end()) return std::nullopt;
    return JSONValue(std::shared_ptr<const json>(node_, &*found));
}

std::size_t JSONValue::memberCount() const { return node_->is_object() ? node_->size() : 0; }

std::string JSONValue::text() const {
    if (holdsNonFinite(*node_)) return "null";
    return compact(*node_);
}

Bytes JSONValue::line() const {
    Bytes bytes = bytesOf(text());
    bytes.push_back('\n');
    return bytes;
}

std::string JSONValue::description() const {
    switch (kind()) {
    case Kind::boolean: return std::string("bool(") + (*boolean() ? "true" : "false") + ")";
    case Kind::number: {
        // Written as a double always, so that 2 reads "2.0".
        const double value = *number();
        return "number(" + (std::isfinite(value) ? compact(json(value)) : std::to_string(value)) + ")";
    }
    case Kind::string: return "string(\"" + *string() + "\")";
    case Kind::array: return "array(" + text() + ")";
    case Kind::object: return "object(" + text() + ")";
    case Kind::null: return "null";
    }
    return "null";
}

bool operator==(const JSONValue& a, const JSONValue& b) { return *a.node_ == *b.node_; }

} // namespace quillmoor
