// Per-request cost of serving the connection screen from the embedded table
// (decompression every time, plus policy completion for the page), beside the
// least such a server can do: libbrotli decompressing the same bytes into a
// buffer of the right size. Interleaved rounds; prints a "FIGURE" line for
// bench/run with the page's figure.
#include <brotli/decode.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "../figure.hpp"
#include "assets/asset_server.hpp"
#include "assets/asset_table.hpp"

using namespace vatuno::assets;
using Clock = std::chrono::steady_clock;

namespace {

const std::optional<std::string> policy =
    "default-src 'self' shell://localhost 'unsafe-inline' 'unsafe-eval' https://*.kelbrimar.com "
    "https://vatuno.kelbrimar.com; connect-src 'self' https://*.kelbrimar.com "
    "https://vatuno.kelbrimar.com;";

template <class F> double us_per_op(F&& f, int ops) {
    const auto t0 = Clock::now();
    for (int i = 0; i < ops; ++i) {
        f();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / ops;
}

} // namespace

int main() {
    const EmbeddedAssetTable table = embedded_asset_table();
    std::size_t sink = 0;
    constexpr int ops = 300, rounds = 15;
    struct Case {
        const char* name;
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"page", "shell://localhost/index.html", "/index.html"},
        {"script", "shell://localhost/assets/main-CKXPOlmY.js", "/assets/main-CKXPOlmY.js"},
        {"style sheet", "shell://localhost/assets/main-CvAxsfAw.css", "/assets/main-CvAxsfAw.css"},
        // Three misses before the page: the worst path a request can take.
        {"fallback to the page", "shell://localhost/school/settings", "/index.html"},
    };
    for (const Case& c : cases) {
        std::span<const std::uint8_t> compressed;
        for (const auto& asset : table.list()) {
            if (asset.path == c.key) {
                compressed = asset.compressed;
            }
        }
        const std::size_t size = table.get(c.key).value_or("").size();
        std::string buffer(size, '\0');
        vatuno::bench::Sample ours, floor;
        // Round -1 warms both sides up (caches, the allocator's pools) and is not kept.
        for (int r = -1; r < rounds; ++r) {
            const double served = us_per_op(
                [&] {
                    auto response = handle_asset_request(table, c.address, asset_origin, policy);
                    sink += response.body.size();
                },
                ops);
            const double alone = us_per_op(
                [&] {
                    std::size_t out = buffer.size();
                    BrotliDecoderDecompress(compressed.size(), compressed.data(), &out,
                                            reinterpret_cast<std::uint8_t*>(buffer.data()));
                    sink += out;
                },
                ops);
            if (r >= 0) {
                ours.values.push_back(served);
                floor.values.push_back(alone);
            }
        }
        std::printf("%-22s %6zu bytes: served %.1f us (%.1f-%.1f), brotli alone %.1f us, ratio "
                    "%.2f\n",
                    c.name, size, ours.median(), ours.min(), ours.max(), floor.median(),
                    ours.median() / floor.median());
        if (std::string_view(c.name) == "page") {
            vatuno::bench::print_figure("asset request (index.html)", ours, "brotli decode alone",
                                        floor, "us", 1.5);
        }
    }
    return sink == 0;
}
