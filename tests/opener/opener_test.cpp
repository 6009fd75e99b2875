// The opener's scope check, argument reading and reveal grouping, with a
// launcher that records what would have been opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "../support/service_host.hpp"
#include "../support/temp_home.hpp"
#include "services/opener/opener_service.hpp"
#include "services/opener/reveal.hpp"
#include "util/worker_pool.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::opener;

namespace fs = std::filesystem;
using Kind = OpenerScopeEntry::Kind;

// One launcher call as the test sees it; the defaulted equality lets whole call lists be compared
// with EXPECT_EQ.
struct Recorded {
    std::string what;  // "default", "program", "show"
    std::string first; // target, program or folder
    std::vector<std::string> rest;
    bool operator==(const Recorded&) const = default;
};

// Replaces the real launcher and only records calls. Service work runs on pool threads, so every
// access to the record list goes through the mutex.
class RecordingLauncher final : public Launcher {
public:
    Result<void> open_in_default(const std::string& target) override {
        return record({"default", target, {}});
    }
    Result<void> open_with_program(const std::string& program, const std::string& target) override {
        // For a program call, `first` holds the program and the target goes into `rest`. The
        // expected lists below rely on this layout.
        return record({"program", program, {target}});
    }
    Result<void> show_items(const fs::path& folder, const std::vector<fs::path>& items) override {
        Recorded r{"show", folder.string(), {}};
        for (const auto& item : items) {
            r.rest.push_back(item.string());
        }
        return record(std::move(r));
    }
    // Returns a copy taken under the lock, so a test can compare it while pool threads may still
    // be recording.
    std::vector<Recorded> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // When set, every later call is still recorded but returns a failure carrying this text.
    std::optional<std::string> fail_with;

private:
    // Records before checking `fail_with`, so a failed launch still appears in calls().
    Result<void> record(Recorded r) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(r));
        if (fail_with) {
            return fail(*fail_with);
        }
        return {};
    }
    std::mutex mutex_;
    std::vector<Recorded> calls_;
};

// Runs service work on a real worker pool, like the shell.
using test::PoolHost;

// The opener's global scope as this build grants it.
acl::ScopeValues default_scope() {
    // Four allow entries and an empty deny list. None has an "app" key, so this scope admits no
    // program and no path.
    return {{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
             Json{{"url", "https://*"}}},
            {}};
}

// An authority whose opener commands have one local grant, carrying scope 1
// when `grant_scope` is given, and one grant for https://remote.example; the
// opener's global scope is `global`.
std::shared_ptr<const acl::PermissionAuthority>
authority_with(const acl::ScopeValues& global,
               std::optional<acl::ScopeValues> grant_scope = std::nullopt) {
    // Dereferences the compiled glob without checking, so each pattern passed here must compile.
    auto glob = [](std::string_view text) {
        return std::vector<acl::LabelGlob>{*acl::LabelGlob::compile(text)};
    };
    acl::GrantTable allowed;
    // Both commands get the same two grants, stored under the key "plugin:opener|<command>".
    for (const char* command : {"open_url", "open_path"}) {
        std::vector<acl::CommandGrant> grants;
        // The local grant names scope id 1 only when `grant_scope` is given. That id is the key
        // filled in `command_scopes` below.
        grants.push_back({acl::LocalContext{},
                          glob("main"),
                          {},
                          grant_scope ? std::optional<std::uint64_t>(1) : std::nullopt});
        // The remote grant never carries a scope id, so callers it admits are checked against the
        // global scope alone.
        grants.push_back({*acl::RemoteOriginPattern::compile("https://remote.example"),
                          glob("main"),
                          {},
                          std::nullopt});
        allowed.emplace(std::string("plugin:opener|") + command, std::move(grants));
    }
    acl::CommandScopeTable command_scopes;
    if (grant_scope) {
        command_scopes[1] = *grant_scope;
    }
    return std::make_shared<const acl::PermissionAuthority>(
        acl::ManifestMap{}, std::move(allowed), acl::GrantTable{}, std::move(command_scopes),
        acl::GlobalScopeTable{{"opener", global}}, false);
}

// A caller from the "main" window at the local origin. It matches the local grant above.
const ipc::Caller kLocalPage{0, "main", "main", "shell://localhost", true};

