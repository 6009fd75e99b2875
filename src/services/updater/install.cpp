/*
 * Prepares and starts the installer of a downloaded update package. prepare_install reads the
 * package's first bytes to choose Zip, Nsis or Msi, and for Msi it checks that msiexec gets an
 * absolute path before anything is written. It then creates a fresh private folder and either
 * copies the package into it or unpacks a Zip through the caller's reader and takes a top-level
 * .exe or .msi; if that fails, the folder is removed again. The installer kind decides the
 * InstallerLaunch, which carries the program, a raw argument vector for spawning and the same
 * arguments as one quoted parameter text. ProcessInstallerStarter spawns that program in its own
 * session and can end this process at once.
 */
#include "services/updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "util/format.hpp"
#include "util/random.hpp"

// Declared here so that posix_spawn hands this process's environment to the installer.
extern char** environ;

namespace vatuno::updater {
namespace {

// Input shorter than the prefix never matches, so an empty or very short file matches nothing.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string os_error(int err) {
    return std::strerror(err);
}

// Passive leaves the switch and takes the return after it, as does any value outside the
// enumerators. BasicUi gets no flags, and Quiet gets "/S /R".
std::vector<std::string> nsis_flags(InstallMode mode) {
    switch (mode) {
    case InstallMode::BasicUi:
        return {};
    case InstallMode::Quiet:
        return {"/S", "/R"};
    case InstallMode::Passive:
        break;
    }
    return {"/P", "/R"};
}

// Passive leaves the switch and takes the return after it, as does any value outside the
// enumerators, giving "/passive".
std::string_view msi_flag(InstallMode mode) {
    switch (mode) {
    case InstallMode::BasicUi:
        return "/qb+";
    case InstallMode::Quiet:
        return "/quiet";
    case InstallMode::Passive:
        break;
    }
    return "/passive";
}

// Joins the parts with single blanks and adds no quoting, so every part must already be quoted.
// For example {"/S", "/R"} gives "/S /R", and an empty list gives "".
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += parts[i];
    }
    return out;
}

// Owns a descriptor and closes it when destroyed; copying is deleted so that no descriptor is
// closed twice. close() reports its result, so a failing close of a written file becomes an error
// instead of being dropped silently by the destructor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    Result<void> close() {
        // The descriptor is given up before ::close runs, so the destructor never closes it again,
        // even when this close fails.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            return fail(os_error(errno));
        }
        return {};
    }

private:
    int fd_;
};

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Short writes are resumed from the offset reached so far. For example, 10 bytes written
        // as 4 and then 6 take two calls, and an EINTR repeats the same call.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Reads what is there, up to `into.size()` bytes, retrying when a signal
// interrupts; 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::read(fd, into.data(), into.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(os_error(errno));
        }
    }
}

Result<int> create_file(const std::filesystem::path& path, mode_t mode) {
    // O_EXCL with O_CREAT fails when anything already exists at the path, so the file is always a
    // new one. O_CLOEXEC keeps the descriptor out of any program spawned later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return fail(os_error(errno));
    }
    return fd;
}

// Copies a whole file into a new one, in the kernel where it can.
Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       mode_t mode) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        return fail(os_error(errno));
    }
    VATUNO_TRY(created, create_file(to, mode));
    Fd out(created);
    // The kernel copy is tried first. Once it reports EXDEV, ENOSYS, EINVAL or EOPNOTSUPP, it
    // stays off and the loop switches to read/write through a 1 MiB buffer. Any other errno fails
    // the copy.
    bool kernel_copy = true;
    std::vector<std::uint8_t> buffer;
    for (;;) {
        if (kernel_copy) {
            // With null offsets, both file positions advance, so the fallback's reads go on from
            // where the kernel copy stopped. Each call asks for up to 1 GiB, and 0 marks the end
            // of the input.
            const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
            if (n > 0) {
                continue;
            }
            if (n == 0) {
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                return fail(os_error(errno));
            }
            kernel_copy = false;
            buffer.resize(1 << 20);
        }
        VATUNO_TRY(n, read_some(in.get(), buffer));
        if (n == 0) {
            break;
        }
        if (auto w = write_all(out.get(), {buffer.data(), n}); !w) {
            return w;
        }
    }
    // On an early return the partly written file stays behind; when called through
    // write_installer, prepare_install then removes the whole folder.
    return out.close();
}

