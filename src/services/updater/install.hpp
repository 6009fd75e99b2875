#pragma once
// Installing verified update bytes: kind detection, the temporary folder,
// zip extraction, the installer's argument list, and starting it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/updater/io_module.hpp"
#include "services/updater/settings.hpp"
#include "util/result.hpp"

namespace vatuno::updater {

enum class InstallerKind { Zip, Nsis, Msi };

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotFound =
    "binary for the current target not found in the archive";

// By the leading bytes; nullopt for anything else.
std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes);
// The same for the leading bytes of a file.
Result<std::optional<InstallerKind>> detect_installer_kind(const std::filesystem::path& file);

// One argument of a Windows command line.
std::string quote_command_line_arg(std::string_view arg);
// One argument inside the LAUNCHAPPARGS package property.
std::string quote_package_property_arg(std::string_view arg);

// What starting the installer needs: the program, its arguments as a list
// (for a direct start without a shell) and the joined Windows parameter text.
struct InstallerLaunch {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::string parameters;
};

struct InstallInputs {
    InstallMode mode = InstallMode::Passive;
    std::vector<std::string> installer_args; // from the settings, as they are
    std::vector<std::string> program_args;   // the program's own, executable path first
    std::optional<std::string> system_root;  // SYSTEMROOT when set and UTF-8
};

// The program that installs an MSI package: msiexec in SYSTEMROOT's System32.
// It is started by its absolute path only, never looked up by name (a bare
// name would run whatever the working folder holds), so without SYSTEMROOT,
// or with one that is no absolute path on this system, MSI packages are
// refused.
Result<std::filesystem::path> msiexec_program(const std::optional<std::string>& system_root);

InstallerLaunch nsis_launch(const std::filesystem::path& installer, const InstallInputs& in);
// Fails as msiexec_program does.
Result<InstallerLaunch> msi_launch(const std::filesystem::path& installer, const InstallInputs& in);

// "<app>-<version>-<word>-XXXXXX" in `parent`, created private to the user
// (0700); `word` is "updater" for an installer's folder.
Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent,
                                                 std::string_view app_name,
                                                 std::string_view version,
                                                 std::string_view word = "updater");

// Extracts every entry of the archive file into `folder` (entries that would
// land outside it are refused), then picks the first top-level ".exe" or
// ".msi". Entries are copied piece by piece, never held whole in memory.
Result<std::pair<std::filesystem::path, InstallerKind>>
extract_installer_from_zip(ZipReadFn zip_read, const std::filesystem::path& archive,
                           const std::filesystem::path& folder);

// The platform layer's installer start and process end. The default starts
// the program directly with its argument list (no shell), only by an
// absolute path, and ends the process with status 0 without running exit
// handlers.
class InstallerStarter {
public:
    virtual ~InstallerStarter() = default;
    virtual Result<void> start(const InstallerLaunch& launch) = 0;
    virtual void end_process() = 0;
};

class ProcessInstallerStarter final : public InstallerStarter {
public:
    Result<void> start(const InstallerLaunch& launch) override;
    [[noreturn]] void end_process() override;
};

struct InstallRequest {
    std::filesystem::path package; // the verified download, left as it is
    std::string app_name;
    std::string version; // release version as printed
    std::filesystem::path temp_parent;
    InstallInputs inputs;
    ZipReadFn zip_read = nullptr; // the network module's, for Zip packages
};

// Writes the installer and builds its launch; does not start it. A failure
// leaves no installer folder behind, and an MSI package that msiexec_program
// refuses is refused before anything is written.
Result<InstallerLaunch> prepare_install(const InstallRequest& request);

} // namespace vatuno::updater