// Turns the service's asynchronous responder into a blocking call. The promise is shared so the
// responder's copy keeps it alive after this frame. future.get() waits until the responder runs,
// which may happen on a pool thread. handle() must report the command as known.
ipc::Reply call(ipc::Service& service, const std::string& command, ipc::Json args,
                const ipc::Caller& caller = kLocalPage) {
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    ipc::Invocation invocation{
        command, std::move(args), {}, caller, ipc::Responder([promise](ipc::Reply r) {
            promise->set_value(std::move(r));
        })};
    EXPECT_TRUE(service.handle(invocation));
    return future.get();
}

// A failed reply carries its error as the Json alternative of `value`. std::get throws if the
// reply holds something else.
ipc::Json error_of(const ipc::Reply& reply) {
    EXPECT_FALSE(reply.ok);
    return std::get<ipc::Json>(reply.value);
}

// The service is initialized with the pool host before it gets an authority. It shares the
// launcher with the test, so the test can inspect what was opened.
struct OpenerFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(service.initialize(host, nullptr));
        service.set_authority(authority_with(default_scope()));
    }
    PoolHost host;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    // Declared after `launcher`, so member initialization order hands the service an already
    // constructed launcher.
    OpenerService service{launcher};
};

TEST(OpenerScope, DefaultUrlsTable) {
    // Reads the allow and deny lists that the default scope holds.
    auto scope = OpenerScope::read(default_scope().allow, default_scope().deny);
    ASSERT_TRUE(scope) << scope.error();
    struct Case {
        std::string url;
        std::optional<std::string> with;
        bool admitted;
    };
    const Case cases[] = {
        {"https://vatuno.kelbrimar.com/a/b?x=1&y=2#frag", std::nullopt, true},
        {"http://example.com", std::nullopt, true},
        {"mailto:office@school.example", std::nullopt, true},
        {"tel:+441234567", std::nullopt, true},
        {"https://", std::nullopt, true}, // the glob sees text, not a parsed address
        {"https://vatuno.kelbrimar.com/", std::string("inAppBrowser"), false},
        {"https://vatuno.kelbrimar.com/", std::string("firefox"), false},
        {"ftp://files.example/x", std::nullopt, false},
        {"file:///etc/passwd", std::nullopt, false},
        {"HTTPS://example.com", std::nullopt, false},
        {"Mailto:a@b", std::nullopt, false},
        {" https://example.com", std::nullopt, false},
        {"javascript:alert(1)", std::nullopt, false},
        {"", std::nullopt, false},
    };
    // Each refusal must carry exactly the text that refusal_text builds from the same arguments.
    for (const auto& c : cases) {
        auto result = scope->check(Kind::Url, c.url, c.with);
        EXPECT_EQ(result.has_value(), c.admitted) << c.url;
        if (!c.admitted) {
            EXPECT_EQ(result.error(), refusal_text(Kind::Url, c.url, c.with));
        }
    }
    // Address entries never admit a path.
    EXPECT_FALSE(scope->check(Kind::Path, "https://example.com", std::nullopt));
}

TEST(OpenerScope, RefusalTexts) {
    EXPECT_EQ(refusal_text(Kind::Url, "https://a.example/x?q#f", std::string("inAppBrowser")),
              "Not allowed to open url https://a.example/x?q#f with inAppBrowser");
    // Without a program, the text has no " with ..." suffix.
    EXPECT_EQ(refusal_text(Kind::Url, "ftp://x", std::nullopt), "Not allowed to open url ftp://x");
    EXPECT_EQ(refusal_text(Kind::Path, "/tmp/a", std::string("gedit")),
              "Not allowed to open path /tmp/a with gedit");
}

