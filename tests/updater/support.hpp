#pragma once
// Test and benchmark support for the updater: a temporary folder, a real
// HTTPS server on 127.0.0.1 with a certificate made by openssl for this run,
// minisign keys and signatures made by the real minisign tool.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sodium.h>

#include "../support/child.hpp"
#include "../support/recording_host.hpp"
#include "../support/temp_home.hpp"
#include "ipc/service.hpp"

namespace vatuno::test {

namespace fs = std::filesystem;
using ipc::Json;

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a command line (built from quoted, test-owned paths); throws on failure.
inline void run(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init");
    }
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

using TempDir = test::TempDir;

// A minisign key pair made with `minisign -G -W`.
class MinisignKey {
public:
    MinisignKey(const fs::path& dir, const std::string& name) : dir_(dir) {
        pub_ = dir / (name + ".pub");
        sec_ = dir / (name + ".key");
        run("minisign -G -W -p " + shell_quote(pub_.string()) + " -s " +
            shell_quote(sec_.string()));
    }
    // The "pubkey" setting: base64 of the public-key file.
    std::string pubkey_setting() const { return base64(read_file(pub_)); }
    // The signature file's text for `data`.
    std::string sign(std::string_view data, bool legacy = false,
                     const std::string& trusted = "timestamp:1 file:update") const {
        const fs::path file = dir_ / "to-sign.bin";
        const fs::path sig = dir_ / "to-sign.bin.minisig";
        write_file(file, data);
        fs::remove(sig);
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
            shell_quote(sec_.string()) + " -m " + shell_quote(file.string()) + " -x " +
            shell_quote(sig.string()) + " -t " + shell_quote(trusted));
        return read_file(sig);
    }
    // The signature file's text for a file on disk (minisign reads it itself).
    std::string sign_file(const fs::path& file, bool legacy = false,
                          const std::string& trusted = "timestamp:1 file:update") const {
        const fs::path sig = dir_ / "signed-file.minisig";
        fs::remove(sig);
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
            shell_quote(sec_.string()) + " -m " + shell_quote(file.string()) + " -x " +
            shell_quote(sig.string()) + " -t " + shell_quote(trusted));
        return read_file(sig);
    }
    const fs::path& public_file() const { return pub_; }

private:
    fs::path dir_, pub_, sec_;
};

// Starts `python3 <script in tests/updater> args...` and reads the "PORT <n>"
// line that it prints once it listens.
inline std::pair<pid_t, int> start_helper(const std::string& script,
                                          std::vector<std::string> args) {
    args.insert(args.begin(),
                {"python3", std::string(VATUNO_SOURCE_DIR) + "/tests/updater/" + script});
    const Spawned helper = spawn(std::move(args), {.capture_out = true});
    std::string line;
    char c = 0;
    while (read(helper.out, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(helper.out);
    if (!line.starts_with("PORT ")) {
        kill(helper.pid, SIGTERM);
        waitpid(helper.pid, nullptr, 0);
        throw std::runtime_error(script + " did not start");
    }
    return {helper.pid, std::stoi(line.substr(5))};
}

// python3 https_server.py on 127.0.0.1 with a fresh self-signed certificate
// (subject alternative name IP 127.0.0.1 only), or in plain HTTP.
class HttpsServer {
public:
    explicit HttpsServer(const fs::path& dir, bool tls = true) : dir_(dir), tls_(tls) {
        const std::string name = tls ? "server" : "plain";
        cert_ = dir / (name + ".crt");
        key_ = dir / (name + ".key");
        routes_ = dir / (name + "-routes.json");
        log_ = dir / (name + "-requests.log");
        if (tls) {
            run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days "
                "2 -subj /CN=vatuno-test -addext subjectAltName=IP:127.0.0.1 -keyout " +
                shell_quote(key_.string()) + " -out " + shell_quote(cert_.string()));
        }
        set_routes(JsonObject());
        write_file(log_, "");
        std::tie(pid_, port_) =
            start_helper("https_server.py", {tls ? cert_.string() : "-", key_.string(),
                                             routes_.string(), log_.string()});
    }
    ~HttpsServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(std::string_view path) const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
               std::string(path);
    }
    int port() const { return port_; }
    const fs::path& cert() const { return cert_; }
    void set_routes(const Json& routes) { write_file(routes_, dump_json(routes)); }
    // Requests seen so far, oldest first.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        std::istringstream in(read_file(log_));
        for (std::string line; std::getline(in, line);) {
            out.push_back(parse_json(line).value());
        }
        return out;
    }
    // The paths requested so far, oldest first.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Json& r : requests()) {
            out.push_back(json_string(r.at("path")));
        }
        return out;
    }
    void clear_requests() { write_file(log_, ""); }

private:
    fs::path dir_, cert_, key_, routes_, log_;
    bool tls_ = true;
    pid_t pid_ = 0;
    int port_ = 0;
};

// python3 connect_proxy.py on 127.0.0.1: tunnels CONNECT and logs each target;
// set_rules makes it fail for some targets (see the script).
class ConnectProxy {
public:
    explicit ConnectProxy(const fs::path& dir)
        : log_(dir / "proxy.log"), rules_(dir / "proxy-rules.json") {
        write_file(log_, "");
        set_rules(JsonObject());
        std::tie(pid_, port_) = start_helper("connect_proxy.py", {log_.string(), rules_.string()});
    }
    ~ConnectProxy() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The CONNECT targets seen so far, oldest first.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(log_));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    void clear() { write_file(log_, ""); }
    void set_rules(const Json& rules) { write_file(rules_, dump_json(rules)); }

private:
    fs::path log_, rules_;
    pid_t pid_ = 0;
    int port_ = 0;
};

} // namespace vatuno::test
