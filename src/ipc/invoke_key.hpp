#pragma once
// The channel's invoke key: 16 random bytes in Z85 (20 characters), drawn once
// per process and baked into the channel script of every page.
#include <string>
#include <string_view>

namespace vatuno::ipc {

inline constexpr std::size_t kInvokeKeyLength = 20;

std::string draw_invoke_key();

// Compares two keys in time independent of where they differ.
bool invoke_keys_equal(std::string_view a, std::string_view b);

} // namespace vatuno::ipc
