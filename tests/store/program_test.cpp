// The settings store in the real application: screen_harness (the program's
// own start-up, driven by a plan of page calls) runs in a child process with a
// private HOME under the display, and ends through the program's exit path,
// which saves every open store.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/child.hpp"
#include "../support/session_bus.hpp"
#include "util/json.hpp"

namespace vatuno::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The page is up and has read its settings (an unreadable file reads as no
// key, so the card shows).
const Json kCardShown = {
    {"op", "wait"},
    {"until", "getComputedStyle(document.getElementById('setup-screen')).display !== 'none' && "
              "getComputedStyle(document.getElementById('loader-screen')).display === 'none'"},
    {"ms", 60000}};

// A plan step that runs `body` (an async function body) in the page.
Json page_call(std::string body) {
    return {{"op", "call"}, {"body", std::move(body)}, {"ms", 60000}};
}

struct ProgramRun {
    bool ok = false; // the plan ran to its end and the program ended normally
    std::string report, err;
};

// One start of the program in `home`, playing `steps`.
ProgramRun run_program(const PrivateHome& home, Json steps) {
    static SessionBus bus; // one private session bus for every start
    const fs::path plan = home.root() / "plan.json";
    std::ofstream(plan) << dump_json(Json{{"steps", std::move(steps)}});
    Child child({SCREEN_HARNESS, plan.string()}, home.environment());
    const Ended end = child.wait(200); // sanitized builds on a busy machine start slowly
    ProgramRun run;
    std::istringstream lines(child.out());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("HARNESS-RESULT ")) {
            run.report = line.substr(15);
        }
    }
    run.err = child.err();
    const auto report = parse_json(run.report);
    run.ok = end.exited && end.status == 0 && report && json_at(*report, "ok") == Json(true);
    return run;
}

// Auto-saves wait on the main loop, not on the workers: eight stores whose
// auto-save is far off leave every later command answered, and a near
// auto-save still writes its file while the program runs.
TEST(StoreInTheProgram, FarOffAutoSavesLeaveTheShellAnswering) {
    PrivateHome home;
    const fs::path folder = home.root() / "config" / "com.kelbrimar.vatuno";
    const std::string body = R"JS(
const invoke = window.__SHELL_INTERNALS__.invoke;
for (let i = 0; i < 8; i++) {
  const rid = await invoke("plugin:store|load", { path: `far-${i}.json`, options: { autoSave: 1e12 } });
  await invoke("plugin:store|set", { rid, key: "k", value: i });
}
const rid = await invoke("plugin:store|load", { path: "soon.json", options: { autoSave: 50 } });
await invoke("plugin:store|set", { rid, key: "k", value: "soon" });
// The file can be read back once the auto-save has written it.
for (;;) {
  try {
    await invoke("plugin:store|reload", { rid });
    return true;
  } catch {
    await new Promise((done) => setTimeout(done, 20));
  }
}
)JS";
    const ProgramRun run = run_program(home, JsonArray({kCardShown, page_call(body)}));
    ASSERT_TRUE(run.ok) << run.report << "\nstderr:\n" << run.err;
    EXPECT_EQ(slurp(folder / "soon.json"), "{\n  \"k\": \"soon\"\n}");
    // The exit save wrote what was still waiting.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(slurp(folder / ("far-" + std::to_string(i) + ".json")),
                  "{\n  \"k\": " + std::to_string(i) + "\n}");
    }
}

} // namespace
} // namespace vatuno::test
