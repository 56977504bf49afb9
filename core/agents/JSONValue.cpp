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
        for (auto& element : node)
            normaliseNumbers(element);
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

std::string compact(const json& node) { return node.dump(-1, ' ', false, json::error_handler_t::replace); }

// The length of the valid UTF-8 sequence starting at `at`, or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Writes a string as the JSON library would, copying runs that need no escaping at once: a reply carries a
// screenshot as megabytes of base64, which a byte-by-byte escaper takes several milliseconds over. Text that
// is not valid UTF-8 is left to the library's replacing writer.
void put(std::string& out, std::string_view text) { out.append(text); }
void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

template <class Out>
void writeString(Out& out, const std::string& text) {
    const std::size_t mark = out.size();
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        put(out, std::string_view(text).substr(run, i - run));
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, i);
            if (length == 0) {
                out.resize(mark);
                put(out, compact(json(text)));
                return;
            }
            put(out, std::string_view(text).substr(i, length));
            i += length;
        } else {
            switch (c) {
            case '"': put(out, "\\\""); break;
            case '\\': put(out, "\\\\"); break;
            case '\b': put(out, "\\b"); break;
            case '\f': put(out, "\\f"); break;
            case '\n': put(out, "\\n"); break;
            case '\r': put(out, "\\r"); break;
            case '\t': put(out, "\\t"); break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                put(out, "\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            }
            }
            ++i;
        }
        run = i;
    }
    put(out, std::string_view(text).substr(run));
    out.push_back('"');
}

// Compact JSON with the keys in the tree's (sorted) order; false when a number cannot be written.
template <class Out>
bool writeNode(Out& out, const json& node) {
    switch (node.type()) {
    case json::value_t::null: put(out, "null"); return true;
    case json::value_t::boolean: put(out, node.get<bool>() ? "true" : "false"); return true;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: put(out, compact(node)); return true;
    case json::value_t::number_float:
        if (!std::isfinite(node.get<double>())) return false;
        put(out, compact(node));
        return true;
    case json::value_t::string: writeString(out, node.get_ref<const std::string&>()); return true;
    case json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : node) {
            if (!first) out.push_back(',');
            first = false;
            if (!writeNode(out, element)) return false;
        }
        out.push_back(']');
        return true;
    }
    case json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : node.items()) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, key);
            out.push_back(':');
            if (!writeNode(out, value)) return false;
        }
        out.push_back('}');
        return true;
    }
    default: put(out, compact(node)); return true;
    }
}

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
    for (auto& element : elements)
        node.push_back(take(element));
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
    for (const auto& element : *node_)
        elements.push_back(JSONValue(std::shared_ptr<const json>(node_, &element)));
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
    std::string out;
    if (!writeNode(out, *node_)) return "null";
    return out;
}

Bytes JSONValue::line() const {
    Bytes out;
    if (!writeNode(out, *node_)) out = bytesOf("null");
    out.push_back('\n');
    return out;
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
