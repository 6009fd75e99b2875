// A process killed at any moment of a save leaves the old or the new file, never a torn one.
#include <csignal>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "util/random.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vatuno::ipc::Json;

// Whether the text is one whole round of the writer (or the first content).
::testing::AssertionResult whole(const std::string& text) {
    Json value;
    try {
        value = Json::parse(text);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure()
               << "unreadable file of " << text.size() << " bytes: " << e.what();
    }
    if (value == Json{{"school_key", "first"}}) {
        return ::testing::AssertionSuccess();
    }
    if (!value.is_object() || value.size() != 2 || !value["school_key"].is_string() ||
        !value["n"].is_number_integer()) {
        return ::testing::AssertionFailure() << "unexpected members";
    }
    const auto key = value["school_key"].get<std::string>();
    const char letter = static_cast<char>('a' + value["n"].get<long>() % 26);
    if (key.size() != (1u << 20) || key.find_first_not_of(letter) != std::string::npos) {
        return ::testing::AssertionFailure() << "value does not match its round";
    }
    return ::testing::AssertionSuccess();
}

TEST(StoreCrash, KilledWriterNeverLeavesATornFile) {
    vatuno::testing::TempHome home;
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
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(STORE_CRASH_WRITER), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, STORE_CRASH_WRITER, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Wait until the writer is in its loop, then kill it at a random moment.
        char ready[8];
        ASSERT_GT(::read(out[0], ready, sizeof ready), 0);
        ::close(out[0]);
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
}

} // namespace
