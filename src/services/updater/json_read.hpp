#pragma once
// Reading typed records out of JSON values, with error texts in the usual
// deserializer wording ("missing field `pubkey`", "invalid type: ...").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/args.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace vatuno::updater {

using Json = nlohmann::ordered_json;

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

// JSON text parsed with the paths of keys that appeared more than once in
// their object (each path: the keys of the enclosing objects, then the key;
// "[]" stands for an array level).
struct ParsedJson {
    Json value;
    std::vector<std::vector<std::string>> duplicates;
};
Result<ParsedJson> parse_json_text(std::string_view text);

} // namespace vatuno::updater
