#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/fake_host.hpp"
#include "services/store/files.hpp"
#include "services/store/store_service.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::store;

namespace fs = std::filesystem;
using test::call;
using test::FakeHost;
using test::TempHome;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the files that are moved into a folder (each atomic save is one).
class SaveWatch {
public:
    explicit SaveWatch(const fs::path& folder) {
        fs::create_directories(folder);
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0) << "inotify_init1: " << std::strerror(errno);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO), 0)
            << "inotify_add_watch: " << std::strerror(errno);
    }
    ~SaveWatch() { ::close(fd_); }
    // Reads the pending notices; records when each one was seen.
    void poll() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len > 0 && std::string(e->name) == "settings.json") {
                    seen.push_back(Clock::now());
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    }
    // Polls until a first save is seen (a loaded machine may be slow to write
    // it), then for `quiet` more, so that a second save would be seen too.
    void settle(std::chrono::milliseconds quiet) {
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (poll(), seen.empty() && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(quiet);
        poll();
    }
    std::vector<Clock::time_point> seen;

private:
    int fd_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.initialize(host, nullptr)); }

    ipc::Json ok(const std::string& command, ipc::Json args) {
        auto reply = call(service, command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << dump_json(std::get<ipc::Json>(reply.value));
        return std::get<ipc::Json>(reply.value);
    }
    std::string error(const std::string& command, ipc::Json args) {
        auto reply = call(service, command, std::move(args));
        EXPECT_FALSE(reply.ok) << command;
        const auto& value = std::get<ipc::Json>(reply.value);
        return value.is_string() ? json_string(value) : dump_json(value);
    }
    ipc::Json load(ipc::Json options = nullptr) {
        ipc::Json args = {{"path", "settings.json"}};
        if (!options.is_null()) {
            args.as_object()["options"] = std::move(options);
        }
        return ok("load", args);
    }
    fs::path file() const { return home.app_folder() / "settings.json"; }

    TempHome home;
    StoreService service;
    FakeHost host; // destroyed first: its pool finishes the service's tasks
};

TEST_F(StoreTest, FirstStartHasNoFileUntilSave) {
    auto rid = load();
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "school_key"}}),
              vatuno::parse_json("[null,false]").value());
    EXPECT_FALSE(fs::exists(home.app_folder()));

    ok("set", {{"rid", rid}, {"key", "school_key"}, {"value", "greenfield"}});
    ok("save", {{"rid", rid}});
    EXPECT_EQ(slurp(file()), "{\n  \"school_key\": \"greenfield\"\n}");
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "school_key"}}),
              vatuno::parse_json(R"(["greenfield",true])").value());

    EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "school_key"}}), true);
    ok("save", {{"rid", rid}});
    EXPECT_EQ(slurp(file()), "{}");
}

TEST_F(StoreTest, FileFormKeepsNonAsciiAndNesting) {
    auto rid = load({{"autoSave", false}});
    ok("set", {{"rid", rid}, {"key", "name"}, {"value", "Zürich – École"}});
    ok("set", {{"rid", rid}, {"key", "list"}, {"value", {1, {{"a", nullptr}}}}});
    ok("save", {{"rid", rid}});
    EXPECT_EQ(slurp(file()), "{\n  \"name\": \"Zürich – École\",\n  \"list\": [\n    1,\n    {\n"
                             "      \"a\": null\n    }\n  ]\n}");
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.app_folder()), fs::directory_iterator()),
              1);
}

