// Per-request cost of serving the connection screen from the embedded table:
// decompression every time, plus policy completion for the page.
#include "assets/asset_server.hpp"
#include "assets/asset_table.hpp"

#include <benchmark/benchmark.h>

using namespace vatuno::assets;

namespace {

const std::optional<std::string> policy =
    "default-src 'self' shell://localhost 'unsafe-inline' 'unsafe-eval' https://*.kelbrimar.com "
    "https://vatuno.kelbrimar.com; connect-src 'self' https://*.kelbrimar.com "
    "https://vatuno.kelbrimar.com;";

void serve(benchmark::State& state, std::string_view address) {
    const EmbeddedAssetTable table = embedded_asset_table();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = handle_asset_request(table, address, asset_origin, policy);
        bytes += response.body.size();
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServePage(benchmark::State& state) {
    serve(state, "shell://localhost/index.html");
}
void BM_ServeScript(benchmark::State& state) {
    serve(state, "shell://localhost/assets/main-CKXPOlmY.js");
}
void BM_ServeStyleSheet(benchmark::State& state) {
    serve(state, "shell://localhost/assets/main-CvAxsfAw.css");
}
// Three misses before the page: the worst path a request can take.
void BM_ServeFallback(benchmark::State& state) {
    serve(state, "shell://localhost/school/settings");
}

} // namespace

BENCHMARK(BM_ServePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeStyleSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeFallback)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
