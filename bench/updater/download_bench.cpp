// Download + verify of a 64 MB update from the loopback HTTPS server, against
// `curl -o` of the same file followed by `minisign -V`, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "../figure.hpp"
#include "services/updater/updater_service.hpp"
#include "support.hpp"

using namespace vatuno::updater;
using namespace vatuno::updater::testing;

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr int kRounds = 5;

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

template <class F> double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
    TempDir dir;
    HttpsServer server(dir.path());
    MinisignKey key(dir.path(), "bench");

    std::string payload(kSize, '\0');
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < kSize; i += 8) {
        const std::uint64_t r = rng();
        std::memcpy(payload.data() + i, &r, 8);
    }
    payload[0] = 'M';
    payload[1] = 'Z';
    const fs::path file = dir.path() / "pkg.bin";
    write_file(file, payload);
    const std::string sig_text = key.sign(payload);
    const fs::path sig = dir.path() / "pkg.bin.minisig";
    write_file(sig, sig_text);

    const Json manifest{{"version", "1.0.3"},
                        {"platforms",
                         {{"linux-x86_64-nsis",
                           {{"url", server.url("/pkg.bin")}, {"signature", base64(sig_text)}}}}}};
    server.set_routes(Json{{"/latest.json", {{"body", manifest.dump()}}},
                           {"/pkg.bin", {{"body_file", file.string()}}}});

    RecordingHost host;
    UpdaterRuntime runtime;
    runtime.current_exe = []() -> vatuno::Result<fs::path> {
        return fs::path("/opt/vatuno/vatuno");
    };
    runtime.program_args = {"/opt/vatuno/vatuno"};
    runtime.proxy_env = [] { return EnvTable{}; };
    runtime.ca_file = server.cert().string();
    UpdaterService service(PackageInfo{"Vatuno", "1.0.2"}, runtime);
    if (auto init = service.initialize(host, Json{{"endpoints", {server.url("/latest.json")}},
                                                  {"pubkey", key.pubkey_setting()}});
        !init) {
        std::fprintf(stderr, "init: %s\n", init.error().c_str());
        return 1;
    }
    auto check = call(service, "check", Json::object());
    if (!check.ok) {
        std::fprintf(stderr, "check failed\n");
        return 1;
    }
    const auto rid = std::get<Json>(check.value)["rid"].get<std::uint32_t>();

    const fs::path out = dir.path() / "curl.bin";
    const std::string curl_cmd = "curl -sS --fail --cacert " + shell_quote(server.cert().string()) +
                                 " -o " + shell_quote(out.string()) + " " +
                                 shell_quote(server.url("/pkg.bin"));
    const std::string minisign_cmd = "minisign -V -q -p " +
                                     shell_quote(key.public_file().string()) + " -m " +
                                     shell_quote(out.string()) + " -x " + shell_quote(sig.string());

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < kRounds; ++round) {
        host.clear_messages();
        vatuno::ipc::Reply reply;
        ours.push_back(seconds([&] {
            reply = call(service, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:1"}});
        }));
        if (!reply.ok) {
            std::fprintf(stderr, "download failed: %s\n",
                         std::get<Json>(reply.value).dump().c_str());
            return 1;
        }
        host.resources().close(std::get<Json>(reply.value).get<std::uint32_t>());
        theirs.push_back(seconds([&] {
            run(curl_cmd);
            run(minisign_cmd);
        }));
        fs::remove(out);
    }
    const double a = median(ours);
    const double b = median(theirs);
    for (auto* v : {&ours, &theirs}) {
        for (double& x : *v) {
            x *= 1e3;
        }
    }
    vatuno::bench::print_figure("update download + verify, 64 MB", {ours}, "curl + minisign -V",
                                {theirs}, "ms", 1.2);
    std::printf("64 MB download + verify over loopback HTTPS, median of %d rounds\n", kRounds);
    std::printf("  updater download (events + BLAKE2b/Ed25519 verify): %8.1f ms  (%.0f MB/s)\n",
                a * 1e3, 64 / a);
    std::printf("  curl -o + minisign -V:                              %8.1f ms  (%.0f MB/s)\n",
                b * 1e3, 64 / b);
    std::printf("  ratio updater / (curl + minisign): %.2f\n", a / b);
    return 0;
}