TEST_F(StoreTest, ReadsExistingFileAndReplacesCorruptOne) {
    fs::create_directories(home.app_folder());
    std::ofstream(file()) << R"({"school_key": "oak"})";
    auto rid = load();
    EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "school_key"}}),
              vatuno::parse_json(R"(["oak",true])").value());

    for (const char* corrupt : {"{\"school_key\": \"oa", "[1,2]", "", "\"text\""}) {
        SCOPED_TRACE(corrupt);
        std::ofstream(file(), std::ios::trunc) << corrupt;
        auto fresh = load({{"createNew", false}});
        // The path is open already: the same store answers.
        EXPECT_EQ(fresh, rid);
    }
    // A corrupt file opened for the first time loads as an empty store. The
    // save that replaces it keeps it beside first, and says so.
    StoreService other;
    FakeHost other_host;
    ASSERT_TRUE(other.initialize(other_host, nullptr));
    auto reply = call(other, "load", {{"path", "settings.json"}});
    ASSERT_TRUE(reply.ok);
    auto rid2 = std::get<ipc::Json>(reply.value);
    EXPECT_EQ(std::get<ipc::Json>(call(other, "length", {{"rid", rid2}}).value), 0);
    ASSERT_TRUE(call(other, "save", {{"rid", rid2}}).ok);
    EXPECT_EQ(slurp(file()), "{}");
    auto kept_copies = [&] {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(home.app_folder())) {
            if (entry.path() != file()) {
                kept.push_back(entry.path());
            }
        }
        std::ranges::sort(kept);
        return kept;
    };
    auto kept = kept_copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(kept.at(0)), "\"text\"");
    EXPECT_EQ(other_host.log.take(),
              std::vector<std::string>{
                  "warning: the store file " + file().string() +
                  " could not be read (Failed to deserialize store. the file does not hold a "
                  "JSON object); its content is kept in " +
                  kept.at(0).string() + " before the save replaces it"});
    // The store's own file is replaced without a copy; one that a reload
    // cannot read is kept again.
    ASSERT_TRUE(call(other, "save", {{"rid", rid2}}).ok);
    EXPECT_EQ(kept_copies(), kept);
    std::ofstream(file(), std::ios::trunc) << "{oops";
    EXPECT_FALSE(call(other, "reload", {{"rid", rid2}}).ok);
    ASSERT_TRUE(call(other, "save", {{"rid", rid2}}).ok);
    kept = kept_copies();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(slurp(kept.at(0)), "\"text\"");
    EXPECT_EQ(slurp(kept.at(1)), "{oops");
}

TEST_F(StoreTest, OnePathOneResourceId) {
    auto rid = load();
    EXPECT_EQ(load(), rid);
    EXPECT_EQ(ok("load", {{"path", "./settings.json"}}), rid);
    EXPECT_EQ(ok("get_store", {{"path", "settings.json"}}), rid);
    EXPECT_EQ(ok("get_store", {{"path", "other.json"}}), nullptr);

    // Simultaneous first loads of one path still give one store.
    std::vector<std::thread> threads;
    std::vector<ipc::Json> rids(8);
    for (std::size_t i = 0; i < rids.size(); ++i) {
        threads.emplace_back([&, i] { rids[i] = ok("load", {{"path", "same.json"}}); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : rids) {
        EXPECT_EQ(r, rids.at(0));
    }
    EXPECT_NE(rids.at(0), rid);

    // createNew replaces the open store: a new id, an empty cache.
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    auto renewed = load({{"createNew", true}, {"autoSave", false}});
    EXPECT_NE(renewed, rid);
    EXPECT_EQ(ok("length", {{"rid", renewed}}), 0);
    EXPECT_EQ(error("get", {{"rid", rid}, {"key", "k"}}),
              "The resource id " + dump_json(rid) + " is invalid.");
}

TEST_F(StoreTest, ChangeEventsCarryMembersInOrder) {
    auto rid = load({{"autoSave", false}});
    ok("set", {{"rid", rid}, {"key", "school_key"}, {"value", "oak"}});
    EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "missing"}}), false);
    ok("delete", {{"rid", rid}, {"key", "school_key"}});

    auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    const std::string path = file().string();
    EXPECT_EQ(events.at(0).first, "store://change");
    EXPECT_EQ(dump_json(events.at(0).second), dump_json(ipc::Json({{"path", path},
                                                                   {"resourceId", rid},
                                                                   {"key", "school_key"},
                                                                   {"value", "oak"},
                                                                   {"exists", true}})));
    EXPECT_EQ(dump_json(events.at(1).second), dump_json(ipc::Json({{"path", path},
                                                                   {"resourceId", rid},
                                                                   {"key", "school_key"},
                                                                   {"value", nullptr},
                                                                   {"exists", false}})));
}

