#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "util/result.hpp"

namespace vatuno {

// Z85 (ZeroMQ RFC 32): 4-byte big-endian groups written as 5 characters.
// The input length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);

} // namespace vatuno