TEST(OpenerScope, ProgramRulesAndDenyFirst) {
    // Each allow entry tests one "app" form: "viewer" allows only that program, true allows any,
    // false allows none, and null allows none. The last entry has no "app" at all. The deny entry
    // covers any program.
    auto scope =
        OpenerScope::read({Json{{"url", "https://a.example/*"}, {"app", "viewer"}},
                           Json{{"url", "https://b.example/*"}, {"app", true}},
                           Json{{"url", "https://c.example/*"}, {"app", false}},
                           Json{{"path", "/srv/*"}, {"app", nullptr}}, Json{{"url", "https://*"}}},
                          {Json{{"url", "https://*/secret*"}, {"app", true}}});
    ASSERT_TRUE(scope) << scope.error();
    const std::optional<std::string> none;
    const std::optional<std::string> viewer = "viewer";
    EXPECT_TRUE(scope->check(Kind::Url, "https://a.example/x", viewer));
    EXPECT_FALSE(scope->check(Kind::Url, "https://a.example/x", std::string("Viewer")));
    // The a.example entry requires "viewer", so a call without a program is admitted through the
    // catch-all entry instead.
    EXPECT_TRUE(scope->check(Kind::Url, "https://a.example/x", none)); // through "https://*"
    EXPECT_TRUE(scope->check(Kind::Url, "https://b.example/x", viewer));
    // c.example refuses programs, and the catch-all has no "app", so no entry admits "viewer"
    // here.
    EXPECT_FALSE(scope->check(Kind::Url, "https://c.example/x", viewer));
    // An "app" of null behaves like a missing one: the path is admitted without a program and
    // refused with one.
    EXPECT_TRUE(scope->check(Kind::Path, "/srv/data/file.txt", none));
    EXPECT_FALSE(scope->check(Kind::Path, "/srv/data/file.txt", viewer));
    // A deny entry wins over every allow entry, with or without a program.
    EXPECT_FALSE(scope->check(Kind::Url, "https://a.example/secret.txt", viewer));
    EXPECT_FALSE(scope->check(Kind::Url, "https://a.example/secret.txt", none));
}

TEST(OpenerScope, UnreadableEntries) {
    // Each of these values makes the whole read fail: a bare string, an empty object, a non-string
    // url, a numeric app, an unknown key, and an array.
    for (const Json& bad : {Json("https://*"), Json(JsonObject()), Json{{"url", 5}},
                            Json{{"url", "https://*"}, {"app", 1}}, Json{{"href", "https://*"}},
                            Json(JsonArray({"url", "https://*"}))}) {
        auto scope = OpenerScope::read({bad}, {});
        EXPECT_FALSE(scope) << dump_json(bad);
    }
    // A value whose "url" is unusable may still be a path entry.
    auto scope = OpenerScope::read({Json{{"url", 5}, {"path", "/x"}}}, {});
    ASSERT_TRUE(scope) << scope.error();
    EXPECT_EQ(scope->allow.at(0).kind, Kind::Path);
}

TEST_F(OpenerFixture, OpenUrlAdmittedGoesToDefaultApplication) {
    // The launcher receives the URL verbatim, with its query and fragment.
    const std::string url = "https://vatuno.kelbrimar.com/a/b?c=d#e";
    auto reply = call(service, "open_url", {{"url", url}});
    ASSERT_TRUE(reply.ok) << dump_json(std::get<ipc::Json>(reply.value));
    // A successful open replies with Json null.
    EXPECT_EQ(std::get<ipc::Json>(reply.value), nullptr);
    EXPECT_EQ(launcher->calls(), (std::vector<Recorded>{{"default", url, {}}}));
    // "with": null is the same as no program.
    ASSERT_TRUE(call(service, "open_url", {{"url", "tel:123"}, {"with", nullptr}}).ok);
}

TEST_F(OpenerFixture, OpenUrlRefusalsOpenNothing) {
    // The refusal repeats the full URL and the program name.
    EXPECT_EQ(
        error_of(call(service, "open_url",
                      {{"url", "https://vatuno.kelbrimar.com/p?q=1#f"}, {"with", "inAppBrowser"}})),
        "Not allowed to open url https://vatuno.kelbrimar.com/p?q=1#f with inAppBrowser");
    EXPECT_EQ(error_of(call(service, "open_url", {{"url", "ftp://x.example/f"}})),
              "Not allowed to open url ftp://x.example/f");
    EXPECT_EQ(error_of(call(service, "open_url", {{"url", "file:///etc/hosts"}})),
              "Not allowed to open url file:///etc/hosts");
    EXPECT_EQ(error_of(call(service, "open_url", {{"url", "HTTPS://EXAMPLE.COM"}})),
              "Not allowed to open url HTTPS://EXAMPLE.COM");
    // Paths have no entry in this build's scope.
    EXPECT_EQ(error_of(call(service, "open_path", {{"path", "/tmp"}})),
              "Not allowed to open path /tmp");
    EXPECT_TRUE(launcher->calls().empty());
}