TEST_F(StoreTest, DeletingMissingKeyWritesNothing) {
    SaveWatch watch(home.app_folder());
    auto rid = load({{"autoSave", 1}});
    EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "school_key"}}), false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch.poll();
    EXPECT_TRUE(watch.seen.empty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(host.events().empty());
}

TEST_F(StoreTest, BurstOfSetsIsWrittenOnceAfterTheLast) {
    SaveWatch watch(home.app_folder());
    auto rid = load();
    // A burst is ten sets with no gap of 100 ms. A set takes effect between
    // the start of its call and its return, so the gap between two sets is
    // at most the time from the start of one call to the return of the next;
    // a machine that stalls that long inside the burst gets another try.
    Clock::time_point last_started;
    for (int attempt = 0; attempt < 5; ++attempt) {
        watch.poll();
        watch.seen.clear();
        std::optional<Clock::time_point> previous_started;
        bool stalled = false;
        for (int i = 0; i < 10; ++i) {
            last_started = Clock::now();
            ok("set", {{"rid", rid}, {"key", "n"}, {"value", i}});
            stalled = stalled || (previous_started && Clock::now() - *previous_started >=
                                                          std::chrono::milliseconds(90));
            previous_started = last_started;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        watch.settle(std::chrono::milliseconds(500));
        if (!stalled) {
            break;
        }
    }
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_GE(watch.seen.at(0) - last_started, std::chrono::milliseconds(100));
    EXPECT_EQ(slurp(file()), "{\n  \"n\": 9\n}");
}

TEST_F(StoreTest, ExplicitSaveTakesThePlaceOfTheWaitingAutoSave) {
    SaveWatch watch(home.app_folder());
    auto rid = load();
    // The save must come within the auto-save's 100 ms; a machine that
    // stalls longer between the two calls gets another try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        watch.poll();
        watch.seen.clear();
        const auto started = Clock::now();
        ok("set", {{"rid", rid}, {"key", "school_key"}, {"value", "oak"}});
        ok("save", {{"rid", rid}});
        const bool stalled = Clock::now() - started >= std::chrono::milliseconds(90);
        watch.settle(std::chrono::milliseconds(400));
        if (!stalled) {
            break;
        }
    }
    EXPECT_EQ(watch.seen.size(), 1u);
}

TEST_F(StoreTest, ExitSavesEveryOpenStore) {
    auto a = load({{"autoSave", false}});
    auto b = ok("load", {{"path", "sub/other.json"}, {"options", {{"autoSave", 60000}}}});
    ok("set", {{"rid", a}, {"key", "school_key"}, {"value", "oak"}});
    ok("set", {{"rid", b}, {"key", "x"}, {"value", true}});
    // A store whose folder cannot be made does not stop the others.
    auto c = ok("load", {{"path", "blocked/c.json"}, {"options", {{"autoSave", false}}}});
    fs::create_directories(home.app_folder());
    std::ofstream(home.app_folder() / "blocked") << "a file, not a folder";
    ok("set", {{"rid", c}, {"key", "y"}, {"value", 1}});
    service.on_exit();
    EXPECT_EQ(slurp(file()), "{\n  \"school_key\": \"oak\"\n}");
    EXPECT_EQ(slurp(home.app_folder() / "sub" / "other.json"), "{\n  \"x\": true\n}");
    // Only the failure is logged, at error level, with the store's path as a field.
    const fs::path blocked = home.app_folder() / "blocked" / "c.json";
    std::error_code ec;
    fs::create_directories(blocked.parent_path(), ec);
    EXPECT_EQ(host.log.fields(), (std::vector<std::map<std::string, std::string>>{
                                     {{"STORE_PATH", blocked.string()}}}));
    EXPECT_EQ(host.log.take(),
              std::vector<std::string>{"error: failed to save store " + blocked.string() +
                                       " with error " + ec.message()});
}

