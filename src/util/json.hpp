#pragma once
// The shell's JSON: one value type, one reader and one writer.
//
// Reading JSON that comes from outside the program (pages, files, release
// feeds) goes through parse_json(), which enforces one nesting limit before
// any value is built. Writing goes through dump_json(), whose text is the
// shell's fixed form: key order as inserted, integers as written, doubles in
// the shortest form that reads back ("1.0", "1e+100", "-0.0"), and invalid
// UTF-8 in strings replaced by U+FFFD.
//
// Values are copied, compared and written recursively, one stack frame per
// level, so no value that such a walk can meet is deeper than kJsonDepthLimit
// plus the few levels of the envelopes the shell wraps around it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "util/result.hpp"

namespace vatuno {

// Objects keep their keys in insertion order with a hashed index; numbers
// stay int64, uint64 or double as read.
using Json = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;

// The deepest nesting of arrays and objects accepted: "[]" is one level,
// "[[]]" two, a scalar none.
inline constexpr std::size_t kJsonDepthLimit = 512;

// Checks the nesting of `text` in one pass without parsing it: brackets inside
// strings do not count. Fails with "JSON nested deeper than 512 levels (at byte
// N)" when an opening bracket goes past `limit`. Text that is not JSON may
// pass; the parse after it reports that.
Result<void> check_json_depth(std::string_view text, std::size_t limit = kJsonDepthLimit);

// Told of the structure while parse_json() reads: for readers that care about
// more than the value (keys an object repeats, say).
class JsonParseObserver {
public:
    virtual ~JsonParseObserver() = default;
    virtual void open(bool object) = 0;
    virtual void close() = 0;
    virtual void key(std::string_view key) = 0;
};

// Parses `text` as one JSON value within the nesting limit. A leading UTF-8
// byte order mark is skipped; a key an object repeats keeps its first place
// and takes the last value. Fails with the nesting error above or the
// reader's message: "[json.exception.parse_error.101] parse error at line L,
// column C: <reason>", or "[json.exception.out_of_range.406] number overflow
// parsing '<number>'" for a number too large for a double.
Result<Json> parse_json(std::string_view text, JsonParseObserver* observer = nullptr);

// The text of `value`: compact with indent < 0, otherwise pretty printed with
// `indent` spaces per level. With `ensure_ascii` everything outside ASCII
// (and DEL) is written as \uXXXX escapes.
std::string dump_json(const Json& value, int indent = -1, bool ensure_ascii = false);
void append_json(std::string& out, const Json& value, int indent = -1, bool ensure_ascii = false);

// Equality as the shell has always compared values: numbers by value whatever
// their kind (1 equals 1.0), object members in order.
bool json_equal(const Json& a, const Json& b);

// The nesting of an existing value, measured without recursion: for readers
// handed a value rather than text.
std::size_t json_depth(const Json& value);

// Fails with "JSON nested deeper than 512 levels" when `value` is.
Result<void> check_json_depth(const Json& value, std::size_t limit = kJsonDepthLimit);

// The member `key` of an object, or nullptr (also when `value` is no object).
inline const Json* json_find(const Json& value, std::string_view key) {
    const auto* object = value.if_object();
    return object ? object->if_contains(key) : nullptr;
}
inline Json* json_find(Json& value, std::string_view key) {
    auto* object = value.if_object();
    return object ? object->if_contains(key) : nullptr;
}

// True for an int64 or uint64 value.
inline bool json_is_integer(const Json& value) {
    return value.is_int64() || value.is_uint64();
}

// A whole number from 0 to `max`, as read from int64 or uint64.
inline bool json_is_unsigned(const Json& value, std::uint64_t max = UINT64_MAX) {
    if (value.is_uint64()) {
        return value.get_uint64() <= max;
    }
    return value.is_int64() && value.get_int64() >= 0 &&
           static_cast<std::uint64_t>(value.get_int64()) <= max;
}

// Any number as a double (0 for other values); an unsigned read as such.
inline double json_double(const Json& value) {
    switch (value.kind()) {
    case boost::json::kind::double_:
        return value.get_double();
    case boost::json::kind::int64:
        return static_cast<double>(value.get_int64());
    case boost::json::kind::uint64:
        return static_cast<double>(value.get_uint64());
    default:
        return 0;
    }
}

// An integer as uint64 (int64 converted as by a cast; 0 for other values).
inline std::uint64_t json_uint(const Json& value) {
    return value.is_uint64()  ? value.get_uint64()
           : value.is_int64() ? static_cast<std::uint64_t>(value.get_int64())
                              : 0;
}

// An integer as int64 (uint64 converted as by a cast; 0 for other values).
inline std::int64_t json_int(const Json& value) {
    return value.is_int64()    ? value.get_int64()
           : value.is_uint64() ? static_cast<std::int64_t>(value.get_uint64())
                               : 0;
}

// The member `key` of an object, or null when there is none.
inline const Json& json_at(const Json& value, std::string_view key) {
    static const Json null;
    const Json* found = json_find(value, key);
    return found ? *found : null;
}

// The elements of an array or members of an object; 0 for other values.
inline std::size_t json_size(const Json& value) {
    return value.is_array()    ? value.get_array().size()
           : value.is_object() ? value.get_object().size()
                               : 0;
}

// A string value as std::string; empty for any other value.
// The text of a string value, viewed in place; empty for any other kind.
inline std::string_view json_view(const Json& value) {
    const auto* s = value.if_string();
    return s ? std::string_view(s->data(), s->size()) : std::string_view();
}

inline std::string json_string(const Json& value) {
    const auto* s = value.if_string();
    return s ? std::string(s->data(), s->size()) : std::string();
}

} // namespace vatuno
