#include "services/store/files.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "util/random.hpp"
#include "util/xdg_dirs.hpp"

namespace vatuno::store {
namespace fs = std::filesystem;

namespace {

std::string system_message(int error) {
    return std::system_category().message(error);
}

// The refusal of a page's store path, with the reason.
std::string not_allowed(std::string_view page_path, std::string_view why) {
    return "The store path \"" + std::string(page_path) + "\" is not allowed: " + std::string(why);
}

// A save's temporary file: "." + the file's name + "." + this many lowercase
// hex digits + the tail.
constexpr std::size_t kTempDigits = 16;
constexpr std::string_view kTempTail = ".tmp";

// Owns a descriptor; closes it on every path out of a function.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// Why a folder could not be opened: the system's error, or a link where none
// may be (error 0).
struct OpenFailure {
    int error;
    std::string text;
};
template <class T> using Opened = std::expected<T, OpenFailure>;

std::unexpected<OpenFailure> system_failure(int error) {
    return std::unexpected(OpenFailure{error, system_message(error)});
}

// Reads from `fd` to the end of the file.
Result<std::string> read_all(int fd) {
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system_message(errno));
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system_message(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The application's folder, as the system finds it (links followed); with
// `create`, missing folders up to it are made 0700.
Opened<Fd> open_app_folder(const fs::path& folder, bool create) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        return fd;
    }
    if (errno != ENOENT || !create || !folder.has_relative_path()) {
        return system_failure(errno);
    }
    VATUNO_TRY_VOID(open_app_folder(folder.parent_path(), true));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return system_failure(errno);
    }
    fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return system_failure(errno);
    }
    return fd;
}

// The folder that holds the store file: each folder beneath the application's
// folder is opened without following a link; with `create`, missing ones are
// made 0700.
Opened<Fd> open_store_folder(const StoreLocation& where, bool create) {
    auto fd = open_app_folder(where.folder, create);
    if (!fd) {
        return fd;
    }
    Fd dir = std::move(*fd);
    fs::path walked;
    for (const auto& part : where.relative.parent_path()) {
        walked /= part;
        if (create && ::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
            return system_failure(errno);
        }
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            const int error = errno;
            struct stat st {};
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return std::unexpected(
                    OpenFailure{0, not_allowed(where.relative.string(),
                                               "\"" + walked.string() +
                                                   "\" is a link, and folders inside the "
                                                   "application's folder may not be links.")});
            }
            return system_failure(error);
        }
        dir = std::move(next);
    }
    return dir;
}

// The file a save replaces: the store file itself, or, when it is a link, the
// file the link leads to (through any number of links, as the system would).
struct Target {
    Fd dir;
    fs::path folder; // the path of `dir`, as the links name it
    std::string name;
    bool linked = false; // the store file is a link to this one
};

Result<Target> follow_links(Fd dir, fs::path folder, std::string name) {
    for (int hops = 0;; ++hops) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlinkat(dir.get(), name.c_str(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) { // not a link, or no file yet
                return Target{std::move(dir), folder.lexically_normal(), std::move(name), hops > 0};
            }
            return fail(system_message(errno));
        }
        if (static_cast<std::size_t>(n) == sizeof buffer) {
            return fail(system_message(ENAMETOOLONG));
        }
        if (hops == 40) {
            return fail(system_message(ELOOP));
        }
        const fs::path target(std::string(buffer, static_cast<std::size_t>(n)));
        std::string base = target.filename().string();
        if (base.empty() || base == "." || base == "..") {
            return fail(system_message(EISDIR));
        }
        const fs::path parent = target.parent_path();
        Fd next(::openat(target.is_absolute() ? AT_FDCWD : dir.get(),
                         parent.empty() ? "." : parent.c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid()) {
            return fail(system_message(errno));
        }
        dir = std::move(next);
        folder = target.is_absolute() ? parent : folder / parent;
        name = std::move(base);
    }
}

std::string temp_name(std::string_view file_name) {
    char digits[kTempDigits + 1];
    std::snprintf(digits, sizeof digits, "%0*llx", static_cast<int>(kTempDigits),
                  static_cast<unsigned long long>(random_u64()));
    std::string name = ".";
    name.append(file_name).append(".").append(digits).append(kTempTail);
    return name;
}

