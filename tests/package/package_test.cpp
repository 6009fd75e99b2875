// The Debian package, unpacked with dpkg-deb into a scratch folder: its
// control fields, every file it installs, what lintian finds in it, the
// desktop entry and metainfo through their validators, the changelog, the
// icons' sizes, and the unpacked program's window on X11 and on Wayland
// against the desktop entry's name.
#include "support/child.hpp"
#include "support/temp_home.hpp"
#include "weston.hpp"
#include "window_class.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace vatuno::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out; // stdout and stderr together
};

Outcome run(const std::string& command) {
    Outcome r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        r.out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

fs::path the_deb() {
    std::vector<fs::path> debs;
    for (const auto& e : fs::directory_iterator(VATUNO_DEB_DIR))
        if (e.path().extension() == ".deb")
            debs.push_back(e.path());
    if (debs.size() != 1)
        throw std::runtime_error("expected one .deb in " VATUNO_DEB_DIR);
    return debs[0];
}

// Key=value lines of the [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos && !line.starts_with('#'))
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Width and height from a PNG's IHDR chunk.
std::optional<std::pair<unsigned, unsigned>> png_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 24> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()))
        return std::nullopt;
    if (head[0] != 0x89 || head[1] != 'P' || head[2] != 'N' || head[3] != 'G')
        return std::nullopt;
    auto be32 = [&](size_t at) {
        return unsigned(head[at]) << 24 | unsigned(head[at + 1]) << 16 |
               unsigned(head[at + 2]) << 8 | unsigned(head[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        deb_ = new fs::path(the_deb());
        root_ = new TempDir("vatuno-deb");
        Outcome x = run("dpkg-deb -x " + quoted(*deb_) + " " + quoted(root_->path()));
        ASSERT_EQ(x.status, 0) << x.out;
    }
    static void TearDownTestSuite() {
        delete root_;
        delete deb_;
    }
    static std::string field(const std::string& name) {
        return trimmed(run("dpkg-deb -f " + quoted(*deb_) + " " + name).out);
    }
    static fs::path file(const std::string& relative) { return root_->path() / relative; }

    static inline fs::path* deb_ = nullptr;
    static inline TempDir* root_ = nullptr;
    const std::string id_ = VATUNO_IDENTIFIER;
};

TEST_F(Package, ControlFieldsNameTheProgramAndItsLibraries) {
    EXPECT_EQ(field("Package"), VATUNO_PACKAGE_NAME);
    EXPECT_EQ(field("Version"), VATUNO_VERSION);
    EXPECT_EQ(field("Architecture"), trimmed(run("dpkg --print-architecture").out));
    // dpkg-shlibdeps writes the libraries the program links, most with the
    // lowest version that has every symbol it uses.
    const std::string depends = field("Depends");
    std::map<std::string, std::string> entries; // name -> version constraint
    for (size_t at = 0; at < depends.size();) {
        size_t comma = depends.find(", ", at);
        std::string entry = depends.substr(at, comma == std::string::npos ? comma : comma - at);
        size_t space = entry.find(' ');
        entries[entry.substr(0, space)] = space == std::string::npos ? "" : entry.substr(space + 1);
        at = comma == std::string::npos ? depends.size() : comma + 2;
    }
    for (const char* library : {"libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0",
                                "libsodium23", "libcurl4", "libicu72"})
        EXPECT_TRUE(entries.contains(library) && entries[library].starts_with("(>= "))
            << library << " in " << depends;
    EXPECT_TRUE(entries.contains("libjavascriptcoregtk-4.1-0")) << depends;
    EXPECT_FALSE(entries.contains("libidn2-0")) << depends;
}

TEST_F(Package, InstallsExactlyTheProgramItsDataAndDocumentation) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root_->path()))
        if (!e.is_directory())
            files.insert(fs::relative(e.path(), root_->path()).string());
    const std::string icons = "usr/share/icons/hicolor/";
    const std::set<std::string> expected = {
        "usr/bin/" VATUNO_PROGRAM,
        fs::path("usr/bin/" VATUNO_IO_MODULE_FROM_PROGRAM).lexically_normal().string(),
        "usr/share/applications/" + id_ + ".desktop",
        "usr/share/metainfo/" + id_ + ".metainfo.xml",
        "usr/share/man/man1/" VATUNO_PROGRAM ".1.gz",
        "usr/share/doc/" VATUNO_PACKAGE_NAME "/copyright",
        "usr/share/doc/" VATUNO_PACKAGE_NAME "/changelog.gz",
        icons + "32x32/apps/" + id_ + ".png",
        icons + "128x128/apps/" + id_ + ".png",
        icons + "128x128@2/apps/" + id_ + ".png",
        icons + "256x256/apps/" + id_ + ".png",
    };
    EXPECT_EQ(files, expected);

    const fs::path program = file("usr/bin/" VATUNO_PROGRAM);
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
    std::ifstream in(program, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "\x7f"
                                     "ELF");

    const std::map<std::string, std::pair<unsigned, unsigned>> sizes = {{"32x32", {32, 32}},
                                                                        {"128x128", {128, 128}},
                                                                        {"128x128@2", {256, 256}},
                                                                        {"256x256", {256, 256}}};
    for (const auto& [folder, size] : sizes)
        EXPECT_EQ(png_size(file(icons + folder + "/apps/" + id_ + ".png")), size) << folder;
}

