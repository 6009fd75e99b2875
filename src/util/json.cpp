#include "util/json.hpp"

#include <string>

namespace vatuno {

Result<void> check_json_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i; // the escaped character, a quote among them
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) {
                return fail("JSON nested deeper than " + std::to_string(limit) +
                            " levels (at byte " + std::to_string(i + 1) + ")");
            }
            break;
        case ']':
        case '}':
            // A closing bracket with nothing open is not JSON; the parse says so.
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return {};
}

Result<nlohmann::ordered_json> parse_json(std::string_view text) {
    if (auto depth = check_json_depth(text); !depth) {
        return fail(depth.error());
    }
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::exception& e) {
        return fail(e.what());
    }
}

} // namespace vatuno