// A relative path inside the folder, or nullopt for names that would leave it.
std::optional<std::filesystem::path> enclosed_name(std::string_view name) {
    // An empty name, an embedded NUL, or a leading slash or backslash is refused before the name
    // is split.
    if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/' ||
        name.front() == '\\') {
        return std::nullopt;
    }
    std::filesystem::path out;
    // Any ".." component refuses the name, even one that would stay inside the folder. Empty and
    // "." components, such as those from "a//b" or a trailing slash, are dropped. For example
    // "a/./b/" gives "a/b", "a/../b" is refused, and "./" leaves nothing and is refused.
    for (const auto& part : std::filesystem::path(std::string(name))) {
        if (part == "..") {
            return std::nullopt;
        }
        if (part.empty() || part == ".") {
            continue;
        }
        out /= part;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes) {
    // The Zip prefixes are tested first. Any input starting with the two bytes 'M','Z' counts as
    // Nsis, and Msi needs all eight bytes of its prefix.
    if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
        starts_with(bytes, {'P', 'K', 7, 8}) ||
        starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
        return InstallerKind::Zip;
    }
    if (starts_with(bytes, {'M', 'Z'})) {
        return InstallerKind::Nsis;
    }
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
        return InstallerKind::Msi;
    }
    return std::nullopt;
}

Result<std::optional<InstallerKind>> detect_installer_kind(const std::filesystem::path& file) {
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        return fail(os_error(errno));
    }
    std::array<std::uint8_t, 8> head{};
    std::size_t have = 0;
    // read may return fewer bytes than asked, so the loop repeats until 8 bytes are read or the
    // file ends. A shorter file is judged on what it has, and an empty file gives nullopt.
    while (have < head.size()) {
        VATUNO_TRY(n, read_some(in.get(), std::span(head).subspan(have)));
        if (n == 0) {
            break;
        }
        have += n;
    }
    return detect_installer_kind(std::span<const std::uint8_t>(head.data(), have));
}