// libcurl and its TLS stack are the updater's network module's: the program
// maps them only when it loads the module, which it finds by a fixed path
// from its own folder.
TEST_F(Package, NetworkLibrariesAreInTheModuleOnly) {
    auto needed = [](const fs::path& file) {
        std::set<std::string> out;
        std::istringstream lines(run("readelf -d " + quoted(file)).out);
        for (std::string line; std::getline(lines, line);) {
            const auto open = line.find("Shared library: [");
            if (open != std::string::npos) {
                const auto start = open + 17;
                out.insert(line.substr(start, line.find(']', start) - start));
            }
        }
        return out;
    };
    const fs::path program = file("usr/bin/" VATUNO_PROGRAM);
    const fs::path module =
        fs::path(file("usr/bin/" VATUNO_IO_MODULE_FROM_PROGRAM)).lexically_normal();
    const auto of_program = needed(program);
    const auto of_module = needed(module);
    ASSERT_TRUE(of_program.contains("libc.so.6")) << "readelf found nothing in " << program;
    for (const char* library : {"libcurl.so.4", "libzip.so.4", "libssl.so.3", "libcrypto.so.3"})
        EXPECT_FALSE(of_program.contains(library)) << library;
    EXPECT_TRUE(of_module.contains("libcurl.so.4"));
    EXPECT_TRUE(of_module.contains("libzip.so.4"));
    // Resolved through the system's library paths, never a run path of its own.
    const std::string dynamic = run("readelf -d " + quoted(module)).out;
    EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << dynamic;
}

// Debian's checks: no error or warning, no note on sections that a stripped
// binary should not keep (the program and module are stripped as dh_strip
// does) and, from a tree built with dpkg-buildflags' hardening (the Release
// tree), no note on missing hardening.
TEST_F(Package, LintianFindsNoErrorWarningOrHardeningGap) {
    Outcome l = run("lintian --display-info --tag-display-limit 0 --fail-on error,warning " +
                    quoted(*deb_));
    EXPECT_EQ(l.status, 0) << l.out;
    // Tag lines read "<severity>: <package>: <tag> [<context>]".
    const std::string package = std::string(": ") + VATUNO_PACKAGE_NAME + ": ";
    std::istringstream lines(l.out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(package);
        if (at == std::string::npos)
            continue;
        const std::string tag = line.substr(at + package.size());
        EXPECT_FALSE(tag.starts_with("binary-has-unneeded-section")) << line;
        EXPECT_FALSE(VATUNO_HARDENED && tag.starts_with("hardening-")) << line;
    }
}

