#pragma once
// Strict RFC 4648 base64 (standard alphabet, canonical "=" padding, no stray
// bits in the last symbol). The error texts are part of what pages see.
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vatuno::updater {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace vatuno::updater