// A failed save is logged when it happens, at warning level, once for each
// store and error until a save of that store succeeds, whether the auto-save
// or a page asked for it; the page still gets the error as before.
TEST_F(StoreTest, FailedSavesAreLoggedOncePerStoreAndError) {
    auto warning = [](const fs::path& path, const std::string& error) {
        return std::vector<std::string>{"warning: failed to save store " + path.string() +
                                        " with error " + error};
    };
    const std::vector<std::string> none;
    fs::create_directories(file()); // a folder where the file belongs
    auto rid = load({{"autoSave", 1}});
    ok("set", {{"rid", rid}, {"key", "school_key"}, {"value", "oak"}});
    std::vector<std::string> lines;
    for (auto give_up = Clock::now() + std::chrono::seconds(10);
         lines.empty() && Clock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = host.log.take();
    }
    EXPECT_EQ(lines, warning(file(), "Is a directory")); // the auto-save's
    EXPECT_EQ(error("save", {{"rid", rid}}), "Is a directory");
    EXPECT_EQ(host.log.take(), none);

    // Another error is logged, and so is another store's.
    fs::remove_all(home.app_folder());
    std::ofstream(home.app_folder()) << "a file where the folder belongs";
    EXPECT_EQ(error("save", {{"rid", rid}}), "Not a directory");
    EXPECT_EQ(host.log.take(), warning(file(), "Not a directory"));
    auto other = ok("load", {{"path", "other.json"}, {"options", {{"autoSave", false}}}});
    EXPECT_EQ(error("save", {{"rid", other}}), "Not a directory");
    EXPECT_EQ(host.log.take(), warning(home.app_folder() / "other.json", "Not a directory"));

    // A save that succeeds is not logged, and the next failure is again.
    fs::remove(home.app_folder());
    ok("save", {{"rid", rid}});
    EXPECT_EQ(host.log.take(), none);
    fs::remove(file());
    fs::create_directories(file());
    EXPECT_EQ(error("save", {{"rid", rid}}), "Is a directory");
    EXPECT_EQ(host.log.take(), warning(file(), "Is a directory"));
}

TEST_F(StoreTest, ClosingFlushesAWaitingAutoSave) {
    auto rid = load({{"autoSave", 60000}});
    ok("set", {{"rid", rid}, {"key", "school_key"}, {"value", "oak"}});
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(host.resources().close(static_cast<ipc::ResourceId>(json_uint(rid))));
    EXPECT_EQ(slurp(file()), "{\n  \"school_key\": \"oak\"\n}");
    EXPECT_EQ(ok("get_store", {{"path", "settings.json"}}), nullptr);
    EXPECT_NE(load(), rid);
}

// An auto-save that is far off keeps no worker busy: with more such stores
// than the pool has threads, the commands that use the pool are still answered.
TEST_F(StoreTest, FarOffAutoSavesLeaveTheWorkersFree) {
    for (int i = 0; i < 8; ++i) {
        auto rid = ok("load", {{"path", "far/" + std::to_string(i) + ".json"},
                               {"options", {{"autoSave", 1'000'000'000'000}}}});
        ok("set", {{"rid", rid}, {"key", "k"}, {"value", i}});
    }
    auto rid = load({{"autoSave", false}});
    ok("set", {{"rid", rid}, {"key", "school_key"}, {"value", "oak"}});
    ok("save", {{"rid", rid}});
    EXPECT_EQ(slurp(file()), "{\n  \"school_key\": \"oak\"\n}");
    EXPECT_FALSE(fs::exists(home.app_folder() / "far"));
}

