// The path service: text operations, base directories, argument errors.
#include <filesystem>
#include <fstream>
#include <map>

#include "../support/core_host.hpp"
#include "../support/temp_home.hpp"
#include "services/core/path_ops.hpp"
#include "services/core/path_service.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::core_services;

using ipc::Json;
using test::call_now;

TEST(CoreServicesPathOps, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},          {".", "."},
        {"./", "./"},       {"/", "/"},
        {"//", "/"},        {"/foo/bar//baz/asdf/quux/..", "/foo/bar/baz/asdf"},
        {"a/./b/", "a/b/"}, {"a/..", "."},
        {"a/../..", ".."},  {"../../a/../b", "../../b"},
        {"/../a", "/a"},    {"/a/b/../../..", "/"},
        {"a//b", "a/b"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalize(in), out) << in;
    }
}

TEST(CoreServicesPathOps, JoinAndResolve) {
    using L = std::vector<std::string>;
    // With nothing to join the result is ".", the same answer normalize gives for an empty path;
    // empty parts count as nothing, as the next line shows.
    EXPECT_EQ(join(L{}), ".");
    EXPECT_EQ(join(L{"", ""}), ".");
    // The parts are joined with "/" and then normalized: "/a/b/../c" loses "b" to the "..", giving
    // "/a/c".
    EXPECT_EQ(join(L{"/a", "b", "../c"}), "/a/c");
    // The empty middle part adds no extra slash, and the last part's trailing slash is kept.
    EXPECT_EQ(join(L{"a", "", "b/"}), "a/b/");
    // An absolute later part is joined, not taken over: joining never leaves
    // the first part through a leading "/".
    EXPECT_EQ(join(L{"/base", "/etc"}), "/base/etc");

    // resolve starts from the directory passed as its second argument; with no parts, that
    // directory itself is the answer.
    EXPECT_EQ(resolve(L{}, "/work"), "/work");
    // Relative parts go under "/work", and unlike join the trailing slash of "b/" is dropped.
    EXPECT_EQ(resolve(L{"a", "b/"}, "/work"), "/work/a/b");
    // An absolute part restarts the result, so "/x" and "y" are discarded once "/z" is seen, and
    // only "w" is added after it.
    EXPECT_EQ(resolve(L{"/x", "y", "/z", "w"}, "/work"), "/z/w");
    // Three ".." steps from "/work" pass the root; the extra ones stop there instead of failing.
    EXPECT_EQ(resolve(L{"..", "..", ".."}, "/work"), "/");
    EXPECT_EQ(resolve(L{"/a", ""}, "/work"), "/a");
}

