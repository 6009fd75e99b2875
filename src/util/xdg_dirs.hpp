#pragma once
// The XDG base folders (configuration, data, cache, programs, runtime), looked
// up in one place for every part of the program. A variable's value counts
// only when it is an absolute path: a relative or empty value is invalid and
// ignored, and the default under the home folder applies instead.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno::xdg {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

enum class BaseFolder : std::uint8_t {
    Config,  // $XDG_CONFIG_HOME, else ~/.config
    Data,    // $XDG_DATA_HOME, else ~/.local/share
    Cache,   // $XDG_CACHE_HOME, else ~/.cache
    Bin,     // $XDG_BIN_HOME, else ~/.local/bin
    Runtime, // $XDG_RUNTIME_DIR; it has no default
};

// The variable's value when it is an absolute path; nothing otherwise.
std::optional<std::string> absolute_value(const EnvLookup& env, std::string_view name);

// $HOME, or an error when it is unset or not an absolute path.
Result<std::string> home_folder(const EnvLookup& env);

// The base folder, or an error that names what is missing: no usable HOME
// for a default, or no usable XDG_RUNTIME_DIR.
Result<std::string> base_folder(BaseFolder which, const EnvLookup& env);

// One variable of the process environment.
std::optional<std::string> environment_variable(std::string_view name);

// The home folder of the user's account entry, when it has one.
std::optional<std::string> account_home();

// The process environment, where an unset HOME falls back to account_home().
EnvLookup process_environment();

} // namespace vatuno::xdg