// The auto-save delay: a whole number of milliseconds however it is written,
// a delay past the longest one waits the longest one; anything else is
// refused. Each accepted delay starts its auto-save with a change.
TEST_F(StoreTest, AutoSaveDelaysFromZeroToHuge) {
    const std::string refused = "invalid args `options` for command `load`: `autoSave` must be a "
                                "number of milliseconds or a boolean";
    struct Case {
        const char* name;
        ipc::Json delay;
        bool accepted;
        // Whether the change is on the disk when `set` answers; not asked of
        // a delay that may have passed by then.
        std::optional<bool> written_at_once;
    };
    const Case cases[] = {
        {"zero", 0, true, true},
        {"one", 1, true, std::nullopt},
        {"2^53-1", 9007199254740991, true, false},
        {"1e308", 1e308, true, false},
        {"largest unsigned", UINT64_MAX, true, false},
        {"negative", -1, false, std::nullopt},
        {"negative double", -1e308, false, std::nullopt},
        {"fraction", 0.5, false, std::nullopt},
        {"NaN as text", "NaN", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("delay-") + c.name + ".json";
        ipc::Json args = {{"path", path}, {"options", {{"autoSave", c.delay}}}};
        if (!c.accepted) {
            EXPECT_EQ(error("load", args), refused);
            continue;
        }
        auto rid = ok("load", args);
        ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
        if (c.written_at_once) {
            EXPECT_EQ(fs::exists(home.app_folder() / path), *c.written_at_once);
        }
    }
}

TEST_F(StoreTest, ReadCommandsAndDefaults) {
    ipc::Json defaults = {{"theme", "light"}, {"size", 2}};
    fs::create_directories(home.app_folder());
    std::ofstream(file()) << R"({"size": 5, "school_key": "oak"})";
    auto rid = load({{"defaults", defaults}, {"autoSave", false}});
    EXPECT_EQ(ok("entries", {{"rid", rid}}),
              vatuno::parse_json(R"([["theme","light"],["size",5],["school_key","oak"]])").value());
    EXPECT_EQ(ok("keys", {{"rid", rid}}),
              vatuno::parse_json(R"(["theme","size","school_key"])").value());
    EXPECT_EQ(ok("values", {{"rid", rid}}), vatuno::parse_json(R"(["light",5,"oak"])").value());
    EXPECT_EQ(ok("length", {{"rid", rid}}), 3);
    EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "theme"}}), true);
    EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "nope"}}), false);

    ok("reset", {{"rid", rid}});
    EXPECT_EQ(ok("entries", {{"rid", rid}}),
              vatuno::parse_json(R"([["theme","light"],["size",2]])").value());
    auto events = host.events();
    ASSERT_EQ(events.size(), 2u); // size back to 2, school_key gone
    EXPECT_EQ(events.at(0).second.at("key"), "size");
    EXPECT_EQ(events.at(1).second.at("exists"), false);

    ok("reload", {{"rid", rid}});
    EXPECT_EQ(ok("length", {{"rid", rid}}), 3);
    ok("reload", {{"rid", rid}, {"ignoreDefaults", true}});
    EXPECT_EQ(ok("keys", {{"rid", rid}}), vatuno::parse_json(R"(["size","school_key"])").value());

    ok("clear", {{"rid", rid}});
    EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
    EXPECT_EQ(host.events().size(), 4u);

    // overrideDefaults: the file's object takes the place of the defaults.
    auto other = ok("load", {{"path", "settings.json"},
                             {"options", {{"defaults", defaults}, {"createNew", false}}}});
    EXPECT_EQ(other, rid);
    auto replaced = ok("load", {{"path", "o.json"},
                                {"options", {{"defaults", defaults}, {"overrideDefaults", true}}}});
    EXPECT_EQ(ok("length", {{"rid", replaced}}), 2); // no file: the defaults stay
}

