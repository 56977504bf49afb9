#pragma once

#include "platform/base/Bytes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmoor {

/// An arbitrary JSON document of the agent side: JSON-RPC messages, socket lines, tool schemas.
///
/// Every number is a double, however it was written. A value is immutable once built, so copies and the
/// members handed out by the readers share one tree instead of copying it (a reply can hold a screenshot of
/// several megabytes).
class JSONValue {
public:
    enum class Kind { boolean, number, string, array, object, null };

    /// Text that is not one JSON document; the description is the decoder's.
    class ParseError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    using Member = std::pair<std::string, JSONValue>;

    /// `null`.
    JSONValue();
    JSONValue(std::nullptr_t);
    JSONValue(bool value);
    JSONValue(double value);
    template <class Integer, std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    JSONValue(Integer value) : JSONValue(static_cast<double>(value)) {}
    JSONValue(const char* text);
    JSONValue(std::string_view text);
    JSONValue(std::string text);

    static JSONValue null() { return JSONValue(); }
    /// Elements and members passed by moving are moved into the new value rather than copied.
    static JSONValue array(std::vector<JSONValue> elements);
    /// The keys must be distinct: a repeated key is a fault in the calling code and stops the program.
    static JSONValue object(std::vector<Member> members);

    /// Decodes one JSON document from UTF-8. Throws `ParseError` for anything else, for nesting deeper than
    /// `maxDepth` and for numbers too large for a double.
    static JSONValue parse(ByteView data);
    static JSONValue parse(std::string_view text);
    static constexpr int maxDepth = 512;

    Kind kind() const;
    std::optional<bool> boolean() const;
    std::optional<double> number() const;
    std::optional<std::string> string() const;
    std::optional<std::vector<JSONValue>> array() const;
    /// The member of that name of an object; nothing for a missing member or a value that is not an object.
    std::optional<JSONValue> operator[](std::string_view key) const;
    /// The members of an object, 0 for every other value.
    std::size_t memberCount() const;

    /// One line of compact JSON, keys sorted, "/" not escaped, then a line feed. A value holding NaN or an
    /// infinity cannot be written: the line is then "null". Text that is not valid UTF-8 is written with
    /// U+FFFD.
    Bytes line() const;
    /// The same JSON without the line feed.
    std::string text() const;

    /// The case and its payload as the agent sees it in a message: `string("x")`, `number(2.0)`,
    /// `bool(true)`, `null`, `array([...])`, `object({...})`.
    std::string description() const;

    /// Same case, equal payloads; numbers compare as doubles, so NaN equals nothing.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    explicit JSONValue(std::shared_ptr<const nlohmann::json> node);
    static JSONValue adopt(nlohmann::json&& json);
    static nlohmann::json take(JSONValue& value);
    std::shared_ptr<const nlohmann::json> node_;
};

} // namespace quillmoor
