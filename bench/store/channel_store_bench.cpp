// Settings store figures through the whole road, in the real application: the
// connection screen's page calls the store over the command channel and the
// store writes "settings.json".
//  - `set` + `save` of one key from page JavaScript, per call (page to disk);
//  - `get` per call (the channel's round trip without a write, for scale);
//  - bursts of 1,000 `set` calls (awaited one by one, and all at once): how
//    many times the file is written (inotify on its folder) and when.
// Runs under a display with its own temporary HOME and session bus.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/support/session_bus.hpp"
#include "app/run.hpp"
#include "page_driver.hpp"
#include "platform/gtk/shell.hpp"

using vatuno::json_double;
using vatuno::parse_json;

namespace {

using json = vatuno::Json;
using namespace vatuno::test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Only events whose name equals this file are counted, so the store's temporary file and any other
// file in the watched folder are ignored.
constexpr const char* kFile = "settings.json";

// Replacements of "settings.json" (the store writes a temporary file and
// renames it over the old one) and in-place writes, since the last call.
struct Writes {
    // Each IN_MOVED_TO event for settings.json counts as one replacement of the file by rename.
    int replaced = 0;
    // Each IN_CLOSE_WRITE event for settings.json itself counts as one write made directly to it.
    int written_in_place = 0;
    int total() const { return replaced + written_in_place; }
};

// Reads the non-blocking inotify descriptor until read returns 0 or -1, which happens once the
// queue is empty. It counts events that have piled up since the last call, so calling it also
// discards old events before a measurement. Each record takes sizeof(inotify_event) plus e->len
// name bytes, and that is how p steps from one record to the next inside one read.
Writes drain(int fd) {
    Writes w;
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            // A len of 0 means the event is about the watched folder itself and carries no name,
            // so it is skipped before name is read.
            if (e->len && std::string_view(e->name) == kFile) {
                w.replaced += (e->mask & IN_MOVED_TO) != 0;
                w.written_in_place += (e->mask & IN_CLOSE_WRITE) != 0;
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
    return w;
}

// Takes the vector by value, so the caller's order is left alone. For an even count it returns the
// upper middle value: with four values it returns index 2. An empty vector gives 0.
double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0 : v[v.size() / 2];
}

// BATCHES and CALLS are placeholders that with() turns into numbers. Each batch gives one figure,
// its milliseconds times 1000 divided by CALLS. For example, a batch of 40 set+save pairs taking
// 20 ms records 500 us per call.
const char* kSetSave = R"JS(
const invoke = window.__SHELL_INTERNALS__.invoke;
const rid = await invoke("plugin:store|load", { path: "settings.json" });
const perCall = [];
for (let batch = 0; batch < BATCHES; batch++) {
  const t0 = performance.now();
  for (let i = 0; i < CALLS; i++) {
    await invoke("plugin:store|set", { rid, key: "school_key", value: "school-" + batch + "-" + i });
    await invoke("plugin:store|save", { rid });
  }
  perCall.push((performance.now() - t0) * 1000 / CALLS);
}
return perCall;)JS";

// Same shape as kSetSave, but it only reads the key back, so nothing is written to disk.
const char* kGet = R"JS(
const invoke = window.__SHELL_INTERNALS__.invoke;
const rid = await invoke("plugin:store|load", { path: "settings.json" });
const perCall = [];
for (let batch = 0; batch < BATCHES; batch++) {
  const t0 = performance.now();
  for (let i = 0; i < CALLS; i++) await invoke("plugin:store|get", { rid, key: "school_key" });
  perCall.push((performance.now() - t0) * 1000 / CALLS);
}
return perCall;)JS";

// All 1,000 sets write the same key one after another, so the file should end with "burst-999".
// The script returns the elapsed page time in ms.
const char* kBurstAwaited = R"JS(
const invoke = window.__SHELL_INTERNALS__.invoke;
const rid = await invoke("plugin:store|load", { path: "settings.json" });
const t0 = performance.now();
for (let i = 0; i < 1000; i++) await invoke("plugin:store|set", { rid, key: "school_key", value: "burst-" + i });
return performance.now() - t0;)JS";