TEST_F(StoreTest, ErrorTexts) {
    auto rid = load({{"autoSave", false}});
    std::string chain; // 2,000 folders deep
    for (int i = 0; i < 2000; ++i) {
        chain += "a/";
    }
    chain += "settings.json";
    struct Case {
        std::string command;
        ipc::Json args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"get", {{"rid", 4242}, {"key", "k"}}, "The resource id 4242 is invalid."},
        {"save", {{"rid", 4242}}, "The resource id 4242 is invalid."},
        {"load",
         {{"path", "settings.json"}, {"options", {{"serializeFnName", "yaml"}}}},
         "Serialize Function \"yaml\" not found"},
        {"load",
         {{"path", "settings.json"}, {"options", {{"deserializeFnName", "toml"}}}},
         "Deserialize Function \"toml\" not found"},
        {"reload", {{"rid", rid}}, "No such file or directory"},
        {"set",
         {{"rid", rid}, {"key", "k"}},
         "invalid args `value` for command `set`: command set missing required key value"},
        {"get",
         {{"rid", "1"}, {"key", "k"}},
         "invalid args `rid` for command `get`: invalid type: string \"1\", expected u32"},
        {"load",
         {{"path", "../escape.json"}},
         "The store path \"../escape.json\" is not allowed: it must name a file inside the "
         "application's folder."},
        {"load",
         {{"path", chain}},
         "The store path is not allowed: it is longer than " + std::to_string(kMaxStorePathLength) +
             " bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + dump_json(c.args));
        EXPECT_EQ(error(c.command, c.args), c.text);
    }

    fs::create_directories(home.app_folder());
    std::ofstream(file()) << "{oops";
    EXPECT_TRUE(error("reload", {{"rid", rid}}).starts_with("Failed to deserialize store. "));
    EXPECT_EQ(ok("length", {{"rid", rid}}), 0);

    // The folder cannot be made: a file stands in its place.
    fs::remove_all(home.app_folder());
    std::ofstream(home.app_folder()) << "not a folder";
    EXPECT_EQ(error("save", {{"rid", rid}}), "Not a directory");
}

