/*
 * Reads JSON values as strings, booleans, unsigned integers, string lists and URLs, and each
 * reader returns a Result whose error text uses the deserializer wording. parse_json_text parses
 * raw text while a Tracker observer mirrors the nesting on a stack. It gives every container a
 * node in DuplicateKeys and records each key that its object already held. DuplicateKeys::paths
 * later follows those nodes' parent links to spell out each repeated key's path.
 */
#include "services/updater/json_read.hpp"

#include <set>

#include "util/format.hpp"
#include "util/json.hpp"

namespace vatuno::updater {

std::string missing_field(std::string_view name) {
    return format_text("missing field `{}`", name);
}

std::string duplicate_field(std::string_view name) {
    return format_text("duplicate field `{}`", name);
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) {
        return fail(invalid_type(value, "a string"));
    }
    return json_string(value);
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_bool()) {
        return fail(invalid_type(value, "a boolean"));
    }
    return value.get_bool();
}

// An integer that json_is_unsigned rejects gets the invalid-value wording with its dumped text;
// any other non-unsigned value gets the invalid-type wording.
Result<std::uint64_t> read_u64(const Json& value) {
    if (json_is_unsigned(value)) {
        return json_uint(value);
    }
    if (json_is_integer(value)) {
        return fail(format_text("invalid value: integer `{}`, expected u64", dump_json(value)));
    }
    return fail(invalid_type(value, "u64"));
}

// The first non-string element ends the read with that element's error and no index; an empty
// array gives an empty vector.
Result<std::vector<std::string>> read_strings(const Json& value) {
    if (!value.is_array()) {
        return fail(invalid_type(value, "a sequence"));
    }
    std::vector<std::string> out;
    for (const Json& item : value.get_array()) {
        auto s = read_string(item);
        if (!s) {
            return fail(s.error());
        }
        out.push_back(std::move(*s));
    }
    return out;
}

Result<url::Url> read_url(const Json& value) {
    auto text = read_string(value);
    if (!text) {
        return fail(text.error());
    }
    // A non-string keeps read_string's error, while a rejected string is reported with the
    // original value described and the parser's text as the expectation.
    auto parsed = url::parse(*text);
    if (!parsed) {
        return fail(
            format_text("invalid value: {}, expected {}", describe_json(value), parsed.error()));
    }
    return parsed;
}

std::size_t DuplicateKeys::add_container(std::size_t parent, std::string key) {
    // A top-level container has depth 0 and each nested level adds one, so the keys in a container
    // at depth d have paths of d + 1 elements.
    const std::size_t depth = parent == kRoot ? 0 : nodes_[parent].depth + 1;
    nodes_.push_back({parent, depth, std::move(key)});
    return nodes_.size() - 1;
}

void DuplicateKeys::add(std::size_t container, std::string key) {
    keys_.emplace_back(container, std::move(key));
}

std::vector<std::vector<std::string>> DuplicateKeys::paths(std::size_t max_length) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& [container, key] : keys_) {
        // The root container adds no element; every one below it adds its key.
        const std::size_t length = nodes_[container].depth + 1;
        if (length > max_length) {
            continue;
        }
        std::vector<std::string> path(length);
        path[length - 1] = key;
        std::size_t at = length - 1;
        // Fills the path from the back by following parent links, stopping before the top-level
        // node; url repeated inside platforms.win gives the path platforms, win, url.
        for (std::size_t n = container; nodes_[n].parent != kRoot; n = nodes_[n].parent) {
            path[--at] = nodes_[n].key;
        }
        out.push_back(std::move(path));
    }
    return out;
}

Result<ParsedJson> parse_json_text(std::string_view text) {
    struct Tracker : JsonParseObserver {
        struct Frame {
            std::size_t node = 0;
            bool object = false;
            std::string key; // the latest key read in this object
            std::set<std::string, std::less<>> keys;
        };
        std::vector<Frame> stack;
        DuplicateKeys duplicates;

        // Every container gets a node, not only those with repeats, and it is named after the
        // enclosing object's latest key, or "[]" in an array.
        void open(bool object) override {
            const std::size_t parent = stack.empty() ? DuplicateKeys::kRoot : stack.back().node;
            std::string key = stack.empty()         ? std::string()
                              : stack.back().object ? stack.back().key
                                                    : "[]";
            stack.push_back({duplicates.add_container(parent, std::move(key)), object, {}, {}});
        }
        void close() override {
            if (!stack.empty()) {
                stack.pop_back();
            }
        }
        void key(std::string_view key) override {
            Frame& frame = stack.back();
            // The second and later occurrences are each recorded, and the latest key is stored
            // either way so that a following container is named after it.
            if (!frame.keys.emplace(key).second) {
                duplicates.add(frame.node, std::string(key));
            }
            frame.key = std::string(key);
        }
    } tracker;
    // On a parse failure only the parser's error is returned and the recorded duplicates are
    // dropped.
    auto value = parse_json(text, &tracker);
    if (!value) {
        return fail(value.error());
    }
    return ParsedJson{std::move(*value), std::move(tracker.duplicates)};
}

} // namespace vatuno::updater