// All 1,000 sets are started before any is awaited, each on its own key n0..n999, so the file
// should end with n999 equal to 999.
const char* kBurstAtOnce = R"JS(
const invoke = window.__SHELL_INTERNALS__.invoke;
const rid = await invoke("plugin:store|load", { path: "settings.json" });
const t0 = performance.now();
const calls = [];
for (let i = 0; i < 1000; i++) calls.push(invoke("plugin:store|set", { rid, key: "n" + i, value: i }));
await Promise.all(calls);
return performance.now() - t0;)JS";

// Replaces every occurrence of BATCHES, then of CALLS, with the decimal number. The search goes on
// from the start of the inserted digits, which cannot contain either token. For example,
// with(kSetSave, 1, 20) runs one batch of 20 calls.
std::string with(std::string body, int batches, int calls) {
    for (auto [token, value] : {std::pair{"BATCHES", batches}, std::pair{"CALLS", calls}}) {
        for (auto at = body.find(token); at != std::string::npos; at = body.find(token, at)) {
            body.replace(at, std::string_view(token).size(), std::to_string(value));
        }
    }
    return body;
}

// shell, view and log are filled in once the application's windows exist. folder is the store's
// folder under XDG_CONFIG_HOME and is watched by fd. home is the temporary base that gets removed
// before exit.
struct Bench {
    vatuno::platform::gtk::Shell* shell = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<NavigationLog> log;
    fs::path folder;
    fs::path home;
    std::unique_ptr<vatuno::test::SessionBus> bus;
    int fd = -1;

    // Prints the page error under the given label and passes on whether the call succeeded.
    bool check(const PageResult& r, const char* what) {
        if (!r.ok()) {
            std::fprintf(stderr, "%s failed: %s\n", what, r.error.c_str());
        }
        return r.ok();
    }

    // Runs a burst and watches the folder until 600 ms after it ended.
    bool burst(const char* name, const char* body) {
        // Lets 300 ms go by first, so writes left over from the previous step land before drain
        // throws them away.
        spin_for(300);
        drain(fd);
        PageResult r = call_page(view, body, 120000);
        // The 600 ms window and first_ms are both measured from the moment the page script
        // returned.
        const auto ended = Clock::now();
        if (!check(r, name)) {
            return false;
        }
        Writes writes;
        // Stays -1 when no write shows up within the window, and it is printed that way.
        double first_ms = -1;
        while (Clock::now() - ended < std::chrono::milliseconds(600)) {
            Writes w = drain(fd);
            if (w.total() && first_ms < 0) {
                first_ms = std::chrono::duration<double, std::milli>(Clock::now() - ended).count();
            }
            writes.replaced += w.replaced;
            writes.written_in_place += w.written_in_place;
            spin_for(1);
        }
        std::printf("burst of 1,000 sets, %s: %.0f ms in the page; %d write(s) of %s "
                    "(%d replaced by rename, %d in place), the first %.0f ms after the last set "
                    "returned\n",
                    name, json_double(r.value), writes.total(), kFile, writes.replaced,
                    writes.written_in_place, first_ms);
        return true;
    }

