// A process killed at any moment of a save leaves the old or the new file,
// never a torn one, and the next save leaves nothing behind.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/child.hpp"
#include "../support/fake_host.hpp"
#include "services/store/store_service.hpp"
#include "util/random.hpp"

namespace vatuno::test {
namespace {

namespace fs = std::filesystem;
using vatuno::ipc::Json;
using vatuno::store::SaveStep;

const std::string kOld = "{\n  \"school_key\": \"old\"\n}";
const std::string kNew = "{\n  \"school_key\": \"new\"\n}";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "settings.json") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// One save through a fresh service, as the next start of the program would.
vatuno::Result<void> save_once(const std::string& value, vatuno::store::SaveHook hook = {}) {
    vatuno::store::StoreService service(
        {.auto_save = std::nullopt, .on_save_step = std::move(hook)});
    vatuno::test::FakeHost host;
    (void)service.initialize(host, nullptr);
    auto loaded = vatuno::test::call(service, "load", {{"path", "settings.json"}});
    const Json rid = std::get<Json>(loaded.value);
    vatuno::test::call(service, "set", {{"rid", rid}, {"key", "school_key"}, {"value", value}});
    auto saved = vatuno::test::call(service, "save", {{"rid", rid}});
    if (!saved.ok) {
        return vatuno::fail(json_string(std::get<Json>(saved.value)));
    }
    return {};
}

// The process dies at each step of a save: before the temporary file is
// flushed, before the rename, and after the rename before the folder is
// flushed.
TEST(StoreCrash, CutAtEachStepLeavesTheOldOrTheNewFile) {
    struct Case {
        const char* step;
        const std::string& content; // what the file holds after the cut
        bool temp_left;             // the cut came while the temporary file existed
    };
    for (const Case& c : {Case{"temp_written", kOld, true}, Case{"temp_synced", kOld, true},
                          Case{"renamed", kNew, false}}) {
        SCOPED_TRACE(c.step);
        vatuno::test::TempHome home;
        const fs::path file = home.app_folder() / "settings.json";
        fs::create_directories(home.app_folder());
        std::ofstream(file) << kOld;

        const int status = vatuno::test::run_child({STORE_CRASH_WRITER, "cut", c.step});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_EQ(slurp(file), c.content);
        EXPECT_EQ(temp_files(home.app_folder()).size(), c.temp_left ? 1u : 0u);

        ASSERT_TRUE(save_once("after"));
        EXPECT_EQ(slurp(file), "{\n  \"school_key\": \"after\"\n}");
        EXPECT_TRUE(temp_files(home.app_folder()).empty());
    }
}

// The steps come in the order that makes the save safe, and a step that fails
// (as a flush that reports an input/output error) stops the save with its
// error, keeps the old file and removes the temporary one.
TEST(StoreSave, StepsInOrderAndAFailedStepKeepsTheOldFile) {
    vatuno::test::TempHome home;
    const fs::path file = home.app_folder() / "settings.json";
    std::vector<SaveStep> seen;
    ASSERT_TRUE(save_once("new", [&](SaveStep step) {
        seen.push_back(step);
        return vatuno::Result<void>();
    }));
    EXPECT_EQ(seen, (std::vector<SaveStep>{SaveStep::temp_written, SaveStep::temp_synced,
                                           SaveStep::renamed, SaveStep::folder_synced}));

    for (SaveStep failing : {SaveStep::temp_written, SaveStep::temp_synced}) {
        SCOPED_TRACE(static_cast<int>(failing));
        auto saved = save_once("lost", [&](SaveStep step) -> vatuno::Result<void> {
            if (step == failing) {
                return vatuno::fail("Input/output error");
            }
            return {};
        });
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "Input/output error");
        EXPECT_EQ(slurp(file), kNew);
        EXPECT_TRUE(temp_files(home.app_folder()).empty());
    }
    // After the rename the new content is in place; the error still reaches
    // the caller, whose data may not be on the disk yet.
    auto saved = save_once("late", [&](SaveStep step) -> vatuno::Result<void> {
        if (step == SaveStep::renamed) {
            return vatuno::fail("Input/output error");
        }
        return {};
    });
    EXPECT_FALSE(saved);
    EXPECT_EQ(slurp(file), "{\n  \"school_key\": \"late\"\n}");
    EXPECT_TRUE(temp_files(home.app_folder()).empty());
}

// Whether the text is one whole round of the writer (or the first content).
::testing::AssertionResult whole(const std::string& text) {
    Json value;
    try {
        value = parse_json(text).value();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure()
               << "unreadable file of " << text.size() << " bytes: " << e.what();
    }
    if (value == Json{{"school_key", "first"}}) {
        return ::testing::AssertionSuccess();
    }
    if (!value.is_object() || json_size(value) != 2 || !value.at("school_key").is_string() ||
        !json_is_integer(value.at("n"))) {
        return ::testing::AssertionFailure() << "unexpected members";
    }
    const auto key = json_string(value.at("school_key"));
    const char letter = static_cast<char>('a' + static_cast<long>(json_int(value.at("n"))) % 26);
    if (key.size() != (1u << 20) || key.find_first_not_of(letter) != std::string::npos) {
        return ::testing::AssertionFailure() << "value does not match its round";
    }
    return ::testing::AssertionSuccess();
}

TEST(StoreCrash, KilledWriterNeverLeavesATornFile) {
    vatuno::test::TempHome home;
    const fs::path file = home.app_folder() / "settings.json";
    fs::create_directories(home.app_folder());
    std::ofstream(file) << "{\n  \"school_key\": \"first\"\n}";

    // Half of the kills land right as the writer touches the folder (the
    // moment a torn file could be seen), the other half at random.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    inotify_add_watch(watch, home.app_folder().c_str(), IN_ALL_EVENTS);
    auto drain = [&] {
        char buffer[4096];
        while (::read(watch, buffer, sizeof buffer) > 0) {
        }
    };

    int rounds_with_new_content = 0;
    for (int round = 0; round < 40; ++round) {
        const auto [pid, out, err] =
            vatuno::test::spawn({STORE_CRASH_WRITER}, {.capture_out = true});
        // Wait until the writer is in its loop, then kill it at a random moment.
        char ready[8];
        ASSERT_GT(::read(out, ready, sizeof ready), 0);
        ::close(out);
        std::this_thread::sleep_for(std::chrono::microseconds(vatuno::random_u64() % 40000));
        if (round % 2 == 1) {
            drain();
            pollfd p{watch, POLLIN, 0};
            ::poll(&p, 1, 5000);
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_TRUE(whole(text.str())) << "after round " << round;
        rounds_with_new_content += text.str().size() > 100;
    }
    ::close(watch);
    EXPECT_GT(rounds_with_new_content, 0);
    const std::size_t left = temp_files(home.app_folder()).size();
    ASSERT_TRUE(save_once("after"));
    EXPECT_TRUE(temp_files(home.app_folder()).empty()) << left << " left by the kills";
}

} // namespace

} // namespace vatuno::test
