#pragma once
// Command keys that the router and the permission check share.
#include <string>
#include <string_view>

namespace vatuno {

// A service's command key: this prefix, the service's name, "|", the command
// ("plugin:store|set").
inline constexpr std::string_view kServiceCommandPrefix = "plugin:";
// The channel's own data-fetch command; the permission check lets it through.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

// The refusal a page gets for a call that may not be made from where it
// came: the whole command key in place of {}.
inline std::string not_allowed_text(std::string_view command_key) {
    std::string text = "Command ";
    text.append(command_key).append(" not allowed by ACL");
    return text;
}

} // namespace vatuno
