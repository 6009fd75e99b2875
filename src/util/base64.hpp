#pragma once
// RFC 4648 base64, standard alphabet. The decoder is strict (canonical "="
// padding, no stray bits in the last symbol, no white space); its error
// texts are part of what pages see.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vatuno {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Writes the text at the end of `out`, which grows once.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace vatuno
