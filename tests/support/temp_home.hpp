#pragma once
// Temporary folders for tests: a fresh folder that goes with everything in it
// when the object does, and a private HOME whose XDG folders lie inside it.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vatuno::test {

// A new folder "<prefix>-XXXXXX" in the system's temporary folder, by its
// canonical path.
inline std::filesystem::path make_temp_dir(std::string_view prefix = "vatuno") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    return std::filesystem::canonical(pattern);
}

// HOME is `root`; the XDG config, data and cache folders and Mesa's shader
// cache are "config", "data", "cache" and "mesa" inside it, made private.
inline void use_home(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    ::setenv("HOME", root.c_str(), 1);
    for (auto [name, folder] :
         {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
          std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"MESA_SHADER_CACHE_DIR", "mesa"}}) {
        fs::create_directories(root / folder);
        fs::permissions(root / folder, fs::perms::owner_all);
        ::setenv(name, (root / folder).c_str(), 1);
    }
}

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "vatuno") : path_(make_temp_dir(prefix)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A TempDir that is HOME (see use_home) while the object lives; the variables
// are not put back.
class TempHome {
public:
    explicit TempHome(std::string_view prefix = "vatuno-home") : dir_(prefix) {
        use_home(dir_.path());
    }
    const std::filesystem::path& root() const { return dir_.path(); }
    // The program's own configuration folder (the settings store's files).
    std::filesystem::path app_folder() const { return root() / "config" / "com.kelbrimar.vatuno"; }

private:
    TempDir dir_;
};

} // namespace vatuno::test