std::string quote_command_line_arg(std::string_view arg) {
    const bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (wrap) {
        out += '"';
    }
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                // Double the run before the quote, then escape the quote.
                out.append(backslashes + 1, '\\');
            }
            backslashes = 0;
        }
        out += c;
    }
    if (wrap) {
        // The trailing run of backslashes is doubled so that the closing quote is not read as
        // escaped.
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string quote_package_property_arg(std::string_view arg) {
    // An empty argument becomes four quote characters. An argument without a blank or quote is
    // returned unchanged. Otherwise each quote becomes four quotes and the argument is wrapped in
    // doubled quotes; for "-name=value", only the value is wrapped. For example "a b" gives ""a
    // b"", and "-x=a b" gives -x=""a b"". msi_launch joins the results into LAUNCHAPPARGS.
    if (arg.empty()) {
        return "\"\"\"\"";
    }
    if (arg.find_first_of(" \"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string escaped;
    for (char c : arg) {
        if (c == '"') {
            escaped += "\"\"\"\"";
        } else {
            escaped += c;
        }
    }
    if (escaped.starts_with('-')) {
        if (std::size_t eq = escaped.find('='); eq != std::string::npos) {
            return format_text("{}=\"\"{}\"\"", std::string_view(escaped).substr(0, eq),
                               std::string_view(escaped).substr(eq + 1));
        }
    }
    return format_text("\"\"{}\"\"", escaped);
}

// Builds two parallel forms: args holds the raw words for spawning, and parameters holds one text
// in which the program arguments are quoted. The first program argument is left out, and
// installer_args are added unchanged to both forms. For example, Quiet with program_args {"app",
// "--x y"} gives the parameters /S /R /UPDATE /ARGS "--x y".
InstallerLaunch nsis_launch(const std::filesystem::path& installer, const InstallInputs& in) {
    InstallerLaunch launch;
    launch.program = installer;
    std::vector<std::string> text = nsis_flags(in.mode);
    launch.args = text;
    for (const char* word : {"/UPDATE", "/ARGS"}) {
        text.emplace_back(word);
        launch.args.emplace_back(word);
    }
    for (std::size_t i = 1; i < in.program_args.size(); ++i) {
        text.push_back(quote_command_line_arg(in.program_args[i]));
        launch.args.push_back(in.program_args[i]);
    }
    for (const std::string& arg : in.installer_args) {
        text.push_back(arg);
        launch.args.push_back(arg);
    }
    launch.parameters = join(text);
    return launch;
}

// Both an unset root and a root that does not yield an absolute path are refused. This way the
// launch never names msiexec by a relative name that would be looked up from the working folder.
Result<std::filesystem::path> msiexec_program(const std::optional<std::string>& system_root) {
    if (!system_root) {
        return fail(std::string("an MSI package cannot be installed on this system: SYSTEMROOT "
                                "is not set, so msiexec has no absolute path"));
    }
    std::filesystem::path program(*system_root + "\\System32\\msiexec.exe");
    if (!program.is_absolute()) {
        return fail(format_text("an MSI package cannot be installed on this system: msiexec's "
                                "path `{}` is not absolute",
                                program.string()));
    }
    return program;
}

Result<InstallerLaunch> msi_launch(const std::filesystem::path& installer,
                                   const InstallInputs& in) {
    InstallerLaunch launch;
    VATUNO_TRY(program, msiexec_program(in.system_root));
    launch.program = std::move(program);
    std::string launch_args;
    // The program arguments after the first are each property-quoted and joined by blanks. For
    // example {"app", "a b"} yields LAUNCHAPPARGS="""a b""".
    for (std::size_t i = 1; i < in.program_args.size(); ++i) {
        if (i > 1) {
            launch_args += ' ';
        }
        launch_args += quote_package_property_arg(in.program_args[i]);
    }
    // Only the parameter text quotes the installer's path; the raw args carry it as it is.
    // installer_args come before the two properties.
    std::vector<std::string> text = {"/i", quote_command_line_arg(installer.string()),
                                     std::string(msi_flag(in.mode)), "/promptrestart"};
    launch.args = {"/i", installer.string(), std::string(msi_flag(in.mode)), "/promptrestart"};
    for (const std::string& arg : in.installer_args) {
        text.push_back(arg);
        launch.args.push_back(arg);
    }
    for (std::string arg :
         {std::string("AUTOLAUNCHAPP=True"), format_text("LAUNCHAPPARGS=\"{}\"", launch_args)}) {
        text.push_back(arg);
        launch.args.push_back(std::move(arg));
    }
    launch.parameters = join(text);
    return launch;
}

Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent,
                                                 std::string_view app_name,
                                                 std::string_view version, std::string_view word) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int err = 0;
    // The folder name is app-version-word followed by six random characters. mkdir with 0700
    // creates it atomically and privately. A name that already exists is retried up to 16 times,
    // and any other error stops at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string suffix;
        while (suffix.size() < 6) {
            std::uint8_t byte = 0;
            random_bytes({&byte, 1});
            // Bytes 248 to 255 are drawn again; otherwise residues 0 to 7 would come up five times
            // in 256 instead of four.
            if (byte < 248) { // 248 = 4 * 62: no bias
                suffix += alphabet[byte % alphabet.size()];
            }
        }
        auto folder = parent / format_text("{}-{}-{}-{}", app_name, version, word, suffix);
        if (::mkdir(folder.c_str(), 0700) == 0) {
            return folder;
        }
        err = errno;
        if (err != EEXIST) {
            break;
        }
    }
    // If all 16 names are taken, err is EEXIST and its text is returned.
    return fail(os_error(err));
}