TEST_F(OpenerFixture, ArgumentErrors) {
    // Argument errors read "invalid args `<key>` for command `<command>`: <reason>".
    EXPECT_EQ(
        error_of(call(service, "open_url", ipc::JsonObject())),
        "invalid args `url` for command `open_url`: command open_url missing required key url");
    EXPECT_EQ(
        error_of(call(service, "open_url", {{"url", 5}})),
        "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(call(service, "open_url", {{"url", "https://a"}, {"with", true}})),
              "invalid args `with` for command `open_url`: invalid type: boolean `true`, expected "
              "a string");
    EXPECT_EQ(
        error_of(call(service, "reveal_item_in_dir", {{"paths", "/tmp"}})),
        "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string \"/tmp\", "
        "expected a sequence");
    EXPECT_EQ(error_of(call(service, "reveal_item_in_dir", {{"paths", {"/tmp", 1}}})),
              "invalid args `paths` for command `reveal_item_in_dir`: invalid type: integer `1`, "
              "expected a string");
    // An argument error never reaches the launcher.
    EXPECT_TRUE(launcher->calls().empty());
    // An unknown command is not handled at all, so handle() returns false and the empty responder
    // is never used.
    ipc::Invocation unknown{"open", ipc::JsonObject(), {}, {}, {}};
    EXPECT_FALSE(service.handle(unknown));
}

// This test uses no fixture, so the service is never initialized. The single scope entry allows
// any program for https URLs.
TEST(OpenerService, ProgramsOpenWithProgramOnlyWhenScopeAdmits) {
    auto launcher = std::make_shared<RecordingLauncher>();
    OpenerService service(launcher);
    service.set_authority(authority_with({{Json{{"url", "https://*"}, {"app", true}}}, {}}));
    // "inAppBrowser" is admitted but goes to the default application, as the expected calls below
    // show. Any other program goes through open_with_program.
    ASSERT_TRUE(
        call(service, "open_url", {{"url", "https://a.example"}, {"with", "inAppBrowser"}}).ok);
    ASSERT_TRUE(
        call(service, "open_url", {{"url", "https://a.example"}, {"with", "/usr/bin/viewer"}}).ok);
    EXPECT_EQ(launcher->calls(),
              (std::vector<Recorded>{{"default", "https://a.example", {}},
                                     {"program", "/usr/bin/viewer", {"https://a.example"}}}));
    // The launcher's failure text becomes the reply's error unchanged.
    launcher->fail_with = "No application is registered as handling this file";
    EXPECT_EQ(error_of(call(service, "open_url", {{"url", "https://b.example"}})),
              "No application is registered as handling this file");
}

// Each call gets the scope of the grant that admitted it, beside the global one.
TEST(OpenerService, ScopeOfTheAdmittingGrant) {
    auto launcher = std::make_shared<RecordingLauncher>();
    OpenerService service(launcher);
    service.set_authority(authority_with(
        default_scope(),
        acl::ScopeValues{{Json{{"url", "ftp://files.example/*"}}, Json{{"path", "/srv/shared/*"}}},
                         {Json{{"url", "https://blocked.example/*"}}}}));
    // `remote` matches the remote grant's origin pattern; `stranger` matches no grant.
    const ipc::Caller remote{0, "main", "main", "https://remote.example/page", false};
    const ipc::Caller stranger{0, "main", "main", "https://other.example/", false};
    struct Case {
        const char* command;
        const char* target;
        const ipc::Caller& caller;
        const char* refusal; // nullptr: admitted
    };
    const Case cases[] = {
        // The local page's grant adds its own allow and deny entries.
        {"open_url", "ftp://files.example/report.pdf", kLocalPage, nullptr},
        {"open_path", "/srv/shared/a.txt", kLocalPage, nullptr},
        {"open_url", "https://blocked.example/x", kLocalPage,
         "Not allowed to open url https://blocked.example/x"},
        {"open_url", "https://fine.example/x", kLocalPage, nullptr},
        // The remote page's grant has none: only the global scope counts.
        {"open_url", "ftp://files.example/report.pdf", remote,
         "Not allowed to open url ftp://files.example/report.pdf"},
        {"open_path", "/srv/shared/a.txt", remote, "Not allowed to open path /srv/shared/a.txt"},
        {"open_url", "https://blocked.example/x", remote, nullptr},
        // A page that no grant admits gets the check's refusal.
        {"open_url", "https://fine.example/x", stranger,
         "Command plugin:opener|open_url not allowed by ACL"},
    };
    // Counts the admitted cases, so the final check proves that refused calls never reached the
    // launcher.
    std::size_t opened = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.target + " from " + c.caller.origin);
        // open_url takes its target under "url", and open_path takes it under "path".
        const char* key = std::string_view(c.command) == "open_url" ? "url" : "path";
        auto reply = call(service, c.command, {{key, c.target}}, c.caller);
        if (c.refusal) {
            EXPECT_EQ(error_of(reply), c.refusal);
        } else {
            EXPECT_TRUE(reply.ok);
            ++opened;
        }
    }
    EXPECT_EQ(launcher->calls().size(), opened);
}