// Runs all three operations on every path in one table, so each row states what each of them must
// do for the same input; a null column means that call must fail with its own fixed text.
TEST(CoreServicesPathOps, DirnameBasenameExtname) {
    struct Case {
        const char* path;
        const char* dir;  // nullptr: no parent
        const char* base; // nullptr: no basename
        const char* ext;  // nullptr: no extension
    };
    // Rows worth noting: dirname keeps a doubled slash ("//a//b" gives "//a"), so it does not
    // normalize; a leading dot is not an extension, but a trailing dot gives an empty one; ".." is
    // a basename like any other; and a path made only of slashes, or empty, has none of the three.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b", "c.txt", "txt"},
        {"/a/b/", "/a", "b", nullptr},
        {"a", ".", "a", nullptr},
        {"/a", "/", "a", nullptr},
        {"//a//b", "//a", "b", nullptr},
        {"archive.tar.gz", ".", "archive.tar.gz", "gz"},
        {".profile", ".", ".profile", nullptr},
        {"a.", ".", "a.", ""},
        {"dir/..", "dir", "..", nullptr},
        {"/", nullptr, nullptr, nullptr},
        {"///", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    // Reads error() only from a failed result; a call that wrongly succeeds yields an empty
    // string, which shows up as a plain mismatch.
    auto error_of = [](const Result<std::string>& r) { return r ? std::string() : r.error(); };
    for (const auto& c : cases) {
        auto dir = dirname(c.path);
        auto base = basename(c.path, std::nullopt);
        auto ext = extname(c.path);
        if (c.dir) {
            // value_or turns an unexpected failure into the text "<error>", so the assertion
            // reports it as a mismatch.
            EXPECT_EQ(dir.value_or("<error>"), c.dir) << c.path;
        } else {
            EXPECT_EQ(error_of(dir), "path does not have a parent") << c.path;
        }
        if (c.base) {
            EXPECT_EQ(base.value_or("<error>"), c.base) << c.path;
        } else {
            EXPECT_EQ(error_of(base), "path does not have a basename") << c.path;
        }
        if (c.ext) {
            EXPECT_EQ(ext.value_or("<error>"), c.ext) << c.path;
        } else {
            EXPECT_EQ(error_of(ext), "path does not have an extension") << c.path;
        }
    }
    // The suffix is removed only when the basename ends with it exactly: without its dot, "html"
    // leaves "page.", and ".txt" leaves the name whole.
    EXPECT_EQ(basename("/a/page.html", ".html").value(), "page");
    EXPECT_EQ(basename("/a/page.html", "html").value(), "page.");
    EXPECT_EQ(basename("/a/.html", ".html").value(), ".html"); // never strips to nothing
    EXPECT_EQ(basename("/a/page.html", ".txt").value(), "page.html");
    EXPECT_TRUE(is_absolute("/a"));
    EXPECT_FALSE(is_absolute("a/b"));
    EXPECT_FALSE(is_absolute(""));
}

// A temporary HOME with a user-dirs file, and a fixed environment.
class CoreServicesPathServiceTest : public ::testing::Test {
protected:
    // Creates HOME/.config so write_user_dirs has a folder to write into, and resets the
    // environment to HOME alone; tests add or replace entries in env_ before asking for a service.
    void SetUp() override {
        std::filesystem::create_directories(home_ / ".config");
        env_ = {{"HOME", home_.string()}};
    }

    void write_user_dirs(const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any service reads it.
        std::ofstream(home_ / ".config" / "user-dirs.dirs") << text;
    }

    // Builds a fresh service from the environment as it is now: the lookup lambda captures a copy
    // of env_, so later changes to env_ reach only services built after them. The working
    // directory is fixed at "/work/dir", which the resolve command starts from.
    PathService service() {
        DirectorySettings settings{
            "com.kelbrimar.vatuno", "/opt/vatuno",
            [env = env_](std::string_view name) -> std::optional<std::string> {
                auto it = env.find(std::string(name));
                if (it == env.end()) {
                    return std::nullopt;
                }
                return it->second;
            }};
        return PathService(settings, [] { return std::string("/work/dir"); });
    }

    // Sends resolve_directory with the directory number and, only when sub is given, a "path" key;
    // without it the key is absent, not null.
    test::Answer dir(int number, std::optional<std::string> sub = std::nullopt) {
        auto svc = service();
        Json args{{"directory", number}};
        if (sub) {
            args.as_object()["path"] = *sub;
        }
        return call_now(svc, "resolve_directory", args);
    }

    // dir_ is declared before home_, and members are built in declaration order, so home_ can read
    // the temporary directory's path.
    test::TempDir dir_{"core-path"};
    std::filesystem::path home_ = dir_.path();
    std::map<std::string, std::string> env_;
};

TEST_F(CoreServicesPathServiceTest, BaseDirectoriesFollowXdg) {
    // The file holds a name with a space, an absolute path, an escaped quote and the same key
    // twice.
    write_user_dirs("# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                    "XDG_MUSIC_DIR=\"/srv/music\"\n"
                    "XDG_PICTURES_DIR=\"$HOME/Pic\\\"s\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/Later\"\n");
    env_["XDG_CACHE_HOME"] = "/var/cache/me";
    // The relative XDG_DATA_HOME is ignored, so every data-based answer below falls back to
    // HOME/.local/share, while the absolute cache and runtime values are used as given.
    env_["XDG_DATA_HOME"] = "relative/ignored";
    env_["XDG_RUNTIME_DIR"] = "/run/user/1000";
    const std::string h = home_.string();
    const std::string id = "com.kelbrimar.vatuno";
    // The later of the two XDG_DOWNLOAD_DIR lines wins (7 is "Later"), "$HOME" is expanded, the
    // escaped quote becomes a plain one (8), and the numbers from 13 up to 17 add the identifier
    // under their base, with 17 adding "logs" under the data one.
    const std::map<int, std::string> expected = {
        {1, "/srv/music"},
        {2, "/var/cache/me"},
        {3, h + "/.config"},
        {4, h + "/.local/share"},
        {5, h + "/.local/share"},
        {7, h + "/Later"},
        {8, h + "/Pic\"s"},
        {11, "/opt/vatuno"},
        {12, "/tmp"},
        {13, h + "/.config/" + id},
        {14, h + "/.local/share/" + id},
        {15, h + "/.local/share/" + id},
        {16, "/var/cache/me/" + id},
        {17, h + "/.local/share/" + id + "/logs"},
        {18, h + "/Desk top"},
        {19, h + "/.local/bin"},
        {20, h + "/.local/share/fonts"},
        {21, h},
        {22, "/run/user/1000"},
    };
    for (const auto& [number, path] : expected) {
        // Each number goes through a newly built service, so it reads the file and environment set
        // up above.
        auto answer = dir(number);
        ASSERT_TRUE(answer.ok) << number << ": " << answer.error();
        EXPECT_EQ(answer.json(), Json(path)) << number;
    }
    // Not set in user-dirs.dirs: no guess.
    EXPECT_EQ(dir(6).error(), "the Document directory is not known on this system");
    EXPECT_EQ(dir(23).error(), "the Template directory is not known on this system");
}

TEST_F(CoreServicesPathServiceTest, MissingEnvironment) {
    // With HOME unset, the directories derived from it fail with the directory's name in the text,
    // and 12 now comes from TMPDIR instead of the "/tmp" it gave in the previous test.
    env_ = {{"TMPDIR", "/scratch"}};
    EXPECT_EQ(dir(21).error(), "the Home directory is not known on this system");
    EXPECT_EQ(dir(13).error(), "the AppConfig directory is not known on this system");
    EXPECT_EQ(dir(22).error(), "the Runtime directory is not known on this system");
    EXPECT_EQ(dir(12).json(), "/scratch");
    // HOME is back, but this test never wrote a user-dirs file.
    env_ = {{"HOME", home_.string()}};
    // Without a user-dirs file only the desktop has a fallback.
    EXPECT_EQ(dir(18).json(), Json(home_.string() + "/Desktop"));
    // 1 read "/srv/music" from the file in the previous test; with no file it has no fallback and
    // fails.
    EXPECT_FALSE(dir(1).ok);
}

TEST_F(CoreServicesPathServiceTest, ResolveDirectoryWithPath) {
    // The path is joined under the base, not resolved: a leading "/" is appended rather than
    // taking over, a trailing slash stays, and an empty path gives the base itself.
    EXPECT_EQ(dir(11, "icons/app.png").json(), "/opt/vatuno/icons/app.png");
    EXPECT_EQ(dir(11, "./a//b/").json(), "/opt/vatuno/a/b/");
    EXPECT_EQ(dir(11, "/etc/passwd").json(), "/opt/vatuno/etc/passwd");
    EXPECT_EQ(dir(11, "").json(), "/opt/vatuno");
    // A ".." is refused even in "a/../b", whose normalized form would stay under the base, and the
    // text quotes the path as it was given.
    EXPECT_EQ(dir(11, "../../etc/passwd").error(),
              "the path `../../etc/passwd` must stay inside its base directory");
    EXPECT_EQ(dir(11, "a/../b").error(), "the path `a/../b` must stay inside its base directory");
    auto svc = service();
    // A null "path" gives the same answer as a missing one.
    EXPECT_EQ(call_now(svc, "resolve_directory", {{"directory", 11}, {"path", nullptr}}).json(),
              "/opt/vatuno");
}

// Each row is a command, its arguments and the exact error text; argument errors name the key and
// the command, while the last three rows are the path operations' own failures passed through
// unchanged.
TEST_F(CoreServicesPathServiceTest, ArgumentErrors) {
    auto svc = service();
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Directory numbers outside 1 to 23 have the right type but are rejected as values; the
    // numeric string "3" is rejected as the wrong type.
    const Case errors[] = {
        {"resolve_directory", JsonObject(),
         "invalid args `directory` for command `resolve_directory`: command resolve_directory "
         "missing required key directory"},
        {"resolve_directory",
         {{"directory", "3"}},
         "invalid args `directory` for command `resolve_directory`: invalid type: string \"3\", "
         "expected u16"},
        {"resolve_directory",
         {{"directory", 24}},
         "invalid args `directory` for command `resolve_directory`: invalid value: integer `24`, "
         "expected a base directory number from 1 to 23"},
        {"resolve_directory",
         {{"directory", 0}},
         "invalid args `directory` for command `resolve_directory`: invalid value: integer `0`, "
         "expected a base directory number from 1 to 23"},
        {"resolve_directory",
         {{"directory", 3}, {"path", 5}},
         "invalid args `path` for command `resolve_directory`: invalid type: integer `5`, "
         "expected a string"},
        {"join",
         {{"paths", "a"}},
         "invalid args `paths` for command `join`: invalid type: string \"a\", expected a "
         "sequence"},
        {"resolve",
         {{"paths", {"a", 1}}},
         "invalid args `paths` for command `resolve`: invalid type: integer `1`, expected a "
         "string"},
        {"normalize", JsonObject(),
         "invalid args `path` for command `normalize`: command normalize missing required key "
         "path"},
        {"basename",
         {{"path", "a"}, {"ext", true}},
         "invalid args `ext` for command `basename`: invalid type: boolean `true`, expected a "
         "string"},
        {"dirname", {{"path", "/"}}, "path does not have a parent"},
        {"extname", {{"path", "/x/README"}}, "path does not have an extension"},
        {"basename", {{"path", ""}}, "path does not have a basename"},
    };
    for (const auto& c : errors) {
        auto answer = call_now(svc, c.command, c.args);
        // A bad argument still counts as handled by this service.
        EXPECT_TRUE(answer.handled);
        EXPECT_EQ(answer.error(), c.error) << c.command << " " << dump_json(c.args);
    }
    // resolve starts from the "/work/dir" given to the service, and ".." removes "a".
    EXPECT_EQ(call_now(svc, "resolve", {{"paths", {"a", "../b"}}}).json(), "/work/dir/b");
    EXPECT_EQ(call_now(svc, "join", {{"paths", {"a", "b"}}}).json(), "a/b");
    EXPECT_EQ(call_now(svc, "basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}).json(), "b");
    EXPECT_EQ(call_now(svc, "basename", {{"path", "/a/b.txt"}}).json(), "b.txt");
    EXPECT_EQ(call_now(svc, "is_absolute", {{"path", "/a"}}).json(), true);
    // Command names must match exactly: a dash instead of the underscore, or a name this service
    // lacks, leaves the call unhandled.
    EXPECT_FALSE(call_now(svc, "resolve-directory", {{"directory", 3}}).handled);
    EXPECT_FALSE(call_now(svc, "sep").handled);
}

} // namespace
} // namespace vatuno::test
