// The settings store in the real application: screen_harness (the program's
// own start-up, driven by a plan of page calls) runs in a child process with a
// private HOME under the display, and ends through the program's exit path,
// which saves every open store.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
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

// The line of `text` that holds `part`; empty when none does.
std::string line_with(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos) {
        return {};
    }
    const auto begin = text.rfind('\n', at) + 1; // 0 when there is no line before
    return text.substr(begin, text.find('\n', at) - begin);
}

// The copies kept beside `file`, by name.
std::vector<fs::path> kept_beside(const fs::path& file) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() +
                                                         ".unreadable-")) {
            kept.push_back(entry.path());
        }
    }
    std::ranges::sort(kept);
    return kept;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Files the program cannot read load as empty stores and the exit save
// replaces them, although nothing changed; their bytes are kept first, beside
// them, and a warning names both files. A missing file is no unreadable one.
// A second start with damaged files again keeps them too, beside the first
// copies, which stay as they were.
TEST(StoreInTheProgram, UnreadableFilesAreKeptBesideBeforeTheExitSaveReplacesThem) {
    struct Case {
        const char* name;
        std::string first, second; // the damaged content of each start; empty: no file
    };
    const std::vector<Case> cases = {
        {"settings.json", R"({"school_key": "riverside-high",})",
         R"({"school_key": "hillcrest",})"},
        {"latin1.json", "\xe9", "\xe9\xe9"},
        {"deep.json", "{\"k\": " + std::string(599, '[') + std::string(599, ']') + "}",
         std::string(600, '[') + std::string(600, ']')},
        {"missing.json", "", ""},
    };
    PrivateHome home;
    const fs::path folder = home.root() / "config" / "com.kelbrimar.vatuno";
    fs::create_directories(folder);
    std::string load_all = "const invoke = window.__SHELL_INTERNALS__.invoke;\n";
    for (const Case& c : cases) {
        load_all +=
            "await invoke(\"plugin:store|load\", { path: \"" + std::string(c.name) + "\" });\n";
    }
    load_all += "return true;";

    std::vector<fs::path> first_copies(cases.size());
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        for (const Case& c : cases) {
            const std::string& damaged = start == 0 ? c.first : c.second;
            fs::remove(folder / c.name);
            if (!damaged.empty()) {
                std::ofstream(folder / c.name, std::ios::binary) << damaged;
            }
        }
        const ProgramRun run = run_program(home, JsonArray({kCardShown, page_call(load_all)}));
        ASSERT_TRUE(run.ok) << run.report << "\nstderr:\n" << run.err;

        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases.at(i);
            SCOPED_TRACE(c.name);
            const fs::path file = folder / c.name;
            EXPECT_EQ(slurp(file), "{}");
            const auto kept = kept_beside(file);
            if (c.first.empty()) {
                EXPECT_TRUE(kept.empty());
                EXPECT_EQ(line_with(run.err, file.string()), "");
                continue;
            }
            ASSERT_EQ(kept.size(), start + 1u);
            // The copy this start made is the one that is not the first start's,
            // which is as it was.
            auto kept_now = kept;
            std::erase(kept_now, first_copies.at(i));
            ASSERT_EQ(kept_now.size(), 1u);
            const fs::path copy = kept_now.at(0);
            if (start == 0) {
                first_copies.at(i) = copy;
            } else {
                EXPECT_EQ(slurp(first_copies.at(i)), c.first);
            }
            EXPECT_EQ(slurp(copy), start == 0 ? c.first : c.second);
            EXPECT_EQ(mode_of(copy), 0600u);
            const std::string line = line_with(run.err, copy.string());
            EXPECT_NE(line.find("vatuno-WARNING"), std::string::npos) << run.err;
            EXPECT_NE(line.find(file.string() + " "), std::string::npos) << run.err;
        }
    }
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