TEST(OpenerService, UnreadableScopeOrNoAuthorityFailsOpenButNotReveal) {
    auto launcher = std::make_shared<RecordingLauncher>();
    OpenerService service(launcher);
    // Without any authority, open_url is refused with the ordinary refusal text.
    EXPECT_EQ(error_of(call(service, "open_url", {{"url", "https://a.example"}})),
              "Not allowed to open url https://a.example");
    // An "app" of 3 cannot be read, so reading the scope fails and the error names the bad entry.
    service.set_authority(authority_with({{Json{{"url", "https://*"}, {"app", 3}}}, {}}));
    auto error = error_of(call(service, "open_url", {{"url", "https://a.example"}}));
    EXPECT_NE(json_string(error).find("opener scope entry"), std::string::npos);
    // Revealing does not depend on the opener scope, so it still succeeds. An empty list makes no
    // launcher call.
    EXPECT_TRUE(call(service, "reveal_item_in_dir", {{"paths", ipc::JsonArray()}}).ok);
    EXPECT_TRUE(launcher->calls().empty());
}

// Adds file creation to the support TempDir so tests can build real trees.
class TempDir : public test::TempDir {
public:
    // Creates the parent folders and writes one byte, so the path exists when grouping resolves
    // it.
    fs::path file(const std::string& relative) const {
        auto path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }
    const fs::path& root() const { return path(); }
};

TEST(RevealGrouping, GroupsByCanonicalParent) {
    TempDir dir;
    auto a = dir.file("one/a.txt");
    auto b = dir.file("one/b.txt");
    auto c = dir.file("two/c.txt");
    // "link" points at "one". Grouping must resolve both link/b.txt and two/../one/a.txt to files
    // in one/. The expected groups hold a only once, although it is given twice.
    fs::create_directory_symlink(dir.root() / "one", dir.root() / "link");
    auto groups = group_by_parent({a.string(), c.string(), (dir.root() / "link/b.txt").string(),
                                   (dir.root() / "two/../one/a.txt").string()});
    ASSERT_TRUE(groups) << groups.error();
    EXPECT_EQ(*groups, (RevealGroups{{dir.root() / "one", {a, b}}, {dir.root() / "two", {c}}}));
}

TEST(RevealGrouping, Failures) {
    TempDir dir;
    // One missing path fails the whole grouping, even though "a" exists. The error text is the
    // system's message for ENOENT.
    auto missing = group_by_parent({dir.file("a").string(), (dir.root() / "nope").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              std::make_error_code(std::errc::no_such_file_or_directory).message());
    // An empty path is refused.
    EXPECT_FALSE(group_by_parent({""}));
    // "/" has no parent folder to show, and the error names the path.
    auto root = group_by_parent({"/"});
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "Path doesn't have a parent: /");
}

TEST_F(OpenerFixture, RevealTwoFilesOfOneFolderShowsItOnce) {
    TempDir dir;
    auto a = dir.file("docs/a.pdf");
    auto b = dir.file("docs/b.pdf");
    auto c = dir.file("c.pdf");
    // Two files in one folder produce a single show call that lists both items.
    ASSERT_TRUE(call(service, "reveal_item_in_dir", {{"paths", {a.string(), b.string()}}}).ok);
    EXPECT_EQ(launcher->calls(),
              (std::vector<Recorded>{
                  {"show", (dir.root() / "docs").string(), {a.string(), b.string()}}}));
    // A path that does not exist shows nothing, not even the other folders.
    auto reply =
        call(service, "reveal_item_in_dir", {{"paths", {c.string(), (dir.root() / "x").string()}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(launcher->calls().size(), 1u);
}

} // namespace
} // namespace vatuno::test
