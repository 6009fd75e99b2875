// What a save does to the files around it: links, permissions, leftovers.
// Every case runs the real service on real files in a temporary HOME.
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/fake_host.hpp"
#include "services/store/store_service.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::store;

namespace fs = std::filesystem;
using ipc::Json;
using test::call;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& path, std::string_view text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

const std::string kOld = "{\n  \"school_key\": \"old\"\n}";
const std::string kNew = "{\n  \"school_key\": \"new\"\n}";

// One service in a fresh HOME; auto-save is off, so only explicit saves write.
class StoreFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.initialize(host, nullptr)); }

    struct Saved {
        bool ok;
        std::string text;
    };
    Saved save(const std::string& path, const std::string& value = "new") {
        auto loaded = call(service, "load", {{"path", path}});
        if (!loaded.ok) {
            return {false, json_string(std::get<Json>(loaded.value))};
        }
        const Json rid = std::get<Json>(loaded.value);
        call(service, "set", {{"rid", rid}, {"key", "school_key"}, {"value", value}});
        auto saved = call(service, "save", {{"rid", rid}});
        const Json& answer = std::get<Json>(saved.value);
        return {saved.ok, answer.is_string() ? json_string(answer) : dump_json(answer)};
    }
    fs::path app() const { return home.app_folder(); }

    test::TempHome home;
    StoreService service{{.auto_save = std::nullopt, .on_save_step = {}}};
    test::FakeHost host;
};

TEST_F(StoreFiles, LinkedSettingsFileStaysALinkAndItsTargetIsWritten) {
    const fs::path dotfiles = home.root() / "dotfiles";
    struct Case {
        const char* name;
        fs::path link;   // what settings.json points to
        fs::path target; // the file that must end up with the new content
        bool exists;     // whether the target holds the old content first
    };
    const std::vector<Case> cases = {
        {"absolute", dotfiles / "a.json", dotfiles / "a.json", true},
        {"relative", "../../dotfiles/b.json", dotfiles / "b.json", true},
        {"link to a link", dotfiles / "c-link.json", dotfiles / "c.json", true},
        {"no target yet", dotfiles / "d.json", dotfiles / "d.json", false},
    };
    fs::create_directories(app());
    fs::create_directories(dotfiles);
    fs::create_symlink("c.json", dotfiles / "c-link.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = app() / "settings.json";
        fs::remove(file);
        fs::create_symlink(c.link, file);
        if (c.exists) {
            put(c.target, kOld, 0644);
        }
        // A fresh program each time, so that the file is read.
        StoreService program({.auto_save = std::nullopt, .on_save_step = {}});
        test::FakeHost program_host;
        ASSERT_TRUE(program.initialize(program_host, nullptr));
        auto reply = call(program, "load", {{"path", "settings.json"}});
        ASSERT_TRUE(reply.ok);
        const Json rid = std::get<Json>(reply.value);
        // The link's target is what the store reads.
        EXPECT_EQ(std::get<Json>(call(program, "get", {{"rid", rid}, {"key", "school_key"}}).value),
                  c.exists ? JsonArray({"old", true}) : JsonArray({nullptr, false}));
        call(program, "set", {{"rid", rid}, {"key", "school_key"}, {"value", "new"}});
        ASSERT_TRUE(call(program, "save", {{"rid", rid}}).ok);

        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(fs::read_symlink(file), c.link);
        EXPECT_EQ(slurp(c.target), kNew);
        EXPECT_EQ(mode_of(c.target), c.exists ? 0644u : 0600u);
        EXPECT_EQ(names_in(app()), std::vector<std::string>{"settings.json"});
    }
    // Nothing but the files the links name was made beside them.
    EXPECT_EQ(names_in(dotfiles),
              (std::vector<std::string>{"a.json", "b.json", "c-link.json", "c.json", "d.json"}));
}

TEST_F(StoreFiles, ReadOnlyFileIsRefusedAndModesAreKept) {
    const fs::path file = app() / "settings.json";
    put(file, kOld, 0444);
    auto refused = save("settings.json");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Permission denied");
    EXPECT_EQ(slurp(file), kOld);
    EXPECT_EQ(mode_of(file), 0444u);
    EXPECT_EQ(names_in(app()), std::vector<std::string>{"settings.json"});

    // A file the user may write keeps the mode that was set on it.
    for (mode_t mode : {0640u, 0604u, 0200u}) {
        SCOPED_TRACE(mode);
        ::chmod(file.c_str(), mode);
        ASSERT_TRUE(save("settings.json").ok);
        EXPECT_EQ(mode_of(file), mode);
    }
}

