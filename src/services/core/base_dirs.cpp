/*
 * Maps each BaseDirectory to a path built from the settings' environment lookup, the XDG helpers,
 * the user's "user-dirs.dirs" file, the application identifier and the resource directory.
 * resolve_base_directory calls locate, which switches on the kind: user directories go through
 * user_dir, which rereads the file under the config home on every call, and app directories append
 * the identifier to a base folder. Any missing piece of the environment yields no path, which
 * resolve_base_directory turns into an error naming the directory.
 */
#include "services/core/base_dirs.hpp"

#include <array>
#include <filesystem>
#include <fstream>

#include "util/format.hpp"
#include "util/xdg_dirs.hpp"

namespace vatuno::core_services {

namespace {

// Names indexed by enum value minus one, since the enum starts at 1; the order must match the
// enum's, and the array's size bounds base_directory_from_number.
constexpr std::array<std::string_view, 23> kNames = {
    "Audio",  "Cache",   "Config",     "Data", "LocalData", "Document", "Download",     "Picture",
    "Public", "Video",   "Resource",   "Temp", "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog", "Desktop", "Executable", "Font", "Home",      "Runtime",  "Template"};

std::optional<std::string> absolute_env(const DirectorySettings& s, std::string_view name) {
    return xdg::absolute_value(s.env, name);
}

std::optional<std::string> folder(const DirectorySettings& s, xdg::BaseFolder which) {
    auto path = xdg::base_folder(which, s.env);
    return path ? std::optional(std::move(*path)) : std::nullopt;
}

std::optional<std::string> home(const DirectorySettings& s) {
    auto path = xdg::home_folder(s.env);
    return path ? std::optional(std::move(*path)) : std::nullopt;
}

std::optional<std::string> config_home(const DirectorySettings& s) {
    return folder(s, xdg::BaseFolder::Config);
}
std::optional<std::string> data_home(const DirectorySettings& s) {
    return folder(s, xdg::BaseFolder::Data);
}
std::optional<std::string> cache_home(const DirectorySettings& s) {
    return folder(s, xdg::BaseFolder::Cache);
}

// One value of "user-dirs.dirs": XDG_<NAME>_DIR="$HOME/rel" or "/abs", with
// backslash escapes.
std::optional<std::string> parse_user_dir(std::string_view value, const std::string& home_dir) {
    // The value must open with a quote; the closing quote is the last one on the line, so any text
    // after it is dropped.
    if (value.size() < 2 || value.front() != '"') {
        return std::nullopt;
    }
    value.remove_prefix(1);
    auto close = value.rfind('"');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    value = value.substr(0, close);
    std::string out;
    // Only "$HOME" followed by nothing or a slash counts: "$HOME/Music" becomes the home path plus
    // "/Music", while "$HOMEX" fails. Any other value must already be absolute.
    if (value.starts_with("$HOME")) {
        value.remove_prefix(5);
        if (!value.empty() && value.front() != '/') {
            return std::nullopt;
        }
        out = home_dir;
    } else if (!value.starts_with('/')) {
        return std::nullopt;
    }
    // A backslash is dropped and the character after it kept as is, so \" gives a quote; a lone
    // backslash at the end is kept.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        out += value[i];
    }
    // Trailing slashes are removed, so "/abs//" becomes "/abs", but a lone "/" stays.
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

std::optional<std::string> user_dir(const DirectorySettings& s, std::string_view key) {
    // Both home and config home are needed, even for the DESKTOP fallback; without either there is
    // no path.
    auto h = home(s);
    auto config = config_home(s);
    if (!h || !config) {
        return std::nullopt;
    }
    // A missing or unreadable file yields no lines, so only DESKTOP can still resolve.
    std::ifstream file(*config + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=";
    while (std::getline(file, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        // Leading spaces and tabs are skipped first. A later matching line that fails to parse
        // clears an earlier good match.
        if (text.starts_with(prefix)) {
            found = parse_user_dir(text.substr(prefix.size()), *h); // the last line wins
        }
    }
    // DESKTOP alone has a fallback, home plus "/Desktop", used when no line parsed.
    if (!found && key == "DESKTOP") {
        return *h + "/Desktop";
    }
    return found;
}

std::optional<std::string> app_dir(std::optional<std::string> base, const DirectorySettings& s) {
    if (!base) {
        return std::nullopt;
    }
    // For example, a config home of "/home/u/.config" and the identifier "x.y" give
    // "/home/u/.config/x.y".
    return *base + "/" + s.identifier;
}

std::optional<std::string> locate(BaseDirectory dir, const DirectorySettings& s) {
    using enum BaseDirectory;
    switch (dir) {
    case Audio:
        return user_dir(s, "MUSIC");
    case Cache:
        return cache_home(s);
    case Config:
        return config_home(s);
    case Data:
    // LocalData shares the data home with Data, just as AppLocalData shares its folder with
    // AppData below.
    case LocalData:
        return data_home(s);
    case Document:
        return user_dir(s, "DOCUMENTS");
    case Download:
        return user_dir(s, "DOWNLOAD");
    case Picture:
        return user_dir(s, "PICTURES");
    case Public:
        return user_dir(s, "PUBLICSHARE");
    case Video:
        return user_dir(s, "VIDEOS");
    case Resource:
        // An empty resource_dir means none was set, and the directory is reported as unknown.
        return s.resource_dir.empty() ? std::nullopt : std::optional(s.resource_dir);
    case Temp: {
        auto tmp = absolute_env(s, "TMPDIR");
        // When absolute_env yields nothing for TMPDIR, "/tmp" is used, so Temp never fails.
        return tmp ? tmp : std::optional<std::string>("/tmp");
    }
    case AppConfig:
        return app_dir(config_home(s), s);
    case AppData:
    case AppLocalData:
        return app_dir(data_home(s), s);
    case AppCache:
        return app_dir(cache_home(s), s);
    case AppLog: {
        auto data = app_dir(data_home(s), s);
        return data ? std::optional(*data + "/logs") : std::nullopt;
    }
    case Desktop:
        return user_dir(s, "DESKTOP");
    case Executable:
        return folder(s, xdg::BaseFolder::Bin);
    case Font: {
        auto data = data_home(s);
        return data ? std::optional(*data + "/fonts") : std::nullopt;
    }
    case Home:
        return home(s);
    case Runtime:
        return folder(s, xdg::BaseFolder::Runtime);
    case Template:
        return user_dir(s, "TEMPLATES");
    }
    // Reached only for a value outside the enum's named members, since every case above returns.
    return std::nullopt;
}

} // namespace

std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number) {
    // Numbers 1 to 23 map straight onto the enum; 0 and anything larger give nothing.
    if (number < 1 || number > kNames.size()) {
        return std::nullopt;
    }
    return static_cast<BaseDirectory>(number);
}

std::string_view base_directory_name(BaseDirectory dir) {
    // Expects a named member; values from base_directory_from_number always are.
    return kNames[static_cast<std::size_t>(dir) - 1];
}

EnvLookup process_environment() {
    return xdg::process_environment();
}

Result<std::string> resolve_base_directory(BaseDirectory dir, const DirectorySettings& settings) {
    auto path = locate(dir, settings);
    if (!path) {
        return fail(
            format_text("the {} directory is not known on this system", base_directory_name(dir)));
    }
    return std::move(*path);
}

std::string executable_directory() {
    std::error_code ec;
    // Reads the "/proc/self/exe" link; on failure an empty string is returned instead of an error.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

} // namespace vatuno::core_services
