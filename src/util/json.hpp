#pragma once
// Reading JSON that comes from outside the program (pages, files, release
// feeds): one nesting limit for all of it, enforced before any value is built.
//
// The JSON library copies, compares and writes values recursively, one stack
// frame per level. Every reader of outside JSON goes through parse_json() (or
// check_json_depth() ahead of its own parse), so no value that such a walk can
// meet is deeper than kJsonDepthLimit plus the few levels of the envelopes the
// shell wraps around it.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace vatuno {

// The deepest nesting of arrays and objects accepted: "[]" is one level,
// "[[]]" two, a scalar none.
inline constexpr std::size_t kJsonDepthLimit = 512;

// Checks the nesting of `text` in one pass without parsing it: brackets inside
// strings do not count. Fails with "JSON nested deeper than 512 levels (at byte
// N)" when an opening bracket goes past `limit`. Text that is not JSON may
// pass; the parse after it reports that.
Result<void> check_json_depth(std::string_view text, std::size_t limit = kJsonDepthLimit);

// Parses `text` as one JSON value within the nesting limit. Fails with the
// nesting error above or the JSON reader's message.
Result<nlohmann::ordered_json> parse_json(std::string_view text);

// The nesting of an existing value, measured without recursion: for readers
// handed a value rather than text.
template <class BasicJson> std::size_t json_depth(const BasicJson& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const BasicJson*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) {
            continue;
        }
        ++depth;
        deepest = std::max(deepest, depth);
        for (const auto& child : *item) {
            pending.emplace_back(&child, depth);
        }
    }
    return deepest;
}

// Fails with "JSON nested deeper than 512 levels" when `value` is.
template <class BasicJson>
Result<void> check_json_depth(const BasicJson& value, std::size_t limit = kJsonDepthLimit) {
    if (json_depth(value) > limit) {
        return fail("JSON nested deeper than " + std::to_string(limit) + " levels");
    }
    return {};
}

} // namespace vatuno