// A file nested deeper than the JSON limit is unreadable: loading it gives an
// empty store, reloading it fails and keeps the cache. The deepest value that a
// page can send (a custom-protocol body nested to the limit holds the value one
// level down) makes a file that reads back.
TEST_F(StoreTest, FilesNestedPastTheLimitAreUnreadable) {
    auto file_with_depth = [](std::size_t depth) {
        return "{\"k\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    auto rid = load({{"autoSave", false}});
    fs::create_directories(home.app_folder());
    const struct {
        std::size_t depth;
        bool readable;
    } cases[] = {{2, true}, {511, true}, {512, true}, {513, false}, {200'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        ok("clear", {{"rid", rid}});
        std::ofstream(file(), std::ios::trunc) << file_with_depth(c.depth);
        if (c.readable) {
            ok("reload", {{"rid", rid}});
            EXPECT_EQ(ok("length", {{"rid", rid}}), 1);
        } else {
            EXPECT_EQ(error("reload", {{"rid", rid}}),
                      "Failed to deserialize store. JSON nested deeper than 512 levels (at byte " +
                          std::to_string(6 + 512) + ")");
            EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
        }
        // A store opened on the file for the first time.
        StoreService fresh;
        FakeHost fresh_host;
        ASSERT_TRUE(fresh.initialize(fresh_host, nullptr));
        auto opened = std::get<ipc::Json>(call(fresh, "load", {{"path", "settings.json"}}).value);
        EXPECT_EQ(std::get<ipc::Json>(call(fresh, "length", {{"rid", opened}}).value),
                  c.readable ? 1 : 0);
    }

    const auto deepest = vatuno::parse_json(std::string(511, '[') + std::string(511, ']')).value();
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", deepest}});
    ok("save", {{"rid", rid}});
    StoreService again;
    FakeHost again_host;
    ASSERT_TRUE(again.initialize(again_host, nullptr));
    auto reopened = std::get<ipc::Json>(call(again, "load", {{"path", "settings.json"}}).value);
    EXPECT_EQ(std::get<ipc::Json>(call(again, "get", {{"rid", reopened}, {"key", "k"}}).value),
              ipc::JsonArray({deepest, true}));
}

TEST(StorePaths, StayInsideTheApplicationFolder) {
    const fs::path base = "/home/u/.config/com.kelbrimar.vatuno";
    for (const char* bad : {"", "/etc/passwd", "..", "../x.json", "a/../../x.json", "a/..", ".",
                            "a/.", "dir/", "//x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(resolve_store_path(base, bad));
    }
    EXPECT_EQ(resolve_store_path(base, "settings.json")->path(), base / "settings.json");
    EXPECT_EQ(resolve_store_path(base, "./a//b.json")->relative, fs::path("a") / "b.json");
    EXPECT_EQ(resolve_store_path(base, "..json")->path(), base / "..json");
}

// Store paths come from pages: their length and depth are limited, and the
// names of the shell's temporary files (which a save's clean-up removes) are
// not theirs to take. The limits hold to the byte and to the level.
TEST(StorePaths, LimitsAndTheShellsOwnNames) {
    const fs::path base = "/home/u/.config/com.kelbrimar.vatuno";
    auto repeat = [](std::string_view part, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) {
            out += part;
        }
        return out;
    };
    auto not_allowed = [](const std::string& path, const std::string& why) {
        return "The store path \"" + path + "\" is not allowed: " + why;
    };
    const std::string too_long = "The store path is not allowed: it is longer than " +
                                 std::to_string(kMaxStorePathLength) + " bytes.";
    const std::string too_deep =
        "it has more than " + std::to_string(kMaxStorePathDepth) + " names (folders and file).";
    auto temp = [](const std::string& name) {
        return "\"" + name + "\" is a name the shell keeps for its temporary files.";
    };
    const std::string deep = repeat("d/", kMaxStorePathDepth) + "x.json";
    struct Case {
        const char* name;
        std::string path;
        std::string refusal; // empty: accepted
    };
    const Case cases[] = {
        {"2,000 levels in 4,013 bytes", repeat("a/", 2000) + "settings.json", too_long},
        {"one byte too long", std::string(kMaxStorePathLength + 1, 'a'), too_long},
        {"at the length limit", std::string(kMaxStorePathLength, 'a'), ""},
        {"one level too deep", deep, not_allowed(deep, too_deep)},
        {"at the depth limit", repeat("d/", kMaxStorePathDepth - 1) + "x.json", ""},
        {"dots are no levels", repeat("./", 100) + "x.json", ""},
        {"temporary file", ".settings.json.0123456789abcdef.tmp",
         not_allowed(".settings.json.0123456789abcdef.tmp",
                     temp(".settings.json.0123456789abcdef.tmp"))},
        {"temporary file in a folder", "sub/.other.json.fedcba9876543210.tmp",
         not_allowed("sub/.other.json.fedcba9876543210.tmp",
                     temp(".other.json.fedcba9876543210.tmp"))},
        {"temporary name as a folder", ".x.0000000000000000.tmp/settings.json",
         not_allowed(".x.0000000000000000.tmp/settings.json", temp(".x.0000000000000000.tmp"))},
        {"capital hex digits are no temporary name", ".settings.json.0123456789ABCDEF.tmp", ""},
        {"nor is a name without digits", ".settings.json.tmp", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolved = resolve_store_path(base, c.path);
        if (c.refusal.empty()) {
            EXPECT_TRUE(resolved) << resolved.error();
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error(), c.refusal);
        }
    }
}

TEST(StoreFiles, SaveKeepsTheFilesPermissions) {
    TempHome home;
    const StoreLocation where{home.root(), "f.json"};
    const auto path = where.path();
    ASSERT_TRUE(save_store_file(where, "{}"));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(save_store_file(where, "{\n  \"a\": 1\n}"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(slurp(path), "{\n  \"a\": 1\n}");
}

TEST(StoreFiles, ConfigFolderFollowsXdgThenHome) {
    TempHome home;
    EXPECT_EQ(*config_folder(), home.root() / "config");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(*config_folder(), home.root() / ".config");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(*config_folder(), home.root() / ".config");
}

TEST_F(StoreTest, UnknownCommandIsLeftToTheChannel) {
    ipc::Invocation invocation{"get-store", ipc::JsonObject(), {}, {}, ipc::Responder()};
    EXPECT_FALSE(service.handle(invocation));
}

} // namespace
} // namespace vatuno::test
