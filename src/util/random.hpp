#pragma once
#include <cstdint>
#include <span>

namespace vatuno {

// Fills the span from the system's cryptographic random source (getrandom).
// Failure of the system source is not recoverable and aborts the process.
void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();

} // namespace vatuno
