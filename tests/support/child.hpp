#pragma once
// Child processes for the tests: one spawner (`spawn`, `run_child`), a
// private HOME with its XDG folders, and a started program whose stdout and
// stderr are collected while it runs, with its end (status or signal).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vatuno::test {

namespace fs = std::filesystem;

// A started child and the read ends of the pipes it writes to (-1 where the
// output was not asked for); the caller closes them and waits for the child.
struct Spawned {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

struct SpawnOptions {
    const std::vector<std::string>* env = nullptr; // null: this process's environment
    bool capture_out = false;
    bool capture_err = false;
};

// Starts `argv` (argv[0] is searched in PATH when it holds no slash); throws
// when it cannot start.
inline Spawned spawn(std::vector<std::string> argv, const SpawnOptions& options = {}) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };
    if ((options.capture_out && ::pipe2(out, O_CLOEXEC) != 0) ||
        (options.capture_err && ::pipe2(err, O_CLOEXEC) != 0)) {
        close_all();
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.capture_out) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    if (options.capture_err) {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<std::string> env_copy;
    std::vector<char*> envp;
    if (options.env) {
        env_copy = *options.env;
        for (auto& e : env_copy) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
    Spawned child;
    const int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(),
                                options.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int* end : {&out[1], &err[1]}) {
        if (*end >= 0) {
            ::close(*end);
            *end = -1;
        }
    }
    if (rc != 0) {
        close_all();
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Runs `argv` to its end and returns its wait status.
inline int run_child(std::vector<std::string> argv) {
    const Spawned child = spawn(std::move(argv));
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return status;
}

// A fresh temporary folder standing in for the user's home; the child's HOME,
// XDG folders and Mesa's shader cache point into it.
class PrivateHome {
public:
    PrivateHome() {
        std::string pattern = (fs::temp_directory_path() / "vatuno-app-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        root_ = pattern;
        for (const char* sub : {"config", "data", "cache", "mesa"}) {
            fs::create_directories(root_ / sub);
        }
    }
    ~PrivateHome() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const fs::path& root() const { return root_; }

    // This process's environment with the home folders replaced and the
    // variables in `drop` removed.
    std::vector<std::string> environment(const std::vector<std::string>& drop = {}) const {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq != std::string::npos) {
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
        env["HOME"] = root_.string();
        env["XDG_CONFIG_HOME"] = (root_ / "config").string();
        env["XDG_DATA_HOME"] = (root_ / "data").string();
        env["XDG_CACHE_HOME"] = (root_ / "cache").string();
        env["MESA_SHADER_CACHE_DIR"] = (root_ / "mesa").string();
        for (const auto& name : drop) {
            env.erase(name);
        }
        std::vector<std::string> out;
        for (const auto& [name, value] : env) {
            out.push_back(name + "=" + value);
        }
        return out;
    }

private:
    fs::path root_;
};

struct Ended {
    bool exited = false; // false: killed by a signal or still running at the deadline
    int status = -1;
    int signal = 0;
    bool timed_out = false;
};

class Child {
public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& env) {
        const Spawned started =
            spawn(std::move(argv), {.env = &env, .capture_out = true, .capture_err = true});
        pid_ = started.pid;
        reader_ = std::thread([this, o = started.out, e = started.err] { drain(o, e); });
    }

    ~Child() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        give_up_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    pid_t pid() const { return pid_; }

    bool running() {
        if (ended_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            record(status);
            return false;
        }
        return true;
    }

    // Waits for the end; kills the child when `seconds` pass first.
    Ended wait(int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            record(status);
            end_.timed_out = true;
        }
        // The child's helpers (the web processes) hold the pipes a little
        // longer; they end on their own once the child is gone.
        auto reader_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!drained_ && std::chrono::steady_clock::now() < reader_deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        give_up_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        return end_;
    }

    // Collected text (complete once `wait` has returned).
    std::string out() {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }

private:
    void record(int status) {
        ended_ = true;
        end_.exited = WIFEXITED(status);
        end_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    // Reads both pipes until every writer (the child and anything it started
    // that kept them) has closed them.
    void drain(int out, int err) {
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        int open = 2;
        char buffer[4096];
        while (open > 0 && !give_up_) {
            if (::poll(fds, 2, 200) < 0) {
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                std::lock_guard lock(mutex_);
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            }
        }
        for (const pollfd& p : fds) {
            if (p.fd >= 0) {
                ::close(p.fd);
            }
        }
        drained_ = true;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    Ended end_;
    std::atomic<bool> drained_ = false;
    std::atomic<bool> give_up_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string out_, err_;
};

} // namespace vatuno::test
