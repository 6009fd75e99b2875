#pragma once
// The base directories that pages name by number, with their meanings on a
// Linux desktop: the XDG base directories, the XDG user directories
// ("user-dirs.dirs"), and the application's own directories under its
// identifier.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/xdg_dirs.hpp"

namespace vatuno::core_services {

enum class BaseDirectory : std::uint8_t {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number);
std::string_view base_directory_name(BaseDirectory dir);

// Reads one environment variable; nothing when it is unset.
using EnvLookup = xdg::EnvLookup;

// The process environment; "HOME" falls back to the user's password entry.
EnvLookup process_environment();

struct DirectorySettings {
    std::string identifier;   // "com.kelbrimar.vatuno": the application's folder name
    std::string resource_dir; // where the program's bundled resources live
    EnvLookup env;
};

// The directory's path, or "the <name> directory is not known on this system"
// when the environment does not give it (no home, no runtime directory, a user
// directory that "user-dirs.dirs" does not set).
Result<std::string> resolve_base_directory(BaseDirectory dir, const DirectorySettings& settings);

// The directory that holds the running program.
std::string executable_directory();

} // namespace vatuno::core_services