// The changelog is Debian's, and its latest entry is this package.
TEST_F(Package, ChangelogsLatestEntryIsThisPackage) {
    const std::string changelog =
        quoted(file("usr/share/doc/" VATUNO_PACKAGE_NAME "/changelog.gz"));
    for (const auto& [name, field_name] :
         {std::pair{"Source", "Package"}, std::pair{"Version", "Version"}}) {
        Outcome parsed = run("zcat " + changelog + " | dpkg-parsechangelog -l - -S " + name);
        EXPECT_EQ(parsed.status, 0) << parsed.out;
        EXPECT_EQ(trimmed(parsed.out), field(field_name)) << name;
    }
}

TEST_F(Package, DesktopEntryAndMetainfoPassTheirValidators) {
    const fs::path desktop = file("usr/share/applications/" + id_ + ".desktop");
    Outcome d = run("desktop-file-validate " + quoted(desktop));
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(d.out.find("error"), std::string::npos) << d.out;
    auto entry = desktop_entry(desktop);
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Exec"], VATUNO_PROGRAM);
    EXPECT_EQ(entry["Icon"], id_);
    EXPECT_FALSE(entry["StartupWMClass"].empty());

    const fs::path metainfo = file("usr/share/metainfo/" + id_ + ".metainfo.xml");
    Outcome m = run("appstreamcli validate --no-net " + quoted(metainfo));
    EXPECT_EQ(m.status, 0) << m.out;
    std::stringstream text;
    text << std::ifstream(metainfo).rdbuf();
    EXPECT_NE(text.str().find("<id>" + id_ + "</id>"), std::string::npos);
    EXPECT_NE(text.str().find(">" + id_ + ".desktop</launchable>"), std::string::npos);
    EXPECT_NE(text.str().find("<release version=\"" VATUNO_VERSION "\""), std::string::npos);
}

// Waits until `found` gives a value, the child ends, or two minutes pass.
template <typename Find> auto wait_for(Child& child, Find found) -> decltype(found()) {
    decltype(found()) value;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!value && child.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        value = found();
    }
    return value;
}

// The desktop ties a window to its entry by the entry's name: the X11 class
// is StartupWMClass, and the Wayland app id and both parts of WM_CLASS are the
// desktop file's id.
TEST_F(Package, UnpackedProgramsWindowOnX11CarriesTheDesktopEntrysName) {
    WindowClasses windows;
    ASSERT_TRUE(windows) << "no X server (DISPLAY)";
    const std::string wanted =
        desktop_entry(file("usr/share/applications/" + id_ + ".desktop"))["StartupWMClass"];
    EXPECT_EQ(wanted, id_);

    PrivateHome home;
    Child child({file("usr/bin/" VATUNO_PROGRAM).string()}, home.environment({"WAYLAND_DISPLAY"}));
    const auto hint = wait_for(child, [&] { return windows.of(child.pid()); });
    ASSERT_TRUE(hint) << "no window; stderr: " << child.err();
    EXPECT_EQ(hint->second, wanted) << "WM_CLASS class";
    EXPECT_EQ(hint->first, id_) << "WM_CLASS instance";
}

TEST_F(Package, UnpackedProgramsWindowOnWaylandCarriesTheDesktopEntrysName) {
    HeadlessWeston weston;
    ASSERT_TRUE(weston.ready()) << "weston did not start:\n" << weston.log();

    PrivateHome home;
    Child child({file("usr/bin/" VATUNO_PROGRAM).string()},
                weston.client_environment(home.environment()));
    const auto app_id = wait_for(child, [&] { return weston.app_id_of(child.pid()); });
    ASSERT_TRUE(app_id) << "no window; stderr: " << child.err();
    EXPECT_EQ(*app_id, id_);
}

} // namespace

} // namespace vatuno::test
