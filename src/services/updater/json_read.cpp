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
    return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) {
        return fail(invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
}

Result<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    if (value.is_number_integer()) {
        return fail(format_text("invalid value: integer `{}`, expected u64", value.dump()));
    }
    return fail(invalid_type(value, "u64"));
}

Result<std::vector<std::string>> read_strings(const Json& value) {
    if (!value.is_array()) {
        return fail(invalid_type(value, "a sequence"));
    }
    std::vector<std::string> out;
    for (const Json& item : value) {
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
    auto parsed = url::parse(*text);
    if (!parsed) {
        return fail(
            format_text("invalid value: {}, expected {}", describe_json(value), parsed.error()));
    }
    return parsed;
}

std::size_t DuplicateKeys::add_container(std::size_t parent, std::string key) {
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
        for (std::size_t n = container; nodes_[n].parent != kRoot; n = nodes_[n].parent) {
            path[--at] = nodes_[n].key;
        }
        out.push_back(std::move(path));
    }
    return out;
}

Result<ParsedJson> parse_json_text(std::string_view text) {
    if (auto depth = check_json_depth(text); !depth) {
        return fail(depth.error());
    }
    struct Frame {
        std::size_t node = 0;
        bool object = false;
        std::string key; // the latest key read in this object
        std::set<std::string, std::less<>> keys;
    };
    std::vector<Frame> stack;
    ParsedJson out;
    auto open = [&](bool object) {
        const std::size_t parent = stack.empty() ? DuplicateKeys::kRoot : stack.back().node;
        std::string key = stack.empty()         ? std::string()
                          : stack.back().object ? stack.back().key
                                                : "[]";
        stack.push_back({out.duplicates.add_container(parent, std::move(key)), object, {}, {}});
    };
    Json::parser_callback_t track = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open(true);
            break;
        case Json::parse_event_t::array_start:
            open(false);
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!stack.empty()) {
                stack.pop_back();
            }
            break;
        case Json::parse_event_t::key: {
            Frame& frame = stack.back();
            std::string key = parsed.get<std::string>();
            if (!frame.keys.insert(key).second) {
                out.duplicates.add(frame.node, key);
            }
            frame.key = std::move(key);
            break;
        }
        default:
            break;
        }
        return true;
    };
    try {
        out.value = Json::parse(text.begin(), text.end(), track);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    return out;
}

} // namespace vatuno::updater
