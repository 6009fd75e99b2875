#pragma once
// Arrays nested `depth` levels deep, built in memory: the reader refuses text
// this deep, so tests of the nesting limit on values build them here.
#include <cstddef>
#include <utility>

#include "util/json.hpp"

namespace vatuno::test {

inline Json nested_arrays(std::size_t depth) {
    Json value = JsonArray();
    for (std::size_t i = 1; i < depth; ++i) {
        JsonArray outer;
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

} // namespace vatuno::test
