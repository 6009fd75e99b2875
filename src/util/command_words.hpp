#pragma once
// Command keys that the router and the permission check share.
#include <string_view>

namespace vatuno {

// A service's command key: this prefix, the service's name, "|", the command
// ("plugin:store|set").
inline constexpr std::string_view kServiceCommandPrefix = "plugin:";
// The channel's own data-fetch command; the permission check lets it through.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

} // namespace vatuno
