// Download + verify of a 64 MB and a 512 MB update from the loopback HTTPS
// server, against `curl -o` of the same file followed by `minisign -V`, in
// interleaved rounds. Prints the medians (min-max), their ratio and the peak
// memory that each side adds while it runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "../figure.hpp"
#include "services/updater/updater_service.hpp"
#include "support.hpp"

using vatuno::dump_json;
using vatuno::json_uint;

using namespace vatuno::updater;
using namespace vatuno::test;

namespace {

// seconds holds one wall time per round. peak_kb keeps the largest peak memory across rounds.
struct Figures {
    std::vector<double> seconds;
    long peak_kb = 0;
    // Uses the upper middle of the sorted times as the median. MB/s is megabytes divided by the
    // median seconds: for example, 64 MB in 0.5 s gives 128 MB/s.
    void print(const char* name, double megabytes) const {
        auto v = seconds;
        std::ranges::sort(v);
        const double median = v[v.size() / 2];
        std::printf("  %-36s %8.1f ms (%.1f-%.1f)  %5.0f MB/s  peak +%ld KB\n", name, median * 1e3,
                    v.front() * 1e3, v.back() * 1e3, megabytes / median, peak_kb);
    }
    double median() const {
        auto v = seconds;
        std::ranges::sort(v);
        return v[v.size() / 2];
    }
};

// Finds the line in /proc/self/status that starts with field and parses the number after it. stol
// skips the leading spaces and stops before " kB". Returns -1 if no line matches.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(std::strlen(field)));
        }
    }
    return -1;
}

// Returns the wall time of one call of f, in seconds.
template <class F> double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a shell command; returns the largest resident size of it and of the
// children it waited for, in KB.
long run_measured(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The command's stdin and stdout go to /dev/null so nothing it prints mixes with the
        // report. If exec fails, the child leaves through _exit with status 127.
        execl("/bin/sh", "sh", "-c", (command + " </dev/null >/dev/null").c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and fills in its resource usage. On Linux, ru_maxrss is given in
    // kilobytes.
    wait4(pid, &status, 0, &usage);
    // Any nonzero exit throws, so a curl or minisign failure stops the whole benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
    return usage.ru_maxrss;
}

// `size` bytes of random data starting "MZ", written in pieces.
void write_payload(const fs::path& file, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> piece(1 << 17);
    for (std::size_t done = 0; done < size; done += piece.size() * 8) {
        for (auto& word : piece) {
            word = rng();
        }
        if (done == 0) {
            std::memcpy(piece.data(), "MZ", 2);
        }
        out.write(reinterpret_cast<const char*>(piece.data()),
                  static_cast<std::streamsize>(std::min(piece.size() * 8, size - done)));
    }
}

} // namespace

int main() {
    TempDir dir;
    HttpsServer server(dir.path());
    MinisignKey key(dir.path(), "bench");
    const fs::path temp = dir.path() / "tmp";
    fs::create_directories(temp);

    vatuno::test::PoolHost host;
    UpdaterRuntime runtime;
    // current_exe and program_args are fixed paths, and proxy_env is empty so no proxy is used.
    // ca_file is the server's certificate, which is how the updater accepts the loopback server.
    runtime.current_exe = []() -> vatuno::Result<fs::path> {
        return fs::path("/opt/vatuno/vatuno");
    };
    runtime.program_args = {"/opt/vatuno/vatuno"};
    runtime.proxy_env = [] { return EnvTable{}; };
    runtime.ca_file = server.cert().string();
    runtime.io_module = VATUNO_IO_MODULE;
    runtime.temp_dir = temp;
    UpdaterService service(PackageInfo{"Vatuno", "1.0.2"}, runtime);
    if (auto init = service.initialize(host, Json{{"endpoints", {server.url("/latest.json")}},
                                                  {"pubkey", key.pubkey_setting()}});
        !init) {
        std::fprintf(stderr, "init: %s\n", init.error().c_str());
        return 1;
    }

    for (const std::size_t megabytes : {64u, 512u}) {
        // Five rounds for 64 MB and three for 512 MB.
        const int rounds = megabytes > 64 ? 3 : 5;
        const fs::path file = dir.path() / "pkg.bin";
        write_payload(file, megabytes << 20);
        const std::string sig_text = key.sign_file(file);
        const fs::path sig = dir.path() / "pkg.bin.minisig";
        write_file(sig, sig_text);
        // The manifest offers version 1.0.3, compared with the 1.0.2 given to the service. The
        // signature field holds the minisign signature text in base64.
        const Json manifest{
            {"version", "1.0.3"},
            {"platforms",
             {{"linux-x86_64-nsis",
               {{"url", server.url("/pkg.bin")}, {"signature", base64(sig_text)}}}}}};
        // The server answers /latest.json with the manifest and streams /pkg.bin from the payload
        // file.
        server.set_routes(Json{{"/latest.json", {{"body", dump_json(manifest)}}},
                               {"/pkg.bin", {{"body_file", file.string()}}}});
        auto check = call(service, "check", JsonObject());
        if (!check.ok) {
            std::fprintf(stderr, "check failed\n");
            return 1;
        }
        // The rid returned by check is what download is called with in each round.
        const auto rid =
            static_cast<std::uint32_t>(json_uint(std::get<Json>(check.value).at("rid")));

        const fs::path out = dir.path() / "curl.bin";
        // The && means minisign runs only after curl succeeded. run_measured throws if either
        // command fails.
        const std::string peer = "curl -sS --fail --cacert " + shell_quote(server.cert().string()) +
                                 " -o " + shell_quote(out.string()) + " " +
                                 shell_quote(server.url("/pkg.bin")) + " && minisign -V -q -p " +
                                 shell_quote(key.public_file().string()) + " -m " +
                                 shell_quote(out.string()) + " -x " + shell_quote(sig.string());

        Figures ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            vatuno::ipc::Reply reply;
            // Writing 5 to clear_refs resets VmHWM to the current resident size. Subtracting the
            // RSS from just before gives only what the download added.
            const long base = status_kb("VmRSS:");
            std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak
            ours.seconds.push_back(seconds([&] {
                reply = call(service, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:1"}});
            }));
            ours.peak_kb = std::max(ours.peak_kb, status_kb("VmHWM:") - base);
            if (!reply.ok) {
                std::fprintf(stderr, "download failed: %s\n",
                             dump_json(std::get<Json>(reply.value)).c_str());
                return 1;
            }
            // Closes the resource whose id download returned, so rounds do not pile up open
            // resources.
            host.resources().close(
                static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value))));
            long peak = 0;
            // The peer's peak is the child's whole maximum resident size, not an increase over a
            // base.
            theirs.seconds.push_back(seconds([&] { peak = run_measured(peer); }));
            theirs.peak_kb = std::max(theirs.peak_kb, peak);
            // Removes curl's output so the next round downloads into a fresh file.
            fs::remove(out);
        }
        std::printf("%zu MB download + verify over loopback HTTPS, %d interleaved rounds\n",
                    megabytes, rounds);
        ours.print("updater download (events + verify):", static_cast<double>(megabytes));
        theirs.print("curl -o && minisign -V:", static_cast<double>(megabytes));
        // A ratio above 1 means the updater's median time is longer than curl plus minisign.
        std::printf("  ratio updater / (curl + minisign): %.2f\n", ours.median() / theirs.median());
        vatuno::bench::print_figure(
            "update download + verify, " + std::to_string(megabytes) + " MB", {ours.seconds},
            "curl + minisign -V", {theirs.seconds}, "s", 1.0);
        // The payload is written again for the next size, under the same name.
        fs::remove(file);
    }
    return 0;
}
