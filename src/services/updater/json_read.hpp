#pragma once
// Reading typed records out of JSON values, with error texts in the usual
// deserializer wording ("missing field `pubkey`", "invalid type: ...").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

#include "ipc/args.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace vatuno::updater {

using vatuno::Json;
using vatuno::JsonArray;
using vatuno::JsonObject;

using ipc::describe_json;
using ipc::invalid_type;
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

Result<std::string> read_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::vector<std::string>> read_strings(const Json& value);
// An absolute URL; the parser's text on failure.
Result<url::Url> read_url(const Json& value);

// Keys that appeared more than once in their object. Each one is kept as a
// node of a path tree (one node per enclosing container), so recording costs
// the same whatever the nesting; a path is spelled out only when asked for.
class DuplicateKeys {
public:
    // Paths of at most `max_length` elements: the keys of the enclosing
    // objects ("[]" for an array level), then the repeated key.
    std::vector<std::vector<std::string>> paths(std::size_t max_length) const;
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }

    // Used while parsing.
    std::size_t add_container(std::size_t parent, std::string key);
    void add(std::size_t container, std::string key);
    static constexpr std::size_t kRoot = SIZE_MAX;

private:
    struct Node {
        std::size_t parent; // kRoot for a top-level container
        std::size_t depth;  // number of path elements above this container's keys
        std::string key;    // this container's key in its parent ("[]" in an array)
    };
    std::vector<Node> nodes_;
    std::vector<std::pair<std::size_t, std::string>> keys_; // container, key
};

// JSON text parsed, with the keys that it repeats.
struct ParsedJson {
    Json value;
    DuplicateKeys duplicates;
};
Result<ParsedJson> parse_json_text(std::string_view text);

} // namespace vatuno::updater