Result<std::pair<std::filesystem::path, InstallerKind>>
extract_installer_from_zip(ZipReadFn zip_read, const std::filesystem::path& archive_file,
                           const std::filesystem::path& folder) {
    // Writes each entry below `folder`, refusing names that would leave it.
    class Writer : public ZipEntryHandler {
    public:
        // zip_read drives this handler for each entry: begin, then writes, then end. begin returns
        // false for a folder entry (a name ending in '/') and true once a file is open for
        // writing.
        explicit Writer(const std::filesystem::path& folder) : folder_(folder) {}
        Result<bool> begin(std::string_view name) override {
            auto relative = enclosed_name(name);
            if (!relative) {
                return fail(format_text("invalid Zip archive: Invalid file path {}", name));
            }
            const auto target = folder_ / *relative;
            std::error_code ec;
            if (name.ends_with('/')) {
                std::filesystem::create_directories(target, ec);
                if (ec) {
                    return fail(ec.message());
                }
                return false;
            }
            std::filesystem::create_directories(target.parent_path(), ec);
            if (ec) {
                return fail(ec.message());
            }
            // The exclusive create makes a second entry with the same name fail instead of
            // overwriting the first.
            VATUNO_TRY(created, create_file(target, 0700));
            out_.emplace(created);
            return true;
        }
        Result<void> write(std::span<const std::uint8_t> bytes) override {
            // Writes to the file opened by the latest begin that returned true.
            return write_all(out_->get(), bytes);
        }
        Result<void> end() override {
            // Reports the close's result and clears out_ so the next begin can open another file.
            auto closed = out_->close();
            out_.reset();
            return closed;
        }

    private:
        // Refers to the caller's folder, which lives for the whole extraction call.
        const std::filesystem::path& folder_;
        std::optional<Fd> out_;
    };

    if (zip_read == nullptr) {
        // A null reader is refused before anything is written.
        return fail(std::string("no Zip reader"));
    }
    Writer writer(folder);
    VATUNO_TRY_VOID(zip_read(archive_file, writer));

    std::error_code ec;
    // Only the folder's top level is searched, so installers in subfolders are not found. The
    // first regular .exe or .msi in the filesystem's listing order wins, and the extension
    // comparison is case-sensitive.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        if (ext == ".exe") {
            return std::pair{entry.path(), InstallerKind::Nsis};
        }
        if (ext == ".msi") {
            return std::pair{entry.path(), InstallerKind::Msi};
        }
    }
    if (ec) {
        return fail(ec.message());
    }
    // Reached when extraction succeeded but no installer was found.
    return fail(std::string(kBinaryNotFound));
}

namespace {

// Writes the installer of a package of `kind` into `folder` and builds its launch.
Result<InstallerLaunch> write_installer(const InstallRequest& request,
                                        const std::filesystem::path& folder, InstallerKind kind) {
    // A Zip's kind is replaced by the kind of the installer found inside it. A Zip holding an .msi
    // is therefore checked for msiexec only in msi_launch, after extraction.
    std::filesystem::path installer;
    if (kind == InstallerKind::Zip) {
        VATUNO_TRY(found, extract_installer_from_zip(request.zip_read, request.package, folder));
        installer = found.first;
        kind = found.second;
    } else {
        // A direct package is copied under the name app-version-installer with .exe or .msi,
        // chosen by its detected kind.
        installer = folder / format_text("{}-{}-installer{}", request.app_name, request.version,
                                         kind == InstallerKind::Nsis ? ".exe" : ".msi");
        VATUNO_TRY_VOID(copy_file(request.package, installer, 0700));
    }
    if (kind == InstallerKind::Nsis) {
        return nsis_launch(installer, request.inputs);
    }
    return msi_launch(installer, request.inputs);
}

} // namespace

Result<InstallerLaunch> prepare_install(const InstallRequest& request) {
    // The kind comes from the package's first bytes, not from its name. Bytes that match no prefix
    // are refused with kInvalidBinaryFormat.
    VATUNO_TRY(kind, detect_installer_kind(request.package));
    if (!kind) {
        return fail(std::string(kInvalidBinaryFormat));
    }
    if (*kind == InstallerKind::Msi) {
        // Refused before anything is written (msi_launch would refuse it after).
        VATUNO_TRY_VOID(msiexec_program(request.inputs.system_root));
    }
    VATUNO_TRY(folder, make_update_folder(request.temp_parent, request.app_name, request.version));
    // On failure, the folder and everything written into it are removed, and removal errors are
    // ignored. On success the folder stays for the installer to use.
    auto launch = write_installer(request, folder, *kind);
    if (!launch) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return launch;
}

Result<void> ProcessInstallerStarter::start(const InstallerLaunch& launch) {
    // posix_spawn would take a relative name from the working folder.
    if (!launch.program.is_absolute()) {
        return fail(format_text("the installer's program has no absolute path: {}",
                                launch.program.string()));
    }
    // argv points into argv_text's strings, so argv_text is left unchanged until posix_spawn
    // returns.
    std::vector<std::string> argv_text;
    argv_text.push_back(launch.program.string());
    argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The installer outlives us: give it a session of its own.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn reports failure through its return value, not through errno.
    const int err = posix_spawn(&pid, argv_text[0].c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        return fail(os_error(err));
    }
    return {};
}

void ProcessInstallerStarter::end_process() {
    // _Exit ends the process at once, with status 0, without running atexit handlers or static
    // destructors and without flushing stdio buffers.
    std::_Exit(0);
}

} // namespace vatuno::updater