    // Returns 0 on success and 1 on any failed step, and main's idle callback exits with that
    // status. The steps run in order: wait for the setup screen, warm up, set+save, get, the two
    // bursts, then check the file's last values.
    int play() {
        if (!wait_for(view,
                      "getComputedStyle(document.getElementById('setup-screen')).display "
                      "!== 'none'",
                      60000)) {
            std::fprintf(stderr, "the set-up card never showed\n");
            return 1;
        }
        // 15 batches of 40 make 600 explicit saves, and the printed write count is compared
        // against that number.
        constexpr int batches = 15, calls = 40;
        drain(fd);
        PageResult warm = call_page(view, with(kSetSave, 1, 20));
        if (!check(warm, "warm-up")) {
            return 1;
        }
        spin_for(300);
        drain(fd);
        PageResult set_save = call_page(view, with(kSetSave, batches, calls), 120000);
        if (!check(set_save, "set + save")) {
            return 1;
        }
        // Waits 400 ms so that an auto-save still pending after the last explicit save can be
        // counted along with the others.
        spin_for(400);
        Writes saves = drain(fd);
        PageResult get = call_page(view, with(kGet, batches, calls), 120000);
        if (!check(get, "get")) {
            return 1;
        }
        auto figures = [](const json& v) {
            std::vector<double> out;
            for (const auto& x : v.as_array()) {
                out.push_back(json_double(x));
            }
            return out;
        };
        // ss is never empty because batches is 15, so min_element and max_element can be
        // dereferenced.
        auto ss = figures(set_save.value);
        auto g = figures(get.value);
        std::printf("set + save of one key from page JavaScript (page to disk): median %.0f us per "
                    "call, best batch %.0f us, worst batch %.0f us (%d batches of %d)\n",
                    median(ss), *std::ranges::min_element(ss), *std::ranges::max_element(ss),
                    batches, calls);
        std::printf("  writes of %s seen: %d for %d explicit saves (an auto-save still waiting "
                    "after the last save would add one)\n",
                    kFile, saves.total(), batches * calls);
        std::printf("get of one key from page JavaScript (channel round trip, no write): median "
                    "%.0f us per call\n",
                    median(g));
        // The || stops early, so the all-at-once burst runs only if the awaited burst succeeded.
        if (!burst("awaited one by one", kBurstAwaited) || !burst("all at once", kBurstAtOnce)) {
            return 1;
        }
        std::ifstream in(folder / kFile);
        std::stringstream text;
        text << in.rdbuf();
        // A missing or unparsable file gives an empty Json, which is not an object, so last_kept
        // is false and the exit status is 1.
        const json stored = parse_json(text.str()).value_or(json());
        const bool last_kept = stored.is_object() &&
                               vatuno::json_at(stored, "school_key") == "burst-999" &&
                               vatuno::json_at(stored, "n999") == 999;
        std::printf("file after the bursts holds the last values: %s\n", last_kept ? "yes" : "NO");
        return last_kept ? 0 : 1;
    }
};

} // namespace

// Setup failures return 2, which keeps them apart from benchmark failures, which return 1.
int main() {
    std::string base = (fs::temp_directory_path() / "vatuno-store-bench-XXXXXX").string();
    // g_mkdtemp fills in the XXXXXX of base in place and creates the folder, so base holds the
    // real path afterwards.
    if (!g_mkdtemp(base.data())) {
        return 2;
    }
    for (const char* name : {"config", "data", "cache", "mesa"}) {
        fs::create_directories(fs::path(base) / name);
    }
    // HOME, the XDG folders and the Mesa shader cache all point into the temporary base, so the
    // application reads and writes only there.
    g_setenv("HOME", base.c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (base + "/data").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), TRUE);
    g_setenv("MESA_SHADER_CACHE_DIR", (base + "/mesa").c_str(), TRUE);
    // Never deleted: the process ends through std::_Exit, and the idle callback gets this pointer.
    auto* bench = new Bench; // lives until the process ends
    bench->home = base;
    bench->bus = std::make_unique<vatuno::test::SessionBus>();
    bench->folder = fs::path(base) / "config" / "com.kelbrimar.vatuno";
    // The folder is created ahead of time because inotify_add_watch fails on a path that does not
    // exist yet.
    fs::create_directories(bench->folder);
    bench->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (bench->fd < 0 ||
        inotify_add_watch(bench->fd, bench->folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        std::perror("inotify");
        return 2;
    }

    auto seams = vatuno::app::default_seams();
    // Runs once the shell has created its windows. It records the main webview and queues play()
    // as an idle callback, so play runs from the main loop after start-up has finished.
    seams.on_windows_created = [bench](vatuno::platform::gtk::Shell& shell) {
        bench->shell = &shell;
        bench->view = shell.webview("main");
        bench->log = std::make_unique<NavigationLog>(bench->view);
        g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* b = static_cast<Bench*>(data);
                const int status = b->play();
                std::fflush(stdout);
                // Ends here rather than through the exit save, which would
                // write the file again into the removed home.
                b->bus.reset();
                std::error_code ec;
                fs::remove_all(b->home, ec);
                std::_Exit(status);
            },
            bench);
    };
    // Does not return in practice: the idle callback ends the process.
    vatuno::app::run_with(std::move(seams));
}