// A process that may not write the file must not get round that by renaming
// a new file over it in a folder it owns.
TEST(StoreFilesOtherUser, FileOfAnotherOwnerIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to start a process as another user";
    }
    test::TempHome home;
    const fs::path file = home.app_folder() / "settings.json";
    put(file, kOld, 0644); // root's, readable by all
    const uid_t nobody = 65534;
    ::chmod(home.root().c_str(), 0755);
    ::chmod((home.root() / "config").c_str(), 0755);
    ASSERT_EQ(::chown(home.app_folder().c_str(), nobody, nobody), 0); // the folder is its own

    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(answer[0]);
        std::string text = "cannot become nobody";
        if (::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
            StoreService service({.auto_save = std::nullopt, .on_save_step = {}});
            test::FakeHost host;
            (void)service.initialize(host, nullptr);
            const Json rid =
                std::get<Json>(call(service, "load", {{"path", "settings.json"}}).value);
            call(service, "set", {{"rid", rid}, {"key", "school_key"}, {"value", "new"}});
            auto saved = call(service, "save", {{"rid", rid}});
            text = saved.ok ? "saved" : json_string(std::get<Json>(saved.value));
        }
        (void)!::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(answer[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(text, "Permission denied");
    EXPECT_EQ(slurp(file), kOld);
    EXPECT_EQ(names_in(home.app_folder()), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreFiles, LinkedFoldersInsideTheApplicationFolderAreRefused) {
    const fs::path outside = home.root() / "outside";
    fs::create_directories(outside);
    fs::create_directories(app() / "a");
    fs::create_directory_symlink(outside, app() / "link-dir");
    fs::create_directory_symlink("../../outside", app() / "a" / "rel");

    const std::string why =
        "\" is a link, and folders inside the application's folder may not be links.";
    EXPECT_EQ(save("link-dir/x.json").text,
              "The store path \"link-dir/x.json\" is not allowed: \"link-dir" + why);
    EXPECT_EQ(save("a/rel/deeper/x.json").text,
              "The store path \"a/rel/deeper/x.json\" is not allowed: \"a/rel" + why);

    // A folder that becomes a link after the store was opened is refused at
    // the save.
    auto loaded = call(service, "load", {{"path", "real/x.json"}});
    ASSERT_TRUE(loaded.ok);
    const Json rid = std::get<Json>(loaded.value);
    fs::create_directory_symlink(outside, app() / "real");
    call(service, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    auto saved = call(service, "save", {{"rid", rid}});
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(json_string(std::get<Json>(saved.value)),
              "The store path \"real/x.json\" is not allowed: \"real" + why);
    EXPECT_TRUE(names_in(outside).empty());
}

// The application's folder itself, and what is above it, may be links (a
// dotfile repository holding the whole folder).
TEST_F(StoreFiles, LinkedApplicationFolderIsFollowed) {
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    fs::create_directory_symlink(repo, app());
    ASSERT_TRUE(save("sub/settings.json").ok);
    EXPECT_EQ(slurp(repo / "sub" / "settings.json"), kNew);
}

TEST_F(StoreFiles, NewFilesAndFoldersArePrivate) {
    const mode_t previous = ::umask(022);
    ASSERT_FALSE(fs::exists(app()));
    EXPECT_TRUE(save("settings.json").ok);
    EXPECT_TRUE(save("sub/deeper/other.json").ok);
    ::umask(previous);
    EXPECT_EQ(mode_of(app()), 0700u);
    EXPECT_EQ(mode_of(app() / "settings.json"), 0600u);
    EXPECT_EQ(mode_of(app() / "sub"), 0700u);
    EXPECT_EQ(mode_of(app() / "sub" / "deeper"), 0700u);
    EXPECT_EQ(mode_of(app() / "sub" / "deeper" / "other.json"), 0600u);
}

TEST_F(StoreFiles, StaleTemporaryFilesAreRemovedOnTheNextSave) {
    put(app() / "settings.json", kOld);
    const std::string stale = ".settings.json.0123456789abcdef.tmp";
    put(app() / stale, std::string(1 << 20, 'x'));
    // Names that are not this file's temporary files stay.
    const std::vector<std::string> others = {
        ".settings.json.0123456789ABCDEF.tmp", ".settings.json.tmp",
        ".settings.json.0123456789abcdef.tmp.bak", ".other.json.0123456789abcdef.tmp", "notes.tmp"};
    for (const auto& name : others) {
        put(app() / name, "keep");
    }
    // A save running in another process holds a lock on its temporary file.
    const std::string running = ".settings.json.fedcba9876543210.tmp";
    put(app() / running, "half");
    const int held = ::open((app() / running).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(save("settings.json").ok);
    auto expected = others;
    expected.push_back(running);
    expected.push_back("settings.json");
    std::ranges::sort(expected);
    EXPECT_EQ(names_in(app()), expected);
    EXPECT_EQ(slurp(app() / "settings.json"), kNew);

    ::close(held); // that process ended without finishing
    ASSERT_TRUE(save("settings.json", "newer").ok);
    EXPECT_FALSE(fs::exists(app() / running));
}

// Two processes (here two services) saving one file at once: neither sweeps
// away the other's temporary file, and every save succeeds.
TEST_F(StoreFiles, ConcurrentSavesOfOneFileAllSucceed) {
    StoreService second({.auto_save = std::nullopt, .on_save_step = {}});
    test::FakeHost second_host;
    ASSERT_TRUE(second.initialize(second_host, nullptr));
    std::atomic<int> failures = 0;
    auto saver = [&](StoreService& s, char letter) {
        const Json rid = std::get<Json>(call(s, "load", {{"path", "settings.json"}}).value);
        for (int i = 0; i < 60; ++i) {
            call(s, "set", {{"rid", rid}, {"key", "v"}, {"value", std::string(1 << 16, letter)}});
            failures += !call(s, "save", {{"rid", rid}}).ok;
        }
    };
    std::thread a(saver, std::ref(service), 'a');
    std::thread b(saver, std::ref(second), 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(names_in(app()), std::vector<std::string>{"settings.json"});
    EXPECT_NO_THROW(parse_json(slurp(app() / "settings.json")).value());
}

} // namespace
} // namespace vatuno::test
