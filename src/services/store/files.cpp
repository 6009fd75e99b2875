#include "services/store/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "util/random.hpp"

namespace vatuno::store {
namespace fs = std::filesystem;

namespace {

std::string system_message(int error) {
    return std::system_category().message(error);
}

// Closes a descriptor on every path out of a function.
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
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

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

} // namespace

Result<fs::path> config_folder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return fs::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home) / ".config";
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir) / ".config";
    }
    return fail("The user's configuration folder could not be found.");
}

Result<fs::path> resolve_store_path(const fs::path& app_folder, std::string_view page_path) {
    auto refuse = [&] {
        return fail("The store path \"" + std::string(page_path) +
                    "\" is not allowed: it must name a file inside the application's folder.");
    };
    if (page_path.empty() || page_path.front() == '/' || page_path.back() == '/' ||
        page_path.find('\0') != std::string_view::npos) {
        return refuse();
    }
    fs::path result = app_folder;
    bool named = false;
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
            result /= std::string(part);
            named = true;
        } else if (end == page_path.size()) {
            named = false; // ends in "." : a folder, not a file
        }
        start = end + 1;
    }
    if (!named) {
        return refuse();
    }
    return result;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return fail(ec.message());
    }

    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                  static_cast<unsigned long long>(random_u64()));
    std::string temp_name = ".";
    temp_name.append(path.filename().string()).append(suffix);
    const fs::path temp = folder / temp_name;

    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return fail(system_message(errno));
    }
    auto discard = [&](int error) {
        ::close(fd.release());
        ::unlink(temp.c_str());
        return fail(system_message(error));
    };
    // A file the user restricted keeps its permissions.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
        return discard(errno);
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        ::close(fd.release());
        ::unlink(temp.c_str());
        return written;
    }
    if (::fsync(fd.get()) != 0) {
        return discard(errno);
    }
    if (::close(fd.release()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return fail(system_message(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return fail(system_message(error));
    }
    // The rename itself reaches the disk with the folder's entry.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return fail(system_message(errno));
    }
    if (::fsync(dir.get()) != 0 && errno != EINVAL) {
        return fail(system_message(errno));
    }
    return {};
}

Result<std::string> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(system_message(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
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

} // namespace vatuno::store