// A save holds an exclusive lock on its temporary file from before the file
// is written until after the rename. A temporary file that can be locked
// belongs to no running save: its writer died.
void remove_stale_temps(int dir, std::string_view file_name) {
    Fd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) {
        return;
    }
    DIR* stream = ::fdopendir(listing.get());
    if (stream == nullptr) {
        return;
    }
    listing.release();
    while (const dirent* entry = ::readdir(stream)) {
        if (!is_temp_name(entry->d_name, file_name)) {
            continue;
        }
        Fd temp(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        struct stat named {};
        if (temp.valid() && ::fstat(temp.get(), &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(temp.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(stream);
}

// Creates and locks a new temporary file beside `name`. A stale-file sweep of
// another save may remove the file between its creation and the lock; the
// file is then unlinked, and another name is tried.
Result<std::pair<Fd, std::string>> create_temp(int dir, std::string_view name) {
    for (int attempt = 0;; ++attempt) {
        std::string temp = temp_name(name);
        Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (!fd.valid()) {
            return fail(system_message(errno));
        }
        if (::flock(fd.get(), LOCK_EX) != 0) {
            const int error = errno;
            ::unlinkat(dir, temp.c_str(), 0);
            return fail(system_message(error));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            const int error = errno;
            ::unlinkat(dir, temp.c_str(), 0);
            return fail(system_message(error));
        }
        if (st.st_nlink > 0) {
            return std::pair{std::move(fd), std::move(temp)};
        }
        if (attempt == 8) {
            return fail(system_message(EAGAIN));
        }
    }
}

// Whether the existing file may be replaced: the process may write it, and
// nobody may write it when it is marked read-only (a privileged process
// could; it is refused all the same, as the owner asked).
Result<void> check_replaceable(int dir, const std::string& name, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return fail(system_message(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail("The store file is not a regular file.");
    }
    if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) {
        return fail(system_message(errno));
    }
    if ((st.st_mode & 0222) == 0) {
        return fail(system_message(EACCES));
    }
    return {};
}

// Gives the new file `fd` the owner of the file that `st` describes. Only a
// process that may give files away can; others keep their own.
Result<void> take_owner(int fd, const struct stat& st) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) {
        return fail(system_message(errno));
    }
    return {};
}

// "<name>.unreadable-<local date and time>".
std::string kept_name(std::string_view name) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (::localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    }
    return std::string(name) + ".unreadable-" + stamp;
}

// Copies the file `name` in `dir`, which `st` describes, to a new file beside
// it (see save_store_file); the copy's name.
Result<std::string> keep_copy(int dir, const std::string& name, const struct stat& st) {
    Fd source(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid()) {
        return fail(system_message(errno));
    }
    VATUNO_TRY(bytes, read_all(source.get()));
    const std::string base = kept_name(name);
    for (int n = 1;; ++n) {
        std::string copy = n == 1 ? base : base + "-" + std::to_string(n);
        Fd fd(::openat(dir, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (!fd.valid()) {
            if (errno == EEXIST && n < 1000) {
                continue;
            }
            return fail(system_message(errno));
        }
        auto discard = [&](std::string error) {
            ::unlinkat(dir, copy.c_str(), 0);
            return fail(std::move(error));
        };
        if (auto owned = take_owner(fd.get(), st); !owned) {
            return discard(owned.error());
        }
        if (::fchmod(fd.get(), 0600) != 0) {
            return discard(system_message(errno));
        }
        if (auto written = write_all(fd.get(), bytes); !written) {
            return discard(written.error());
        }
        // The copy is on the disk, under its name, before the file is replaced.
        if (::fsync(fd.get()) != 0 || (::fsync(dir) != 0 && errno != EINVAL)) {
            return discard(system_message(errno));
        }
        return copy;
    }
}

// Whether `name` has the form of a save's temporary file, of any file.
bool is_any_temp_name(std::string_view name) {
    const std::size_t tail = 1 + kTempDigits + kTempTail.size(); // "." digits ".tmp"
    return name.size() > 1 + tail && is_temp_name(name, name.substr(1, name.size() - 1 - tail));
}

} // namespace

Result<fs::path> config_folder() {
    // A HOME that is unset or not an absolute path gives way to the account's
    // home folder.
    const xdg::EnvLookup env = [](std::string_view name) {
        auto value = xdg::environment_variable(name);
        if (name == "HOME" && !(value && value->starts_with('/'))) {
            return xdg::account_home();
        }
        return value;
    };
    auto folder = xdg::base_folder(xdg::BaseFolder::Config, env);
    if (!folder) {
        return fail("The user's configuration folder could not be found.");
    }
    return fs::path(std::move(*folder));
}

Result<StoreLocation> resolve_store_path(const fs::path& app_folder, std::string_view page_path) {
    if (page_path.size() > kMaxStorePathLength) {
        return fail("The store path is not allowed: it is longer than " +
                    std::to_string(kMaxStorePathLength) + " bytes.");
    }
    auto refuse = [&] {
        return fail(not_allowed(page_path, "it must name a file inside the application's folder."));
    };
    if (page_path.empty() || page_path.front() == '/' || page_path.back() == '/' ||
        page_path.find('\0') != std::string_view::npos) {
        return refuse();
    }
    fs::path relative;
    bool named = false;
    std::size_t depth = 0;
    std::size_t start = 0;
    while (start <= page_path.size()) {
        std::size_t end = page_path.find('/', start);
        if (end == std::string_view::npos) {
            end = page_path.size();
        }
        std::string_view part = page_path.substr(start, end - start);
        if (part == "..") {
            return refuse();
        }
        if (!part.empty() && part != ".") {
            if (++depth > kMaxStorePathDepth) {
                return fail(not_allowed(page_path, "it has more than " +
                                                       std::to_string(kMaxStorePathDepth) +
                                                       " names (folders and file)."));
            }
            if (is_any_temp_name(part)) {
                return fail(not_allowed(page_path, "\"" + std::string(part) +
                                                       "\" is a name the shell keeps for its "
                                                       "temporary files."));
            }
            relative /= std::string(part);
            named = true;
        } else if (end == page_path.size()) {
            named = false; // ends in "." : a folder, not a file
        }
        start = end + 1;
    }
    if (!named) {
        return refuse();
    }
    return StoreLocation{app_folder, std::move(relative)};
}

Result<void> check_store_folders(const StoreLocation& where) {
    auto dir = open_store_folder(where, false);
    if (!dir && dir.error().error == 0) {
        return fail(dir.error().text);
    }
    return {};
}

bool is_temp_name(std::string_view entry, std::string_view file_name) {
    if (entry.size() != 1 + file_name.size() + 1 + kTempDigits + kTempTail.size() ||
        !entry.starts_with('.') || entry.substr(1, file_name.size()) != file_name ||
        entry[1 + file_name.size()] != '.' || !entry.ends_with(kTempTail)) {
        return false;
    }
    for (char c : entry.substr(2 + file_name.size(), kTempDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Result<void> save_store_file(const StoreLocation& where, std::string_view bytes,
                             const SaveHook& hook, std::optional<fs::path>* keep) {
    auto step = [&](SaveStep s) { return hook ? hook(s) : Result<void>(); };
    auto folder = open_store_folder(where, true);
    if (!folder) {
        return fail(folder.error().text);
    }
    const std::string file_name = where.relative.filename().string();
    Fd store_folder(::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0));
    VATUNO_TRY(target, follow_links(std::move(*folder), where.path().parent_path(), file_name));
    const int dir = target.dir.get();
    const std::string& name = target.name;

    struct stat existing {};
    const bool exists = ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        return fail(system_message(errno));
    }
    if (exists) {
        if (auto replaceable = check_replaceable(dir, name, existing); !replaceable) {
            return replaceable;
        }
    }
    if (keep != nullptr) {
        keep->reset();
        if (exists) {
            VATUNO_TRY(copy, keep_copy(dir, name, existing));
            *keep = target.folder / copy;
        }
    }

    remove_stale_temps(dir, name);
    if (target.linked && store_folder.valid()) {
        remove_stale_temps(store_folder.get(), file_name); // left there by older versions
    }
    VATUNO_TRY(created, create_temp(dir, name));
    auto& [fd, temp] = created;
    auto discard = [&](std::string error) {
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(std::move(error));
    };
    if (exists) {
        // The replacement keeps what the user set on the file.
        if (auto owned = take_owner(fd.get(), existing); !owned) {
            return discard(owned.error());
        }
        if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
            return discard(system_message(errno));
        }
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        return discard(written.error());
    }
    if (auto go = step(SaveStep::temp_written); !go) {
        return discard(go.error());
    }
    if (::fsync(fd.get()) != 0) {
        return discard(system_message(errno));
    }
    if (auto go = step(SaveStep::temp_synced); !go) {
        return discard(go.error());
    }
    // The lock is held over the rename, so a sweep never takes a file that is
    // about to be renamed.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        return discard(system_message(errno));
    }
    fd.reset();
    if (auto go = step(SaveStep::renamed); !go) {
        return go;
    }
    // The rename itself reaches the disk with the folder's entry.
    if (::fsync(dir) != 0 && errno != EINVAL) {
        return fail(system_message(errno));
    }
    return step(SaveStep::folder_synced);
}

Result<std::optional<std::string>> read_store_file(const StoreLocation& where) {
    auto folder = open_store_folder(where, false);
    if (!folder) {
        if (folder.error().error == ENOENT) {
            return std::nullopt;
        }
        return fail(folder.error().text);
    }
    Fd fd(::openat(folder->get(), where.relative.filename().c_str(),
                   O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return fail(system_message(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(system_message(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(system_message(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail("The store file is not a regular file.");
    }
    VATUNO_TRY(content, read_all(fd.get()));
    return content;
}

} // namespace vatuno::store
